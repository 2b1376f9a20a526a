// The reports' door to the ledger: files it refuses and why, an archive that is missing,
// and a read stopped from another thread.
#include "report/csv_export.h"
#include "report/report_query.h"
#include "tests/report/archive_ledger.h"
#include "tests/report/known_ledger.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace karvel;
using namespace karvel::report;
using namespace karvel::report::testing;

namespace {

// A span from 2000 to 2100 UTC, wide enough to hold every booking these tests write.
const TReportPeriod kEverything {Utc("2000-01-01T00:00:00Z"), Utc("2100-01-01T00:00:00Z")};

struct TRefusedCase {
    const char* name;
    std::optional<TSchema> schema; // none: the current schema, then marked newer
    // A fragment that both the reader's error and the export's error must contain.
    std::string says;
};

TEST(LedgerReader, RefusesAFileOfAnotherSchemaAndSaysWhatToDo)
{
    // The third case writes the current schema, then raises SQLite's user_version to
    // ledger::kSchemaVersion + 1; that is how a file from a newer program is produced.
    const TRefusedCase cases[] = {
        {"version 2", TSchema::V2, "schema version 2"},
        {"version 3", TSchema::V3, "schema version 3"},
        {"newer", std::nullopt,
         "newer version of the program (schema " + std::to_string(ledger::kSchemaVersion + 1) +
             ")"},
    };
    for (const TRefusedCase& c : cases) {
        QTemporaryDir dir;
        const std::string path = dir.filePath(QStringLiteral("ledger.db")).toStdString();
        {
            TLedgerRows rows(path, c.schema.value_or(TSchema::Current));
            ASSERT_TRUE(rows.Add(KnownChanges()[0])) << c.name << ": " << rows.Error();
            ASSERT_TRUE(rows.Commit()) << c.name;
            if (!c.schema) {
                ASSERT_TRUE(rows.Db().Exec("PRAGMA user_version=" +
                                           std::to_string(ledger::kSchemaVersion + 1)));
            }
        }
        TLedgerReader reader;
        EXPECT_FALSE(reader.Open(path)) << c.name;
        EXPECT_NE(reader.LastError().find(c.says), std::string::npos)
            << c.name << ": " << reader.LastError();
        // The message must also name the file, so the user knows which ledger was refused.
        EXPECT_NE(reader.LastError().find(path), std::string::npos) << c.name;
        // The export says the same instead of writing an empty file.
        const std::string csv = dir.filePath(QStringLiteral("out.csv")).toStdString();
        const TCsvResult result = ExportCsvFile(path, kEverything, csv);
        EXPECT_FALSE(result.ok) << c.name;
        EXPECT_NE(result.error.find(c.says), std::string::npos) << c.name << ": " << result.error;
        // A refused open must not leave an empty CSV behind.
        EXPECT_FALSE(QFile::exists(QString::fromStdString(csv))) << c.name;
    }
}

// The reader refuses a V3 file on its own, as the test above shows. Opening it once with TLedger
// for kStation upgrades it, after which the reader counts every known change.
TEST(LedgerReader, AnOlderLedgerIsReadOnceTheStationHasUpgradedIt)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("ledger.db")).toStdString();
    {
        TLedgerRows rows(path, TSchema::V3);
        for (const TRow& row : KnownChanges())
            ASSERT_TRUE(rows.Add(row));
        ASSERT_TRUE(rows.Commit());
    }
    TLedger upgrade;
    ASSERT_TRUE(upgrade.Open(path, kStation)) << upgrade.LastError();
    upgrade.Close();
    TLedgerReader reader;
    ASSERT_TRUE(reader.Open(path)) << reader.LastError();
    const auto table = QueryReport(reader, kEverything, TGrouping::Line, ledger::TSink::Dbus);
    ASSERT_TRUE(table) << reader.LastError();
    EXPECT_EQ(table->total.bookings, static_cast<int64_t>(KnownChanges().size()));
    // waiting, delivered, set aside, discarded; one change has no delivery to the bus
    EXPECT_EQ(table->total.states, (TStateCounts {1, 13, 1, 1}));
}

