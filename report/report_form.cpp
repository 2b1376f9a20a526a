/*
 * The report window lets the user choose a period and a grouping, then hands each request to a
 * TReportWorker that lives on the form's own thread_. Results come back as signals and fill the
 * summary table, a stacked bar chart, an hour table, the reconciliation page and an operator trail
 * page. Refresh numbers every request, and OnComputed drops any result whose id is not the latest.
 * CSV export and PDF writing also run on the worker; the exporting_ and writingPdf_ flags keep
 * their buttons disabled until the worker reports back. Chart bar sets are stored in reverse
 * series order, and FillSeries and HighlightSelectedRow both rely on that.
 */
#include "report/report_form.h"

#include "report/report_texts.h"
#include "report/shift_reports.h"
#include "report/trail_page.h"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLegend>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStackedBarSeries>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QValueAxis>

namespace karvel {

using namespace report;

namespace {

// Headings of the value columns that follow the grouping column. The summary table has one column
// more than this list, and put() in FillTable fills columns 1 to 7 in this order.
const QStringList kValueHeadings = {
    QStringLiteral("Учтено, кг"), QStringLiteral("Взвешиваний"), QStringLiteral("Доставлено"),
    QStringLiteral("Ожидает"),    QStringLiteral("Отложено"),    QStringLiteral("Отброшено"),
    QStringLiteral("У брокера"),
};

// Order of the period box's entries. Each entry stores its kind as int data, which SetPeriodKind
// and ChosenPeriod look up.
constexpr std::array<TPeriodKind, 7> kPeriods = {
    TPeriodKind::ThisShift, TPeriodKind::LastShift, TPeriodKind::Today, TPeriodKind::Yesterday,
    TPeriodKind::ThisMonth, TPeriodKind::LastMonth, TPeriodKind::Range};
// The terminals' totals are read change by change: for periods up to this long.
constexpr int64_t kReconcileMaxMs = 62LL * 24 * 3600 * 1000;
// Grouping box entries, stored the same way as int data.
constexpr std::array<TGrouping, 3> kGroupings = {TGrouping::Line, TGrouping::Terminal,
                                                 TGrouping::Product};

// A right-aligned cell for number columns. The table that receives it through setItem takes
// ownership.
QTableWidgetItem* NumberItem(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return item;
}

// The series a table row belongs to: its line's, or its product's.
int SeriesOfRow(const TReportResult& result, int row)
{
    // Rows outside the result have no series, and that includes the bold total row at index
    // rows.size(). They return -1, so HighlightSelectedRow leaves every set at full colour.
    if (row < 0 || row >= static_cast<int>(result.table.rows.size()))
        return -1;
    const TReportRow& r = result.table.rows[static_cast<size_t>(row)];
    const auto& series = result.chart.series;
    for (size_t i = 0; i < series.size(); ++i) {
        // Product grouping matches series by product name. Line and terminal grouping match by
        // line, so several terminal rows of one line map to the same series.
        const bool same = result.grouping == TGrouping::Product ? series[i].product == r.product
                                                                : series[i].line == r.line;
        if (same)
            return static_cast<int>(i);
    }
    return -1;
}

} // namespace

// Builds the widgets first, because the refresh timer's callback and the trail page read
// periodBox_ and the edits. Then the worker is started on thread_.
TReportForm::TReportForm(TReportFormOptions options, QWidget* parent)
    : QWidget(parent, Qt::Window), options_(std::move(options))
{
    setObjectName(QStringLiteral("ReportFrm"));
    setWindowTitle(kCaption);
    BuildControls();
    resize(900, 640);

    // The worker is created without a parent so that it can be moved to thread_. The destructor
    // deletes it after the thread has stopped.
    worker_ = new TReportWorker(options_.ledgerPath);
    worker_->moveToThread(&thread_);
    // These connections cross threads, so the worker's signals are delivered on the form's thread
    // and the slots may touch widgets.
    connect(worker_, &TReportWorker::Computed, this, &TReportForm::OnComputed);
    connect(worker_, &TReportWorker::Exported, this, &TReportForm::OnExported);
    // Clears the guard that WritePdf set and re-enables the button, on success and failure alike.
    // The result is then passed on to PdfDone.
    connect(worker_, &TReportWorker::PdfWritten, this, [this](const TPdfResult& result) {
        writingPdf_ = false;
        pdfBtn_->setEnabled(true);
        if (result.ok)
            SetStatus(QStringLiteral("Отчёт PDF записан: %1 (страниц: %2)")
                          .arg(result.path)
                          .arg(result.pages));
        else
            SetStatus(QStringLiteral("Отчёт PDF не записан: %1").arg(result.error));
        emit PdfDone(result);
    });
    thread_.setObjectName(QStringLiteral("report"));
    thread_.start();

    refreshTimer_ = new QTimer(this);
    refreshTimer_->setInterval(options_.refreshMs);
    connect(refreshTimer_, &QTimer::timeout, this, [this] {
        // A chosen range stays as it is; a shift or a day moves on with the clock.
        const bool range =
            periodBox_->currentData().toInt() == static_cast<int>(TPeriodKind::Range);
        // A tick is skipped while the form is hidden or a request is still pending, so slow
        // computations never pile up queued requests.
        if (isVisible() && !range && !pending_)
            Refresh();
    });
    // A refreshMs of zero or less leaves the timer stopped, which means no automatic refresh.
    if (options_.refreshMs > 0)
        refreshTimer_->start();

    // The prompts are replaceable function members, called only when no path is passed in. An
    // empty answer cancels the action.
    AskExportPath = [this](const QString& suggested) {
        return QFileDialog::getSaveFileName(this, QStringLiteral("Экспорт отчёта"), suggested,
                                            QStringLiteral("Файлы CSV (*.csv)"));
    };
    AskPdfPath = [this](const QString& suggested) {
        return QFileDialog::getSaveFileName(this, QStringLiteral("Отчёт PDF"), suggested,
                                            QStringLiteral("Файлы PDF (*.pdf)"));
    };
    AskReportFolder = [this](const QString& current) {
        return QFileDialog::getExistingDirectory(this, QStringLiteral("Папка сменных отчётов"),
                                                 current);
    };
    clockWatch_ = new TClockWatch(10 * 60 * 1000, this);
    connect(clockWatch_, &TClockWatch::Changed, this, &TReportForm::ShowClock);
    // Filling the label now means it is not empty before the first Changed signal arrives.
    ShowClock(clockWatch_->State());
}

TReportForm::~TReportForm()
{
    // Stop comes before quit and wait, and the worker is deleted only after wait returns, when
    // nothing on thread_ can still use it.
    worker_->Stop();
    thread_.quit();
    thread_.wait();
    delete worker_;
}

// Creates every widget and layout, then connects the controls to Refresh, export, PDF and folder
// choice. The constructor depends on all of them existing afterwards.
void TReportForm::BuildControls()
{
    periodBox_ = new QComboBox(this);
    periodBox_->setObjectName(QStringLiteral("PeriodBox"));
    for (TPeriodKind kind : kPeriods)
        periodBox_->addItem(PeriodKindName(kind), static_cast<int>(kind));

    // The range edits start at 00:00 seven days back and end at 00:00 tomorrow, in the configured
    // zone. They stay disabled until Range is chosen.
    const QDateTime now = options_.clock().toTimeZone(options_.zone);
    fromEdit_ = new QDateTimeEdit(QDateTime(now.date().addDays(-7), QTime(0, 0)), this);
    toEdit_ = new QDateTimeEdit(QDateTime(now.date().addDays(1), QTime(0, 0)), this);
    for (QDateTimeEdit* edit : {fromEdit_, toEdit_}) {
        edit->setDisplayFormat(QStringLiteral("dd.MM.yyyy HH:mm"));
        edit->setCalendarPopup(true);
        edit->setEnabled(false);
    }
    fromEdit_->setObjectName(QStringLiteral("FromEdit"));
    toEdit_->setObjectName(QStringLiteral("ToEdit"));

    groupingBox_ = new QComboBox(this);
    groupingBox_->setObjectName(QStringLiteral("GroupingBox"));
    for (TGrouping grouping : kGroupings)
        groupingBox_->addItem(GroupingName(grouping), static_cast<int>(grouping));

    refreshBtn_ = new QPushButton(QStringLiteral("Обновить"), this);
    refreshBtn_->setObjectName(QStringLiteral("RefreshBtn"));
    exportBtn_ = new QPushButton(QStringLiteral("Экспорт CSV..."), this);
    exportBtn_->setObjectName(QStringLiteral("ExportBtn"));
    pdfBtn_ = new QPushButton(QStringLiteral("PDF..."), this);
    pdfBtn_->setObjectName(QStringLiteral("PdfBtn"));
    pdfBtn_->setToolTip(QStringLiteral("Отчёт за показанный период в PDF"));
    folderBtn_ = new QPushButton(QStringLiteral("Папка отчётов..."), this);
    folderBtn_->setObjectName(QStringLiteral("FolderBtn"));
    // The tooltip shows the folder read from storePath now. ChooseReportFolder rewrites it after a
    // change.
    folderBtn_->setToolTip(QStringLiteral("Куда пишется отчёт каждой смены: %1")
                               .arg(ReadReportFolder(options_.storePath)));

    auto* controls = new QHBoxLayout;
    controls->addWidget(new QLabel(QStringLiteral("Период:"), this));
    controls->addWidget(periodBox_);
    controls->addWidget(new QLabel(QStringLiteral("с"), this));
    controls->addWidget(fromEdit_);
    controls->addWidget(new QLabel(QStringLiteral("по"), this));
    controls->addWidget(toEdit_);
    controls->addSpacing(12);
    controls->addWidget(groupingBox_);
    controls->addStretch(1);
    controls->addWidget(refreshBtn_);
    controls->addWidget(exportBtn_);
    controls->addWidget(pdfBtn_);
    controls->addWidget(folderBtn_);

    // One name column plus the seven value headings gives eight columns.
    table_ = new QTableWidget(0, 1 + static_cast<int>(kValueHeadings.size()), this);
    table_->setObjectName(QStringLiteral("ReportGrid"));
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->verticalHeader()->hide();
    // The name column takes the spare width. FillTable sets this again after
    // resizeColumnsToContents.
    table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);

