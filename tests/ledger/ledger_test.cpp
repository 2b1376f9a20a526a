// The ledger on a real SQLite file in a temporary folder.

#include "ledger/ledger.h"
#include "tests/support/file_writes_refused.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <unistd.h>

namespace karvel {
namespace {

namespace fs = std::filesystem;
using S = ledger::TDeliveryState;

// Each test gets its own empty folder, named after the process id and the test's name. Parallel
// runs and concurrently running tests therefore never share a ledger file.
class LedgerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() /
            ("ledger-test-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A folder left by a run that died before TearDown is cleared first, so every test starts
        // without a ledger file.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // The path is only computed here, not created. Tests either let TLedger::Open create the
        // file or first write an earlier schema into it by hand.
        path_ = (dir_ / ledger::kFileName).string();
    }
    // Removing the whole folder also takes any files SQLite wrote next to the ledger, so nothing
    // reaches the next test.
    void TearDown() override { fs::remove_all(dir_); }

    // Booking time and UTC offset are fixed. Line, terminal number, product and the two counters
    // come from the caller, and seq and changeId are left for Append to fill in on success (see
    // the first test).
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

    // A value read from the file by a connection of its own, as another program would.
    int64_t Int(const std::string& sql) const
    {
        // Each call opens a fresh connection, so it sees only what the ledger has committed. -1
        // stands for a failed open as well as the query's own fallback.
        TSqliteDb db;
        return db.Open(path_, true) ? db.QueryInt(sql, -1) : -1;
    }

    // Outcomes with only the delivered list filled, for a sink that confirms a single change.
    static TDeliveryOutcomes Delivered(int64_t seq)
    {
        TDeliveryOutcomes outcomes;
        outcomes.delivered.push_back(seq);
        return outcomes;
    }

