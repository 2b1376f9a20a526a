// The report as a PDF read back as text with pdftotext: the station, the period, every
// product's total, the delivery to each sink; and the terminals' totals against the
// bookings on a ledger with a cleared counter and a break in polling.
#include "ledger/ledger_reader.h"
#include "report/clock_sync.h"
#include "report/reconcile.h"
#include "report/report_pdf.h"
#include "report/report_texts.h"
#include "tests/report/known_ledger.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <QEventLoop>
#include <QTimer>
#include <cstring>
#include <gtest/gtest.h>

#include <map>

using namespace karvel;
using namespace karvel::report;
using namespace karvel::report::testing;

namespace {

// -layout keeps a table row's cells on one text line, and "-" sends the text to stdout. The
// per-line product and delivery checks rely on this.
QString PdfText(const QString& path)
{
    QProcess process;
    process.start(QStringLiteral("pdftotext"),
                  {QStringLiteral("-layout"), path, QStringLiteral("-")});
    EXPECT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

TPdfHeader HeaderFor(const TReportPeriod& period)
{
    TPdfHeader header;
    header.title = QStringLiteral("Отчёт за смену");
    header.station = QStringLiteral("Станция-Юг (7f1c2a9e)");
    header.period = period;
    header.zone = kBerlin;
    header.madeAt = QDateTime::fromMSecsSinceEpoch(Berlin("2026-03-29 20:00:05"), kBerlin);
    header.clockState = ClockStateText(TClockState::Unknown);
    return header;
}

class ReportPdf : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        // Only the path is set here. Each test writes its own ledger there.
        ledger_ = dir_.filePath(QStringLiteral("ledger.db"));
    }

    QTemporaryDir dir_;
    QString ledger_;
};

TEST_F(ReportPdf, HoldsTheStationThePeriodAndEveryProductsTotal)
{
    ASSERT_TRUE(WriteKnownLedger(ledger_.toStdString()));
    // The two days of spring: every product of the known ledger but the autumn ones.
    const TReportPeriod period {Berlin("2026-03-28 00:00:00"), Berlin("2026-03-30 00:00:00")};
    const QString path = dir_.filePath(QStringLiteral("report.pdf"));
    const TPdfResult result = WriteReportPdf(ledger_, HeaderFor(period), path);
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_GE(result.pages, 1);
    const QString text = PdfText(path);
    EXPECT_TRUE(text.contains(QStringLiteral("Станция-Юг (7f1c2a9e)"))) << text.toStdString();
    EXPECT_TRUE(text.contains(PeriodText(period, kBerlin))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("29.03.2026 20:00:05")));

    // Each product's total as the ledger sums it, on the product's own line.
    std::map<std::string, double> totals;
    for (const TRow& row : KnownChanges())
        if (row.bookedAtMs >= period.fromMs && row.bookedAtMs < period.toMs)
            totals[row.product] += row.countD;
    ASSERT_GE(totals.size(), 3u);
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const auto& [product, weight] : totals) {
        // simplified() turns the CRLF in the name into a space. Only the first 12 characters are
        // then looked for on a line that also holds the total as a whole word formatted by
        // WeightText.
        const QString name = QString::fromStdString(product).simplified();
        const QString shown = name.left(12);
        bool found = false;
        for (const QString& line : lines) {
            const QStringList words = line.simplified().split(QLatin1Char(' '));
            if (line.contains(shown) && words.contains(WeightText(weight)))
                found = true;
        }
        EXPECT_TRUE(found) << product << " " << weight << "\n" << text.toStdString();
    }
    // The delivery to the bus sink of the changes of the two days, state by state.
    std::map<TDeliveryState, int> states;
    for (const TRow& row : KnownChanges())
        if (row.bookedAtMs >= period.fromMs && row.bookedAtMs < period.toMs && row.state)
            ++states[*row.state];
    const QString counts = QStringLiteral(" %1 %2 %3 %4")
                               .arg(states[TDeliveryState::Delivered])
                               .arg(states[TDeliveryState::Waiting])
                               .arg(states[TDeliveryState::SetAside])
                               .arg(states[TDeliveryState::Discarded]);
    bool deliveries = false;
    for (const QString& line : lines)
        if (line.contains(QStringLiteral("D-Bus")) && line.simplified().endsWith(counts))
            deliveries = true;
    EXPECT_TRUE(deliveries) << text.toStdString();
}