    chart_ = new QChart;
    chart_->legend()->setAlignment(Qt::AlignRight);
    // The sets are added from the bottom of the stack up; the legend lists them from the
    // top down, as the stack shows them.
    chart_->legend()->setReverseMarkers(true);
    bars_ = new QStackedBarSeries;
    bars_->setBarWidth(0.85);
    chart_->addSeries(bars_);
    timeAxis_ = new QBarCategoryAxis;
    QFont axisFont = timeAxis_->labelsFont();
    // Time axis labels are one point smaller than the default, but never below 6 points.
    axisFont.setPointSizeF(std::max(6.0, axisFont.pointSizeF() - 1));
    timeAxis_->setLabelsFont(axisFont);
    weightAxis_ = new QValueAxis;
    // Weight axis labels have no decimals.
    weightAxis_->setLabelFormat(QStringLiteral("%.0f"));
    chart_->addAxis(timeAxis_, Qt::AlignBottom);
    chart_->addAxis(weightAxis_, Qt::AlignLeft);
    bars_->attachAxis(timeAxis_);
    bars_->attachAxis(weightAxis_);
    chartView_ = new QChartView(chart_, this);
    chartView_->setObjectName(QStringLiteral("ReportChart"));
    chartView_->setRenderHint(QPainter::Antialiasing);
    chartView_->setMinimumHeight(220);

