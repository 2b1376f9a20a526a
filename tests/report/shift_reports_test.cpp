// The shift reports written by themselves: one PDF when a shift ends, none again for the
// same shift, and the shifts that ended while the program was closed at its next start;
// the report folder kept in the store beside the other values.
#include "report/shift_reports.h"
#include "settings/config_keys.h"
#include "settings/config_store.h"
#include "tests/report/known_ledger.h"
#include "tests/support/wait.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace karvel;
using namespace karvel::report;
using namespace karvel::report::testing;

namespace {

class ShiftReports : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        ledger_ = dir_.filePath(QStringLiteral("ledger.db"));
        store_ = dir_.filePath(QStringLiteral("Karvel_net.reg"));
        folder_ = dir_.filePath(QStringLiteral("reports"));
        ASSERT_TRUE(WriteKnownLedger(ledger_.toStdString()));
        // A store as an older version left it: the station's values, no report folder.
        TConfigStore store(store_);
        store.WriteString(kControlKey, kStationIdValue, QStringLiteral("7f1c2a9e"));
        store.Flush();
    }

    std::unique_ptr<TShiftReports> Start()
    {
        TShiftReports::TOptions options;
        options.ledgerPath = ledger_;
        options.storePath = store_;
        options.zone = kBerlin;
        options.clock = [this] { return QDateTime::fromMSecsSinceEpoch(now_, kBerlin); };
        options.checkMs = 3'600'000; // the test looks itself
        auto reports = std::make_unique<TShiftReports>(options);
        return reports;
    }

    static void CheckAndWait(TShiftReports& reports)
    {
        reports.Check();
        ASSERT_TRUE(test::WaitUntil([&] { return !reports.Busy(); }, 30000));
    }

    // The PDFs written, by their names relative to the folder, and when each was written.
    std::map<QString, QDateTime> Written() const
    {
        std::map<QString, QDateTime> files;
        QDirIterator it(folder_, {QStringLiteral("*.pdf")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo file(it.next());
            files[QDir(folder_).relativeFilePath(file.filePath())] = file.lastModified();
        }
        return files;
    }

    QTemporaryDir dir_;
    QString ledger_;
    QString store_;
    QString folder_;
    int64_t now_ = 0;
};

TEST_F(ShiftReports, AStoreWithoutTheFolderReadsTheDefaultAndKeepsItsValues)
{
    EXPECT_EQ(ReadReportFolder(store_), DefaultReportFolder());
    EXPECT_TRUE(DefaultReportFolder().endsWith(QStringLiteral("/Karvel")));
    ASSERT_FALSE(WriteReportFolder(store_, folder_));
    EXPECT_EQ(ReadReportFolder(store_), folder_);
    const TConfigStore store(store_);
    EXPECT_EQ(store.ReadString(kControlKey, kStationIdValue), QStringLiteral("7f1c2a9e"));
}

TEST_F(ShiftReports, AShiftsEndWritesItsReportOnce)
{
    ASSERT_FALSE(WriteReportFolder(store_, folder_));
    now_ = Berlin("2026-03-29 09:00:00");
    auto reports = Start();
    CheckAndWait(*reports); // the first start: nothing before the shift that runs now
    EXPECT_TRUE(Written().empty());

    now_ = Berlin("2026-03-29 19:59:59");
    CheckAndWait(*reports);
    EXPECT_TRUE(Written().empty());

    now_ = Berlin("2026-03-29 20:00:30");
    CheckAndWait(*reports);
    const auto once = Written();
    ASSERT_EQ(once.size(), 1u);
    EXPECT_EQ(once.begin()->first, QStringLiteral("2026/shift_2026-03-29_0800.pdf"));
    EXPECT_TRUE(reports->LastError().isEmpty()) << reports->LastError().toStdString();

    now_ = Berlin("2026-03-29 20:05:00");
    CheckAndWait(*reports);
    EXPECT_EQ(Written(), once);
}

TEST_F(ShiftReports, ARestartWritesTheShiftsMissedMeanwhileOnce)
{
    ASSERT_FALSE(WriteReportFolder(store_, folder_));
    now_ = Berlin("2026-03-28 21:00:00");
    {
        auto reports = Start();
        CheckAndWait(*reports);
    }
    // Closed through the night and the day: two shifts ended meanwhile.
    now_ = Berlin("2026-03-29 20:10:00");
    {
        auto reports = Start();
        CheckAndWait(*reports);
    }
    const auto written = Written();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_TRUE(written.count(QStringLiteral("2026/shift_2026-03-28_2000.pdf")));
    EXPECT_TRUE(written.count(QStringLiteral("2026/shift_2026-03-29_0800.pdf")));
    // Started again within the same shift: nothing more.
    now_ = Berlin("2026-03-29 20:20:00");
    {
        auto reports = Start();
        CheckAndWait(*reports);
    }
    EXPECT_EQ(Written(), written);
}

TEST_F(ShiftReports, AFolderThatCannotBeMadeIsSaidAndTriedAgain)
{
    QFile blocker(dir_.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ASSERT_FALSE(WriteReportFolder(store_, blocker.fileName()));
    now_ = Berlin("2026-03-29 09:00:00");
    auto reports = Start();
    CheckAndWait(*reports);
    now_ = Berlin("2026-03-29 20:00:30");
    CheckAndWait(*reports);
    EXPECT_FALSE(reports->LastError().isEmpty());
    // The folder becomes right: the same shift is written at the next look.
    ASSERT_FALSE(WriteReportFolder(store_, folder_));
    CheckAndWait(*reports);
    EXPECT_EQ(Written().size(), 1u);
    EXPECT_TRUE(reports->LastError().isEmpty());
}

} // namespace
