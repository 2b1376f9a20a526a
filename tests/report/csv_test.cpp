// The CSV export: field texts, and a whole export read back with Python's csv module.
#include "ledger/ledger.h"
#include "report/csv_export.h"
#include "report/report_query.h"
#include "tests/report/known_ledger.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace karvel;
using namespace karvel::report;
using namespace karvel::report::testing;

namespace {

// The period reaches from 2000 to 2100, so every change in these tests falls inside it, including
// the December 2026 ones of the break test.
const TReportPeriod kEverything {Utc("2000-01-01T00:00:00Z"), Utc("2100-01-01T00:00:00Z")};

TEST(CsvFields, NumbersReadBackExactlyWithADecimalPoint)
{
    // Each value must come back as the given text and also parse back to the same double. So -0.0
    // prints as "0", 1e-7 prints without an exponent, and 2/3 needs sixteen digits to round-trip.
    const std::vector<std::pair<double, const char*>> cases = {{0, "0"},
                                                               {-0.0, "0"},
                                                               {0.1, "0.1"},
                                                               {1234.5, "1234.5"},
                                                               {-3, "-3"},
                                                               {0.125, "0.125"},
                                                               {1e-7, "0.0000001"},
                                                               {123456789012.25, "123456789012.25"},
                                                               {33.25, "33.25"},
                                                               {2.0 / 3, "0.6666666666666666"}};
    for (const auto& [value, text] : cases) {
        std::string out;
        AppendNumber(out, value);
        EXPECT_EQ(out, text) << value;
        // The round trip compares with ==, where -0.0 equals 0. The sign of zero is therefore
        // checked only by the text comparison above.
        EXPECT_EQ(std::stod(out), value) << text;
    }
}

TEST(CsvFields, QuotedOnlyWhenTheyMustBe)
{
    // The separator is ';', so only a field holding ';', a quote or a line break is quoted, with
    // its quotes doubled. An empty text stays empty, Cyrillic is written as is, and a leading '='
    // is left untouched.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Пшеница", "Пшеница"},
        {"", ""},
        {"a;b", "\"a;b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\r\nlines", "\"two\r\nlines\""},
        {"=1+1", "=1+1"}};
    for (const auto& [text, written] : cases) {
        std::string out;
        AppendCsvField(out, text);
        EXPECT_EQ(out, written) << text;
    }
}

TEST(CsvFields, LocalTimeFromTheStoredOffset)
{
    // The local text is the UTC moment shifted by the stored offset in seconds, with milliseconds
    // dropped. -500 ms gives 23:59:59 of 1969, not 00:00:00, so the drop goes downward and not
    // toward zero. The two autumn cases are different moments that give the same text.
    const std::vector<std::tuple<int64_t, int, const char*>> cases = {
        {0, 0, "1970-01-01 00:00:00"},
        {Utc("2026-03-29T00:59:59.999Z"), 3600, "2026-03-29 01:59:59"},
        {Utc("2026-03-29T01:00:00Z"), 7200, "2026-03-29 03:00:00"},
        {Utc("2026-10-25T00:30:00Z"), 7200, "2026-10-25 02:30:00"},
        {Utc("2026-10-25T01:30:00Z"), 3600, "2026-10-25 02:30:00"},
        {Utc("2028-02-29T23:00:00Z"), 10800, "2028-03-01 02:00:00"},
        {Utc("1969-12-31T23:59:59.500Z"), 0, "1969-12-31 23:59:59"},
        {Utc("2026-01-01T02:00:00Z"), -5 * 3600, "2025-12-31 21:00:00"}};
    for (const auto& [ms, offset, text] : cases) {
        std::string out;
        AppendLocalTime(out, ms, offset);
        EXPECT_EQ(out, text) << ms;
    }
}

// SetUp writes the known ledger into a fresh temporary directory. appended_ keeps the changes with
// the seq and change_id the ledger filled in, in booking order.
class CsvExport : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        ledger_ = dir_.filePath(QStringLiteral("ledger.db")).toStdString();
        ASSERT_TRUE(WriteKnownLedger(ledger_, &appended_));
    }

    // The file as Python's csv module reads it: {"bom": ..., "rows": [...]}.
    QJsonObject ReadWithPython(const QString& path)
    {
        QProcess python;
        // KARVEL_CSV_READER is a script path given at build time. The wait is at most 30 s, and a
        // nonzero exit prints the script's stderr.
        python.start(QStringLiteral("python3"), {QStringLiteral(KARVEL_CSV_READER), path});
        EXPECT_TRUE(python.waitForFinished(30000));
        EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
        // Unparsable output gives an empty object, so the reads of "bom" and "rows" then come back
        // false or empty and the checks that follow fail.
        return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    }

    QTemporaryDir dir_;
    std::string ledger_;
    std::vector<TLedgerChange> appended_;
};