    hourTable_ = new QTableWidget(this);
    hourTable_->setObjectName(QStringLiteral("HourGrid"));
    hourTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    hourTable_->verticalHeader()->hide();

    auto* reconcilePage = new QWidget(this);
    reconcileNote_ = new QLabel(reconcilePage);
    reconcileNote_->setObjectName(QStringLiteral("ReconcileNote"));
    reconcileNote_->setWordWrap(true);
    // Six columns, matching the six headings and the six cells per row that FillReconciliation
    // writes.
    reconcileTable_ = new QTableWidget(0, 6, reconcilePage);
    reconcileTable_->setObjectName(QStringLiteral("ReconcileGrid"));
    reconcileTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    reconcileTable_->verticalHeader()->hide();
    reconcileTable_->setHorizontalHeaderLabels(
        {QStringLiteral("Весы"), QStringLiteral("Продукт"), QStringLiteral("Итог в начале, кг"),
         QStringLiteral("Итог в конце, кг"), QStringLiteral("Учтено после первого, кг"),
         QStringLiteral("Не объяснено, кг")});
    auto* reconcileLayout = new QVBoxLayout(reconcilePage);
    reconcileLayout->setContentsMargins(0, 4, 0, 0);
    reconcileLayout->addWidget(reconcileNote_);
    reconcileLayout->addWidget(reconcileTable_, 1);

    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("ReportTabs"));
    tabs_->addTab(chartView_, QStringLiteral("График"));
    tabs_->addTab(hourTable_, QStringLiteral("Таблица"));
    tabs_->addTab(reconcilePage, QStringLiteral("Сверка итогов"));
    trailPage_ = new report::TTrailPage(
        options_.ledgerPath,
        [this] {
            QString note;
            // The trail page uses the shown report's period once a valid one exists, otherwise the
            // period the controls choose now. The note from ChosenPeriod is discarded.
            return shown_.period.toMs > shown_.period.fromMs ? shown_.period : ChosenPeriod(note);
        },
        this);
    trailPage_->setObjectName(QStringLiteral("TrailPage"));
    trailPage_->OnStatus = [this](const QString& text) { SetStatus(text); };
    // The trail export reuses the form's prompt and suggests karvel_trail.csv in the export
    // folder. It returns an empty path, meaning cancel, when no prompt is set.
    trailPage_->AskExportPath = [this] {
        return AskExportPath
            ? AskExportPath(QDir(ExportFolder()).filePath(QStringLiteral("karvel_trail.csv")))
            : QString();
    };
    tabs_->addTab(trailPage_, QStringLiteral("Действия операторов"));

    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(table_);
    splitter->addWidget(tabs_);
    splitter->setStretchFactor(0, 2);
    splitter->setStretchFactor(1, 3);
    splitter->setSizes({200, 300}); // the chart gets the larger part from the start

    clockLabel_ = new QLabel(this);
    clockLabel_->setObjectName(QStringLiteral("ClockText"));

    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("StatusText"));

    accountingLabel_ = new QLabel(this);
    accountingLabel_->setObjectName(QStringLiteral("AccountingText"));
    accountingLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Hidden until ShowAccounting receives a non-empty list.
    accountingLabel_->setVisible(false);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(controls);
    layout->addWidget(clockLabel_);
    layout->addWidget(accountingLabel_);
    layout->addWidget(splitter, 1);
    layout->addWidget(status_);

    // setCurrentIndex with the index already shown emits nothing, so SetPeriodKind refreshes
    // through this handler only on a real change.
    connect(periodBox_, &QComboBox::currentIndexChanged, this, [this] {
        const bool range =
            periodBox_->currentData().toInt() == static_cast<int>(TPeriodKind::Range);
        fromEdit_->setEnabled(range);
        toEdit_->setEnabled(range);
        Refresh();
    });
    connect(groupingBox_, &QComboBox::currentIndexChanged, this, &TReportForm::Refresh);
    // The edits refresh when editing ends, not on every keystroke or spin step.
    connect(fromEdit_, &QDateTimeEdit::editingFinished, this, &TReportForm::Refresh);
    connect(toEdit_, &QDateTimeEdit::editingFinished, this, &TReportForm::Refresh);
    connect(refreshBtn_, &QPushButton::clicked, this, &TReportForm::Refresh);
    connect(exportBtn_, &QPushButton::clicked, this, [this] { ExportCsv(); });
    connect(pdfBtn_, &QPushButton::clicked, this, [this] { WritePdf(); });
    connect(folderBtn_, &QPushButton::clicked, this, [this] { ChooseReportFolder(); });
    // Changing the selected row re-colours the chart's sets.
    connect(table_, &QTableWidget::itemSelectionChanged, this, &TReportForm::HighlightSelectedRow);
}

