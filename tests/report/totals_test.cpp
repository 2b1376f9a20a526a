// Totals and chart figures of a ledger of known changes around shift, day and clock-change
// boundaries.
#include "report/report_chart.h"
#include "report/report_query.h"
#include "report/report_scan.h"
#include "report/report_texts.h"
#include "tests/report/known_ledger.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <numeric>

using namespace karvel;
using namespace karvel::report;
using namespace karvel::report::testing;

namespace {

// Shift starts passed to PeriodFor: a day shift runs from 08:00 to 20:00 and a night shift from
// 20:00 to 08:00 the next morning, so a night that spans a clock change lasts 11 or 13 hours.
const std::vector<QTime> kShifts = {QTime(8, 0), QTime(20, 0)};
// Selects the sink whose delivery states QueryReport counts; bookings are counted whatever the
// sink, as the MQTT query further down shows.
constexpr ledger::TSink kDbus = ledger::TSink::Dbus;
constexpr ledger::TSink kMqtt = ledger::TSink::Mqtt;

// Each test gets its own temporary directory and a freshly written known ledger, so a test that
// adds changes leaves the others untouched.
class KnownLedger : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        path_ = dir_.filePath(QStringLiteral("ledger.db")).toStdString();
        ASSERT_TRUE(WriteKnownLedger(path_));
        ASSERT_TRUE(ledger_.Open(path_)) << ledger_.LastError();
    }

    // Turns a Berlin wall-clock time into an instant and asks PeriodFor for the period of that
    // kind around it. For example, ThisShift at 2026-03-29 05:00 gives the night from 20:00 on the
    // 28th to 08:00 on the 29th.
    TReportPeriod Period(TPeriodKind kind, const char* now)
    {
        return PeriodFor(kind, QDateTime::fromMSecsSinceEpoch(Berlin(now), kBerlin), kShifts,
                         kBerlin);
    }

    QTemporaryDir dir_;
    std::string path_;
    TLedgerReader ledger_;
};

// One expected table row: the name RowName shows for the case's grouping, its weight and its
// number of bookings.
struct TExpectedRow {
    QString name;
    double weight;
    int64_t bookings;
};

// now is Berlin wall-clock time, and rows lists the expected table rows in table order.
struct TTotalsCase {
    const char* name;
    TPeriodKind kind;
    const char* now;
    TGrouping grouping;
    std::vector<TExpectedRow> rows;
};

class Totals : public KnownLedger, public ::testing::WithParamInterface<TTotalsCase> { };

// Rows are matched by position, and the expected total is the sum of the expected rows, so a case
// with no rows demands a zero total.
TEST_P(Totals, MatchTheChangesBookedInThePeriod)
{
    const TTotalsCase& c = GetParam();
    const auto table = QueryReport(ledger_, Period(c.kind, c.now), c.grouping, kDbus);
    ASSERT_TRUE(table) << ledger_.LastError();
    // Checking the count first keeps the loop from indexing the table past its end.
    ASSERT_EQ(table->rows.size(), c.rows.size());
    double weight = 0;
    int64_t bookings = 0;
    for (size_t i = 0; i < c.rows.size(); ++i) {
        EXPECT_EQ(RowName(table->rows[i], c.grouping), c.rows[i].name) << i;
        EXPECT_DOUBLE_EQ(table->rows[i].weight, c.rows[i].weight) << i;
        EXPECT_EQ(table->rows[i].bookings, c.rows[i].bookings) << i;
        weight += c.rows[i].weight;
        bookings += c.rows[i].bookings;
    }
    EXPECT_DOUBLE_EQ(table->total.weight, weight);
    EXPECT_EQ(table->total.bookings, bookings);
}

// These are the product names as the ledger stores them; the Product-grouped cases expect their
// rows in the order Овёс, Пшеница, Рожь.
const QString kOats = QStringLiteral("Овёс");
const QString kWheat = QStringLiteral("Пшеница");
const QString kRye = QStringLiteral("Рожь");