TEST_F(CsvExport, RoundTripsThroughPythonsCsvModule)
{
    const QString file = dir_.filePath(QStringLiteral("all.csv"));
    const TCsvResult result = ExportCsvFile(ledger_, kEverything, file.toStdString());
    ASSERT_TRUE(result.ok) << result.error;
    const std::vector<TRow> changes = KnownChanges();
    // KnownChanges holds 12 spring and 5 autumn changes, so 17 rows are expected.
    EXPECT_EQ(result.rows, static_cast<int64_t>(changes.size()));

    const QJsonObject read = ReadWithPython(file);
    EXPECT_TRUE(read[QStringLiteral("bom")].toBool());
    const QJsonArray rows = read[QStringLiteral("rows")].toArray();
    // Row 0 is the header, so there is one row more than there are changes.
    ASSERT_EQ(rows.size(), static_cast<qsizetype>(changes.size() + 1));
    const QJsonArray header = rows[0].toArray();
    QStringList names;
    for (const auto& name : header)
        names << name.toString();
    // The 22 column names and their order are fixed here. The name lookups below depend on this
    // header.
    EXPECT_EQ(names.join(QLatin1Char(';')),
              QStringLiteral("seq;change_id;booked_at_local;booked_at_ms;utc_offset_s;line;"
                             "net_num;product;count_c;count_d;dbus_state;dbus_attempts;"
                             "dbus_last_error;dbus_updated_at_ms;mqtt_state;mqtt_attempts;"
                             "mqtt_last_error;mqtt_updated_at_ms;count_n;after_break;"
                             "break_from_ms;break_to_ms"));
    // Columns are found by their header name, so the field checks do not depend on column
    // positions.
    auto column = [&](const QJsonArray& row, const char* name) {
        return row[names.indexOf(QString::fromLatin1(name))].toString();
    };
    // The known changes are in time order, as the export writes them.
    for (size_t i = 0; i < changes.size(); ++i) {
        const QJsonArray row = rows[static_cast<qsizetype>(i + 1)].toArray();
        ASSERT_EQ(row.size(), header.size()) << i;
        const TRow& change = changes[i];
        // seq and change_id exist only in the appended changes, because a TRow carries neither.
        EXPECT_EQ(column(row, "seq").toLongLong(), appended_[i].seq) << i;
        EXPECT_EQ(column(row, "change_id").toStdString(), appended_[i].changeId) << i;
        EXPECT_EQ(column(row, "booked_at_ms").toLongLong(), change.bookedAtMs) << i;
        EXPECT_EQ(column(row, "utc_offset_s").toInt(), change.utcOffsetS) << i;
        EXPECT_EQ(column(row, "line").toInt(), change.line) << i;
        EXPECT_EQ(column(row, "net_num").toInt(), change.netNum) << i;
        EXPECT_EQ(column(row, "product").toStdString(), change.product) << i;
        // Exact double equality holds because numbers are written to round-trip, as the first test
        // checks.
        EXPECT_EQ(column(row, "count_c").toDouble(), change.countC) << i;
        EXPECT_EQ(column(row, "count_d").toDouble(), change.countD) << i;
        // dbus_state is the enum's integer value. It is empty for the change booked with
        // kNoDelivery, which has no delivery row.
        EXPECT_EQ(column(row, "dbus_state"),
                  change.state ? QString::number(static_cast<int>(*change.state)) : QString())
            << i;
        // WriteKnownLedger configures at most the Dbus sink, so no change has a broker delivery.
        EXPECT_TRUE(column(row, "mqtt_state").isEmpty()) << i;
    }
    // The two half past twos of the autumn night: one local text, two offsets.
    EXPECT_EQ(column(rows[14].toArray(), "booked_at_local"), QStringLiteral("2026-10-25 02:30:00"));
    EXPECT_EQ(column(rows[15].toArray(), "booked_at_local"), QStringLiteral("2026-10-25 02:30:00"));
    EXPECT_EQ(column(rows[14].toArray(), "utc_offset_s"), QStringLiteral("7200"));
    EXPECT_EQ(column(rows[15].toArray(), "utc_offset_s"), QStringLiteral("3600"));
}

TEST_F(CsvExport, LinesEndInCrLfAndThePeriodIsHalfOpen)
{
    const QString file = dir_.filePath(QStringLiteral("night.csv"));
    // The 11-hour night of the spring change: six changes, the one at 08:00 not among them.
    const TReportPeriod night {Berlin("2026-03-28 20:00:00"), Berlin("2026-03-29 08:00:00")};
    const TCsvResult result = ExportCsvFile(ledger_, night, file.toStdString());
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.rows, 6);
    QFile read(file);
    ASSERT_TRUE(read.open(QIODevice::ReadOnly));
    const QByteArray bytes = read.readAll();
    // The file begins with the UTF-8 byte order mark directly followed by the header.
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBFseq;"));
    // Seven CRLFs are the header and six rows, so the last row is terminated too.
    EXPECT_EQ(bytes.count("\r\n"), 7);
    // Equal LF and CRLF counts mean there is no bare LF. The product with an embedded CRLF is
    // booked at 13:00 on the 29th, outside this period.
    EXPECT_EQ(bytes.count('\n'), 7);
}