    fs::path dir_;
    std::string path_;
};

// Three changes to two sinks, and the bus confirms only the first. After a reopen, the bus still
// waits for two changes and the broker for all three.
TEST_F(LedgerTest, AppendGivesIdsAndWaitingRowsPerSinkThatSurviveAReopen)
{
    int64_t first = 0;
    {
        // The inner scope destroys this ledger before the second one opens the same file, so the
        // later checks read only what reached the file.
        TLedger ledger;
        ASSERT_TRUE(ledger.Open(path_, "station-a")) << ledger.LastError();
        ledger.SetSinks({ledger::TSink::Dbus, ledger::TSink::Mqtt});
        for (int i = 0; i < 3; ++i) {
            TLedgerChange change = Change(2, 5 + i, "Пшеница", 100.0 + i, 12.35);
            ASSERT_TRUE(ledger.Append(change)) << ledger.LastError();
            if (i == 0)
                first = change.seq;
            // The id is the station id passed to Open, a colon, then the seq Append gave, for
            // example "station-a:" followed by that number.
            EXPECT_EQ(change.changeId, "station-a:" + std::to_string(change.seq));
        }
        // The outcome is recorded for the bus only, so the broker's row for the same change stays
        // waiting.
        ASSERT_TRUE(ledger.Record(ledger::TSink::Dbus, Delivered(first)));
    }
    TLedger ledger;
    ASSERT_TRUE(ledger.Open(path_, "station-a"));
    // The schema version is read through a separate connection, to show that Open wrote it into
    // the file itself.
    EXPECT_EQ(Int("PRAGMA user_version"), ledger::kSchemaVersion);
    EXPECT_EQ(Int("PRAGMA synchronous"), 2); // FULL
    // The first change was delivered, so the bus's page begins at first + 1, and the product,
    // terminal and counter come back as booked.
    const auto dbus = ledger.Waiting(ledger::TSink::Dbus, 0, 10);
    ASSERT_EQ(dbus.size(), 2u);
    EXPECT_EQ(dbus[0].change.seq, first + 1);
    EXPECT_EQ(dbus[0].change.product, "Пшеница");
    EXPECT_EQ(dbus[0].change.netNum, 6);
    EXPECT_DOUBLE_EQ(dbus[0].change.countD, 12.35);
    EXPECT_EQ(ledger.Waiting(ledger::TSink::Mqtt, 0, 10).size(), 3u);
    // The second argument excludes every seq up to and including it, and the third caps the page.
    // After first with a limit of 1, the page holds only first + 1.
    EXPECT_EQ(ledger.Waiting(ledger::TSink::Mqtt, first, 1).front().change.seq, first + 1);
    // The delivered row is still counted, so confirming a change does not delete its delivery row.
    EXPECT_EQ(ledger.CountInState(ledger::TSink::Dbus, S::Delivered), 1);
}

// A delivery moves from waiting to set aside and back again without losing its attempt count or
// last error. Discarding keeps the change's row in the file.
TEST_F(LedgerTest, SetAsideSendAgainAndDiscardKeepTheRowAndItsError)
{
    TLedger ledger;
    ASSERT_TRUE(ledger.Open(path_, "st"));
    ledger.SetSinks({ledger::TSink::Dbus});
    TLedgerChange a = Change(1, 1, "A", 1, 1), b = Change(1, 2, "B", 2, 2);
    ASSERT_TRUE(ledger.Append(a) && ledger.Append(b));

    // A failed outcome leaves the delivery waiting but counts an attempt and keeps "NoReply" as
    // its error.
    TDeliveryOutcomes failed;
    failed.failed.emplace_back(a.seq, "NoReply");
    ASSERT_TRUE(ledger.Record(ledger::TSink::Dbus, failed));
    TDeliveryOutcomes refused;
    // The refusal sets the change aside and replaces the last error with "InvalidArgs".
    refused.setAside.emplace_back(a.seq, "InvalidArgs");
    ASSERT_TRUE(ledger.Record(ledger::TSink::Dbus, refused));
    // Only a waiting delivery takes an outcome: a late answer leaves the set-aside one be.
    ASSERT_TRUE(ledger.Record(ledger::TSink::Dbus, Delivered(a.seq)));
    auto aside = ledger.SetAsidePage(0, 10);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(aside[0].state, S::SetAside);
    // Two attempts: one for the failure and one for the refusal. The late delivered answer
    // recorded above did not count.
    EXPECT_EQ(aside[0].attempts, 2);
    EXPECT_EQ(aside[0].lastError, "InvalidArgs");
    // Only b is left waiting for the bus, because a set-aside change drops out of Waiting.
    EXPECT_EQ(ledger.Waiting(ledger::TSink::Dbus, 0, 10).front().change.seq, b.seq);

    // SendAgainWhere returns how many changes it put back to waiting. Here that is a alone, which
    // then leads the bus's page ahead of b.
    ASSERT_EQ(ledger.SendAgainWhere(TChangeFilter::One(a.seq)), 1);
    EXPECT_EQ(ledger.Waiting(ledger::TSink::Dbus, 0, 10).front().change.seq, a.seq);
    // Discarding applies only to set-aside changes, so a waiting change is untouched and the count
    // is 0.
    EXPECT_EQ(ledger.DiscardWhere(TChangeFilter::One(a.seq)), 0) << "a waiting change stays";
    // The same refusal sets a aside again, so that the following discard has something to act on.
    ASSERT_TRUE(ledger.Record(ledger::TSink::Dbus, refused));
    ASSERT_EQ(ledger.DiscardWhere(TChangeFilter::One(a.seq)), 1);
    EXPECT_EQ(ledger.CountInState(ledger::TSink::Dbus, S::Discarded), 1);
    // Discarding changes only the delivery state. Both rows remain in the changes table.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM changes"), 2);
}

// The numbering carries over from a deleted ledger file. The new file's first seq must exceed
// every seq the old file gave.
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
    // Only the database file goes, and the test folder and anything else in it remain for the
    // second Open.
    fs::remove(path_);
    TLedger ledger;
    ASSERT_TRUE(ledger.Open(path_, "st"));
    TLedgerChange change = Change(1, 1, "A", 1, 1);
    ASSERT_TRUE(ledger.Append(change));
    // Only the order is checked. The test expects no particular number.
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
        // The first schema's tables are built from kCreateV1, and the rows are written by raw SQL
        // at user_version 1. Open must therefore upgrade the file before it can book.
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
    EXPECT_EQ(Int("PRAGMA user_version"), ledger::kSchemaVersion);
    ledger.SetSinks({ledger::TSink::Dbus, ledger::TSink::Mqtt});
    TLedgerChange later = Change(1, 5, "A", 19, 4);
    // This time is 3'500'000 ms after the slot's start, so it still falls into the first hour's
    // slot.
    later.bookedAtMs = t + 3'400'000; // the first hour's last seconds
    ASSERT_TRUE(ledger.Append(later)) << ledger.LastError();

