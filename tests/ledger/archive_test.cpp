// A past year moved out of the ledger into its archive file, and the oldest records
// forgotten, on real ledger files in a temporary folder.

#include "ledger/ledger.h"
#include "ledger/ledger_archive.h"
#include "ledger/sqlite_db.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace karvel {
namespace {

namespace fs = std::filesystem;
using S = ledger::TDeliveryState;

// Times are milliseconds since the Unix epoch, and kDay is 24 × 60 × 60 × 1000.
constexpr int64_t kYear2025 = 1'735'689'600'000; // 2025-01-01 00:00 UTC
constexpr int64_t kYear2026 = 1'767'225'600'000;
constexpr int64_t kDay = 86'400'000;

class ArchiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and test name keep concurrent runs apart. Removing the folder first
        // clears any leftovers.
        dir_ = fs::temp_directory_path() /
            ("archive-test-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        path_ = (dir_ / ledger::kFileName).string();
        ASSERT_TRUE(ledger_.Open(path_, "st")) << ledger_.LastError();
        // Two sinks, so a change counts as delivered only after both record it, as Deliver does.
        ledger_.SetSinks({ledger::TSink::Dbus, ledger::TSink::Mqtt});
    }
    void TearDown() override
    {
        ledger_.Close();
        fs::remove_all(dir_);
    }

    int64_t Book(int netNum, int64_t at, double c, bool held = false)
    {
        TLedgerChange change;
        change.bookedAtMs = at;
        change.line = 1;
        change.netNum = netNum;
        change.product = netNum % 2 ? "Пшеница" : "Рожь";
        change.countC = c;
        change.countD = 1;
        if (held)
            change.holdReason = "held";
        EXPECT_TRUE(ledger_.Append(change)) << ledger_.LastError();
        return change.seq;
    }
    void Deliver(int64_t seq)
    {
        TDeliveryOutcomes outcomes;
        outcomes.delivered.push_back(seq);
        ASSERT_TRUE(ledger_.Record(ledger::TSink::Dbus, outcomes));
        ASSERT_TRUE(ledger_.Record(ledger::TSink::Mqtt, outcomes));
    }
    int64_t Int(const std::string& file, const std::string& sql) const
    {
        TSqliteDb db;
        // Returns -1 when the file cannot be opened or the query yields nothing.
        return db.Open((dir_ / file).string(), true) ? db.QueryInt(sql, -1) : -1;
    }

    fs::path dir_;
    std::string path_;
    TLedger ledger_;
};

TEST_F(ArchiveTest, OnlyTheYearsDoneChangesMoveAndTheLedgerGoesOn)
{
    // Terminal 1: ten delivered in 2025; terminal 2: one delivered, one still waiting and
    // one held in 2025; terminal 3: its only change (its last total) in 2025; and 2026.
    std::vector<int64_t> done;
    for (int i = 0; i < 10; ++i)
        done.push_back(Book(1, kYear2025 + i * kDay, 100 + i));
    done.push_back(Book(2, kYear2025 + 20 * kDay, 5));
    const int64_t waiting = Book(2, kYear2025 + 21 * kDay, 6);
    Book(2, kYear2025 + 22 * kDay, 7, true);
    const int64_t last3 = Book(3, kYear2025 + 30 * kDay, 50);
    Deliver(last3);
    for (const int64_t seq : done)
        Deliver(seq);
    const int64_t next = Book(1, kYear2026 + kDay, 111);
    Book(2, kYear2026 + kDay, 8);
    const auto marksBefore = ledger_.Terminals();

    // Moved 11 = terminal 1's ten plus terminal 2's delivered one. Kept 3 = the waiting one, the
    // held one, and terminal 3's only change. Deliveries 22 = 11 changes × 2 sinks. Bookings left
    // 5 = the kept 3 plus the two 2026 changes.
    const TArchiveOutcome outcome = ArchiveYear(path_, 2025, kYear2025, kYear2026);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(outcome.file, "ledger-2025.db");
    EXPECT_EQ(outcome.moved, 11) << "terminal 1's ten and terminal 2's first";
    EXPECT_EQ(outcome.kept, 3) << "the waiting, the held and a terminal's last total";
    EXPECT_EQ(Int("ledger-2025.db", "SELECT count(*) FROM changes"), 11);
    EXPECT_EQ(Int("ledger-2025.db", "SELECT count(*) FROM deliveries"), 22);
    EXPECT_EQ(Int("ledger-2025.db", "SELECT sum(bookings) FROM change_sums"), 11);
    EXPECT_EQ(Int("ledger.db", "SELECT sum(bookings) FROM change_sums"), 5) << "the rest";
    EXPECT_EQ(Int("ledger.db", "SELECT changes FROM archives WHERE year = 2025"), 11);
    // Wheat goes with odd network numbers, so terminal 1's ten moved changes carry it.
    EXPECT_EQ(Int("ledger-2025.db",
                  "SELECT count(*) FROM changes c JOIN products p"
                  " ON p.num = c.product WHERE p.name = 'Пшеница'"),
              10)
        << "products numbered as in the ledger";

    // What is left waits as before, and the station goes on from its marks.
    const auto stillWaiting = ledger_.Waiting(ledger::TSink::Dbus, 0, 10);
    // Waiting in order: the unarchived 2025 change, then the two 2026 ones. The held change is set
    // aside instead.
    ASSERT_EQ(stillWaiting.size(), 3u);
    EXPECT_EQ(stillWaiting[0].change.seq, waiting);
    EXPECT_EQ(stillWaiting[1].change.seq, next);
    EXPECT_EQ(ledger_.SetAsideSeqs().size(), 1u);
    EXPECT_EQ(ledger_.Terminals().size(), marksBefore.size());
    const int64_t after = Book(3, kYear2026 + 2 * kDay, 51);
    // Sequence numbers keep growing after the archive.
    EXPECT_GT(after, next);

    // A year is archived once: what it still holds stays in the ledger.
    const TArchiveOutcome again = ArchiveYear(path_, 2025, kYear2025, kYear2026);
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(Int("ledger-2025.db", "SELECT count(*) FROM changes"), 11);
}