void TReportForm::ShowReport()
{
    show();
    raise();
    activateWindow();
    // Each showing recomputes, so a window that was hidden never shows stale figures.
    Refresh();
}

void TReportForm::SetPeriodKind(TPeriodKind kind)
{
    // Selecting the kind goes through the box's handler, which enables or disables the edits and
    // refreshes.
    periodBox_->setCurrentIndex(periodBox_->findData(static_cast<int>(kind)));
}

void TReportForm::SetRange(const QDateTime& from, const QDateTime& to)
{
    // The edits show the zone's local time without a zone of their own (as ChosenPeriod
    // reads them), whatever the computer's zone is.
    for (auto [edit, moment] : {std::pair {fromEdit_, from}, std::pair {toEdit_, to}}) {
        const QDateTime local = moment.toTimeZone(options_.zone);
        edit->setDate(local.date());
        edit->setTime(local.time());
    }
    // When Range is already chosen the box would not emit a change, so Refresh runs here.
    // Otherwise the switch to Range refreshes through the box's handler.
    if (periodBox_->currentData().toInt() == static_cast<int>(TPeriodKind::Range))
        Refresh();
    else
        SetPeriodKind(TPeriodKind::Range);
}

void TReportForm::SetGrouping(TGrouping grouping)
{
    groupingBox_->setCurrentIndex(groupingBox_->findData(static_cast<int>(grouping)));
}

// Only the non-Range branch writes note, and it writes the shift-time read result there. Range
// periods leave note untouched.
TReportPeriod TReportForm::ChosenPeriod(QString& note) const
{
    const auto kind = static_cast<TPeriodKind>(periodBox_->currentData().toInt());
    if (kind == TPeriodKind::Range) {
        // The edits show the zone's local time without a zone of their own.
        const QDateTime from(fromEdit_->date(), fromEdit_->time(), options_.zone);
        const QDateTime to(toEdit_->date(), toEdit_->time(), options_.zone);
        return {from.toMSecsSinceEpoch(), to.toMSecsSinceEpoch()};
    }
    // Shift start times are read from storePath on every call, so an edited schedule takes effect
    // on the next refresh.
    const TShiftTimes shifts = ReadShiftTimes(options_.storePath);
    note = shifts.error;
    return PeriodFor(kind, options_.clock(), shifts.starts, options_.zone);
}

void TReportForm::Refresh()
{
    TReportRequest request;
    // Each request gets a fresh id. Supersede passes that id to the worker, and OnComputed drops
    // results carrying any other id.
    request.id = ++requestId_;
    request.period = ChosenPeriod(periodNote_);
    request.grouping = static_cast<TGrouping>(groupingBox_->currentData().toInt());
    request.sink = options_.sink;
    request.zone = options_.zone;
    // kReconcileMaxMs is 62 × 24 × 3600 × 1000 = 5 356 800 000 ms, which is 62 days. A 31-day
    // month gets reconciliation; a 63-day range sends reconcile as false.
    request.reconcile = request.period.toMs - request.period.fromMs <= kReconcileMaxMs;
    // For non-Range kinds the edits show the computed period before the request is sent.
    ShowPeriodInFields(request.period);
    // An empty or reversed period sends no request. requestId_ has already moved on, so a result
    // still on its way for an earlier request is dropped.
    if (request.period.toMs <= request.period.fromMs) {
        SetStatus(QStringLiteral("Конец периода должен быть позже его начала"));
        return;
    }
    // pending_ holds back the timer's refreshes until OnComputed accepts this id.
    pending_ = true;
    worker_->Supersede(request.id);
    // Compute runs on the worker's thread. A queued call by name needs TReportRequest to be a
    // registered metatype.
    QMetaObject::invokeMethod(worker_, "Compute", Qt::QueuedConnection,
                              Q_ARG(karvel::report::TReportRequest, request));
    SetStatus(
        QStringLiteral("Расчёт отчёта за %1...").arg(PeriodText(request.period, options_.zone)));
}

