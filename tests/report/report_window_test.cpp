// The report window on the offscreen platform: its table and chart of a known ledger, the
// highlighted series, the export, and a ledger that is not there.
#include "report/report_form.h"
#include "report/report_texts.h"
#include "tests/report/known_ledger.h"
#include "tests/support/wait.h"

#include <QAbstractSeries>
#include <QBarSet>
#include <QChartView>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QProcess>
#include <QStackedBarSeries>
#include <QTableWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace karvel;
using namespace karvel::report;
using namespace karvel::report::testing;

namespace {

// Each test gets its own temporary folder, with the known ledger written into it before any form
// is made.
class ReportWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        ledger_ = dir_.filePath(QStringLiteral("ledger.db"));
        ASSERT_TRUE(WriteKnownLedger(ledger_.toStdString()));
    }

    // The clock is fixed at the given Berlin time, so the shift, day and month periods are the
    // same on every run. The settings store lives inside the test's folder.
    std::unique_ptr<TReportForm> MakeForm(const char* now, const QString& ledger, int refreshMs = 0)
    {
        TReportFormOptions options;
        options.refreshMs = refreshMs;
        options.ledgerPath = ledger;
        options.storePath = dir_.filePath(QStringLiteral("Karvel_net.reg"));
        options.zone = kBerlin;
        const int64_t at = Berlin(now);
        // at is captured by value because the form calls the clock long after MakeForm has
        // returned.
        options.clock = [at] { return QDateTime::fromMSecsSinceEpoch(at, kBerlin); };
        auto form = std::make_unique<TReportForm>(options);
        form->resize(900, 640);
        return form;
    }

    // Waits for the report (or the export) that is being computed.
    static bool Settled(TReportForm& form)
    {
        // Returns false if the form is still busy after 20 s, which is why callers wrap it in
        // ASSERT_TRUE.
        return test::WaitUntil([&] { return !form.Busy(); }, 20000);
    }

    static QString Cell(TReportForm& form, int row, int column)
    {
        auto* table = form.findChild<QTableWidget*>(QStringLiteral("ReportGrid"));
        const QTableWidgetItem* item = table->item(row, column);
        // A missing item reads as an empty string, so a table that is too short fails the
        // comparison instead of crashing.
        return item ? item->text() : QString();
    }

    // The stacked bars; series i of the report is set n-1-i (the sets go from the bottom
    // of the stack up, the first series on top).
    static QBarSet* SetOf(TReportForm& form, int series)
    {
        auto* chart = form.findChild<QChartView*>(QStringLiteral("ReportChart"))->chart();
        auto* bars = static_cast<QStackedBarSeries*>(chart->series().value(0));
        const QList<QBarSet*> sets = bars->barSets();
        // With three sets, series 0 is sets[2] and series 2 is sets[0]. QList::value gives nullptr
        // for an index outside the list.
        return sets.value(sets.size() - 1 - series);
    }

    static int SetCount(TReportForm& form)
    {
        auto* chart = form.findChild<QChartView*>(QStringLiteral("ReportChart"))->chart();
        // count() of the stacked series is its number of bar sets, one per series of the report.
        return static_cast<int>(static_cast<QStackedBarSeries*>(chart->series().value(0))->count());
    }

    QTemporaryDir dir_;
    QString ledger_;
};