TEST_F(ArchiveTest, AnInterruptedArchiveIsFinishedByTheNextRun)
{
    for (int i = 0; i < 6; ++i)
        Deliver(Book(1 + i % 3, kYear2025 + i * kDay, 10 + i));
    // With every terminal's last total in 2026, none of the six is kept as a last total, so all
    // can move.
    Book(1, kYear2026, 100); // every terminal's last total is in 2026
    Book(2, kYear2026, 100);
    Book(3, kYear2026, 100);
    // The first run copied two of them and was stopped before it took any out of the
    // ledger (the copy is committed, the archive not yet listed).
    {
        // Creates the archive file so the copy below has its tables to insert into.
        TLedger archive;
        ASSERT_TRUE(archive.Open((dir_ / "ledger-2025.db").string(), ""));
    }
    {
        TSqliteDb db;
        ASSERT_TRUE(db.Open(path_));
        // Copies the first two changes by seq: a copy committed but never listed in archives.
        ASSERT_TRUE(db.Exec("ATTACH '" + (dir_ / "ledger-2025.db").string() +
                            "' AS a;"
                            "INSERT INTO a.changes SELECT * FROM changes ORDER BY seq LIMIT 2;"));
    }
    const TArchiveOutcome outcome = ArchiveYear(path_, 2025, kYear2025, kYear2026);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    // All six are moved, yet the archive holds each once despite the two copied before. The three
    // 2026 changes stay in the ledger.
    EXPECT_EQ(outcome.moved, 6);
    EXPECT_EQ(Int("ledger-2025.db", "SELECT count(*) FROM changes"), 6) << "each change once";
    EXPECT_EQ(Int("ledger.db", "SELECT count(*) FROM changes"), 3);
}

TEST_F(ArchiveTest, AnArchiveStoppedByTheProgramsEndLeavesTheLedgerWhole)
{
    for (int i = 0; i < 200; ++i)
        Deliver(Book(1 + i % 3, kYear2025 + i * 60'000, 10 + i));
    Book(1, kYear2026, 1000);
    Book(2, kYear2026, 1000);
    Book(3, kYear2026, 1000);
    // The stop flag is already set, so the run ends early. All 203 changes stay and no archive is
    // listed, and a later run moves all 200.
    const std::atomic<bool> stop {true};
    const TArchiveOutcome outcome = ArchiveYear(path_, 2025, kYear2025, kYear2026, &stop);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(Int("ledger.db", "SELECT count(*) FROM changes"), 203);
    EXPECT_EQ(Int("ledger.db", "SELECT count(*) FROM archives"), 0);
    const TArchiveOutcome later = ArchiveYear(path_, 2025, kYear2025, kYear2026);
    ASSERT_TRUE(later.ok) << later.error;
    EXPECT_EQ(later.moved, 200);
}

TEST_F(ArchiveTest, TheOldestDoneRecordsAndArchivesAreForgottenAndNothingElse)
{
    // Four delivered changes about 400 days before 2025, outside the year archived below, so they
    // stay in the ledger until forgotten.
    for (int i = 0; i < 4; ++i)
        Deliver(Book(1, kYear2025 - 400 * kDay + i * kDay, 10 + i)); // 2023
    for (int i = 0; i < 4; ++i)
        Deliver(Book(2, kYear2025 + i * kDay, 10 + i)); // 2025, to be archived
    const int64_t owed = Book(3, kYear2025 - 390 * kDay, 1); // 2023, never delivered
    const int64_t last = Book(1, kYear2026, 20);
    Book(2, kYear2026, 20);
    Book(3, kYear2026, 20);
    ASSERT_TRUE(ArchiveYear(path_, 2025, kYear2025, kYear2026).ok);
    ASSERT_TRUE(fs::exists(dir_ / "ledger-2025.db"));

    // Forgets the four old delivered changes and removes the 2025 archive file and its listing.
    // The undelivered old change and the three 2026 ones remain, hence 4 bookings.
    const TForgetOutcome outcome = ForgetBefore(path_, kYear2026);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(outcome.forgotten, 4) << "the delivered ones of 2023";
    EXPECT_EQ(outcome.archivesRemoved, 1);
    EXPECT_FALSE(fs::exists(dir_ / "ledger-2025.db"));
    EXPECT_EQ(Int("ledger.db", "SELECT count(*) FROM archives"), 0);
    EXPECT_EQ(ledger_.Waiting(ledger::TSink::Dbus, 0, 10).front().change.seq, owed)
        << "a change still owed to accounting is kept";
    EXPECT_EQ(Int("ledger.db", "SELECT count(*) FROM changes WHERE seq = " + std::to_string(last)),
              1);
    EXPECT_EQ(Int("ledger.db", "SELECT sum(bookings) FROM change_sums"), 4);
}

} // namespace
} // namespace karvel