    // SumSlotOf rounds a time down to its slot's start. t lies 100 s past a boundary, so the slot
    // is t - 100'000.
    const int64_t slot = ledger::SumSlotOf(t);
    EXPECT_EQ(slot, t - 100'000);
    // The rounding is downward for negative times as well: -1 falls into the slot that starts at
    // -kSumSlotMs, not into slot 0.
    EXPECT_EQ(ledger::SumSlotOf(-1), -ledger::kSumSlotMs);
    TSqliteDb reader;
    ASSERT_TRUE(reader.Open(path_, true));
    // A slot without a row comes back as -1 bookings, so a missing row cannot pass for an empty
    // one.
    auto row = [&](int64_t at) {
        TSqliteStatement query(reader,
                               "SELECT bookings, weight, to_dbus, to_mqtt FROM change_sums"
                               " WHERE slot_ms = ?");
        query.Bind(1, at);
        return query.Step()
            ? std::make_tuple(query.Int(0), query.Double(1), query.Int(2), query.Int(3))
            : std::make_tuple(int64_t {-1}, 0.0, int64_t {-1}, int64_t {-1});
    };
    // First slot: old:1, old:2 and later give three bookings, and their count_d sum to 1.5 + 2 + 4
    // = 7.5. To the bus: the two delivered plus later. To the broker: later only, since the old
    // rows had no broker delivery.
    EXPECT_EQ(row(slot), std::make_tuple(int64_t {3}, 7.5, int64_t {3}, int64_t {1}));
    // The next slot holds only old:3, with weight 3. It was booked without a sink, so both sink
    // counts are 0.
    EXPECT_EQ(row(slot + ledger::kSumSlotMs),
              std::make_tuple(int64_t {1}, 3.0, int64_t {0}, int64_t {0}));
    // Exactly two slots exist, so the upgrade made no slot for times that have no bookings.
    EXPECT_EQ(Int("SELECT count(*) FROM change_sums"), 2);
}

TEST_F(LedgerTest, AFileOfANewerProgramIsRefusedWithAReason)
{
    {
        TSqliteDb db;
        ASSERT_TRUE(db.Open(path_));
        // Only user_version is set on an otherwise empty file. The refusal rests on the version
        // alone.
        ASSERT_TRUE(db.Exec("PRAGMA user_version=99"));
    }
    TLedger ledger;
    EXPECT_FALSE(ledger.Open(path_, "st"));
    // The reason must name the file as newer, so an operator can tell it apart from a damaged
    // file.
    EXPECT_NE(ledger.LastError().find("newer"), std::string::npos) << ledger.LastError();
}

// A disk that takes no more writes fails the booking with the disk's reason (SQLite has
// rolled the transaction back itself), leaves nothing of it behind, and the next booking
// is taken once the disk takes writes again.
TEST_F(LedgerTest, ABookingTheDiskRefusesFailsWithTheDisksReasonAndLeavesNothing)
{
    TLedger ledger;
    ASSERT_TRUE(ledger.Open(path_, "station-a")) << ledger.LastError();
    ledger.SetSinks({ledger::TSink::Dbus});
    TLedgerChange first = Change(1, 5, "Рожь", 100, 1);
    ASSERT_TRUE(ledger.Append(first)) << ledger.LastError();
    // The product is new, so a successful booking would also add a products row. A partial write
    // would show up there as well as in changes.
    TLedgerChange refused = Change(1, 5, "Овёс", 101, 1); // a new product: one row more
    bool appended = true;
    std::string error;
    bool busy = true;
    {
        // Writes are refused only inside this block. The results go to locals so that the checks
        // below run once writes are taken again.
        test::TFileWritesRefused noWrites;
        ASSERT_TRUE(noWrites.Ok());
        appended = ledger.Append(refused);
        error = ledger.LastError();
        busy = ledger.LastWasBusy();
    }
    EXPECT_FALSE(appended);
    // A failed Append gives the change no number, and seq stays at its default of 0.
    EXPECT_EQ(refused.seq, 0);
    EXPECT_NE(error.find("disk I/O error"), std::string::npos) << error;
    // LastWasBusy tells a disk failure apart from a lock held by another connection.
    EXPECT_FALSE(busy) << "not another program's lock";
    EXPECT_EQ(Int("SELECT count(*) FROM changes"), 1);

    // The same change booked again succeeds once writes are taken. Because the first attempt left
    // nothing behind, there is exactly one row of each kind.
    TLedgerChange next = Change(1, 5, "Овёс", 101, 1);
    ASSERT_TRUE(ledger.Append(next)) << ledger.LastError();
    EXPECT_EQ(Int("SELECT count(*) FROM changes"), 2);
    // Two deliveries, not three: with one sink, each change has one delivery row.
    EXPECT_EQ(Int("SELECT count(*) FROM deliveries"), 2);
    EXPECT_EQ(Int("SELECT count(*) FROM products"), 2);
    // The terminal's mark follows the latest booked total, 101.
    EXPECT_EQ(ledger.Terminals().at(0).countC, 101);
}

TEST_F(LedgerTest, AFileThatIsNoDatabaseIsRefused)
{
    {
        FILE* f = std::fopen(path_.c_str(), "wb");
        // Text long enough to fill a database header, so Open fails on the content itself and not
        // on a short file.
        std::fputs("this is not a ledger, just text long enough to be a header......", f);
        std::fclose(f);
    }
    TLedger ledger;
    EXPECT_FALSE(ledger.Open(path_, "st"));
    // Only a non-empty reason is required, since the exact text comes from SQLite.
    EXPECT_FALSE(ledger.LastError().empty());
}

} // namespace
} // namespace karvel