void TReportForm::OnComputed(const TReportResult& result)
{
    if (result.id != requestId_)
        return; // an older request finished after a newer one was made
    pending_ = false;
    // On failure the display is cleared to an empty result that keeps only the period. WritePdf,
    // ExportCsv and the trail page then still use that period.
    if (!result.ok) {
        shown_ = TReportResult {};
        shown_.period = result.period;
        FillTable();
        FillChart();
        SetStatus(result.error);
        emit ReportShown();
        return;
    }
    shown_ = result;
    FillTable();
    FillChart();
    // The status reads as the period text, the record count and the computation time in
    // milliseconds.
    QString text = QStringLiteral("%1; записей: %2; рассчитано за %3 мс")
                       .arg(PeriodText(result.period, options_.zone))
                       .arg(result.table.total.bookings)
                       .arg(result.elapsedMs);
    // The break weight is shown with two decimals, so 12.5 kg appears as 12.50.
    if (result.breaks.bookings > 0) {
        text += QStringLiteral("; после перерыва в опросе: %1 (%2 кг)")
                    .arg(result.breaks.bookings)
                    .arg(QString::number(result.breaks.weight, 'f', 2));
        if (result.breaks.held > 0)
            text +=
                QStringLiteral(", отложено до решения администратора: %1").arg(result.breaks.held);
    }
    // Appends the note ChosenPeriod wrote during the last Refresh, such as a shift-time read
    // error.
    if (!periodNote_.isEmpty())
        text += QStringLiteral("; ") + periodNote_;
    SetStatus(text);
    emit ReportShown();
}

void TReportForm::FillTable()
{
    const TReportTable& table = shown_.table;
    // The selected row stays selected when the same report is computed again.
    const auto selected = table_->selectionModel()->selectedRows();
    // The selection is remembered by its first cell's text, not its index, because the row order
    // may differ in the new result.
    const QString selectedName = selected.isEmpty() || !table_->item(selected.first().row(), 0)
        ? QString()
        : table_->item(selected.first().row(), 0)->text();
    table_->clearSelection();
    table_->clearContents();
    QStringList headings {GroupingHeading(shown_.grouping)};
    headings << kValueHeadings;
    table_->setHorizontalHeaderLabels(headings);
    const int rows = static_cast<int>(table.rows.size());
    // One extra row holds the total, written last and made bold below.
    table_->setRowCount(rows + 1);
    auto put = [this](int at, const QString& name, const TReportRow& row) {
        table_->setItem(at, 0, new QTableWidgetItem(name));
        table_->setItem(at, 1, NumberItem(WeightText(row.weight)));
        table_->setItem(at, 2, NumberItem(QString::number(row.bookings)));
        // Columns in the order delivered, waiting, set aside, discarded, at the broker (taken
        // by it, not yet acknowledged by accounting); a discard not yet told counts as one.
        using S = ledger::TDeliveryState;
        const auto count = [&row](S state) { return row.states[StateIndex(state)]; };
        // The discard column adds three states: 2 discarded, 1 discarding and 1 discard at broker
        // show as 4.
        const std::array<int64_t, 5> values = {
            count(S::Delivered), count(S::Waiting), count(S::SetAside),
            count(S::Discarded) + count(S::Discarding) + count(S::DiscardAtBroker),
            count(S::AtBroker)};
        for (size_t i = 0; i < values.size(); ++i)
            table_->setItem(at, 3 + static_cast<int>(i), NumberItem(QString::number(values[i])));
    };
    for (int i = 0; i < rows; ++i)
        put(i, RowName(table.rows[static_cast<size_t>(i)], shown_.grouping),
            table.rows[static_cast<size_t>(i)]);
    put(rows, QStringLiteral("Итого"), table.total);
    for (int column = 0; column < table_->columnCount(); ++column) {
        QFont font = table_->item(rows, column)->font();
        font.setBold(true);
        table_->item(rows, column)->setFont(font);
    }
    // Every data row whose name matches is selected again. The total row is not searched.
    if (!selectedName.isEmpty()) {
        for (int i = 0; i < rows; ++i)
            if (table_->item(i, 0)->text() == selectedName)
                table_->selectRow(i);
    }
    table_->resizeColumnsToContents();
    // resizeColumnsToContents fixes the widths, so the first column is told to stretch again.
    table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
}

// Range periods keep what the user typed. For other kinds, both edits show the computed bounds in
// the configured zone.
void TReportForm::ShowPeriodInFields(const TReportPeriod& period)
{
    // A shift, a day or a month: the fields show what is summed, the end excluded.
    if (periodBox_->currentData().toInt() == static_cast<int>(TPeriodKind::Range))
        return;
    for (auto [edit, ms] :
         {std::pair {fromEdit_, period.fromMs}, std::pair {toEdit_, period.toMs}}) {
        // The blocker keeps the edits from emitting signals while they are set, so nothing reaches
        // the form's handlers.
        const QSignalBlocker quiet(edit);
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms, options_.zone);
        edit->setDate(local.date());
        edit->setTime(local.time());
    }
}

