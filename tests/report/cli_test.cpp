// Karvel_Net --export-csv FROM TO FILE: whole local days, standard output, exit codes.
// Runs with TZ=Europe/Berlin, the zone of the known ledger.
#include "tests/report/known_ledger.h"

#include "report/report_texts.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace karvel::report::testing;

namespace {

// The exit code and both output streams of one run of the program.
struct TRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

class ExportCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(WriteKnownLedger(dir_.filePath(QStringLiteral("ledger.db")).toStdString()));
    }

    TRun Run(const QStringList& exportArguments, const QString& programDir = {})
    {
        return RunWith(QStringLiteral("--export-csv"), exportArguments, programDir);
    }

    TRun RunWith(const QString& option, const QStringList& values, const QString& programDir = {})
    {
        // The display, platform and session bus are removed, so the program must work with none of
        // them. TZ fixes local days to those of the known ledger.
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        env.insert(QStringLiteral("TZ"), QStringLiteral("Europe/Berlin"));
        process.setProcessEnvironment(env);
        // Relative output names such as day.csv land in the temporary directory.
        process.setWorkingDirectory(dir_.path());
        // --program-dir points to the known ledger unless another directory is given. The values
        // follow the option.
        process.start(QStringLiteral(KARVEL_NET_PATH),
                      QStringList {QStringLiteral("--program-dir"),
                                   programDir.isEmpty() ? dir_.path() : programDir, option} +
                          values);
        // Allows 30 s. On a timeout the expectation fails and the run is still returned.
        EXPECT_TRUE(process.waitForFinished(30000));
        return {process.exitCode(), process.readAllStandardOutput(),
                process.readAllStandardError()};
    }

    QTemporaryDir dir_;
};

TEST_F(ExportCli, ADateCoversItsWholeLocalDay)
{
    // 2026-03-29 has 23 hours in Berlin; its seven changes and no other.
    const TRun run = Run(
        {QStringLiteral("2026-03-29"), QStringLiteral("2026-03-29"), QStringLiteral("day.csv")});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.isEmpty());
    EXPECT_TRUE(run.err.isEmpty());
    QFile file(dir_.filePath(QStringLiteral("day.csv")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray csv = file.readAll();
    // A UTF-8 byte order mark, then the header starting with "seq;".
    EXPECT_TRUE(csv.startsWith("\xEF\xBB\xBFseq;"));
    // Seven rows and the header; one product holds a line break inside its quotes.
    EXPECT_EQ(csv.count("\r\n"), 9);
    // The first moment of the day is included, and the last second of the day before is not.
    EXPECT_TRUE(csv.contains(";2026-03-29 00:00:00;"));
    EXPECT_FALSE(csv.contains(";2026-03-28 23:59:59;"));
}

TEST_F(ExportCli, TwoDaysAndStandardOutput)
{
    const TRun run =
        Run({QStringLiteral("2026-10-24"), QStringLiteral("2026-10-25"), QStringLiteral("-")});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out.count("\r\n"), 6); // header and five changes
    // 02:30 twice: the hour repeated when Berlin clocks go back on 2026-10-25.
    EXPECT_EQ(run.out.count(";2026-10-25 02:30:00;"), 2);
}

TEST_F(ExportCli, DateTimesAreMoments)
{
    // 12 hours on the clock, but 11 real ones, across the spring clock change. 7 = header + 6
    // changes.
    const TRun run = Run({QStringLiteral("2026-03-28T20:00"), QStringLiteral("2026-03-29T08:00"),
                          QStringLiteral("-")});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out.count("\r\n"), 7); // the six changes of the 11-hour night
}

// One refused input. otherDir runs the program against an empty directory, which holds no ledger.
struct TBadCase {
    const char* name;
    QStringList arguments;
    bool otherDir;
    int exitCode;
    const char* says;
};

TEST_F(ExportCli, BadInputIsRefusedWithAReason)
{
    // Exit code 2 for bad arguments and 1 for failures with the ledger or the output file. Each
    // message names the reason or the offending value.
    const std::vector<TBadCase> cases = {
        {"missing values", {QStringLiteral("2026-03-29")}, false, 2, "needs FROM TO FILE"},
        {"not ISO",
         {QStringLiteral("29.03.2026"), QStringLiteral("2026-03-29"), "-"},
         false,
         2,
         "29.03.2026"},
        {"backwards",
         {QStringLiteral("2026-03-29T10:00"), QStringLiteral("2026-03-29T09:00"), "-"},
         false,
         2,
         "is not after"},
        {"no ledger",
         {QStringLiteral("2026-03-29"), QStringLiteral("2026-03-29"), "-"},
         true,
         1,
         "no ledger"},
        {"unwritable",
         {QStringLiteral("2026-03-29"), QStringLiteral("2026-03-29"),
          QStringLiteral("no/such/dir/x.csv")},
         false,
         1,
         "no/such/dir/x.csv"},
    };
    QTemporaryDir empty;
    for (const TBadCase& c : cases) {
        const TRun run = Run(c.arguments, c.otherDir ? empty.path() : QString());
        EXPECT_EQ(run.exitCode, c.exitCode) << c.name;
        EXPECT_TRUE(run.err.contains(c.says)) << c.name << ": " << run.err.toStdString();
        // Nothing partial may reach standard output.
        EXPECT_TRUE(run.out.isEmpty()) << c.name;
    }
}

