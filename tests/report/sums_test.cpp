// The hourly sums stand for the changes: a report and chart read from them equal the ones
// read change by change, for periods whose ends fall anywhere, in zones whose offsets are
// whole, half and quarter hours, with changes booked out of time order and changes in
// every delivery state or without one.
#include "known_ledger.h"
#include "report_scan.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace karvel;
using namespace karvel::report;
using namespace karvel::report::testing;

namespace {

constexpr int64_t kMinuteMs = 60'000;
constexpr int64_t kDayMs = 24 * 60 * kMinuteMs;

// Ten days around the spring clock change in Berlin, changes in random order of time.
std::vector<TRow> RandomChanges(int64_t from)
{
    std::mt19937_64 random(20261213);
    std::uniform_int_distribution<int64_t> at(0, 10 * kDayMs);
    std::uniform_int_distribution<int> slot(0, 11);
    std::uniform_int_distribution<int> state(-1, 3);
    std::uniform_int_distribution<int> portion(1, 4000);
    const char* products[] = {"Пшеница", "Рожь", "Овёс"};
    std::vector<TRow> rows;
    for (int i = 0; i < 4000; ++i) {
        const int s = slot(random);
        TRow row = Change(from + at(random), 1 + s % 4, 1 + s / 4, products[s % 3],
                          portion(random) / 8.0, state(random));
        rows.push_back(row);
    }
    return rows;
}

class Sums : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        from_ = Berlin("2026-03-24 00:00:00");
        const std::vector<TRow> rows = RandomChanges(from_);
        for (const bool withSums : {false, true}) {
            const std::string path =
                dir_.filePath(withSums ? QStringLiteral("sums.db") : QStringLiteral("plain.db"))
                    .toStdString();
            {
                TLedgerRows ledger(path, withSums);
                for (const TRow& row : rows)
                    ASSERT_TRUE(ledger.Add(row)) << ledger.Error();
                ASSERT_TRUE(ledger.Commit()) << ledger.Error();
            }
            ASSERT_TRUE((withSums ? sums_ : plain_).Open(path, true));
        }
    }

    // Periods of every length the window offers, starting on a whole hour or anywhere.
    std::vector<TReportPeriod> Periods() const
    {
        std::mt19937_64 random(7);
        std::uniform_int_distribution<int64_t> start(-kDayMs, 9 * kDayMs);
        const int64_t lengths[] = {10 * kMinuteMs,      50 * kMinuteMs, 3 * 60 * kMinuteMs,
                                   12 * 60 * kMinuteMs, 2 * kDayMs,     9 * kDayMs};
        std::vector<TReportPeriod> periods;
        for (const int64_t length : lengths) {
            for (int i = 0; i < 4; ++i) {
                int64_t from = from_ + start(random);
                if (i % 2 == 0)
                    from -= from % (60 * kMinuteMs);
                periods.push_back({from, from + length + (i == 3 ? 12'345 : 0)});
            }
        }
        periods.push_back({from_, from_ + 10 * kDayMs});
        return periods;
    }

    QTemporaryDir dir_;
    int64_t from_ = 0;
    TSqliteDb plain_;
    TSqliteDb sums_;
};

void ExpectSame(const TReportAndChart& sums, const TReportAndChart& plain)
{
    ASSERT_EQ(sums.table.rows.size(), plain.table.rows.size());
    for (size_t i = 0; i < plain.table.rows.size(); ++i) {
        const TReportRow& a = sums.table.rows[i];
        const TReportRow& b = plain.table.rows[i];
        EXPECT_EQ(std::tie(a.line, a.netNum, a.product), std::tie(b.line, b.netNum, b.product));
        EXPECT_NEAR(a.weight, b.weight, 1e-6) << i;
        EXPECT_EQ(a.bookings, b.bookings) << i;
        EXPECT_EQ(a.states, b.states) << i;
    }
    EXPECT_EQ(sums.table.total.states, plain.table.total.states);
    EXPECT_EQ(sums.table.total.bookings, plain.table.total.bookings);
    EXPECT_EQ(sums.chart.edges, plain.chart.edges);
    ASSERT_EQ(sums.chart.series.size(), plain.chart.series.size());
    for (size_t s = 0; s < plain.chart.series.size(); ++s) {
        const auto& a = sums.chart.series[s].weights;
        const auto& b = plain.chart.series[s].weights;
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < b.size(); ++i)
            EXPECT_NEAR(a[i], b[i], 1e-6) << "series " << s << " bucket " << i;
    }
}

TEST_F(Sums, GiveTheSameReportAndChartAsTheChangesInEveryZoneAndPeriod)
{
    const char* zones[] = {"Europe/Berlin", "Asia/Kolkata", "Asia/Kathmandu", "America/St_Johns"};
    for (const char* zoneName : zones) {
        const QTimeZone zone(zoneName);
        ASSERT_TRUE(zone.isValid()) << zoneName;
        for (const TReportPeriod& period : Periods()) {
            for (const TGrouping grouping :
                 {TGrouping::Line, TGrouping::Terminal, TGrouping::Product}) {
                SCOPED_TRACE(::testing::Message()
                             << zoneName << " " << period.fromMs << ".." << period.toMs
                             << " grouping " << static_cast<int>(grouping));
                for (const char* sink : {"dbus", "mqtt", ""}) {
                    const auto sums = QueryReportAndChart(sums_, period, grouping, sink, zone);
                    const auto plain = QueryReportAndChart(plain_, period, grouping, sink, zone);
                    ASSERT_TRUE(sums && plain) << sums_.LastError() << plain_.LastError();
                    ExpectSame(*sums, *plain);
                }
            }
        }
    }
}

TEST_F(Sums, AreWhatALongPeriodIsReadFrom)
{
    // Every hour of the sums made heavier shows in a long period's total, but not in a
    // period shorter than an hour, which is read change by change.
    TSqliteDb db;
    ASSERT_TRUE(db.Open(dir_.filePath(QStringLiteral("sums.db")).toStdString()));
    const TReportPeriod week {from_, from_ + 7 * kDayMs};
    const TReportPeriod minutes {from_ + 5 * kMinuteMs, from_ + 14 * kMinuteMs};
    const auto weekBefore = QueryReportAndChart(db, week, TGrouping::Line, "dbus", kBerlin);
    const auto minutesBefore = QueryReportAndChart(db, minutes, TGrouping::Line, "dbus", kBerlin);
    ASSERT_TRUE(db.Exec("UPDATE change_sums SET weight = weight + 1000"));
    const int64_t hours = db.QueryInt(
        "SELECT count(*) FROM change_sums WHERE slot_ms >= " + std::to_string(week.fromMs) +
        " AND slot_ms < " + std::to_string(week.toMs));
    const auto weekAfter = QueryReportAndChart(db, week, TGrouping::Line, "dbus", kBerlin);
    const auto minutesAfter = QueryReportAndChart(db, minutes, TGrouping::Line, "dbus", kBerlin);
    ASSERT_TRUE(weekBefore && weekAfter && minutesBefore && minutesAfter);
    ASSERT_GT(hours, 0);
    EXPECT_NEAR(weekAfter->table.total.weight - weekBefore->table.total.weight,
                1000.0 * static_cast<double>(hours), 1e-6);
    EXPECT_DOUBLE_EQ(minutesAfter->table.total.weight, minutesBefore->table.total.weight);
}

} // namespace
