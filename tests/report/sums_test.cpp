// The hourly sums stand for the changes: a report and chart read from them equal the ones
// read change by change from the same ledger, for periods whose ends fall anywhere, in zones whose
// offsets are whole, half and quarter hours, with changes booked out of time order and changes in
// every delivery state or without one.
#include "report/report_scan.h"
#include "tests/report/known_ledger.h"
#include "tests/report/same_report.h"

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
    // No delivery row, or each of the states.
    const std::optional<TDeliveryState> states[] = {
        kNoDelivery, TDeliveryState::Waiting, TDeliveryState::Delivered, TDeliveryState::SetAside,
        TDeliveryState::Discarded};
    std::uniform_int_distribution<size_t> state(0, std::size(states) - 1);
    std::uniform_int_distribution<int> portion(1, 4000);
    const char* products[] = {"Пшеница", "Рожь", "Овёс"};
    std::vector<TRow> rows;
    for (int i = 0; i < 4000; ++i) {
        const int s = slot(random);
        TRow row = Change(from + at(random), 1 + s % 4, 1 + s / 4, products[s % 3],
                          portion(random) / 8.0, states[state(random)]);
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
        const std::string path = dir_.filePath(QStringLiteral("ledger.db")).toStdString();
        {
            TLedgerRows ledger(path);
            for (const TRow& row : RandomChanges(from_))
                ASSERT_TRUE(ledger.Add(row)) << ledger.Error();
            ASSERT_TRUE(ledger.Commit()) << ledger.Error();
        }
        ASSERT_TRUE(ledger_.Open(path)) << ledger_.LastError();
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
    TLedgerReader ledger_;
};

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
                for (const auto sink :
                     {std::optional(ledger::TSink::Dbus), std::optional(ledger::TSink::Mqtt),
                      std::optional<ledger::TSink>()}) {
                    const auto sums = QueryReportAndChart(ledger_, period, grouping, sink, zone);
                    const auto plain =
                        QueryReportAndChart(ledger_, period, grouping, sink, zone, TSumsUse::Never);
                    ASSERT_TRUE(sums && plain) << ledger_.LastError();
                    ExpectSame(*sums, *plain);
                }
            }
        }
    }
}

TEST_F(Sums, AreWhatALongPeriodIsReadFrom)
{
    // Every hour of the sums made heavier shows in a long period's total, but not in a
    // period shorter than an hour, which is read change by change, nor in a long period
    // read change by change.
    TSqliteDb db;
    ASSERT_TRUE(db.Open(dir_.filePath(QStringLiteral("ledger.db")).toStdString()));
    const TReportPeriod week {from_, from_ + 7 * kDayMs};
    const TReportPeriod minutes {from_ + 5 * kMinuteMs, from_ + 14 * kMinuteMs};
    const auto dbus = ledger::TSink::Dbus;
    const auto weekBefore = QueryReportAndChart(ledger_, week, TGrouping::Line, dbus, kBerlin);
    const auto minutesBefore =
        QueryReportAndChart(ledger_, minutes, TGrouping::Line, dbus, kBerlin);
    ASSERT_TRUE(db.Exec("UPDATE change_sums SET weight = weight + 1000"));
    const int64_t hours = db.QueryInt(
        "SELECT count(*) FROM change_sums WHERE slot_ms >= " + std::to_string(week.fromMs) +
        " AND slot_ms < " + std::to_string(week.toMs));
    const auto weekAfter = QueryReportAndChart(ledger_, week, TGrouping::Line, dbus, kBerlin);
    const auto minutesAfter = QueryReportAndChart(ledger_, minutes, TGrouping::Line, dbus, kBerlin);
    const auto weekOneByOne =
        QueryReportAndChart(ledger_, week, TGrouping::Line, dbus, kBerlin, TSumsUse::Never);
    ASSERT_TRUE(weekBefore && weekAfter && minutesBefore && minutesAfter && weekOneByOne);
    ASSERT_GT(hours, 0);
    EXPECT_NEAR(weekAfter->table.total.weight - weekBefore->table.total.weight,
                1000.0 * static_cast<double>(hours), 1e-6);
    EXPECT_DOUBLE_EQ(minutesAfter->table.total.weight, minutesBefore->table.total.weight);
    EXPECT_NEAR(weekOneByOne->table.total.weight, weekBefore->table.total.weight, 1e-6);
}

} // namespace