TEST_F(ReportPdf, ALongTableRunsOverPagesAndAFailedWriteLeavesNoFile)
{
    {
        TLedger ledger;
        ASSERT_TRUE(ledger.Open(ledger_.toStdString(), kStation));
        ledger.SetSinks({ledger::TSink::Dbus});
        // 4 lines of 30 terminals: the terminal table alone needs three pages.
        const int64_t start = Berlin("2026-03-28 08:00:00");
        for (int line = 1; line <= 4; ++line)
            for (int net = 1; net <= 30; ++net) {
                TLedgerChange change;
                // (line*30+net) s runs from 31 s to 150 s after 08:00, so every change falls in
                // the day shift.
                change.bookedAtMs = start + (line * 30 + net) * 1000;
                change.line = line;
                change.netNum = net;
                change.product = "Продукт " + std::to_string(net);
                change.countC = 10;
                change.countD = 10;
                ASSERT_TRUE(ledger.Append(change));
            }
    }
    const TReportPeriod period {Berlin("2026-03-28 08:00:00"), Berlin("2026-03-28 20:00:00")};
    const QString path = dir_.filePath(QStringLiteral("long.pdf"));
    const TPdfResult result = WriteReportPdf(ledger_, HeaderFor(period), path);
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_GE(result.pages, 4);
    const QString text = PdfText(path);
    EXPECT_TRUE(text.contains(QStringLiteral("Линия 4, весы 30")));
    // The last page's footer carries the page count that the result reports.
    EXPECT_TRUE(text.contains(QStringLiteral("стр. %1").arg(result.pages)));

    const QString cannot = dir_.filePath(QStringLiteral("no-such-folder/report.pdf"));
    const TPdfResult failed = WriteReportPdf(ledger_, HeaderFor(period), cannot);
    EXPECT_FALSE(failed.ok);
    EXPECT_FALSE(failed.error.isEmpty());
    // A write into a missing folder fails with a message and leaves no file.
    EXPECT_FALSE(QFile::exists(cannot));
}

// One terminal's bookings: its total and the growth booked with it.
struct TBooking {
    const char* at;
    int netNum;
    double countC;
    double countD;
    ledger::TBreakKind kind = ledger::TBreakKind::None;
};

// For the terminal netNum in the day shift, the case holds the expected first and last totals, the
// sum of countD after the first booking, the unexplained difference and the number of breaks. In
// every case, unexplained equals lastC − firstC − sum.
struct TReconcileCase {
    const char* name;
    std::vector<TBooking> bookings;
    int netNum; // the terminal looked at
    double firstC;
    double lastC;
    double sum;
    double unexplained;
    int64_t breaks;
};

class Reconciliation : public ::testing::TestWithParam<TReconcileCase> { };

TEST_P(Reconciliation, ExplainsTheTotalsByTheBookings)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath(QStringLiteral("ledger.db")).toStdString();
    const TReconcileCase& c = GetParam();
    {
        TLedger ledger;
        ASSERT_TRUE(ledger.Open(path, kStation));
        for (const TBooking& booking : c.bookings) {
            TLedgerChange change;
            change.bookedAtMs = Berlin(booking.at);
            change.line = 1;
            change.netNum = booking.netNum;
            change.product = "Пшеница";
            change.countC = booking.countC;
            change.countD = booking.countD;
            change.breakKind = booking.kind;
            // A booking after a break records that break as the hour before it, ending one second
            // before the booking.
            if (booking.kind != ledger::TBreakKind::None) {
                change.breakFromMs = change.bookedAtMs - 3600 * 1000;
                change.breakToMs = change.bookedAtMs - 1000;
            }
            ASSERT_TRUE(ledger.Append(change)) << ledger.LastError();
        }
    }
    TLedgerReader reader;
    ASSERT_TRUE(reader.Open(path)) << reader.LastError();
    // The reconciliation covers the day shift of the 28th, 08:00 to 20:00 Berlin time.
    const auto result =
        Reconcile(reader, {Berlin("2026-03-28 08:00:00"), Berlin("2026-03-28 20:00:00")});
    ASSERT_TRUE(result) << reader.LastError();
    const TReconcileRow* row = nullptr;
    for (const TReconcileRow& r : result->rows)
        if (r.netNum == c.netNum)
            row = &r;
    ASSERT_NE(row, nullptr);
    EXPECT_DOUBLE_EQ(row->firstC, c.firstC);
    EXPECT_DOUBLE_EQ(row->lastC, c.lastC);
    // The tolerance absorbs rounding of sums of tenths: 0.2+0.3 and 100.6−100.1 need not equal 0.5
    // exactly.
    EXPECT_NEAR(row->sumAfterFirst, c.sum, 1e-9);
    EXPECT_NEAR(row->unexplained, c.unexplained, 1e-9);
    // A row is flagged exactly when something is left unexplained.
    EXPECT_EQ(row->Flagged(), c.unexplained != 0);
    EXPECT_EQ(result->breakCount, c.breaks);
    EXPECT_EQ(static_cast<int64_t>(result->breaks.size()), c.breaks);
}

