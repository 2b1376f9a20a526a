// The room left for the ledger: the judgement as a table, the ledger's own figures read
// from a real file.
#include "ledger/disk_room.h"
#include "ledger/ledger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <unistd.h>

namespace karvel {
namespace {

namespace fs = std::filesystem;

// Checks JudgeDiskRoom and BytesPerChange against tables of inputs and expected results, then
// ReadLedgerGrowth and FreeBytes against a real ledger file in a per-process temp folder. The room
// table expects free bytes divided by what the period's changes add per day, rounded down, with a
// warning below thirty days. With no changes or no known size per change, no estimate is given.
constexpr int64_t kMiB = 1024 * 1024;
constexpr int64_t kDayMs = 24LL * 3600 * 1000;

struct TRoomCase {
    const char* name;
    int64_t freeBytes;
    double bytesPerChange;
    int64_t changesInPeriod;
    bool warn;
    std::optional<int64_t> daysLeft;
};

TEST(DiskRoom, WarnsWhileTheRoomLastsLessThanAMonth)
{
    // 120 terminals booking a change a minute each: 5.2 million changes a month; at 180
    // bytes that is 31 MB a day.
    const int64_t busyMonth = 120LL * 60 * 24 * 30;
    const std::vector<TRoomCase> cases = {
        {"a busy plant, plenty of room", 10'000 * kMiB, 180, busyMonth, false, 337},
        {"a busy plant, three weeks left", 650 * kMiB, 180, busyMonth, true, 21},
        {"just a month left", 30 * 300, 100, 90, false, 30},
        {"a day short of a month", 29 * 300 + 299, 100, 90, true, 29},
        {"no room at all", 0, 180, busyMonth, true, 0},
        {"a free figure below zero is no room", -5, 180, 10, true, 0},
        {"nothing booked: the ledger does not grow", 1 * kMiB, 180, 0, false, std::nullopt},
        {"no size per change known", 1 * kMiB, 0, 100, false, std::nullopt},
    };
    for (const TRoomCase& c : cases) {
        const TDiskRoom room = JudgeDiskRoom(c.freeBytes, c.bytesPerChange, c.changesInPeriod);
        EXPECT_EQ(room.warn, c.warn) << c.name;
        EXPECT_EQ(room.daysLeft, c.daysLeft) << c.name;
    }
}

TEST(DiskRoom, BytesPerChangeIsTheTypicalOneWhileTheLedgerIsNearlyEmpty)
{
    struct TCase {
        int64_t fileBytes, changes;
        double expected;
    };
    // Below kFewChangesForSize changes the typical figure is used; from that count on, it is file
    // bytes over changes, as in 911,040,512 / 5,000,000 = 182.2081024.
    const std::vector<TCase> cases = {
        {0, 0, kTypicalBytesPerChange},
        {65536, 3, kTypicalBytesPerChange}, // the fixed pages would say 21 kB a change
        {2'000'000, kFewChangesForSize - 1, kTypicalBytesPerChange},
        {1'800'000, kFewChangesForSize, 180},
        {911'040'512, 5'000'000, 182.2081024},
    };
    for (const TCase& c : cases)
        EXPECT_DOUBLE_EQ(BytesPerChange(c.fileBytes, c.changes), c.expected)
            << c.fileBytes << " bytes, " << c.changes << " changes";
}

class LedgerGrowthTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("disk-room-test-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        path_ = (dir_ / ledger::kFileName).string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
    std::string path_;
};

TEST_F(LedgerGrowthTest, CountsTheChangesOfTheLastThirtyDaysFromTheSums)
{
    const int64_t now = 1'780'000'000'000;
    {
        TLedger ledger;
        ASSERT_TRUE(ledger.Open(path_, "station")) << ledger.LastError();
        ledger.SetSinks({ledger::TSink::Dbus});
        // Ages in days; the sums hold whole hours, so the edges are kept an hour off.
        for (const double ageDays : {45.0, 31.0, 29.9, 10.0, 1.0, 0.0}) {
            TLedgerChange change;
            change.bookedAtMs = now - static_cast<int64_t>(ageDays * kDayMs);
            change.line = 1;
            change.netNum = 5;
            change.product = "Пшеница";
            change.countC = change.countD = 10;
            ASSERT_TRUE(ledger.Append(change)) << ledger.LastError();
        }
    }
    const auto growth = ReadLedgerGrowth(path_, now);
    ASSERT_TRUE(growth);
    EXPECT_EQ(growth->changes, 6);
    EXPECT_EQ(growth->changesInPeriod, 4);
    EXPECT_EQ(growth->fileBytes, static_cast<int64_t>(fs::file_size(path_)));
    // A path with no ledger file gives an empty result, not zero figures.
    EXPECT_FALSE(ReadLedgerGrowth((dir_ / "none.db").string(), now)) << "no ledger";
}

TEST_F(LedgerGrowthTest, FreeBytesOfAFolderAndOfNoFolder)
{
    const auto free = FreeBytes(dir_.string());
    ASSERT_TRUE(free);
    // Compared with std::filesystem::space's available figure, the room an unprivileged process
    // may use.
    EXPECT_EQ(*free, static_cast<int64_t>(fs::space(dir_).available));
    EXPECT_FALSE(FreeBytes((dir_ / "no-such-folder").string()));
}

} // namespace
} // namespace karvel