// The lines are joined with "; ", and the label hides itself when the list is empty.
void TReportForm::ShowAccounting(const QStringList& lines)
{
    accountingLabel_->setText(QStringLiteral("Учет сейчас: ") + lines.join(QStringLiteral("; ")));
    accountingLabel_->setVisible(!lines.isEmpty());
}

void TReportForm::ShowClock(TClockState state)
{
    clockLabel_->setText(QStringLiteral("Часы компьютера: %1").arg(ClockStateText(state)));
    // Only NotSynchronised turns the label red and bold. Every other state clears the style.
    clockLabel_->setStyleSheet(state == TClockState::NotSynchronised
                                   ? QStringLiteral("color: #b00000; font-weight: bold")
                                   : QString());
}

void TReportForm::FillChart()
{
    // The highlight is reset here, and HighlightSelectedRow recomputes it from the selection at
    // the end.
    highlighted_ = -1;
    const TChartData& data = shown_.chart;
    const bool daily = data.bucketSize == TBucketSize::Day;
    chart_->setTitle(daily ? QStringLiteral("Учтённый вес по суткам, кг")
                           : QStringLiteral("Учтённый вес по часам, кг"));
    FillSeries(data);
    double top = 0;
    // Fewer than two edges means there are no buckets, so top stays 0.
    const size_t buckets = data.edges.size() < 2 ? 0 : data.edges.size() - 1;
    for (size_t b = 0; b < buckets; ++b) {
        double stack = 0;
        for (const TChartSeries& figures : data.series)
            stack += b < figures.weights.size() ? figures.weights[b] : 0;
        top = std::max(top, stack);
    }
    // Adds 10% headroom above the tallest stack, so 480 kg gives 528 before applyNiceNumbers
    // rounds the range. An empty chart gets 0 to 1, so the axis range is never zero-length.
    weightAxis_->setRange(0, top > 0 ? top * 1.1 : 1);
    weightAxis_->applyNiceNumbers();
    FillHourTable();
    FillReconciliation();
    HighlightSelectedRow();
}

namespace {

// The label of bucket i: its local start ("08:00", "10.12" or "10.12 08:00").
QStringList BucketLabels(const TChartData& data, const QTimeZone& zone)
{
    const bool daily = data.bucketSize == TBucketSize::Day;
    // A span of up to 25 hours still counts as within a day, so a local day lengthened by the
    // autumn clock change keeps short labels.
    const bool withinADay =
        data.edges.size() < 2 || data.edges.back() - data.edges.front() <= 25LL * 3600 * 1000;
    const QString format = daily ? QStringLiteral("dd.MM")
        : withinADay             ? QStringLiteral("HH:mm")
                                 : QStringLiteral("dd.MM HH:mm");
    QStringList labels;
    for (size_t i = 0; i + 1 < data.edges.size(); ++i) {
        QString label = QDateTime::fromMSecsSinceEpoch(data.edges[i], zone).toString(format);
        // An hour that comes twice (the autumn clock change) keeps two labels apart.
        while (labels.contains(label))
            label += QLatin1Char(' ');
        labels << label;
    }
    return labels;
}

} // namespace

// Rebuilds the bar sets and the time axis labels from data. Series colours come from SeriesColor
// by series index.
void TReportForm::FillSeries(const TChartData& data)
{
    // One set per series, added from the bottom of the stack up: the last series first,
    // so that the first stands on top and heads the legend.
    bars_->clear();
    const QStringList labels = BucketLabels(data, options_.zone);
    timeAxis_->clear();
    timeAxis_->append(labels);
    QList<QBarSet*> sets;
    // Counts down from the last series to index 0, so set position and series index run opposite
    // ways.
    for (size_t s = data.series.size(); s-- > 0;) {
        const TChartSeries& figures = data.series[s];
        auto* set = new QBarSet(SeriesName(figures).simplified());
        QList<qreal> values;
        values.reserve(static_cast<qsizetype>(figures.weights.size()));
        for (const double weight : figures.weights)
            values.append(weight);
        set->append(values);
        // The colour follows the series index, not the set position, the same way
        // HighlightSelectedRow does.
        set->setColor(SeriesColor(s));
        set->setBorderColor(SeriesColor(s).darker(130));
        sets.append(set);
    }
    bars_->append(sets);
    // A category axis shows every label: with many buckets only every n-th is written.
    const int every = std::max(1, static_cast<int>(labels.size() / 12) + 1);
    // A category axis cuts a label wider than its bar to "...": beyond a day of hours
    // the times stand in the table beside the chart instead.
    timeAxis_->setLabelsVisible(labels.size() <= 31);
    if (every > 1) {
        QStringList sparse;
        for (int i = 0; i < labels.size(); ++i)
            sparse << (i % every == 0 ? labels[i] : QString(i, QChar(0x200b)));
        timeAxis_->clear();
        timeAxis_->append(sparse);
    }
}