// The spring rows are moved to the 2026 archive and that archive file is then deleted. Autumn,
// which was not moved, still reports its 5 bookings. A spring report fails, and its error names
// both the archive year and the file.
TEST(LedgerReader, AMissingArchiveFailsTheReportsOfItsYearOnly)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("ledger.db")).toStdString();
    ASSERT_TRUE(WriteKnownLedger(path));
    const TReportPeriod spring {Berlin("2026-03-01 00:00:00"), Berlin("2026-04-01 00:00:00")};
    const TReportPeriod autumn {Berlin("2026-10-01 00:00:00"), Berlin("2026-11-01 00:00:00")};
    std::string error;
    ASSERT_TRUE(MoveToArchive(dir.path().toStdString(), 2026, spring.fromMs, spring.toMs, error))
        << error;
    ASSERT_TRUE(QFile::remove(dir.filePath(QStringLiteral("ledger-2026.db"))));

    TLedgerReader reader;
    ASSERT_TRUE(reader.Open(path)) << reader.LastError();
    const auto autumnTable = QueryReport(reader, autumn, TGrouping::Line, ledger::TSink::Dbus);
    ASSERT_TRUE(autumnTable) << reader.LastError();
    EXPECT_EQ(autumnTable->total.bookings, 5);
    EXPECT_FALSE(QueryReport(reader, spring, TGrouping::Line, ledger::TSink::Dbus));
    EXPECT_NE(reader.LastError().find("archive of 2026"), std::string::npos) << reader.LastError();
    EXPECT_NE(reader.LastError().find("ledger-2026.db"), std::string::npos) << reader.LastError();
}

// The product is booked through a second writer after the reader has opened the file. The report
// must still carry the product's name and its 5 kg.
TEST(LedgerReader, NamesAProductBookedAfterItWasOpened)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("ledger.db")).toStdString();
    ASSERT_TRUE(WriteKnownLedger(path));
    TLedgerReader reader;
    ASSERT_TRUE(reader.Open(path));
    {
        TLedgerRows more(path);
        ASSERT_TRUE(more.Add(Change(Berlin("2026-03-29 09:00:00"), 1, 3, "Гречиха", 5)));
        ASSERT_TRUE(more.Commit());
    }
    const TReportPeriod hour {Berlin("2026-03-29 09:00:00"), Berlin("2026-03-29 10:00:00")};
    const auto table = QueryReport(reader, hour, TGrouping::Product, ledger::TSink::Dbus);
    ASSERT_TRUE(table) << reader.LastError();
    ASSERT_EQ(table->rows.size(), 1u);
    EXPECT_EQ(table->rows[0].product, "Гречиха");
    EXPECT_DOUBLE_EQ(table->rows[0].weight, 5);
}

// Interrupt makes scans and reports fail with "interrupted" until Resume is called. The
// interrupted scan delivers no rows: after Resume, rows equals exactly the number of known
// changes.
TEST(LedgerReader, AnInterruptedReaderFailsUntilResumed)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("ledger.db")).toStdString();
    ASSERT_TRUE(WriteKnownLedger(path));
    TLedgerReader reader;
    ASSERT_TRUE(reader.Open(path));
    int rows = 0;
    const auto count = [&](const TChangeRow&) { ++rows; };
    reader.Interrupt();
    EXPECT_FALSE(reader.ScanChanges(RangeOf(kEverything), count));
    EXPECT_EQ(reader.LastError(), "interrupted");
    EXPECT_FALSE(QueryReport(reader, kEverything, TGrouping::Line, ledger::TSink::Dbus));
    reader.Resume();
    EXPECT_TRUE(reader.ScanChanges(RangeOf(kEverything), count)) << reader.LastError();
    EXPECT_EQ(rows, static_cast<int>(KnownChanges().size()));
}

} // namespace
