// The ledger on a real SQLite file in a temporary folder.

#include "ledger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <unistd.h>

namespace karvel {
namespace {

namespace fs = std::filesystem;
using S = ledger::TDeliveryState;

class LedgerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() /
            ("ledger-test-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        path_ = (dir_ / ledger::kFileName).string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    static TLedgerChange Change(int line, int netNum, const std::string& product, double c,
                                double d)
    {
        TLedgerChange change;
        change.bookedAtMs = 1'700'000'000'000;
        change.utcOffsetS = 3 * 3600;
        change.line = line;
        change.netNum = netNum;
        change.product = product;
        change.countC = c;
        change.countD = d;
        return change;
    }

    fs::path dir_;
    std::string path_;
};

TEST_F(LedgerTest, AppendGivesIdsAndWaitingRowsPerSinkThatSurviveAReopen)
{
    int64_t first = 0;
    {
        TLedger ledger;
        ASSERT_TRUE(ledger.Open(path_, "station-a")) << ledger.LastError();
        ledger.SetSinks({ledger::TSink::Dbus, ledger::TSink::Mqtt});
        for (int i = 0; i < 3; ++i) {
            TLedgerChange change = Change(2, 5 + i, "Пшеница", 100.0 + i, 12.35);
            ASSERT_TRUE(ledger.Append(change)) << ledger.LastError();
            if (i == 0)
                first = change.seq;
            EXPECT_EQ(change.changeId, "station-a:" + std::to_string(change.seq));
        }
        ASSERT_TRUE(ledger.MarkDelivered(first, ledger::TSink::Dbus));
    }
    TLedger ledger;
    ASSERT_TRUE(ledger.Open(path_, "station-a"));
    EXPECT_EQ(ledger.Db().QueryInt("PRAGMA user_version"), ledger::kSchemaVersion);
    EXPECT_EQ(ledger.Db().QueryInt("PRAGMA synchronous"), 2); // FULL
    const auto dbus = ledger.Waiting(ledger::TSink::Dbus, 0, 10);
    ASSERT_EQ(dbus.size(), 2u);
    EXPECT_EQ(dbus[0].change.seq, first + 1);
    EXPECT_EQ(dbus[0].change.product, "Пшеница");
    EXPECT_EQ(dbus[0].change.netNum, 6);
    EXPECT_DOUBLE_EQ(dbus[0].change.countD, 12.35);
    EXPECT_EQ(ledger.Waiting(ledger::TSink::Mqtt, 0, 10).size(), 3u);
    EXPECT_EQ(ledger.Waiting(ledger::TSink::Mqtt, first, 1).front().change.seq, first + 1);
    EXPECT_EQ(ledger.CountInState(ledger::TSink::Dbus, S::Delivered), 1);
}

TEST_F(LedgerTest, SetAsideSendAgainAndDiscardKeepTheRowAndItsError)
{
    TLedger ledger;
    ASSERT_TRUE(ledger.Open(path_, "st"));
    ledger.SetSinks({ledger::TSink::Dbus});
    TLedgerChange a = Change(1, 1, "A", 1, 1), b = Change(1, 2, "B", 2, 2);
    ASSERT_TRUE(ledger.Append(a) && ledger.Append(b));

    ASSERT_TRUE(ledger.MarkAttempt(a.seq, ledger::TSink::Dbus, "NoReply"));
    ASSERT_TRUE(ledger.SetAside(a.seq, ledger::TSink::Dbus, "InvalidArgs"));
    EXPECT_FALSE(ledger.MarkDelivered(a.seq, ledger::TSink::Dbus)); // only waiting rows
    auto aside = ledger.SetAsideList(ledger::TSink::Dbus);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(aside[0].attempts, 2);
    EXPECT_EQ(aside[0].lastError, "InvalidArgs");
    EXPECT_EQ(ledger.Waiting(ledger::TSink::Dbus, 0, 10).front().change.seq, b.seq);

    ASSERT_TRUE(ledger.SendAgain(a.seq, ledger::TSink::Dbus));
    EXPECT_EQ(ledger.Waiting(ledger::TSink::Dbus, 0, 10).front().change.seq, a.seq);
    EXPECT_FALSE(ledger.Discard(a.seq, ledger::TSink::Dbus)); // a waiting change is not discarded
    ASSERT_TRUE(ledger.SetAside(a.seq, ledger::TSink::Dbus, "InvalidArgs"));
    ASSERT_TRUE(ledger.Discard(a.seq, ledger::TSink::Dbus));
    EXPECT_EQ(ledger.CountInState(ledger::TSink::Dbus, S::Discarded), 1);
    EXPECT_EQ(ledger.Db().QueryInt("SELECT COUNT(*) FROM changes"), 2);
}

TEST_F(LedgerTest, ALedgerMadeAnewNeverGivesAnEarlierId)
{
    int64_t last = 0;
    {
        TLedger ledger;
        ASSERT_TRUE(ledger.Open(path_, "st"));
        for (int i = 0; i < 5; ++i) {
            TLedgerChange change = Change(1, 1, "A", i, 1);
            ASSERT_TRUE(ledger.Append(change));
            last = change.seq;
        }
    }
    fs::remove(path_);
    TLedger ledger;
    ASSERT_TRUE(ledger.Open(path_, "st"));
    TLedgerChange change = Change(1, 1, "A", 1, 1);
    ASSERT_TRUE(ledger.Append(change));
    EXPECT_GT(change.seq, last);
}

TEST_F(LedgerTest, AFileOfTheFirstSchemaGetsItsSumsAndBookingsKeepThem)
{
    // Two changes in one hour and one in the next, written by the first schema; the first
    // two were delivered to the bus, the third was booked without a sink.
    const int64_t t = 1'699'999'200'000 + 100'000; // 22:00:00 UTC + 100 s
    {
        TSqliteDb db;
        ASSERT_TRUE(db.Open(path_));
        ASSERT_TRUE(db.Exec(ledger::kCreateV1));
        ASSERT_TRUE(db.Exec("INSERT INTO changes(change_id, booked_at_ms, line, net_num, product,"
                            " count_c, count_d) VALUES ('old:1', " +
                            std::to_string(t) + ", 1, 5, 'A', 10, 1.5), ('old:2', " +
                            std::to_string(t + 60'000) + ", 1, 5, 'A', 12, 2), ('old:3', " +
                            std::to_string(t + 3'600'000) +
                            ", 1, 5, 'A', 15, 3);"
                            " INSERT INTO deliveries(seq, sink, state) SELECT seq, 'dbus', 1"
                            " FROM changes WHERE change_id != 'old:3';"
                            " PRAGMA user_version=1;"));
    }
    TLedger ledger;
    ASSERT_TRUE(ledger.Open(path_, "st")) << ledger.LastError();
    EXPECT_EQ(ledger.Db().QueryInt("PRAGMA user_version"), ledger::kSchemaVersion);
    ledger.SetSinks({ledger::TSink::Dbus, ledger::TSink::Mqtt});
    TLedgerChange later = Change(1, 5, "A", 19, 4);
    later.bookedAtMs = t + 3'400'000; // the first hour's last seconds
    ASSERT_TRUE(ledger.Append(later)) << ledger.LastError();

    const int64_t slot = ledger::SumSlotOf(t);
    EXPECT_EQ(slot, t - 100'000);
    EXPECT_EQ(ledger::SumSlotOf(-1), -ledger::kSumSlotMs);
    auto row = [&](int64_t at) {
        TSqliteStatement query(ledger.Db(),
                               "SELECT bookings, weight, to_dbus, to_mqtt FROM change_sums"
                               " WHERE slot_ms = ?");
        query.Bind(1, at);
        return query.Step()
            ? std::make_tuple(query.Int(0), query.Double(1), query.Int(2), query.Int(3))
            : std::make_tuple(int64_t {-1}, 0.0, int64_t {-1}, int64_t {-1});
    };
    EXPECT_EQ(row(slot), std::make_tuple(int64_t {3}, 7.5, int64_t {3}, int64_t {1}));
    EXPECT_EQ(row(slot + ledger::kSumSlotMs),
              std::make_tuple(int64_t {1}, 3.0, int64_t {0}, int64_t {0}));
    EXPECT_EQ(ledger.Db().QueryInt("SELECT count(*) FROM change_sums"), 2);
}

TEST_F(LedgerTest, AFileOfANewerProgramIsRefusedWithAReason)
{
    {
        TSqliteDb db;
        ASSERT_TRUE(db.Open(path_));
        ASSERT_TRUE(db.Exec("PRAGMA user_version=99"));
    }
    TLedger ledger;
    EXPECT_FALSE(ledger.Open(path_, "st"));
    EXPECT_NE(ledger.LastError().find("newer"), std::string::npos) << ledger.LastError();
}

TEST_F(LedgerTest, AFileThatIsNoDatabaseIsRefused)
{
    {
        FILE* f = std::fopen(path_.c_str(), "wb");
        std::fputs("this is not a ledger, just text long enough to be a header......", f);
        std::fclose(f);
    }
    TLedger ledger;
    EXPECT_FALSE(ledger.Open(path_, "st"));
    EXPECT_FALSE(ledger.LastError().empty());
}

} // namespace
} // namespace karvel

namespace karvel {
namespace {

class LedgerMarksTest : public LedgerTest { };

TEST_F(LedgerMarksTest, AnEarlierFileKeepsItsChangesAndLearnsEachTerminalsLastTotal)
{
    {
        TSqliteDb db;
        ASSERT_TRUE(db.Open(path_));
        ASSERT_TRUE(db.Exec(ledger::kCreateV1) && db.Exec(ledger::kCreateV2));
        ASSERT_TRUE(db.Exec("INSERT INTO changes(change_id, booked_at_ms, line, net_num, product,"
                            " count_c, count_d) VALUES ('st:1', 1000, 1, 5, 'A', 10, 1),"
                            " ('st:2', 2000, 2, 5, 'B', 20, 2), ('st:3', 3000, 1, 5, 'A', 12, 2);"
                            " INSERT INTO deliveries(seq, sink, state) SELECT seq, 'dbus', 1"
                            " FROM changes; PRAGMA user_version=2;"));
    }
    ASSERT_TRUE(TLedger::NeedsUpgrade(path_));
    TLedger ledger;
    ASSERT_TRUE(ledger.Open(path_, "st")) << ledger.LastError();
    EXPECT_EQ(ledger.Db().QueryInt("SELECT count(*) FROM changes WHERE break_kind = 0"), 3);
    EXPECT_EQ(ledger.Db().QueryInt("SELECT count(*) FROM deliveries WHERE state = 1"), 3);
    auto marks = ledger.Terminals();
    ASSERT_EQ(marks.size(), 2u);
    std::sort(marks.begin(), marks.end(),
              [](const TTerminalMark& a, const TTerminalMark& b) { return a.line < b.line; });
    EXPECT_EQ(marks[0].line, 1);
    EXPECT_DOUBLE_EQ(marks[0].countC, 12) << "the last change of the terminal";
    EXPECT_EQ(marks[0].product, "A");
    EXPECT_EQ(marks[0].countN, -1) << "the earlier schema kept no portions counter";
    EXPECT_EQ(marks[0].slot, 0);
    EXPECT_DOUBLE_EQ(marks[1].countC, 20);
}

TEST_F(LedgerMarksTest, AChangeMovesItsTerminalsMarkAndAHeldOneWaitsForTheAdministrator)
{
    TLedger ledger;
    ASSERT_TRUE(ledger.Open(path_, "st")) << ledger.LastError();
    ledger.SetSinks({ledger::TSink::Dbus, ledger::TSink::Mqtt});
    TTerminalMark baseline;
    baseline.line = 1;
    baseline.netNum = 5;
    baseline.product = "A";
    baseline.countC = 100;
    baseline.countN = 10;
    baseline.portion = 10;
    ASSERT_TRUE(ledger.KeepMark(baseline));
    TLedgerChange held = Change(1, 5, "A", 180, 80);
    held.countN = 13;
    held.portion = 10;
    held.slot = 3;
    held.port = "COM1";
    held.breakKind = ledger::TBreakKind::Held;
    held.breakFromMs = 500;
    held.breakToMs = 900;
    held.holdReason = "не объясняется";
    ASSERT_TRUE(ledger.Append(held)) << ledger.LastError();
    ASSERT_TRUE(ledger.MarkSeen({{1, 5}}, 1'800'000'000'000));
    const auto marks = ledger.Terminals();
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_DOUBLE_EQ(marks[0].countC, 180);
    EXPECT_EQ(marks[0].countN, 13);
    EXPECT_EQ(marks[0].slot, 3);
    EXPECT_EQ(marks[0].port, "COM1");
    EXPECT_EQ(marks[0].seq, held.seq);
    EXPECT_EQ(marks[0].seenMs, 1'800'000'000'000);
    EXPECT_TRUE(ledger.Waiting(ledger::TSink::Dbus, 0, 10).empty()) << "held from every sink";
    EXPECT_TRUE(ledger.Waiting(ledger::TSink::Mqtt, 0, 10).empty());
    auto aside = ledger.SetAsidePage(0, 10);
    ASSERT_EQ(aside.size(), 1u) << "one row for the change, whatever the number of sinks";
    EXPECT_EQ(aside[0].change.breakKind, ledger::TBreakKind::Held);
    EXPECT_EQ(aside[0].change.countN, 13);
    EXPECT_EQ(aside[0].change.breakFromMs, 500);
    EXPECT_EQ(aside[0].lastError, "не объясняется");
    ASSERT_EQ(ledger.SendAgainWhere(TChangeFilter::One(held.seq)), 1);
    EXPECT_EQ(ledger.Waiting(ledger::TSink::Dbus, 0, 10).size(), 1u);
    EXPECT_EQ(ledger.Waiting(ledger::TSink::Mqtt, 0, 10).size(), 1u);
    EXPECT_EQ(ledger.SendAgainWhere(TChangeFilter::One(held.seq)), 0) << "nothing set aside any more";
    TLedgerChange other = Change(1, 6, "B", 10, 10);
    other.holdReason = "held";
    ASSERT_TRUE(ledger.Append(other));
    ASSERT_EQ(ledger.DiscardWhere(TChangeFilter::One(other.seq)), 1);
    EXPECT_EQ(ledger.CountInState(ledger::TSink::Mqtt, S::Discarded), 1);
    EXPECT_TRUE(ledger.SetAsideSeqs().empty());
}

} // namespace
} // namespace karvel