// One row per bucket plus a total row. The columns are the bucket label, one per series, and the
// bucket's sum. With two series of 3 and 5 kg, the row total is 8.
void TReportForm::FillHourTable()
{
    const TChartData& data = shown_.chart;
    const QStringList labels = BucketLabels(data, options_.zone);
    hourTable_->clear();
    hourTable_->setColumnCount(static_cast<int>(data.series.size()) + 2);
    hourTable_->setRowCount(static_cast<int>(labels.size()) + 1);
    QStringList headings {data.bucketSize == TBucketSize::Day ? QStringLiteral("Сутки")
                                                              : QStringLiteral("Час")};
    for (const TChartSeries& figures : data.series)
        headings << SeriesName(figures).simplified();
    headings << QStringLiteral("Всего, кг");
    hourTable_->setHorizontalHeaderLabels(headings);
    // One running total per series plus a last entry for the sum column, giving the bottom row's
    // figures.
    std::vector<double> columnTotals(data.series.size() + 1, 0.0);
    for (int b = 0; b < labels.size(); ++b) {
        // Trimming removes the spaces BucketLabels adds to repeated hours.
        hourTable_->setItem(b, 0, new QTableWidgetItem(labels[b].trimmed()));
        double sum = 0;
        for (size_t s = 0; s < data.series.size(); ++s) {
            const double weight = data.series[s].weights[static_cast<size_t>(b)];
            sum += weight;
            columnTotals[s] += weight;
            hourTable_->setItem(b, static_cast<int>(s) + 1, NumberItem(WeightText(weight)));
        }
        columnTotals.back() += sum;
        hourTable_->setItem(b, static_cast<int>(data.series.size()) + 1,
                            NumberItem(WeightText(sum)));
    }
    const int last = static_cast<int>(labels.size());
    hourTable_->setItem(last, 0, new QTableWidgetItem(QStringLiteral("Итого")));
    for (size_t s = 0; s < columnTotals.size(); ++s)
        hourTable_->setItem(last, static_cast<int>(s) + 1, NumberItem(WeightText(columnTotals[s])));
    hourTable_->resizeColumnsToContents();
}

void TReportForm::FillReconciliation()
{
    reconcileTable_->setRowCount(0);
    // Without a reconciliation, the two-month note appears only for a successful result. After a
    // failure the note is blank.
    if (!shown_.reconciliation) {
        reconcileNote_->setText(
            shown_.ok ? QStringLiteral("Сверка итогов весов делается для периодов до двух "
                                       "месяцев.")
                      : QString());
        return;
    }
    const TReconciliation& reconciliation = *shown_.reconciliation;
    reconcileNote_->setText(
        reconciliation.flagged == 0
            ? QStringLiteral("Итоги весов (C) объяснены учтёнными изменениями (d).")
            : QStringLiteral("Не объяснено изменениями у весов: %1 (выделены: обнуление "
                             "счётчика, прирост без учёта).")
                  .arg(reconciliation.flagged));
    reconcileTable_->setRowCount(static_cast<int>(reconciliation.rows.size()));
    for (int i = 0; i < static_cast<int>(reconciliation.rows.size()); ++i) {
        const TReconcileRow& row = reconciliation.rows[static_cast<size_t>(i)];
        const QStringList cells = {
            QStringLiteral("Линия %1, весы %2").arg(row.line).arg(row.netNum),
            QString::fromStdString(row.product).simplified(),
            WeightText(row.firstC),
            WeightText(row.lastC),
            WeightText(row.sumAfterFirst),
            row.Flagged() ? WeightText(row.unexplained) : QStringLiteral("0")};
        for (int c = 0; c < cells.size(); ++c) {
            // The first two columns are text; the rest are right-aligned numbers.
            auto* item = c < 2 ? new QTableWidgetItem(cells[c]) : NumberItem(cells[c]);
            if (row.Flagged()) {
                item->setForeground(QColor(176, 0, 0));
                QFont font = item->font();
                font.setBold(true);
                item->setFont(font);
            }
            reconcileTable_->setItem(i, c, item);
        }
    }
    reconcileTable_->resizeColumnsToContents();
}

void TReportForm::HighlightSelectedRow()
{
    const QList<QBarSet*> sets = bars_->barSets();
    const auto selected = table_->selectionModel()->selectedRows();
    highlighted_ = selected.isEmpty() ? -1 : SeriesOfRow(shown_, selected.first().row());
    const int count = static_cast<int>(sets.size());
    for (int s = 0; s < count; ++s) {
        // With three series, series 0 is sets[2] and series 2 is sets[0].
        QBarSet* set = sets[count - 1 - s]; // the sets run from the last series up
        QColor color = SeriesColor(static_cast<size_t>(s));
        const bool chosen = s == highlighted_;
        // Other sets fade to alpha 60 while one series is chosen. With no selection, every set is
        // opaque.
        color.setAlpha(highlighted_ < 0 || chosen ? 255 : 60);
        set->setColor(color);
        QPen pen(chosen ? color.darker(170) : color.darker(130));
        pen.setWidthF(chosen ? 1.5 : 0.5);
        set->setPen(pen);
    }
}

