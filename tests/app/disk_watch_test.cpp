// The watch over the ledger's disk: its status text, and its reports on a real ledger file
// with the free room of the disk given by the test.
#include "app/disk_watch.h"
#include "ledger/ledger.h"

#include "tests/support/qstring_print.h"
#include "tests/support/wait.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

namespace karvel {
namespace {

using namespace std::chrono_literals;

TEST(DiskRoomText, NamesTheFreeMegabytesAndTheDaysOrIsEmpty)
{
    struct TCase {
        TDiskRoom room;
        int64_t freeBytes;
        QString expected;
    };
    const std::vector<TCase> cases = {
        {{true, 12},
         700LL * 1024 * 1024 + 5,
         QStringLiteral("Мало места на диске журнала учета: свободно 700 МБ, хватит примерно "
                        "на 12 дн. Освободите место или перенесите папку программы.")},
        {{true, 0},
         1000,
         QStringLiteral("Мало места на диске журнала учета: свободно 0 МБ, хватит примерно "
                        "на 0 дн. Освободите место или перенесите папку программы.")},
        {{false, 45}, 1LL << 40, QString()},
        {{false, std::nullopt}, 1000, QString()},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(DiskRoomText(c.room, c.freeBytes), c.expected);
}

// The disk's free room as a script: one figure per check, the last one from then on.
class TScriptedDisk {
public:
    // `onCheck` runs in each check (its number from 1) before the ledger is read.
    explicit TScriptedDisk(
        std::vector<int64_t> script, std::function<void(size_t)> onCheck = [](size_t) {})
        : script_(std::move(script)), onCheck_(std::move(onCheck))
    { }
    TDiskWatch::TFreeSpaceReader Reader()
    {
        return [this](const std::string& folder) -> std::optional<int64_t> {
            std::lock_guard lock(mutex_);
            folders_.push_back(folder);
            onCheck_(folders_.size());
            return script_[std::min(folders_.size(), script_.size()) - 1];
        };
    }
    size_t Checks()
    {
        std::lock_guard lock(mutex_);
        return folders_.size();
    }
    std::vector<std::string> Folders()
    {
        std::lock_guard lock(mutex_);
        return folders_;
    }

private:
    std::mutex mutex_;
    std::vector<int64_t> script_;
    std::function<void(size_t)> onCheck_;
    std::vector<std::string> folders_;
};

class DiskWatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        ledgerPath_ = dir_.filePath(QString::fromLatin1(ledger::kFileName));
    }
    // 60 changes booked now: at the typical 200 bytes each the ledger grows by 400 bytes a
    // day, so 4000 free bytes last 10 days.
    void BookRecentChanges()
    {
        TLedger ledger;
        ASSERT_TRUE(ledger.Open(ledgerPath_.toStdString(), "station")) << ledger.LastError();
        ledger.SetSinks({ledger::TSink::Dbus});
        for (int i = 0; i < 60; ++i) {
            TLedgerChange change;
            change.bookedAtMs = QDateTime::currentMSecsSinceEpoch();
            change.line = 1;
            change.netNum = 1 + i % 5;
            change.product = "Пшеница";
            change.countC = change.countD = 10;
            ASSERT_TRUE(ledger.Append(change)) << ledger.LastError();
        }
    }
    // Runs the watch until `checks` checks have begun: every earlier one is judged then
    // (a check begins only after the last one was judged).
    std::vector<QString> Reports(TScriptedDisk& disk, size_t checks)
    {
        std::vector<QString> reports;
        TDiskWatch watch(ledgerPath_, [&](const QString& text) { reports.push_back(text); });
        watch.SetFreeSpaceReader(disk.Reader());
        watch.Start(5ms);
        EXPECT_TRUE(test::WaitUntil([&] { return disk.Checks() >= checks; }, 20000));
        reports.resize(std::min(reports.size(), checks - 1));
        return reports;
    }

    QTemporaryDir dir_;
    QString ledgerPath_;
};

TEST_F(DiskWatchTest, WarnsAtEveryCheckWhileShortAndOnceWhenThereIsRoomAgain)
{
    BookRecentChanges();
    TScriptedDisk disk({4000, 4000, 1'000'000'000, 1'000'000'000, 3600, 1'000'000'000});
    const QString tenDays = DiskRoomText({true, 10}, 4000);
    const QString nineDays = DiskRoomText({true, 9}, 3600);
    const std::vector<QString> expected = {tenDays, tenDays, QString(), nineDays, QString()};
    EXPECT_EQ(Reports(disk, 7), expected);
    EXPECT_EQ(disk.Folders().front(), dir_.path().toStdString()) << "the ledger's folder";
}

TEST_F(DiskWatchTest, ALedgerThatCannotBeReadLeavesTheWarningStanding)
{
    BookRecentChanges();
    // The room is back, but the ledger is gone from the second check on: nothing tells
    // that the room suffices, so no all-clear is given.
    TScriptedDisk disk({4000, 1'000'000'000}, [&](size_t check) {
        if (check == 2)
            QFile::remove(ledgerPath_);
    });
    const std::vector<QString> expected = {DiskRoomText({true, 10}, 4000)};
    EXPECT_EQ(Reports(disk, 4), expected);
}

} // namespace
} // namespace karvel
