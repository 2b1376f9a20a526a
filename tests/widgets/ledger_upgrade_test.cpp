// The first start after an upgrade of the program: a ledger of the earlier schema is
// upgraded on a thread of its own while a status window is shown and the event loop runs.
#include "app/ledger_upgrade.h"
#include "ledger/ledger.h"
#include "ledger/ledger_schema.h"
#include "ledger/sqlite_db.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QProgressDialog>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace karvel {
namespace {

enum class LedgerFile { Missing, FirstSchema, CurrentSchema };

struct UpgradeCase {
    const char* name;
    LedgerFile file;
    bool statusShown;
};

// A ledger of the first schema with `changes` changes an hour apart, each delivered.
void WriteFirstSchemaLedger(const std::string& path, int changes)
{
    TSqliteDb db;
    ASSERT_TRUE(db.Open(path));
    ASSERT_TRUE(db.Exec(ledger::kCreateV1));
    ASSERT_TRUE(
        db.Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                std::to_string(changes) +
                ") INSERT INTO changes(change_id, booked_at_ms, line, net_num, product,"
                " count_c, count_d) SELECT 'old:' || i, 1700000000000 + i * 3600000,"
                " 1 + i % 4, 1 + i % 7, 'P' || (i % 5), i, 2.5 FROM n;"
                " INSERT INTO deliveries(seq, sink, state) SELECT seq, 'dbus', 1 FROM changes;"
                " PRAGMA user_version=1;"));
}

class LedgerUpgrade : public ::testing::TestWithParam<UpgradeCase> { };

TEST_P(LedgerUpgrade, AnOlderLedgerIsUpgradedWhileAStatusWindowShows)
{
    QTemporaryDir dir;
    const std::string path =
        QDir(dir.path()).filePath(QString::fromLatin1(ledger::kFileName)).toStdString();
    if (GetParam().file == LedgerFile::FirstSchema)
        WriteFirstSchemaLedger(path, 50'000);
    if (GetParam().file == LedgerFile::CurrentSchema) {
        TLedger current;
        ASSERT_TRUE(current.Open(path, "st"));
    }
    EXPECT_EQ(TLedger::NeedsUpgrade(path), GetParam().file == LedgerFile::FirstSchema);

    // What the window thread shows while the upgrade runs: the event loop must turn.
    QString shown;
    QTimer::singleShot(0, [&] {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* status = qobject_cast<QProgressDialog*>(window);
                status && status->isVisible())
                shown = status->labelText();
    });
    EXPECT_TRUE(UpgradeLedgerShowingProgress(dir.path()));
    QApplication::processEvents(); // the timer, when the upgrade did not run a loop

    EXPECT_EQ(!shown.isEmpty(), GetParam().statusShown) << shown.toStdString();
    if (GetParam().statusShown) {
        EXPECT_TRUE(shown.startsWith(QStringLiteral("Журнал учёта"))) << shown.toStdString();
    }
    EXPECT_FALSE(TLedger::NeedsUpgrade(path));
    if (GetParam().file == LedgerFile::Missing) {
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(path)))
            << "the ledger is made by the usual opening, not here";
        return;
    }
    TSqliteDb db;
    ASSERT_TRUE(db.Open(path, true));
    EXPECT_EQ(db.QueryInt("PRAGMA user_version"), ledger::kSchemaVersion);
    if (GetParam().file == LedgerFile::FirstSchema) {
        EXPECT_EQ(db.QueryInt("SELECT sum(bookings) FROM change_sums"), 50'000);
        EXPECT_EQ(db.QueryInt("SELECT sum(to_dbus) FROM change_sums"), 50'000);
    }
}

// A terminate signal during the upgrade ends the loop that runs (the application's own
// does not run yet): the program ends without opening its windows, and the upgrade, one
// transaction, is finished first.
TEST(LedgerUpgradeQuit, AQuitDuringTheUpgradeEndsTheProgramWithTheLedgerWhole)
{
    QTemporaryDir dir;
    const std::string path =
        QDir(dir.path()).filePath(QString::fromLatin1(ledger::kFileName)).toStdString();
    WriteFirstSchemaLedger(path, 50'000);
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    EXPECT_FALSE(UpgradeLedgerShowingProgress(dir.path()));
    TSqliteDb db;
    ASSERT_TRUE(db.Open(path, true));
    EXPECT_EQ(db.QueryInt("PRAGMA user_version"), ledger::kSchemaVersion);
    EXPECT_EQ(db.QueryInt("SELECT sum(bookings) FROM change_sums"), 50'000);
}

INSTANTIATE_TEST_SUITE_P(
    Files, LedgerUpgrade,
    ::testing::Values(UpgradeCase {"missing", LedgerFile::Missing, false},
                      UpgradeCase {"first_schema", LedgerFile::FirstSchema, true},
                      UpgradeCase {"current_schema", LedgerFile::CurrentSchema, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace karvel