void TReportForm::WritePdf(const QString& path)
{
    // Only one PDF is written at a time. A second request is ignored until PdfWritten arrives.
    if (writingPdf_)
        return;
    QString note;
    const TReportPeriod period =
        shown_.period.toMs > shown_.period.fromMs ? shown_.period : ChosenPeriod(note);
    QString target = path;
    if (target.isEmpty()) {
        const auto at = [this](int64_t ms) {
            return QDateTime::fromMSecsSinceEpoch(ms, options_.zone)
                .toString(QStringLiteral("yyyy-MM-dd_HHmm"));
        };
        const QString folder = ReadReportFolder(options_.storePath);
        // Suggests report_<from>_<to>.pdf, with both bounds as yyyy-MM-dd_HHmm, in the shift
        // report folder if it exists and otherwise in the export folder.
        target = AskPdfPath(
            QDir(QDir(folder).exists() ? folder : ExportFolder())
                .filePath(
                    QStringLiteral("report_%1_%2.pdf").arg(at(period.fromMs), at(period.toMs))));
        if (target.isEmpty())
            return;
    }
    const auto kind = static_cast<TPeriodKind>(periodBox_->currentData().toInt());
    TPdfHeader header;
    // The title comes from the period box's current kind, with shift wording for this and last
    // shift.
    header.title = kind == TPeriodKind::ThisShift || kind == TPeriodKind::LastShift
        ? QStringLiteral("Отчёт за смену")
        : QStringLiteral("Отчёт за период");
    header.station = StationText(options_.storePath);
    header.period = period;
    header.zone = options_.zone;
    header.madeAt = options_.clock();
    header.clockState = ClockStateText(clockWatch_->State());
    writingPdf_ = true;
    pdfBtn_->setEnabled(false);
    QMetaObject::invokeMethod(worker_, "WritePdf", Qt::QueuedConnection,
                              Q_ARG(karvel::report::TPdfHeader, header), Q_ARG(QString, target));
    SetStatus(QStringLiteral("Отчёт PDF в %1...").arg(target));
}

void TReportForm::ChooseReportFolder(const QString& folder)
{
    QString chosen = folder;
    if (chosen.isEmpty())
        chosen = AskReportFolder(ReadReportFolder(options_.storePath));
    if (chosen.isEmpty())
        return;
    // A failed save leaves the tooltip showing the old folder and reports the error instead.
    if (const auto error = WriteReportFolder(options_.storePath, chosen)) {
        SetStatus(QStringLiteral("Папка отчётов не сохранена: %1").arg(*error));
        return;
    }
    folderBtn_->setToolTip(QStringLiteral("Куда пишется отчёт каждой смены: %1").arg(chosen));
    SetStatus(QStringLiteral("Отчёты смен пишутся в %1").arg(chosen));
}

void TReportForm::ExportCsv(const QString& path)
{
    // A second export is ignored while one is running. OnExported clears the flag.
    if (exporting_)
        return;
    QString note;
    const TReportPeriod period =
        shown_.period.toMs > shown_.period.fromMs ? shown_.period : ChosenPeriod(note);
    QString target = path;
    if (target.isEmpty()) {
        const auto day = [this](int64_t ms) {
            return QDateTime::fromMSecsSinceEpoch(ms, options_.zone)
                .toString(QStringLiteral("yyyy-MM-dd_HHmm"));
        };
        // Suggests karvel_<from>_<to>.csv in the last export folder.
        target = AskExportPath(
            QDir(ExportFolder())
                .filePath(
                    QStringLiteral("karvel_%1_%2.csv").arg(day(period.fromMs), day(period.toMs))));
        if (target.isEmpty())
            return;
    }
    exporting_ = true;
    exportBtn_->setEnabled(false);
    // Export runs on the worker's thread. Its result comes back through OnExported.
    QMetaObject::invokeMethod(worker_, "Export", Qt::QueuedConnection,
                              Q_ARG(karvel::report::TReportPeriod, period), Q_ARG(QString, target));
    SetStatus(QStringLiteral("Экспорт в %1...").arg(target));
}

QString TReportForm::ExportFolder() const
{
    // The folder of the last export; at first the user's documents, not wherever the
    // program happened to be started from.
    if (!exportFolder_.isEmpty())
        return exportFolder_;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QDir(documents).exists() ? documents : QDir::homePath();
}

void TReportForm::OnExported(const TExportResult& result)
{
    exporting_ = false;
    exportBtn_->setEnabled(true);
    // Only a successful export moves the remembered folder, so a failed path never becomes the
    // next suggestion.
    if (result.ok)
        exportFolder_ = QFileInfo(result.path).absolutePath();
    if (result.ok)
        SetStatus(QStringLiteral("Записано строк: %1 в %2").arg(result.rows).arg(result.path));
    else
        SetStatus(QStringLiteral("Экспорт не удался: %1").arg(result.error));
    emit ExportDone(result);
}

void TReportForm::SetStatus(const QString& text)
{
    status_->setText(text);
}

QString TReportForm::StatusText() const
{
    // Returns the text SetStatus last wrote.
    return status_->text();
}

} // namespace karvel