namespace karvel {
namespace {

// The same fixture under its own name, grouping the tests about terminal marks.
class LedgerMarksTest : public LedgerTest { };

// A second-schema file gets upgraded. Its three changes keep their delivered state, gain
// break_kind 0, and each terminal's mark is taken from its latest change.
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
    // NeedsUpgrade is static and looks only at the file, so it can be asked before any ledger
    // opens it.
    ASSERT_TRUE(TLedger::NeedsUpgrade(path_));
    TLedger ledger;
    ASSERT_TRUE(ledger.Open(path_, "st")) << ledger.LastError();
    EXPECT_EQ(Int("SELECT count(*) FROM changes WHERE break_kind = 0"), 3);
    EXPECT_EQ(Int("SELECT count(*) FROM deliveries WHERE state = 1"), 3);
    auto marks = ledger.Terminals();
    ASSERT_EQ(marks.size(), 2u);
    std::sort(marks.begin(), marks.end(),
              [](const TTerminalMark& a, const TTerminalMark& b) { return a.line < b.line; });
    EXPECT_EQ(marks[0].line, 1);
    EXPECT_DOUBLE_EQ(marks[0].countC, 12) << "the last change of the terminal";
    EXPECT_EQ(marks[0].product, "A");
    EXPECT_EQ(marks[0].countN, -1) << "the earlier schema kept no portions counter";
    // The earlier schema kept no slot either, so the mark's slot is 0.
    EXPECT_EQ(marks[0].slot, 0);
    EXPECT_DOUBLE_EQ(marks[1].countC, 20);
}

// A change held after a break updates its terminal's mark as any booking does. Its deliveries,
// however, wait set aside until the administrator sends them again or discards them.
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
    // The baseline mark is stored before any change is booked for this terminal.
    ASSERT_TRUE(ledger.KeepMark(baseline));
    TLedgerChange held = Change(1, 5, "A", 180, 80);
    held.countN = 13;
    held.portion = 10;
    held.slot = 3;
    held.port = "COM1";
    // With breakKind Held and a hold reason, Append books the change set aside for every sink
    // rather than waiting.
    held.breakKind = ledger::TBreakKind::Held;
    held.breakFromMs = 500;
    held.breakToMs = 900;
    held.holdReason = "не объясняется";
    ASSERT_TRUE(ledger.Append(held)) << ledger.LastError();
    // MarkSeen takes (line, netNum) pairs and the time they were seen, and this time comes back as
    // seenMs.
    ASSERT_TRUE(ledger.MarkSeen({{1, 5}}, 1'800'000'000'000));
    const auto marks = ledger.Terminals();
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_DOUBLE_EQ(marks[0].countC, 180);
    EXPECT_EQ(marks[0].countN, 13);
    EXPECT_EQ(marks[0].slot, 3);
    EXPECT_EQ(marks[0].port, "COM1");
    // The mark refers to the held change's seq, even though that change is not waiting.
    EXPECT_EQ(marks[0].seq, held.seq);
    EXPECT_EQ(marks[0].seenMs, 1'800'000'000'000);
    EXPECT_TRUE(ledger.Waiting(ledger::TSink::Dbus, 0, 10).empty()) << "held from every sink";
    EXPECT_TRUE(ledger.Waiting(ledger::TSink::Mqtt, 0, 10).empty());
    auto aside = ledger.SetAsidePage(0, 10);
    ASSERT_EQ(aside.size(), 1u) << "one row for the change, whatever the number of sinks";
    EXPECT_EQ(aside[0].change.breakKind, ledger::TBreakKind::Held);
    EXPECT_EQ(aside[0].change.countN, 13);
    EXPECT_EQ(aside[0].change.breakFromMs, 500);
    // The hold reason is shown as the set-aside row's last error.
    EXPECT_EQ(aside[0].lastError, "не объясняется");
    // Sending the held change again puts the rows of both sinks back to waiting.
    ASSERT_EQ(ledger.SendAgainWhere(TChangeFilter::One(held.seq)), 1);
    EXPECT_EQ(ledger.Waiting(ledger::TSink::Dbus, 0, 10).size(), 1u);
    EXPECT_EQ(ledger.Waiting(ledger::TSink::Mqtt, 0, 10).size(), 1u);
    EXPECT_EQ(ledger.SendAgainWhere(TChangeFilter::One(held.seq)), 0)
        << "nothing set aside any more";
    // Only holdReason is set here, and breakKind keeps its default. The change is still booked set
    // aside, as the count of 6 in the last test also shows.
    TLedgerChange other = Change(1, 6, "B", 10, 10);
    other.holdReason = "held";
    ASSERT_TRUE(ledger.Append(other));
    ASSERT_EQ(ledger.DiscardWhere(TChangeFilter::One(other.seq)), 1);
    // The broker's row stops at Discarding rather than Discarded.
    EXPECT_EQ(ledger.CountInState(ledger::TSink::Mqtt, S::Discarding), 1)
        << "the broker sink tells the discard first";
    EXPECT_TRUE(ledger.SetAsideSeqs().empty());
}

} // namespace
} // namespace karvel