// Each case is run as its own test named after its name field. ClearedCounter: 55−1000 = −945,
// minus 20+40+15 = 75, leaves −1020. GrowthNotBooked: 270−200 = 70, minus 30, leaves 40.
// OnlyThePeriod keeps 08:00:00 but drops 07:59:59 and 20:00:00.
INSTANTIATE_TEST_SUITE_P(
    Terminals, Reconciliation,
    ::testing::Values(
        // Every growth booked: nothing to explain, though the sums of tenths round.
        TReconcileCase {"Explained",
                        {{"2026-03-28 08:10:00", 5, 100.1, 0.1},
                         {"2026-03-28 09:00:00", 5, 100.3, 0.2},
                         {"2026-03-28 10:00:00", 5, 100.6, 0.3},
                         {"2026-03-28 11:00:00", 6, 7, 7}},
                        5,
                        100.1,
                        100.6,
                        0.5,
                        0,
                        0},
        // Before the period and after it do not count.
        TReconcileCase {"OnlyThePeriod",
                        {{"2026-03-28 07:59:59", 5, 90, 90},
                         {"2026-03-28 08:00:00", 5, 100, 10},
                         {"2026-03-28 19:00:00", 5, 130, 30},
                         {"2026-03-28 20:00:00", 5, 500, 370}},
                        5,
                        100,
                        130,
                        30,
                        0,
                        0},
        // The counter was cleared and the new total booked after the break.
        TReconcileCase {"ClearedCounter",
                        {{"2026-03-28 08:10:00", 5, 1000, 10},
                         {"2026-03-28 09:00:00", 5, 1020, 20},
                         {"2026-03-28 12:00:00", 5, 40, 40, ledger::TBreakKind::Zeroed},
                         {"2026-03-28 13:00:00", 5, 55, 15}},
                        5,
                        1000,
                        55,
                        75,
                        -1020,
                        1},
        // Growth that was not booked: the total went on while the bookings missed it.
        TReconcileCase {"GrowthNotBooked",
                        {{"2026-03-28 08:10:00", 5, 200, 10},
                         {"2026-03-28 12:00:00", 5, 260, 20, ledger::TBreakKind::Held},
                         {"2026-03-28 13:00:00", 5, 270, 10}},
                        5,
                        200,
                        270,
                        30,
                        40,
                        1},
        // A break whose growth the portions explain books it all: no difference.
        TReconcileCase {"BreakExplained",
                        {{"2026-03-28 08:10:00", 5, 200, 10},
                         {"2026-03-28 12:00:00", 5, 260, 60, ledger::TBreakKind::Grown}},
                        5,
                        200,
                        260,
                        60,
                        0,
                        1}),
    [](const ::testing::TestParamInfo<TReconcileCase>& info) { return info.param.name; });

} // namespace

namespace {

// Run with DBUS_SYSTEM_BUS_ADDRESS naming no bus: the state is unknown, quietly.
TEST(ClockState, WithoutASystemBusItIsUnknown)
{
    EXPECT_EQ(AskClockState(500), TClockState::Unknown);
    TClockWatch watch(60'000);
    // One pass of the event loop handles the watch's queued work. Without a bus, the state must
    // stay unknown after it.
    QCoreApplication::processEvents();
    EXPECT_EQ(watch.State(), TClockState::Unknown);
    EXPECT_EQ(ClockStateText(watch.State()), QStringLiteral("неизвестно"));
}

// A bus of the test's own stands for the system bus, with a stand-in of the time service
// that says the clock is, or is not, synchronised. Each case is a process of its own, so
// the address is set before the first use of the system bus.
TEST(ClockState, TheTimeServiceIsAskedOnTheSystemBus)
{
    QProcess daemon;
    // --print-address makes the bus write its address as the first line of stdout. That address is
    // then given to the process as the system bus.
    daemon.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--session"), QStringLiteral("--nofork"),
                  QStringLiteral("--print-address")});
    ASSERT_TRUE(daemon.waitForReadyRead(10000));
    const QByteArray address = daemon.readLine().trimmed();
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", address);
    // "no" is run before "yes", each with a fresh time service process on the same bus.
    for (const char* answer : {"no", "yes"}) {
        QProcess service;
        service.start(QStringLiteral("/usr/bin/python3"),
                      {QStringLiteral(KARVEL_TIME_SERVICE), QString::fromLatin1(address),
                       QString::fromLatin1(answer)});
        // The service writes to stdout once it is ready, and only then is the state asked.
        ASSERT_TRUE(service.waitForReadyRead(10000));
        const TClockState expected = std::strcmp(answer, "yes") == 0 ? TClockState::Synchronised
                                                                     : TClockState::NotSynchronised;
        EXPECT_EQ(AskClockState(5000), expected) << answer;
        TClockWatch watch(60'000);
        QEventLoop loop;
        QObject::connect(&watch, &TClockWatch::Changed, &loop, &QEventLoop::quit);
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        // If the watch does not yet show the expected state, the loop waits for Changed, or at
        // most 5 s.
        if (watch.State() != expected)
            loop.exec();
        EXPECT_EQ(watch.State(), expected) << answer;
        // The service is stopped before the next answer starts its own.
        service.kill();
        service.waitForFinished(5000);
    }
    EXPECT_EQ(ClockStateText(TClockState::NotSynchronised), QStringLiteral("НЕ синхронизированы"));
    daemon.kill();
    daemon.waitForFinished(5000);
}

} // namespace