// At 05:00 on 29 March, ThisShift is the 11-hour spring night.
TEST_F(ReportWindow, ShowsThisShiftPerProductWithATotalRow)
{
    auto form = MakeForm("2026-03-29 05:00:00", ledger_); // the 11-hour spring night
    form->SetGrouping(TGrouping::Product);
    form->ShowReport();
    ASSERT_TRUE(Settled(*form));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Отчёт"));
    auto* table = form->findChild<QTableWidget*>(QStringLiteral("ReportGrid"));
    ASSERT_EQ(table->rowCount(), 4);
    // Columns are name, weight, bookings, then the state counts. The last row sums the others: 7 +
    // 10 + 33.25 = 50.25 kg and 3 + 1 + 2 = 6 bookings.
    const std::vector<QStringList> expected = {
        {QStringLiteral("Овёс"), QStringLiteral("7"), QStringLiteral("3"), QStringLiteral("3"),
         QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0")},
        {QStringLiteral("Пшеница"), QStringLiteral("10"), QStringLiteral("1"), QStringLiteral("1"),
         QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0")},
        {QStringLiteral("Рожь"), QStringLiteral("33.25"), QStringLiteral("2"), QStringLiteral("1"),
         QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("0")},
        {QStringLiteral("Итого"), QStringLiteral("50.25"), QStringLiteral("6"), QStringLiteral("5"),
         QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("0")}};
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 7; ++column)
            EXPECT_EQ(Cell(*form, row, column), expected[static_cast<size_t>(row)][column])
                << row << "," << column;
    EXPECT_EQ(table->horizontalHeaderItem(0)->text(), QStringLiteral("Продукт"));
    EXPECT_TRUE(form->StatusText().contains(QStringLiteral("28.03.2026 20:00 – 29.03.2026 08:00")))
        << form->StatusText().toStdString();

    ASSERT_EQ(SetCount(*form), 3);
    // Rye is series 2, so its set is the bottom one. Its first and last hours, 25.25 and 8, add up
    // to the 33.25 in its table row.
    QBarSet* rye = SetOf(*form, 2);
    EXPECT_EQ(rye->label(), QStringLiteral("Рожь"));
    ASSERT_EQ(rye->count(), 11); // one bar per hour of the night
    EXPECT_EQ(rye->at(0), 25.25); // 20:00
    EXPECT_EQ(rye->at(10), 8); // 07:59:59 CEST
    // The legend lists the products as the stack shows them, from the top down.
    auto* chart = form->findChild<QChartView*>(QStringLiteral("ReportChart"))->chart();
    // reverseMarkers lists the legend from the top of the stack down, so Овёс (series 0, the top
    // set) comes first.
    EXPECT_TRUE(chart->legend()->reverseMarkers());
    EXPECT_EQ(SetOf(*form, 0)->label(), QStringLiteral("Овёс"));
}

// Selecting a product row highlights its series: a wider pen and full opacity for it, translucent
// colours for the others. Selecting the total row clears the highlight and restores full opacity.
TEST_F(ReportWindow, TheSelectedRowsSeriesStandsOut)
{
    auto form = MakeForm("2026-03-29 05:00:00", ledger_);
    form->SetGrouping(TGrouping::Product);
    form->ShowReport();
    ASSERT_TRUE(Settled(*form));
    auto* table = form->findChild<QTableWidget*>(QStringLiteral("ReportGrid"));
    EXPECT_EQ(form->HighlightedSeries(), -1);
    table->selectRow(1); // wheat
    EXPECT_EQ(form->HighlightedSeries(), 1);
    const auto set = [&](int i) { return SetOf(*form, i); };
    EXPECT_GT(set(1)->pen().widthF(), set(0)->pen().widthF());
    EXPECT_LT(set(0)->color().alpha(), 255);
    EXPECT_EQ(set(1)->color().alpha(), 255);
    table->selectRow(3); // the total row belongs to no series
    EXPECT_EQ(form->HighlightedSeries(), -1);
    EXPECT_EQ(set(0)->color().alpha(), 255);

    // By terminal, a terminal's row lights the series of its line.
    form->SetGrouping(TGrouping::Terminal);
    // Today at this clock is 29 March; grouped by terminal, its table has 4 rows.
    form->SetPeriodKind(TPeriodKind::Today);
    ASSERT_TRUE(Settled(*form));
    ASSERT_EQ(table->rowCount(), 4);
    table->selectRow(2); // line 4, terminal 30
    // ASSERT_GE keeps SetOf from being called with -1 before the label check.
    ASSERT_GE(form->HighlightedSeries(), 0);
    EXPECT_EQ(SetOf(*form, form->HighlightedSeries())->label(), QStringLiteral("Линия 4"));
}

// A refreshMs of 50 makes the form reread the ledger by itself. The 0.5 kg wheat booking at 04:00
// falls inside the shown night.
TEST_F(ReportWindow, AShownShiftKeepsUpWithNewBookingsAndKeepsTheSelection)
{
    auto form = MakeForm("2026-03-29 05:00:00", ledger_, 50);
    form->SetGrouping(TGrouping::Product);
    form->ShowReport();
    ASSERT_TRUE(Settled(*form));
    auto* table = form->findChild<QTableWidget*>(QStringLiteral("ReportGrid"));
    table->selectRow(1); // wheat
    EXPECT_EQ(Cell(*form, 3, 1), QStringLiteral("50.25"));
    {
        TLedgerRows more(ledger_.toStdString());
        ASSERT_TRUE(more.Add(Change(Berlin("2026-03-29 04:00:00"), 1, 5, "Пшеница", 0.5)));
        ASSERT_TRUE(more.Commit());
    }
    // The refresh happens on its own schedule, so the test polls until the total rises from 50.25
    // to 50.75; wheat goes from 10 to 10.5.
    ASSERT_TRUE(
        test::WaitUntil([&] { return Cell(*form, 3, 1) == QStringLiteral("50.75"); }, 10000));
    EXPECT_EQ(Cell(*form, 1, 1), QStringLiteral("10.5"));
    // Once settled, the refreshed table must still have row 1 selected and its series highlighted.
    ASSERT_TRUE(Settled(*form));
    EXPECT_EQ(table->selectionModel()->selectedRows().value(0).row(), 1);
    EXPECT_EQ(form->HighlightedSeries(), 1);
}

// A seven-day range is charted in day buckets, hence the title. SetRange is called before show,
// and the drawing is checked on the grabbed view.
TEST_F(ReportWindow, TheChartIsDrawn)
{
    auto form = MakeForm("2026-03-29 12:00:00", ledger_);
    form->SetRange(QDateTime::fromMSecsSinceEpoch(Berlin("2026-03-25 00:00:00"), kBerlin),
                   QDateTime::fromMSecsSinceEpoch(Berlin("2026-04-01 00:00:00"), kBerlin));
    form->show();
    ASSERT_TRUE(Settled(*form));
    auto* view = form->findChild<QChartView*>(QStringLiteral("ReportChart"));
    EXPECT_EQ(view->chart()->title(), QStringLiteral("Учтённый вес по суткам, кг"));
    ASSERT_EQ(SetCount(*form), 4);
    const QImage image = view->grab().toImage();
    const QColor first = SetOf(*form, 0)->color();
    int seriesPixels = 0;
    // Counts pixels of exactly the first series' colour; more than 20 shows the bars were really
    // painted.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) == first)
                ++seriesPixels;
    EXPECT_GT(seriesPixels, 20); // a bar and its legend mark
}

// AskExportPath is replaced so no dialog opens: it records the suggested name and returns a fixed
// target. The suggestion is absolute and is built from the local bounds of the shown period.
TEST_F(ReportWindow, ExportsTheShownPeriod)
{
    auto form = MakeForm("2026-03-29 05:00:00", ledger_);
    form->ShowReport();
    ASSERT_TRUE(Settled(*form));
    QString suggested;
    const QString target = dir_.filePath(QStringLiteral("night.csv"));
    form->AskExportPath = [&](const QString& name) {
        suggested = name;
        return target;
    };
    std::vector<TExportResult> done;
    QObject::connect(form.get(), &TReportForm::ExportDone,
                     [&](const TExportResult& result) { done.push_back(result); });
    form->ExportCsv();
    ASSERT_TRUE(Settled(*form));
    // ExportDone fires once for the finished export.
    ASSERT_EQ(done.size(), 1);
    const TExportResult& result = done[0];
    EXPECT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_EQ(result.rows, 6);
    EXPECT_EQ(QFileInfo(suggested).fileName(),
              QStringLiteral("karvel_2026-03-28_2000_2026-03-29_0800.csv"));
    EXPECT_TRUE(QFileInfo(suggested).isAbsolute()) << suggested.toStdString();
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Seven CRLF line ends against 6 rows written, so the file holds one line more than the rows.
    EXPECT_EQ(file.readAll().count("\r\n"), 7);
    EXPECT_TRUE(form->StatusText().contains(QStringLiteral("Записано строк: 6")));

    // The next export is offered in the folder of this one; cancelling exports nothing.
    form->AskExportPath = [&](const QString& name) {
        suggested = name;
        return QString();
    };
    // An empty path from AskExportPath cancels: the form does not turn busy and no ExportDone
    // follows. The suggestion already points into the folder of the previous export.
    form->ExportCsv();
    EXPECT_FALSE(form->Busy());
    EXPECT_EQ(done.size(), 1);
    EXPECT_EQ(QFileInfo(suggested).absolutePath(), QFileInfo(target).absolutePath());
}

TEST_F(ReportWindow, AMissingLedgerIsSaidNotShownAsZero)
{
    // The ledger path names a file that does not exist. The status must say the ledger is not
    // created yet, and Shown().ok stays false instead of showing a table of zeros.
    auto form = MakeForm("2026-03-29 05:00:00", dir_.filePath(QStringLiteral("none.db")));
    form->ShowReport();
    ASSERT_TRUE(Settled(*form));
    EXPECT_TRUE(form->StatusText().contains(QStringLiteral("ещё не создан")))
        << form->StatusText().toStdString();
    EXPECT_FALSE(form->Shown().ok);
}

// A range whose end is before its start is refused at once. Nothing is computed, so the form is
// not busy and the status says why.
TEST_F(ReportWindow, ARangeThatEndsBeforeItStartsIsRefused)
{
    auto form = MakeForm("2026-03-29 05:00:00", ledger_);
    form->SetRange(QDateTime::fromMSecsSinceEpoch(Berlin("2026-03-29 00:00:00"), kBerlin),
                   QDateTime::fromMSecsSinceEpoch(Berlin("2026-03-28 00:00:00"), kBerlin));
    EXPECT_FALSE(form->Busy());
    EXPECT_EQ(form->StatusText(), QStringLiteral("Конец периода должен быть позже его начала"));
}

// Three requests follow one another without waiting. Only the last combination, Product for
// Yesterday, is shown, with wheat in the first row.
TEST_F(ReportWindow, ANewerRequestWinsOverAnOlderOne)
{
    auto form = MakeForm("2026-03-29 05:00:00", ledger_);
    form->SetGrouping(TGrouping::Line);
    form->SetGrouping(TGrouping::Product);
    form->SetPeriodKind(TPeriodKind::Yesterday);
    ASSERT_TRUE(Settled(*form));
    EXPECT_EQ(form->Shown().grouping, TGrouping::Product);
    EXPECT_EQ(Cell(*form, 0, 0), QStringLiteral("Пшеница"));
    EXPECT_EQ(Cell(*form, 2, 1), QStringLiteral("385.75"));
}

// Whatever is chosen, the period fields show the period summed: the one the status line
// names.
TEST_F(ReportWindow, ThePeriodFieldsShowThePeriodSummed)
{
    struct TCase {
        TPeriodKind kind;
        const char* from;
        const char* to;
    };
    // 2026-03-29 05:00 Berlin: inside the spring night shift of 11 hours.
    const std::vector<TCase> cases = {
        {TPeriodKind::ThisShift, "28.03.2026 20:00", "29.03.2026 08:00"},
        {TPeriodKind::LastShift, "28.03.2026 08:00", "28.03.2026 20:00"},
        {TPeriodKind::Today, "29.03.2026 00:00", "30.03.2026 00:00"},
        {TPeriodKind::Yesterday, "28.03.2026 00:00", "29.03.2026 00:00"},
        {TPeriodKind::ThisMonth, "01.03.2026 00:00", "01.04.2026 00:00"},
        {TPeriodKind::LastMonth, "01.02.2026 00:00", "01.03.2026 00:00"},
    };
    // For each kind, the disabled From and To fields show the period's bounds, and the status line
    // names the same span. The month kinds run from the first of the month to the first of the
    // next.
    auto form = MakeForm("2026-03-29 05:00:00", ledger_);
    form->ShowReport();
    ASSERT_TRUE(Settled(*form));
    auto* from = form->findChild<QDateTimeEdit*>(QStringLiteral("FromEdit"));
    auto* to = form->findChild<QDateTimeEdit*>(QStringLiteral("ToEdit"));
    for (const TCase& c : cases) {
        form->SetPeriodKind(c.kind);
        ASSERT_TRUE(Settled(*form));
        const QString name = PeriodKindName(c.kind);
        EXPECT_EQ(from->text(), QString::fromLatin1(c.from)) << name.toStdString();
        EXPECT_EQ(to->text(), QString::fromLatin1(c.to)) << name.toStdString();
        EXPECT_FALSE(from->isEnabled());
        EXPECT_TRUE(form->StatusText().contains(from->text() + QStringLiteral(" – ") + to->text()))
            << name.toStdString() << ": " << form->StatusText().toStdString();
    }
    // "Период" starts from the period shown last and sums what the fields say.
    form->SetPeriodKind(TPeriodKind::Range);
    ASSERT_TRUE(Settled(*form));
    // Range enables the fields and starts from the last period shown, LastMonth, so the report
    // sums February.
    EXPECT_TRUE(from->isEnabled());
    EXPECT_EQ(from->text(), QStringLiteral("01.02.2026 00:00"));
    EXPECT_TRUE(form->StatusText().contains(QStringLiteral("01.02.2026 00:00 – 01.03.2026 00:00")));
}

// HourGrid has one row per bucket plus a total row; this equals edges.size() because n buckets
// have n + 1 edges. Its columns are the time, one per series, and a row total.
TEST_F(ReportWindow, TheHourTableHoldsTheChartsNumbers)
{
    auto form = MakeForm("2026-03-29 05:00:00", ledger_);
    form->SetGrouping(TGrouping::Product);
    form->ShowReport();
    ASSERT_TRUE(Settled(*form));
    auto* hours = form->findChild<QTableWidget*>(QStringLiteral("HourGrid"));
    const TChartData& chart = form->Shown().chart;
    ASSERT_EQ(hours->rowCount(), static_cast<int>(chart.edges.size())); // the hours and a total
    ASSERT_EQ(hours->columnCount(), static_cast<int>(chart.series.size()) + 2);
    EXPECT_EQ(hours->item(0, 0)->text(), QStringLiteral("20:00"));
    for (int b = 0; b + 1 < hours->rowCount(); ++b) {
        double sum = 0;
        for (size_t s = 0; s < chart.series.size(); ++s) {
            EXPECT_EQ(hours->item(b, static_cast<int>(s) + 1)->text(),
                      WeightText(chart.series[s].weights[static_cast<size_t>(b)]));
            sum += chart.series[s].weights[static_cast<size_t>(b)];
        }
        // Each row total is the bucket's sum across all series, formatted with the same
        // WeightText.
        EXPECT_EQ(hours->item(b, hours->columnCount() - 1)->text(), WeightText(sum));
    }
    // The bottom-right cell, covering all buckets of all series, must equal the total weight in
    // the report table, 50.25 here.
    EXPECT_EQ(hours->item(hours->rowCount() - 1, hours->columnCount() - 1)->text(),
              Cell(*form,
                   form->findChild<QTableWidget*>(QStringLiteral("ReportGrid"))->rowCount() - 1,
                   1));
}

TEST_F(ReportWindow, TheReconciliationShowsWhatTheBookingsDoNotExplain)
{
    auto form = MakeForm("2026-03-29 05:00:00", ledger_);
    form->ShowReport();
    ASSERT_TRUE(Settled(*form));
    ASSERT_TRUE(form->Shown().reconciliation.has_value());
    auto* grid = form->findChild<QTableWidget*>(QStringLiteral("ReconcileGrid"));
    const TReconciliation& shown = *form->Shown().reconciliation;
    ASSERT_EQ(grid->rowCount(), static_cast<int>(shown.rows.size()));
    // Every change of the known ledger carries the total 1000 + its growth: a terminal
    // with two or more changes in the night has growth the bookings do not explain.
    int flagged = 0;
    // Worked case: a terminal with changes of 3 and then 4 kg shows totals 1003 and 1004. Then
    // lastC − firstC − sumAfterFirst = 1004 − 1003 − 4 = −3, a remainder the bookings do not
    // account for.
    for (int i = 0; i < grid->rowCount(); ++i) {
        const TReconcileRow& row = shown.rows[static_cast<size_t>(i)];
        EXPECT_EQ(grid->item(i, 3)->text(), WeightText(row.lastC));
        if (row.Flagged()) {
            ++flagged;
            // Only flagged rows are checked for that remainder in column 5, shown in bold.
            EXPECT_EQ(grid->item(i, 5)->text(),
                      WeightText(row.lastC - row.firstC - row.sumAfterFirst));
            EXPECT_TRUE(grid->item(i, 5)->font().bold());
        }
    }
    EXPECT_GT(flagged, 0);
    // The flagged count must match shown.flagged, and the note below the grid must name that
    // number.
    EXPECT_EQ(flagged, shown.flagged);
    EXPECT_TRUE(form->findChild<QLabel*>(QStringLiteral("ReconcileNote"))
                    ->text()
                    .contains(QString::number(flagged)));
}

// ChooseReportFolder sets the folder where the PDF is offered. The AskPdfPath stub accepts the
// suggestion unchanged, so the written file must lie in that folder.
TEST_F(ReportWindow, ThePdfButtonWritesTheShownPeriod)
{
    auto form = MakeForm("2026-03-29 05:00:00", ledger_);
    form->ShowReport();
    ASSERT_TRUE(Settled(*form));
    const QString folder = dir_.filePath(QStringLiteral("chosen"));
    ASSERT_TRUE(QDir().mkpath(folder));
    form->ChooseReportFolder(folder);
    QString suggested;
    form->AskPdfPath = [&](const QString& path) {
        suggested = path;
        return path;
    };
    form->WritePdf();
    ASSERT_TRUE(Settled(*form));
    EXPECT_TRUE(suggested.startsWith(folder)) << suggested.toStdString();
    ASSERT_TRUE(QFile::exists(suggested)) << form->StatusText().toStdString();
    EXPECT_TRUE(form->StatusText().contains(suggested));
    // The text check runs the external pdftotext found on PATH, so this test needs that tool
    // installed.
    QProcess text;
    text.start(QStringLiteral("pdftotext"), {suggested, QStringLiteral("-")});
    ASSERT_TRUE(text.waitForFinished(30000));
    // With "-" as its output argument, pdftotext writes the extracted text to standard output.
    const QString content = QString::fromUtf8(text.readAllStandardOutput());
    EXPECT_TRUE(content.contains(QStringLiteral("Отчёт за смену")));
    EXPECT_TRUE(content.contains(QStringLiteral("28.03.2026 20:00 – 29.03.2026 08:00")));
}

} // namespace
