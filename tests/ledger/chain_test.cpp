// The ledger's hash chain: SHA-256 against the standard's vectors, a clean ledger, each kind
// of alteration found and named, an earlier ledger chained at its upgrade, the archive.

#include "ledger/ledger.h"
#include "ledger/ledger_archive.h"
#include "ledger/ledger_chain.h"
#include "ledger/sha256.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace karvel {
namespace {

namespace fs = std::filesystem;

// Tests the SHA-256 hasher, the text forms the chain hashes and parses, and VerifyLedgerChain on
// ledgers built through TLedger. ChainTest gives each test its own folder, named by process id and
// test name. Fill books changes with a trail row after some of them and keeps the seqs, trail ids,
// the head returned with the last change and the ledger's own head. The tests then alter the file
// by plain SQL and expect the verdict to name the first row that no longer fits. Other tests
// upgrade a ledger built in an earlier schema and archive a year of changes, with the moved
// positions counted as gaps.
TEST(Sha256Test, TheStandardsVectorsInOnePieceAndInBits)
{
    struct TCase {
        std::string text;
        const char* digest;
    };
    const TCase cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrl"
         "mnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(HexOf(TSha256::Of(c.text)), c.digest) << c.text.size() << " bytes";
        // The same text added in uneven pieces.
        TSha256 sha;
        // Piece lengths run 1, 4, 13, 40, 24, 73, 26, and so on (step*3 mod 97, plus 1), so pieces
        // cross the 64-byte block edge at varying offsets; substr cuts the last piece short.
        for (size_t at = 0, step = 1; at < c.text.size(); at += step, step = step * 3 % 97 + 1)
            sha.Add(std::string_view(c.text).substr(at, step));
        EXPECT_EQ(HexOf(sha.Finish()), c.digest) << c.text.size() << " bytes in pieces";
        // Round trip from hex to bytes and back to hex.
        TSha256Digest back {};
        ASSERT_TRUE(DigestOfHex(c.digest, back));
        EXPECT_EQ(HexOf(back), c.digest);
    }
    TSha256Digest bad {};
    // Too short a text and a non-hex last character are both refused.
    EXPECT_FALSE(DigestOfHex("xyz", bad));
    EXPECT_FALSE(DigestOfHex(std::string(63, 'a') + "g", bad));
}