TEST_F(ExportCli, ALedgerOfAnEarlierVersionIsRefusedWithWhatToDo)
{
    QTemporaryDir old;
    {
        // A ledger in schema V3 holding one known change.
        TLedgerRows rows(old.filePath(QStringLiteral("ledger.db")).toStdString(), TSchema::V3);
        ASSERT_TRUE(rows.Add(KnownChanges()[5]));
        ASSERT_TRUE(rows.Commit());
    }
    const TRun run =
        Run({QStringLiteral("2026-03-29"), QStringLiteral("2026-03-29"), QStringLiteral("old.csv")},
            old.path());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains("schema version 3")) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("upgrades it when it starts")) << run.err.toStdString();
    EXPECT_TRUE(run.out.isEmpty());
    // old.csv is resolved against the working directory, which stays dir_ even when the program
    // dir is old.
    EXPECT_FALSE(QFile::exists(QDir(dir_.path()).filePath(QStringLiteral("old.csv"))));
}

// As a nightly job makes it: no DISPLAY, no QT_QPA_PLATFORM, no bus; the period as
// --export-csv takes it, with Qt's own options beside.
TEST_F(ExportCli, ReportPdfNeedsNoDisplay)
{
    struct TCase {
        const char* name;
        QStringList values;
        const char* period;
    };
    // The expected period in dd.MM.yyyy form. A range of whole days ends at 00:00 of the day after
    // the last date.
    const std::vector<TCase> cases = {
        {"days",
         {QStringLiteral("2026-03-28"), QStringLiteral("2026-03-29"), QStringLiteral("a.pdf")},
         "28.03.2026 00:00 – 30.03.2026 00:00"},
        {"moments and a Qt option",
         {QStringLiteral("2026-03-28T20:00"), QStringLiteral("2026-03-29T08:00"),
          QStringLiteral("b.pdf"), QStringLiteral("-style"), QStringLiteral("Fusion")},
         "28.03.2026 20:00 – 29.03.2026 08:00"},
    };
    for (const TCase& c : cases) {
        const TRun run = RunWith(QStringLiteral("--report-pdf"), c.values);
        ASSERT_EQ(run.exitCode, 0) << c.name << ": " << run.err.toStdString();
        // values[2] is the output name, relative to the working directory.
        const QString pdf = dir_.filePath(c.values[2]);
        ASSERT_TRUE(QFile::exists(pdf)) << c.name;
        QProcess text;
        // Uses the pdftotext program from the path; "-" sends its text to standard output.
        text.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
        ASSERT_TRUE(text.waitForFinished(30000));
        const QString content = QString::fromUtf8(text.readAllStandardOutput());
        EXPECT_TRUE(content.contains(QString::fromUtf8(c.period)))
            << c.name << content.toStdString();
        // The Cyrillic product name shows the report's text really reached the PDF.
        EXPECT_TRUE(content.contains(QStringLiteral("Пшеница"))) << c.name;
    }
}

TEST_F(ExportCli, ReportPdfRefusesWhatExportRefuses)
{
    QTemporaryDir empty;
    // The export cases apart from the non-ISO date, now with .pdf outputs.
    const std::vector<TBadCase> cases = {
        {"missing values", {QStringLiteral("2026-03-29")}, false, 2, "needs FROM TO FILE"},
        {"backwards",
         {QStringLiteral("2026-03-29T10:00"), QStringLiteral("2026-03-29T09:00"), "x.pdf"},
         false,
         2,
         "is not after"},
        {"no ledger",
         {QStringLiteral("2026-03-29"), QStringLiteral("2026-03-29"), "x.pdf"},
         true,
         1,
         "no ledger"},
        {"unwritable",
         {QStringLiteral("2026-03-29"), QStringLiteral("2026-03-29"),
          QStringLiteral("no/such/dir/x.pdf")},
         false,
         1,
         "no/such/dir/x.pdf"},
    };
    for (const TBadCase& c : cases) {
        const TRun run = RunWith(QStringLiteral("--report-pdf"), c.arguments,
                                 c.otherDir ? empty.path() : QString());
        EXPECT_EQ(run.exitCode, c.exitCode) << c.name;
        EXPECT_TRUE(run.err.contains(c.says)) << c.name << ": " << run.err.toStdString();
    }
}

} // namespace