INSTANTIATE_TEST_SUITE_P(
    Berlin, Totals,
    ::testing::Values(
        TTotalsCase {"ElevenHourNightByProduct",
                     TPeriodKind::ThisShift,
                     "2026-03-29 05:00:00",
                     TGrouping::Product,
                     {{kOats, 7, 3}, {kWheat, 10, 1}, {kRye, 33.25, 2}}},
        TTotalsCase {"DayShiftByLine",
                     TPeriodKind::LastShift,
                     "2026-03-29 05:00:00",
                     TGrouping::Line,
                     {{QStringLiteral("Линия 1"), 200, 1}, {QStringLiteral("Линия 2"), 50.5, 1}}},
        TTotalsCase {"SpringDayByTerminal",
                     TPeriodKind::Today,
                     "2026-03-29 12:00:00",
                     TGrouping::Terminal,
                     {{QStringLiteral("Линия 2, весы 8"), 0.125, 1},
                      {QStringLiteral("Линия 3, весы 1"), 7, 3},
                      {QStringLiteral("Линия 4, весы 30"), 56, 3}}},
        TTotalsCase {"DayBeforeByLine",
                     TPeriodKind::Yesterday,
                     "2026-03-29 12:00:00",
                     TGrouping::Line,
                     {{QStringLiteral("Линия 1"), 310, 3}, {QStringLiteral("Линия 2"), 75.75, 2}}},
        TTotalsCase {"ThirteenHourNightByLine",
                     TPeriodKind::ThisShift,
                     "2026-10-25 05:00:00",
                     TGrouping::Line,
                     {{QStringLiteral("Линия 1"), 15, 4}}},
        TTotalsCase {"AutumnDayByProduct",
                     TPeriodKind::Today,
                     "2026-10-25 12:00:00",
                     TGrouping::Product,
                     {{kWheat, 30, 4}}},
        TTotalsCase {
            "EmptyShift", TPeriodKind::ThisShift, "2026-06-01 12:00:00", TGrouping::Product, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// States count deliveries to the given sink only, so they can add up to fewer than the bookings.
// Here there are six states against seven bookings, because the first terminal's single change has
// no bus delivery.
TEST_F(KnownLedger, DeliveryStatesAreCountedPerRowAndInTheTotal)
{
    const auto table = QueryReport(ledger_, Period(TPeriodKind::Today, "2026-03-29 12:00:00"),
                                   TGrouping::Terminal, kDbus);
    ASSERT_TRUE(table);
    ASSERT_EQ(table->rows.size(), 3u);
    // waiting, delivered, set aside, discarded
    EXPECT_EQ(table->rows[0].states, (TStateCounts {0, 0, 0, 0})); // no delivery to the bus
    EXPECT_EQ(table->rows[1].states, (TStateCounts {0, 3, 0, 0}));
    EXPECT_EQ(table->rows[2].states, (TStateCounts {1, 0, 1, 1}));
    // The total is the column-wise sum of the three rows above.
    EXPECT_EQ(table->total.states, (TStateCounts {1, 3, 1, 1}));
    // Another sink has no deliveries at all here.
    const auto mqtt = QueryReport(ledger_, Period(TPeriodKind::Today, "2026-03-29 12:00:00"),
                                  TGrouping::Line, kMqtt);
    ASSERT_TRUE(mqtt);
    EXPECT_EQ(mqtt->total.states, (TStateCounts {0, 0, 0, 0}));
    EXPECT_EQ(mqtt->total.bookings, 7);
}

// A change written after all the others but stamped inside the spring night must land in that
// night's shift exactly once. It adds an oats booking, so the oats row goes from the 3 bookings
// and 7 of ElevenHourNightByProduct to 4 bookings and 71.
TEST_F(KnownLedger, AClockSetBackStillCountsEveryDeliveryOnce)
{
    // Booked last, stamped in the spring night: its sequence number lies far beyond the
    // night's others, with the autumn's changes in between.
    {
        // The block scope destroys the writer after Commit and before the query; the fixture's
        // reader, opened in SetUp, is queried without being reopened.
        TLedgerRows late(path_);
        ASSERT_TRUE(late.Add(Change(Berlin("2026-03-29 01:00:00"), 3, 1, "Овёс", 64)));
        ASSERT_TRUE(late.Commit());
    }
    const auto table = QueryReport(ledger_, Period(TPeriodKind::ThisShift, "2026-03-29 05:00:00"),
                                   TGrouping::Product, kDbus);
    ASSERT_TRUE(table);
    ASSERT_EQ(table->rows.size(), 3u);
    EXPECT_EQ(table->rows[0].bookings, 4); // oats
    EXPECT_DOUBLE_EQ(table->rows[0].weight, 71);
    EXPECT_EQ(table->rows[0].states, (TStateCounts {0, 4, 0, 0}));
    // The night's seven bookings (oats 4, wheat 1, rye 2) give seven states, six delivered and one
    // waiting.
    EXPECT_EQ(table->total.states, (TStateCounts {1, 6, 0, 0}));
}

// The night into 2026-10-25 runs 13 hours because 02:00–03:00 occurs twice, and the chart must
// give each occurrence its own hourly bucket. The bucket weights 1 + 2 + 4 + 8 add up to the 15 of
// ThirteenHourNightByLine.
TEST_F(KnownLedger, TheTwoHalfPastTwosOfTheAutumnNightAreTwoHours)
{
    const auto chart = QueryChart(ledger_, Period(TPeriodKind::ThisShift, "2026-10-25 05:00:00"),
                                  TGrouping::Line, kBerlin);
    ASSERT_TRUE(chart);
    EXPECT_EQ(chart->bucketSize, TBucketSize::Hour);
    ASSERT_EQ(chart->series.size(), 1u);
    EXPECT_EQ(chart->series[0].line, 1);
    // Each index counts elapsed hours since 20:00, so the second 02:30 falls in bucket 7 and
    // 07:59:59 in bucket 12.
    std::vector<double> expected(13, 0.0);
    expected[0] = 1; // 20:00 CEST
    expected[6] = 2; // 02:30 CEST
    expected[7] = 4; // 02:30 CET
    expected[12] = 8; // 07:59:59 CET
    EXPECT_EQ(chart->series[0].weights, expected);
}

// This week contains the 23-hour Sunday of the spring change. Buckets follow local midnights, so
// 03-25 to 04-01 gives exactly seven buckets, with 03-28 at index 3 and 03-29 at index 4.
TEST_F(KnownLedger, AWeekChartHasOneBucketPerLocalDay)
{
    const TReportPeriod week {Berlin("2026-03-25 00:00:00"), Berlin("2026-04-01 00:00:00")};
    const auto chart = QueryChart(ledger_, week, TGrouping::Product, kBerlin);
    ASSERT_TRUE(chart);
    EXPECT_EQ(chart->bucketSize, TBucketSize::Day);
    ASSERT_EQ(chart->series.size(), 4u); // oats, wheat, rye and the mixture, by name
    // Series are looked up by name rather than by position, and a name not found yields an empty
    // vector, which fails the comparison.
    auto find = [&](const QString& name) {
        for (const TChartSeries& s : chart->series)
            if (SeriesName(s) == name)
                return s.weights;
        return std::vector<double>();
    };
    EXPECT_EQ(find(kOats), (std::vector<double> {0, 0, 0, 0, 7, 0, 0}));
    EXPECT_EQ(find(kWheat), (std::vector<double> {0, 0, 0, 310, 0, 0, 0}));
    EXPECT_EQ(find(kRye), (std::vector<double> {0, 0, 0, 75.75, 56, 0, 0}));
}

// QueryChart takes no sink, yet its weights must add up to the bus report's total weight for every
// grouping. The 2026 period crosses both clock changes.
TEST_F(KnownLedger, TheChartAddsUpToTheTable)
{
    for (const TGrouping grouping : {TGrouping::Line, TGrouping::Terminal, TGrouping::Product}) {
        for (const TReportPeriod period :
             {Period(TPeriodKind::ThisShift, "2026-03-29 05:00:00"),
              Period(TPeriodKind::Today, "2026-10-25 12:00:00"),
              TReportPeriod {Berlin("2026-01-01 00:00:00"), Berlin("2027-01-01 00:00:00")}}) {
            const auto table = QueryReport(ledger_, period, grouping, kDbus);
            const auto chart = QueryChart(ledger_, period, grouping, kBerlin);
            ASSERT_TRUE(table && chart);
            double sum = 0;
            // accumulate starts from the running sum, so sum collects every bucket of every
            // series.
            for (const TChartSeries& s : chart->series)
                sum = std::accumulate(s.weights.begin(), s.weights.end(), sum);
            EXPECT_DOUBLE_EQ(sum, table->total.weight);
        }
    }
}

// Open must refuse a SQLite file that lacks the changes table and name that table in its error. A
// report from the unopened reader must then be absent rather than an empty table.
TEST_F(KnownLedger, AFileThatIsNoLedgerIsAnErrorNotAnEmptyReport)
{
    const std::string other = dir_.filePath(QStringLiteral("other.db")).toStdString();
    {
        TSqliteDb db;
        ASSERT_TRUE(db.Open(other));
        ASSERT_TRUE(db.Exec("CREATE TABLE something(x)"));
    }
    TLedgerReader ledger;
    EXPECT_FALSE(ledger.Open(other));
    EXPECT_NE(ledger.LastError().find("changes"), std::string::npos) << ledger.LastError();
    EXPECT_FALSE(QueryReport(ledger, Period(TPeriodKind::Today, "2026-03-29 12:00:00"),
                             TGrouping::Line, kDbus));
}

// Two neighbouring periods that begin and end inside an hour: each holds a change on its
// first whole hour, and the later one a change booked exactly on the edge between them.
// The edge change belongs to the later period only, and the first whole hour's change is
// counted once, whether the whole hours are read from the sums or change by change.
struct TEdgeCase {
    const char* name;
    const char* from; // Berlin time of the earlier period's start
    int64_t edgeMs; // the end of the earlier period, the start of the later one
    const char* to; // the later period's end
    TRow firstHourBefore; // on the earlier period's first whole hour
    // Expected totals of the earlier period; each counted change is expected to be delivered to
    // the bus, so the delivered count equals the bookings.
    int64_t bookingsBefore;
    double weightBefore;
    // Expected totals of the later period, including the change stamped exactly on the edge.
    int64_t bookingsAfter;
    double weightAfter;
};

// gtest finds this overload by argument-dependent lookup when it prints the parameter of a failing
// case, so only the name appears instead of the struct's raw bytes.
void PrintTo(const TEdgeCase& c, std::ostream* out)
{
    *out << c.name;
}

class PeriodEdges : public KnownLedger, public ::testing::WithParamInterface<TEdgeCase> { };

TEST_P(PeriodEdges, AChangeOnTheEdgeIsCountedInTheLaterPeriodOnly)
{
    const TEdgeCase& c = GetParam();
    {
        // Adds the case's first-hour change on top of the known ledger written in SetUp; the open
        // reader then sees it without reopening.
        TLedgerRows more(path_);
        ASSERT_TRUE(more.Add(c.firstHourBefore)) << more.Error();
        ASSERT_TRUE(more.Commit()) << more.Error();
    }
    // The two periods share edgeMs, the earlier ending there and the later starting there, so a
    // change stamped exactly at edgeMs must be counted in after only.
    const TReportPeriod before {Berlin(c.from), c.edgeMs};
    const TReportPeriod after {c.edgeMs, Berlin(c.to)};
    for (const TReportPeriod& period : {before, after}) {
        // These guards make each period start and end inside a slot and hold at least one whole
        // slot, so whole and partial slots are mixed. For example, 05:30–07:59:59 has its first
        // whole slot at 06:00–07:00, which ends before 07:59:59.
        ASSERT_NE(ledger::SumSlotOf(period.fromMs), period.fromMs) << "starts inside an hour";
        ASSERT_NE(ledger::SumSlotOf(period.toMs), period.toMs) << "ends inside an hour";
        const int64_t firstHour = ledger::SumSlotOf(period.fromMs) + ledger::kSumSlotMs;
        ASSERT_LE(firstHour + ledger::kSumSlotMs, period.toMs) << "holds a whole hour";
    }
    // Position of the delivered count in TStateCounts, known at compile time.
    constexpr size_t kDelivered = StateIndex(TDeliveryState::Delivered);
    // Both reading modes must reach the same expected totals.
    for (const TSumsUse sums : {TSumsUse::WhereTheyFit, TSumsUse::Never}) {
        SCOPED_TRACE(sums == TSumsUse::Never ? "change by change" : "whole hours from the sums");
        const auto early =
            QueryReportAndChart(ledger_, before, TGrouping::Line, kDbus, kBerlin, sums);
        const auto late =
            QueryReportAndChart(ledger_, after, TGrouping::Line, kDbus, kBerlin, sums);
        ASSERT_TRUE(early && late) << ledger_.LastError();
        EXPECT_EQ(early->table.total.bookings, c.bookingsBefore);
        EXPECT_DOUBLE_EQ(early->table.total.weight, c.weightBefore);
        EXPECT_EQ(early->table.total.states[kDelivered], c.bookingsBefore);
        EXPECT_EQ(late->table.total.bookings, c.bookingsAfter);
        EXPECT_DOUBLE_EQ(late->table.total.weight, c.weightAfter);
        EXPECT_EQ(late->table.total.states[kDelivered], c.bookingsAfter);
    }
}

// In the first case, the earlier period 05:30–07:59:59 holds only the added 06:00 change, 1
// booking of 3 kg. The later period holds the changes at 07:59:59 and 08:00, 2 bookings of 100 +
// 200 = 300. The second case likewise gives 1 booking of 4 and 2 bookings of 50.5 + 25.25 = 75.75.
INSTANTIATE_TEST_SUITE_P(
    Berlin, PeriodEdges,
    ::testing::Values(
        // 07:59:59 (100 kg) on the edge; 06:00 (3 kg) and 08:00 (200 kg) on first hours.
        TEdgeCase {"OnAWholeSecond", "2026-03-28 05:30:00", Berlin("2026-03-28 07:59:59"),
                   "2026-03-28 09:30:00", Change(Berlin("2026-03-28 06:00:00"), 1, 5, "Пшеница", 3),
                   1, 3, 2, 300},
        // 19:59:59.999 (50.5 kg) on the edge; 18:00 (4 kg) and 20:00 (25.25 kg) on first
        // hours.
        TEdgeCase {"OnAMillisecond", "2026-03-28 17:15:00", Berlin("2026-03-28 19:59:59") + 999,
                   "2026-03-28 21:10:00", Change(Berlin("2026-03-28 18:00:00"), 2, 7, "Рожь", 4), 1,
                   4, 2, 75.75}),
    [](const auto& info) { return std::string(info.param.name); });

// WeightText drops the sign of a negative zero, groups no thousands and rounds to at most three
// decimals before trimming trailing zeros, so 0.0004 shows as 0 and 2.0005 as 2.001.
TEST(WeightText, DecimalPointAndNoTrailingZeros)
{
    const std::vector<std::pair<double, const char*>> cases = {
        {0, "0"},         {-0.0, "0"},      {1234.5, "1234.5"}, {0.125, "0.125"},
        {33.25, "33.25"}, {100, "100"},     {0.0004, "0"},      {1234567.891, "1234567.891"},
        {-7.5, "-7.5"},   {2.0005, "2.001"}};
    for (const auto& [value, text] : cases)
        EXPECT_EQ(WeightText(value), QString::fromLatin1(text)) << value;
}

} // namespace