namespace karvel {
namespace {

// The same fixture under its own name, for the upgrade from the third schema and the operator's
// filters.
class LedgerV4Test : public LedgerTest { };

// A ledger as the previous version wrote it: two station ids (the store's was rewritten),
// one id of another form (imported), deliveries in every state to both sinks.
void WriteSchema3(const std::string& path)
{
    // Changes 1001 to 1004 get states 1 delivered, 2 set aside, 3 discarded and 0 waiting, as the
    // expected states in the next test confirm.
    TSqliteDb db;
    ASSERT_TRUE(db.Open(path));
    ASSERT_TRUE(db.Exec(ledger::kCreateV1) && db.Exec(ledger::kCreateV2) &&
                db.Exec(ledger::kCreateV3));
    // sqlite_sequence is reset to 1010 after the inserts, so the next number is 1011 although the
    // highest stored seq is 1004.
    ASSERT_TRUE(db.Exec(
        "INSERT INTO sqlite_sequence(name, seq) VALUES('changes', 1000);"
        "INSERT INTO changes(seq, change_id, booked_at_ms, utc_offset_s, line, net_num, product,"
        " count_c, count_d, count_n, break_kind, break_from_ms, break_to_ms) VALUES"
        " (1001, 'old-a:1001', 1000, 10800, 1, 5, 'Пшеница', 10, 1, 7, 0, NULL, NULL),"
        " (1002, 'old-a:1002', 2000, 10800, 2, 6, 'Рожь', 20, 2.5, NULL, 3, 1500, 1900),"
        " (1003, 'journal-17', 3000, 10800, 1, 5, 'Пшеница', 12, 2, NULL, 0, NULL, NULL),"
        " (1004, 'new-b:1004', 4000, 10800, 1, 5, 'Пшеница', 15, 3, 9, 0, NULL, NULL);"
        "INSERT INTO deliveries(seq, sink, state, attempts, last_error, updated_at_ms) VALUES"
        " (1001, 'dbus', 1, 1, '', 1), (1001, 'mqtt', 1, 1, '', 1),"
        " (1002, 'dbus', 2, 0, 'не объясняется', 2), (1002, 'mqtt', 2, 0, 'не объясняется', 2),"
        " (1003, 'dbus', 3, 3, 'InvalidArgs', 3), (1004, 'dbus', 0, 2, 'NoReply', 4),"
        " (1004, 'mqtt', 1, 1, '', 4);"
        "DELETE FROM sqlite_sequence; INSERT INTO sqlite_sequence(name, seq) VALUES('changes', "
        "1010);"
        "INSERT INTO terminals(line, net_num, product, count_c, seq, known_at_ms, seen_ms)"
        " VALUES (1, 5, 'Пшеница', 15, 1004, 4000, 4000), (2, 6, 'Рожь', 20, 1002, 2000, 2000);"
        "PRAGMA user_version=3;"));
}

TEST_F(LedgerV4Test, TheUpgradeKeepsEveryChangeItsIdTotalAndDeliveryStates)
{
    WriteSchema3(path_);
    // The sums are read before Open, so the comparison after the upgrade shows the bookings were
    // neither lost nor counted twice.
    const int64_t sumsBefore = Int("SELECT sum(bookings) FROM change_sums");
    ASSERT_TRUE(TLedger::NeedsUpgrade(path_));
    TLedger ledger;
    // The current station id differs from old-a. Old ids must still come back unchanged.
    ASSERT_TRUE(ledger.Open(path_, "new-b")) << ledger.LastError();
    EXPECT_FALSE(TLedger::NeedsUpgrade(path_));
    EXPECT_EQ(Int("PRAGMA user_version"), ledger::kSchemaVersion);
    EXPECT_EQ(Int("SELECT sum(bookings) FROM change_sums"), sumsBefore);
    // Of the four ids, only 'journal-17' gets a change_ids row. The station:seq ids still come
    // back whole, as the checks on old-a:1002 and new-b:1004 show.
    EXPECT_EQ(Int("SELECT count(*) FROM change_ids"), 1) << "only the id of another form";

    // Every change with its own id, total and state, whichever sink.
    struct TExpected {
        int64_t seq;
        const char* id;
        const char* product;
        double countC, countD;
        S dbus;
    };
    // 1001 is left out because it is delivered to both sinks and appears in neither page below.
    const TExpected expected[] = {
        {1002, "old-a:1002", "Рожь", 20, 2.5, S::SetAside},
        {1003, "journal-17", "Пшеница", 12, 2, S::Discarded},
        {1004, "new-b:1004", "Пшеница", 15, 3, S::Waiting},
    };
    // Only 1004 waits for the bus. 1002 is set aside and 1003 is discarded.
    const auto waiting = ledger.Waiting(ledger::TSink::Dbus, 0, 10);
    ASSERT_EQ(waiting.size(), 1u);
    const auto aside = ledger.SetAsidePage(0, 10);
    ASSERT_EQ(aside.size(), 1u);
    for (const TExpected& e : expected) {
        SCOPED_TRACE(e.seq);
        TSqliteDb db;
        ASSERT_TRUE(db.Open(path_, true));
        // After the upgrade, the sink column is the number 1 for the bus, where the third schema
        // wrote 'dbus'.
        TSqliteStatement state(db, "SELECT state FROM deliveries WHERE seq = ? AND sink = 1");
        state.Bind(1, e.seq);
        ASSERT_TRUE(state.Step());
        EXPECT_EQ(static_cast<S>(state.Int(0)), e.dbus);
    }
    EXPECT_EQ(waiting[0].change.changeId, "new-b:1004");
    EXPECT_DOUBLE_EQ(waiting[0].change.countC, 15);
    // The attempt count and last error of the waiting delivery survive the upgrade.
    EXPECT_EQ(waiting[0].attempts, 2);
    EXPECT_EQ(waiting[0].lastError, "NoReply");
    EXPECT_EQ(aside[0].change.changeId, "old-a:1002");
    EXPECT_EQ(aside[0].change.product, "Рожь");
    EXPECT_EQ(aside[0].change.breakKind, ledger::TBreakKind::Held);
    EXPECT_EQ(aside[0].change.breakFromMs, 1500);
    EXPECT_EQ(aside[0].lastError, "не объясняется");
    // The broker had 1001 and 1004 delivered and 1002 set aside. 1003 never had a broker row.
    EXPECT_EQ(ledger.CountInState(ledger::TSink::Mqtt, S::Delivered), 2);
    EXPECT_EQ(ledger.CountInState(ledger::TSink::Mqtt, S::SetAside), 1);
    EXPECT_EQ(ledger.Terminals().size(), 2u);

    // A change booked now goes on from the highest number ever given, under today's id.
    ledger.SetSinks({ledger::TSink::Dbus});
    TLedgerChange next = Change(1, 5, "Пшеница", 16, 1);
    ASSERT_TRUE(ledger.Append(next));
    // The number continues from 1010 in sqlite_sequence, not from the highest stored seq.
    EXPECT_EQ(next.seq, 1011);
    EXPECT_EQ(next.changeId, "new-b:1011");
    // Starting after 1004, the bus's page begins with the new change.
    EXPECT_EQ(ledger.Waiting(ledger::TSink::Dbus, 1004, 10).front().change.changeId, "new-b:1011");
}

// Reopening under another station id leaves every earlier change's id as it was booked. Only new
// changes take the new id.
TEST_F(LedgerV4Test, ChangesKeepTheStationIdTheyWereBookedUnder)
{
    int64_t before = 0;
    {
        TLedger ledger;
        ASSERT_TRUE(ledger.Open(path_, "first"));
        ledger.SetSinks({ledger::TSink::Dbus});
        TLedgerChange change = Change(1, 1, "A", 1, 1);
        ASSERT_TRUE(ledger.Append(change));
        before = change.seq;
    }
    // The installer gave the station a new id (a copied installation).
    TLedger ledger;
    ASSERT_TRUE(ledger.Open(path_, "second"));
    ledger.SetSinks({ledger::TSink::Dbus});
    TLedgerChange after = Change(1, 1, "A", 2, 1);
    ASSERT_TRUE(ledger.Append(after));
    EXPECT_EQ(after.changeId, "second:" + std::to_string(after.seq));
    // Both changes wait for the bus, in seq order, each with its own station prefix.
    const auto waiting = ledger.Waiting(ledger::TSink::Dbus, 0, 10);
    ASSERT_EQ(waiting.size(), 2u);
    EXPECT_EQ(waiting[0].change.changeId, "first:" + std::to_string(before));
    EXPECT_EQ(waiting[1].change.changeId, after.changeId);
}

// Filters pick set-aside changes by line, terminal and product, where 0 or "" matches any value.
// Each call acts on every sink's row of the matching changes.
TEST_F(LedgerV4Test, TheOperatorAnswersAProductALineOrATerminalInOneGo)
{
    TLedger ledger;
    ASSERT_TRUE(ledger.Open(path_, "st"));
    ledger.SetSinks({ledger::TSink::Dbus, ledger::TSink::Mqtt});
    // line, net, product: six changes set aside for both sinks.
    const std::tuple<int, int, const char*> rows[] = {
        {1, 1, "A"}, {1, 2, "B"}, {2, 1, "A"}, {2, 1, "B"}, {3, 4, "A"}, {3, 4, "A"},
    };
    for (const auto& [line, net, product] : rows) {
        TLedgerChange change = Change(line, net, product, 1, 1);
        change.holdReason = "held";
        // A hold reason alone sets each change aside for both sinks, so six changes give twelve
        // delivery rows.
        ASSERT_TRUE(ledger.Append(change));
    }
    auto filter = [](int line, int net, const char* product) {
        TChangeFilter f;
        f.line = line;
        f.netNum = net;
        f.product = product;
        return f;
    };
    // An empty filter matches everything, and each change counts once, not once per sink.
    EXPECT_EQ(ledger.CountSetAside({}), 6);
    EXPECT_FALSE(ledger.HeldAmong({})) << "set aside, but none held after a break";
    // Product B matches (1, 2, B) and (2, 1, B), so two changes go back.
    EXPECT_EQ(ledger.SendAgainWhere(filter(0, 0, "B")), 2);
    EXPECT_EQ(ledger.CountInState(ledger::TSink::Mqtt, S::Waiting), 2) << "every sink's row";
    // Terminal 3/4 has two A changes. What remains set aside afterwards is (1, 1, A) and (2, 1,
    // A).
    EXPECT_EQ(ledger.DiscardWhere(filter(3, 4, "")), 2) << "one terminal";
    EXPECT_EQ(ledger.DiscardWhere(filter(0, 0, "none")), 0) << "an unknown product";
    EXPECT_EQ(ledger.SetAsideSeqs().size(), 2u);
    EXPECT_EQ(ledger.SendAgainWhere(filter(2, 0, "")), 1) << "a line";
    EXPECT_EQ(ledger.DiscardWhere({}), 1) << "all that is left";
    EXPECT_TRUE(ledger.SetAsideSeqs().empty());
}

} // namespace
} // namespace karvel