TEST_F(CsvExport, AFailedExportLeavesNoFileAndKeepsAnOldOne)
{
    const QString missingDir = dir_.filePath(QStringLiteral("no/such/dir/x.csv"));
    TCsvResult result = ExportCsvFile(ledger_, kEverything, missingDir.toStdString());
    EXPECT_FALSE(result.ok);
    // The error message must name the directory that could not be written.
    EXPECT_NE(result.error.find("no/such/dir"), std::string::npos) << result.error;

    const QString old = dir_.filePath(QStringLiteral("old.csv"));
    {
        QFile file(old);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("yesterday's export");
    }
    // This time the ledger file does not exist, and the output path is an existing file.
    result = ExportCsvFile(dir_.filePath(QStringLiteral("missing.db")).toStdString(), kEverything,
                           old.toStdString());
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.empty());
    QFile file(old);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("yesterday's export"));
    // No file whose name starts with "old.csv." may remain beside the old export.
    EXPECT_EQ(QDir(dir_.path()).entryList({QStringLiteral("old.csv.*")}, QDir::Files).size(), 0);
}

TEST_F(CsvExport, ACancelledExportIsNotOk)
{
    std::atomic<bool> cancel {true};
    // The whole export fits one chunk, so only a write of more than one chunk sees the
    // flag; a big ledger is made for it.
    {
        // TLedgerRows bulk-inserts into the same ledger file. The inner scope ends the writer,
        // whose destructor commits, before the export reads the file.
        TLedgerRows more(ledger_);
        TRow row = KnownChanges()[0];
        // 2000 rows with 200-character products make the export far larger than the seventeen
        // known changes, so it spans more than one chunk.
        row.product = std::string(200, 'x');
        for (int i = 0; i < 2000; ++i)
            ASSERT_TRUE(more.Add(row));
        ASSERT_TRUE(more.Commit());
    }
    const QString file = dir_.filePath(QStringLiteral("cancelled.csv"));
    const TCsvResult result = ExportCsvFile(ledger_, kEverything, file.toStdString(), &cancel);
    EXPECT_FALSE(result.ok);
    // A cancelled export leaves no output file behind.
    EXPECT_FALSE(QFile::exists(file));
}

} // namespace

namespace {

// A ledger the program has upgraded: the change after a break says so in its own columns.
TEST(CsvBreaks, AChangeBookedAfterABreakIsMarkedAndCountedApart)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("ledger.db")).toStdString();
    {
        TLedger ledger;
        ASSERT_TRUE(ledger.Open(path, "st")) << ledger.LastError();
        TLedgerChange plain;
        plain.bookedAtMs = Utc("2026-12-10T10:00:00Z");
        plain.line = 1;
        plain.netNum = 5;
        plain.product = "A";
        plain.countC = 100;
        plain.countD = 50;
        plain.countN = 2;
        ASSERT_TRUE(ledger.Append(plain));
        // The second change copies the first and is booked one minute later. It records a Zeroed
        // break from one second after the first booking up to its own booking time.
        TLedgerChange zeroed = plain;
        zeroed.bookedAtMs += 60000;
        zeroed.countC = 30;
        zeroed.countD = 30;
        zeroed.countN = 1;
        zeroed.breakKind = ledger::TBreakKind::Zeroed;
        zeroed.breakFromMs = plain.bookedAtMs + 1000;
        zeroed.breakToMs = zeroed.bookedAtMs;
        ASSERT_TRUE(ledger.Append(zeroed));
    }
    std::string out;
    TLedgerReader reader;
    ASSERT_TRUE(reader.Open(path)) << reader.LastError();
    // The callback appends every chunk to out and returns true each time.
    ASSERT_TRUE(ExportCsv(reader, kEverything, [&](std::string_view chunk) {
                    out.append(chunk);
                    return true;
                }).ok);
    // Splitting on CRLF gives the header, two rows and an empty tail after the final CRLF.
    const QStringList lines = QString::fromStdString(out).split(QStringLiteral("\r\n"));
    ASSERT_GE(lines.size(), 3);
    // The last four columns are count_n, after_break, break_from_ms and break_to_ms. A plain
    // change has count_n 2 and the other three empty.
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(";2;;;"))) << lines[1].toStdString();
    // The zeroed change writes its kind as "zeroed" and both break bounds as UTC milliseconds.
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral(";1;zeroed;%1;%2")
                                      .arg(Utc("2026-12-10T10:00:01Z"))
                                      .arg(Utc("2026-12-10T10:01:00Z"))))
        << lines[2].toStdString();
    // The report counts them apart.
    const auto breaks = QueryBreaks(reader, kEverything);
    ASSERT_TRUE(breaks);
    // Only the zeroed change counts as booked after a break. Its weight is its count_d of 30, and
    // held is 0 because no Held break exists.
    EXPECT_EQ(breaks->bookings, 1);
    EXPECT_DOUBLE_EQ(breaks->weight, 30);
    EXPECT_EQ(breaks->held, 0);
}

} // namespace