TEST(ChainTextTest, WeightsAreFixedPointTextsWhateverTheirStoredForm)
{
    // Three decimals, with no minus sign once the value rounds to zero, so -0.0 and -0.0004 both
    // give "0.000". 0.1 + 0.2 prints 0.300 although the double is not exactly that.
    const std::pair<double, const char*> cases[] = {
        {0, "0.000"},
        {12.35, "12.350"},
        {-0.0, "0.000"},
        {-0.0004, "0.000"},
        {-1.5, "-1.500"},
        {0.1 + 0.2, "0.300"},
        {123456.7895, "123456.790"},
        {1e9, "1000000000.000"},
        {2.0005, "2.001"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(FixedText(value), text) << value;
    int64_t no = 0;
    TSha256Digest hash {};
    // A head is position, colon, 64 hex digits. A bare hash parses with position 0, while an
    // explicit position must be a number above 0.
    ASSERT_TRUE(ParseHead("17:" + std::string(64, 'b'), no, hash));
    EXPECT_EQ(no, 17);
    ASSERT_TRUE(ParseHead(std::string(64, 'c'), no, hash));
    EXPECT_EQ(no, 0);
    EXPECT_FALSE(ParseHead("x:" + std::string(64, 'c'), no, hash));
    EXPECT_FALSE(ParseHead("0:" + std::string(64, 'c'), no, hash));
}

class ChainTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Keyed by process id and test name, so separate runs and separate tests never share a
        // ledger file.
        dir_ = fs::temp_directory_path() /
            ("chain-test-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        path_ = (dir_ / ledger::kFileName).string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Each i varies line, terminal number and product, so rows differ. i%3==0 gives the first
    // product, so change 0 has it and change 1 is the first with the other one; bookedAtMs steps
    // one second per i from atMs.
    static TLedgerChange Change(int i, int64_t atMs = 1'700'000'000'000)
    {
        TLedgerChange change;
        change.bookedAtMs = atMs + i * 1000;
        change.utcOffsetS = 3 * 3600;
        change.line = 1 + i % 4;
        change.netNum = 1 + i % 30;
        change.product = i % 3 == 0 ? "Пшеница" : "Рожь";
        change.countC = 1000.0 + i * 12.35;
        change.countD = 12.35;
        change.countN = i;
        return change;
    }

    static TTrailRow Action(int i)
    {
        TTrailRow row;
        // Half a second after change i's booking time, so each trail row falls between two
        // changes.
        row.atMs = 1'700'000'000'000 + i * 1000 + 500;
        row.login = "operator";
        row.admin = i % 2 == 0;
        row.action = "start";
        row.line = 1;
        row.netNum = 1 + i % 30;
        row.product = "Пшеница";
        row.outcome = "given";
        return row;
    }

    // A ledger of `changes` changes with a trail row after every 100th; the changes' seqs
    // and the trail rows' ids, and the head a sink got with the last change.
    void Fill(int changes)
    {
        TLedger ledger;
        ASSERT_TRUE(ledger.Open(path_, "st")) << ledger.LastError();
        ledger.SetWaitForDisk(false);
        ledger.SetSinks({ledger::TSink::Dbus, ledger::TSink::Mqtt});
        for (int i = 0; i < changes; ++i) {
            TLedgerChange change = Change(i);
            ASSERT_TRUE(ledger.Append(change)) << ledger.LastError();
            seqs_.push_back(change.seq);
            // ChainHeadOf the appended change is the head a sink would receive with it; after the
            // loop it is the last change's.
            sinkHead_ = ChainHeadOf(change);
            // Trail rows follow i = 50, 150, ..., 950: ten rows, each taking a chain position, so
            // 1000 changes end at position 1010.
            if (i % 100 == 50) {
                TTrailRow row = Action(i);
                ASSERT_TRUE(ledger.AppendTrail(row)) << ledger.LastError();
                trailIds_.push_back(row.id);
            }
        }
        // The sinks' outcomes are outside the chain.
        TDeliveryOutcomes outcomes;
        // Seqs 3 and 4 are marked delivered and 5 set aside, then 5 is sent again; the clean
        // verdict below must not be affected by these.
        outcomes.delivered = {seqs_[3], seqs_[4]};
        outcomes.setAside = {{seqs_[5], "refused"}};
        ASSERT_TRUE(ledger.Record(ledger::TSink::Dbus, outcomes));
        ASSERT_EQ(ledger.SendAgainWhere(TChangeFilter::One(seqs_[5])), 1);
        ledgerHead_ = ledger.ChainHead();
    }

    void Sql(const std::string& sql) const
    {
        TSqliteDb db;
        ASSERT_TRUE(db.Open(path_));
        ASSERT_TRUE(db.Exec(sql)) << db.LastError() << "\n" << sql;
    }

    fs::path dir_;
    std::string path_;
    std::vector<int64_t> seqs_;
    std::vector<int64_t> trailIds_;
    std::string sinkHead_;
    std::string ledgerHead_;
};

TEST_F(ChainTest, ACleanLedgerOfAThousandChangesPassesWithItsCounts)
{
    Fill(1000);
    EXPECT_EQ(sinkHead_.substr(0, sinkHead_.find(':')), "1010") << "1000 changes, 10 trail rows";
    // Three ways of verifying: with no head, with the full sink head, and with the hash alone,
    // where substr(5) skips "1010:".
    for (const std::string& head : {std::string(), sinkHead_, sinkHead_.substr(5)}) {
        const TChainVerdict verdict = VerifyLedgerChain(path_, head);
        ASSERT_TRUE(verdict.ok) << VerdictText(verdict);
        EXPECT_EQ(verdict.changes, 1000);
        EXPECT_EQ(verdict.trailRows, 10);
        EXPECT_EQ(verdict.firstNo, 1);
        EXPECT_EQ(verdict.lastNo, 1010);
        EXPECT_EQ(verdict.head, ledgerHead_);
        // 0 means no part of the chain was filled in by an upgrade.
        EXPECT_EQ(verdict.upgradedTo, 0);
        EXPECT_EQ(VerdictText(verdict).rfind("OK: 1000 changes, 10 trail rows", 0), 0u)
            << VerdictText(verdict);
    }
}

TEST_F(ChainTest, EachAlterationIsFoundAndTheFirstRowThatDoesNotFitNamed)
{
    struct TCase {
        const char* name;
        // The statements that alter the ledger, given the seqs and trail ids.
        std::function<std::string(const std::vector<int64_t>&, const std::vector<int64_t>&)> alter;
        bool withSinkHead; // checked against the head the sink got
        std::function<std::string(const std::vector<int64_t>&, const std::vector<int64_t>&)> row;
        const char* fault;
    };
    // Rows are named "change st:<seq>", with the station id that Fill opens the ledger under.
    auto id = [](int64_t seq) { return "change st:" + std::to_string(seq); };
    const std::vector<TCase> cases = {
        {"a changed Count_D",
         [](auto& s, auto&) {
             return "UPDATE changes SET count_d = 13.35 WHERE seq = " + std::to_string(s[500]);
         },
         false, [&](auto& s, auto&) { return id(s[500]); }, "content changed"},
        {"a changed product of the same number",
         [](auto&, auto&) {
             // Products are kept by number in their own table, so renaming one changes the content
             // of every change of it. The first such change is index 1, since index 0 has the
             // other product.
             return std::string("UPDATE products SET name = 'Ячмень' WHERE name = 'Рожь'");
         },
         false, [&](auto& s, auto&) { return id(s[1]); }, "content changed"},
        {"a deleted change in the middle",
         [](auto& s, auto&) {
             const std::string seq = std::to_string(s[700]);
             return "DELETE FROM deliveries WHERE seq = " + seq +
                 "; DELETE FROM changes WHERE seq = " + seq;
         },
         false, [&](auto& s, auto&) { return id(s[700]); }, "row missing"},
        {"a deleted trail row",
         [](auto&, auto& t) { return "DELETE FROM trail WHERE id = " + std::to_string(t[4]); },
         false, [](auto&, auto& t) { return "trail row " + std::to_string(t[4]); }, "row missing"},
        {"a trail row's login changed",
         [](auto&, auto& t) {
             return "UPDATE trail SET login = 'someone' WHERE id = " + std::to_string(t[2]);
         },
         false, [](auto&, auto& t) { return "trail row " + std::to_string(t[2]); },
         "content changed"},
        {"the last 10 rows removed and the ledger's head set back",
         [](auto& s, auto&) {
             // Removes changes 990 to 999; change 990 sat at position 990 + 1 + 10 trail rows =
             // 1001, the position named. With the head set back, the ledger alone looks whole, so
             // only the sink's head of 1010 shows the loss.
             const std::string from = std::to_string(s[990]);
             return "DELETE FROM deliveries WHERE seq >= " + from +
                 "; DELETE FROM changes WHERE seq >= " + from +
                 "; UPDATE chain_head SET (pos, hash) = (SELECT chain_no, hash FROM changes "
                 "ORDER BY seq DESC LIMIT 1)";
         },
         true, [](auto&, auto&) { return std::string("position 1001"); }, "row missing"},
        {"the last 10 rows removed, the ledger's head left",
         [](auto& s, auto&) {
             const std::string from = std::to_string(s[990]);
             return "DELETE FROM deliveries WHERE seq >= " + from +
                 "; DELETE FROM changes WHERE seq >= " + from;
         },
         false, [](auto&, auto&) { return std::string("position 1001"); }, "row missing"},
        {"a change added outside the program",
         [](auto& s, auto&) {
             // Copies the last row under a new seq and with another count_d, without a chain
             // position, so the verdict reports it as outside the chain.
             return "INSERT INTO changes(seq, station, booked_at_ms, line, net_num, product, "
                    "count_c, "
                    "count_d) SELECT " +
                 std::to_string(s.back() + 1) +
                 ", station, booked_at_ms, line, net_num, product, count_c, 1 FROM changes "
                 "ORDER BY seq DESC LIMIT 1";
         },
         false, [&](auto& s, auto&) { return id(s.back() + 1); }, "outside the chain"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case rebuilds the ledger from scratch, so one alteration cannot mask another.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        seqs_.clear();
        trailIds_.clear();
        Fill(1000);
        ASSERT_TRUE(VerifyLedgerChain(path_, sinkHead_).ok);
        Sql(c.alter(seqs_, trailIds_));
        if (c.withSinkHead) {
            // Only a head kept elsewhere finds it.
            const TChainVerdict alone = VerifyLedgerChain(path_);
            EXPECT_TRUE(alone.ok) << VerdictText(alone);
        }
        const TChainVerdict verdict = VerifyLedgerChain(path_, c.withSinkHead ? sinkHead_ : "");
        ASSERT_FALSE(verdict.ok);
        // A found alteration is reported as a fault with a named row; error stays empty.
        EXPECT_TRUE(verdict.error.empty()) << verdict.error;
        EXPECT_EQ(verdict.row, c.row(seqs_, trailIds_)) << VerdictText(verdict);
        EXPECT_NE(verdict.fault.find(c.fault), std::string::npos) << VerdictText(verdict);
    }
}

TEST_F(ChainTest, ALedgerOfThePreviousSchemaIsChainedOnceAtItsUpgradeAndVerifies)
{
    {
        // A file as version 4 of the program left it.
        TSqliteDb db;
        ASSERT_TRUE(db.Open(path_));
        ASSERT_TRUE(db.Exec(ledger::kCreateV1) && db.Exec(ledger::kCreateV2) &&
                    db.Exec(ledger::kCreateV3) && db.Exec(ledger::kCreateV4) &&
                    db.Exec(ledger::kIndexesV4) && db.Exec(ledger::kTriggersV4))
            << db.LastError();
        // Seqs 5001 to 5300; change 77 has a break, and every fifth change has count_n NULL.
        // sqlite_sequence at 5300 makes the next booked seq 5301.
        ASSERT_TRUE(db.Exec(
            "INSERT INTO stations(num, station_id) VALUES(1, 'old');"
            "INSERT INTO products(num, name) VALUES(1, 'Пшеница'), (2, 'Рожь');"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)"
            " INSERT INTO changes(seq, station, booked_at_ms, utc_offset_s, line, net_num, product,"
            " count_c, count_d, count_n, break_kind, break_from_ms, break_to_ms)"
            " SELECT 5000 + i, 1, 1000 * i, 10800, 1 + i % 4, 1 + i % 7, 1 + i % 2, 10.5 * i, 10.5,"
            " CASE WHEN i % 5 = 0 THEN NULL ELSE i END, CASE WHEN i = 77 THEN 3 ELSE 0 END,"
            " CASE WHEN i = 77 THEN 500 END, CASE WHEN i = 77 THEN 900 END FROM n;"
            "INSERT INTO change_ids(seq, change_id) VALUES(5010, 'journal-17');"
            "DELETE FROM sqlite_sequence; INSERT INTO sqlite_sequence(name, seq) VALUES('changes', "
            "5300);"
            "PRAGMA user_version=4;"))
            << db.LastError();
    }
    ASSERT_TRUE(TLedger::NeedsUpgrade(path_));
    int64_t next = 0;
    {
        TLedger ledger;
        ASSERT_TRUE(ledger.Open(path_, "new")) << ledger.LastError();
        // Opening upgrades the file: the 300 old changes take positions 1 to 300, so the new
        // change and trail row get 301 and 302.
        EXPECT_EQ(ledger.ChainHead().substr(0, 4), "300:");
        TLedgerChange change = Change(1);
        ASSERT_TRUE(ledger.Append(change));
        next = change.seq;
        EXPECT_EQ(change.chainNo, 301);
        TTrailRow row = Action(1);
        ASSERT_TRUE(ledger.AppendTrail(row));
        EXPECT_EQ(row.chainNo, 302);
    }
    {
        // Opened again: chained once, not again.
        TLedger ledger;
        ASSERT_TRUE(ledger.Open(path_, "new"));
    }
    EXPECT_EQ(next, 5301);
    TChainVerdict verdict = VerifyLedgerChain(path_);
    ASSERT_TRUE(verdict.ok) << VerdictText(verdict);
    EXPECT_EQ(verdict.changes, 301);
    EXPECT_EQ(verdict.trailRows, 1);
    EXPECT_EQ(verdict.upgradedTo, 300);
    EXPECT_GT(verdict.upgradedAtMs, 0);
    EXPECT_NE(
        VerdictText(verdict).find("positions 1-300 were chained when the ledger was upgraded"),
        std::string::npos);
    // The upgraded rows are held by the chain like the new ones: the kept id among them.
    Sql("UPDATE change_ids SET change_id = 'journal-18' WHERE seq = 5010");
    verdict = VerifyLedgerChain(path_);
    EXPECT_FALSE(verdict.ok);
    EXPECT_EQ(verdict.row, "change journal-18");
}

TEST_F(ChainTest, TheChainIsFollowedPastTheChangesMovedToAnArchive)
{
    constexpr int64_t kYear2025 = 1'735'689'600'000; // 2025-01-01 UTC
    constexpr int64_t kYear2026 = 1'767'225'600'000;
    {
        TLedger ledger;
        ASSERT_TRUE(ledger.Open(path_, "st"));
        ledger.SetWaitForDisk(false);
        for (int i = 0; i < 200; ++i) {
            // The first 150 changes are booked from the start of one year and the last 50 from the
            // next, with the trail row after change 20 among the first.
            TLedgerChange change = Change(i, i < 150 ? kYear2025 : kYear2026);
            ASSERT_TRUE(ledger.Append(change));
            if (i == 20) {
                TTrailRow row = Action(i);
                ASSERT_TRUE(ledger.AppendTrail(row));
            }
        }
    }
    const TArchiveOutcome outcome = ArchiveYear(path_, 2025, kYear2025, kYear2026);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    // The assert requires only more than 100 of the 150 changes of that year to move.
    ASSERT_GT(outcome.moved, 100);
    TChainVerdict verdict = VerifyLedgerChain(path_);
    ASSERT_TRUE(verdict.ok) << VerdictText(verdict);
    // Each moved change is counted as a gap instead of a change, so changes plus gaps gives back
    // the 200 booked.
    EXPECT_EQ(verdict.gaps, outcome.moved);
    EXPECT_EQ(verdict.changes + verdict.gaps, 200);
    EXPECT_EQ(verdict.trailRows, 1);
    {
        // A run of positions per stretch that left, not a row per change.
        TSqliteDb db;
        ASSERT_TRUE(db.Open(path_, true));
        const int64_t runs = db.QueryInt("SELECT count(*) FROM chain_gaps", -1);
        EXPECT_GE(runs, 2) << "the trail row stays between two runs";
        EXPECT_LE(runs, 10);
    }
    // Rows deleted without their run kept are missing.
    Sql("DELETE FROM chain_gaps WHERE pos = (SELECT max(pos) FROM chain_gaps)");
    verdict = VerifyLedgerChain(path_);
    EXPECT_FALSE(verdict.ok);
    EXPECT_NE(verdict.fault.find("row missing"), std::string::npos) << VerdictText(verdict);
}

} // namespace
} // namespace karvel
