// The ledger's backup while a station books into it, and the backups it refuses. The
// station is a process of its own that takes the program folder's lock as Karvel_Net does
// and books through TLedger::Append; the backup is Karvel_Net --backup-ledger, without a
// display, or the library call with tiny steps.
#include "ledger/ledger_backup.h"
#include "ledger/ledger_schema.h"
#include "ledger/sqlite_db.h"
#include "tests/support/headless_run.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace karvel {
namespace {

using test::TRun;

// Runs a separate station process that books into a ledger in a temporary program folder, then
// backs that ledger up while the station keeps booking. The backup runs either through Karvel_Net
// --backup-ledger or through BackupLedger with a few pages per step, and the copy must hold one
// consistent moment of the ledger. LedgerBackupTest owns the temporary home, the program folder
// under it and the station process, which TearDown kills. StartStation waits for the station's
// "ready" line before any ledger read; the refusal test checks that an earlier copy and the folder
// listing stay as they were. A second fixture runs --verify-ledger beside the station and again
// after altering the ledger by SQL.
int64_t Count(const QString& path, const std::string& sql)
{
    TSqliteDb db;
    // Yields -1 both when the file cannot be opened and, through QueryInt's fallback argument,
    // when the query gives no value, so a failed read shows up as -1 in the comparisons.
    if (!db.Open(path.toStdString(), true))
        return -1;
    return db.QueryInt(sql, -1);
}

std::string Check(const QString& path)
{
    TSqliteDb db;
    if (!db.Open(path.toStdString(), true))
        return db.LastError();
    TSqliteStatement check(db, "PRAGMA integrity_check");
    return check.Valid() && check.Step() ? check.Text(0) : db.LastError();
}

class LedgerBackupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // home_ holds the program folder, the backups and the config folder passed to each
        // headless run, and is removed with the fixture.
        ASSERT_TRUE(home_.isValid());
        programDir_ = home_.filePath(QStringLiteral("prog"));
        ASSERT_TRUE(QDir().mkpath(programDir_));
    }
    void TearDown() override
    {
        // The station books until it is stopped, so it is killed and reaped here before home_ and
        // its ledger are removed.
        if (writer_) {
            writer_->kill();
            writer_->waitForFinished(10000);
        }
    }

    QString Ledger() const { return programDir_ + "/" + QString::fromLatin1(ledger::kFileName); }

    // A station booking into the program folder, `prefill` changes booked already.
    void StartStation(int prefill)
    {
        writer_ = std::make_unique<QProcess>();
        // Forwarding the station's stderr keeps its messages in the test log, while stdout stays
        // piped for the ready line read below.
        writer_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        writer_->start(QStringLiteral(KARVEL_LEDGER_WRITER_PATH),
                       {programDir_, QString::number(prefill)});
        ASSERT_TRUE(writer_->waitForStarted(10000));
        // Each wait allows a minute for more output, and the loop ends only on a whole line. That
        // line must be "ready", after which the tests expect the prefill to be booked and the
        // station still booking.
        while (!writer_->canReadLine())
            ASSERT_TRUE(writer_->waitForReadyRead(60000)) << "the station did not book";
        ASSERT_EQ(writer_->readLine().trimmed(), "ready");
    }

    // As a nightly job runs it: no display, no bus, a store folder of its own.
    TRun Backup(const QStringList& arguments, const QString& programDir = {})
    {
        // A non-empty programDir overrides the fixture's folder; extra arguments such as the
        // target file come after --backup-ledger.
        return test::RunHeadless(QStringLiteral(KARVEL_NET_PATH),
                                 QStringList {QStringLiteral("--program-dir"),
                                              programDir.isEmpty() ? programDir_ : programDir,
                                              QStringLiteral("--backup-ledger")} +
                                     arguments,
                                 home_.filePath(QStringLiteral("config")));
    }

    // What only a copy of one moment of the ledger holds: each change with its delivery
    // row per sink and its hourly sum, the sequence without a gap, every terminal's mark
    // on a change of the copy.
    static void ExpectOneMoment(const QString& copy)
    {
        // The factor 2 is one delivery row per sink. A copy taken across the station's commits
        // could show a change without its deliveries, a gap in seq, or sums that disagree with the
        // count.
        EXPECT_EQ(Check(copy), "ok");
        const int64_t changes = Count(copy, "SELECT count(*) FROM changes");
        EXPECT_EQ(Count(copy, "SELECT count(*) FROM deliveries"), 2 * changes);
        EXPECT_EQ(Count(copy,
                        "SELECT count(*) FROM changes c WHERE (SELECT count(*) FROM "
                        "deliveries d WHERE d.seq = c.seq) <> 2"),
                  0);
        // For a copy holding 20000 changes numbered 1 to 20000, the span is 20000; any hole makes
        // the span larger than the count.
        EXPECT_EQ(Count(copy, "SELECT max(seq) - min(seq) + 1 FROM changes"), changes);
        EXPECT_EQ(Count(copy, "SELECT sum(bookings) FROM change_sums"), changes);
        // Every terminal row must point at a change present in the same copy, not at one booked
        // after the copy's moment.
        EXPECT_EQ(Count(copy,
                        "SELECT count(*) FROM terminals WHERE seq NOT IN "
                        "(SELECT seq FROM changes)"),
                  0);
    }

    QTemporaryDir home_;
    QString programDir_;
    std::unique_ptr<QProcess> writer_;
};

struct TWhileBookingCase {
    const char* name;
    bool program; // Karvel_Net --backup-ledger; else the library call
    // Pages copied per step by the library call; the Program case leaves it 0 and never reads it.
    int pagesPerStep;
};

class BackupWhileBooking : public LedgerBackupTest,
                           public ::testing::WithParamInterface<TWhileBookingCase> { };

TEST_P(BackupWhileBooking, CopiesOneMomentOfTheLedgerAndTheStationGoesOn)
{
    // 20000 booked changes make the ledger large enough that a copy in steps of 4 pages spans many
    // of the station's commits.
    StartStation(20000);
    // Counted before the backup starts, so the copy, taken later, must hold at least this many.
    const int64_t before = Count(Ledger(), "SELECT count(*) FROM changes");
    ASSERT_GE(before, 20000);
    const QString copy = home_.filePath(QStringLiteral("backup/ledger-copy.db"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(copy).path()));
    int64_t reported = -1;
    if (GetParam().program) {
        const TRun run = Backup({copy});
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        // A successful run writes nothing to stderr and exactly one stdout line naming the target,
        // the changes and the bytes in the copy.
        EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
        const auto match =
            QRegularExpression(QStringLiteral("^(.+): (\\d+) changes, (\\d+) bytes\\n$"))
                .match(QString::fromLocal8Bit(run.out));
        ASSERT_TRUE(match.hasMatch()) << run.out.toStdString();
        EXPECT_EQ(match.captured(1), copy);
        reported = match.captured(2).toLongLong();
        EXPECT_EQ(match.captured(3).toLongLong(), QFileInfo(copy).size());
    } else {
        TLedgerBackupOptions options;
        options.pagesPerStep = GetParam().pagesPerStep;
        const TLedgerBackup backup =
            BackupLedger(Ledger().toStdString(), copy.toStdString(), options);
        ASSERT_TRUE(backup.ok) << backup.error;
        reported = backup.changes;
        EXPECT_EQ(backup.bytes, QFileInfo(copy).size());
    }
    ExpectOneMoment(copy);
    EXPECT_GE(reported, before);
    EXPECT_EQ(reported, Count(copy, "SELECT count(*) FROM changes"));
    // QDir::Hidden also lists dot files, so a journal or temporary file left beside the copy fails
    // this check.
    EXPECT_EQ(QDir(QFileInfo(copy).path()).entryList(QDir::Files | QDir::Hidden),
              QStringList {QStringLiteral("ledger-copy.db")})
        << "nothing but the copy is left beside it";
    // The station booked on throughout, and goes on after the copy.
    const int64_t after = Count(Ledger(), "SELECT count(*) FROM changes");
    // Strictly greater: the station went on booking after the copy's moment.
    EXPECT_GT(after, reported);
    EXPECT_EQ(writer_->state(), QProcess::Running);
}

// The parameter's name becomes the instance suffix, so results read as .../Program and
// .../TinySteps.
INSTANTIATE_TEST_SUITE_P(
    Ways, BackupWhileBooking,
    ::testing::Values(TWhileBookingCase {"Program", true, 0},
                      // A step per few pages: the station commits between the steps.
                      TWhileBookingCase {"TinySteps", false, 4}),
    [](const auto& info) { return std::string(info.param.name); });

struct TRefusedCase {
    const char* name;
    QStringList arguments; // {dir} is the program folder, {home} the test's folder
    bool ledger; // a ledger in the program folder (else none)
    bool garbage; // the ledger file is not a database
    // 1 for a refused backup, 2 for a command line that names no target file.
    int exitCode;
    // Text that the refusal's stderr must contain.
    const char* says;
};

TEST_F(LedgerBackupTest, RefusesWithAReasonAndLeavesTheTargetAsItWas)
{
    // The two "ledger itself" cases require the target to be compared after resolving ".." and
    // ".", not as plain text. The garbage case leaves a ledger file that exists but holds 8192
    // bytes of 'x'.
    const std::vector<TRefusedCase> cases = {
        {"no ledger", {"{home}/copy.db"}, false, false, 1, "no ledger"},
        {"no such folder", {"{home}/no/such/copy.db"}, true, false, 1, "no/such/copy.db"},
        {"the ledger itself", {"{dir}/ledger.db"}, true, false, 1, "is the ledger itself"},
        {"the ledger by another path",
         {"{dir}/../prog/./ledger.db"},
         true,
         false,
         1,
         "is the ledger itself"},
        {"a folder", {"{home}"}, true, false, 1, "is a folder"},
        {"no file named", {}, true, false, 2, "needs FILE"},
        {"not a ledger", {"{home}/copy.db"}, true, true, 1, "not a database"},
    };
    const QString oldCopy = home_.filePath(QStringLiteral("copy.db"));
    for (const TRefusedCase& c : cases) {
        // Each case starts without a ledger so a file from the previous case cannot carry over;
        // cases that want one get a minimal WAL ledger with a changes table.
        QFile::remove(Ledger());
        if (c.ledger) {
            TSqliteDb db;
            ASSERT_TRUE(db.Open(Ledger().toStdString()));
            ASSERT_TRUE(
                db.Exec(c.garbage ? "" : "PRAGMA journal_mode=WAL; CREATE TABLE changes(x)"));
        }
        if (c.garbage) {
            // The QFile closes at the end of this block, before the backup runs.
            QFile file(Ledger());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(8192, 'x'));
        }
        // A copy of an earlier night stays whole when tonight's fails.
        QFile old(oldCopy);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
        old.write("last night's copy");
        old.close();
        // Taken after the old copy is written, so any file the run leaves in home_ shows as a
        // difference in the listing.
        const QStringList before = QDir(home_.path()).entryList(QDir::AllEntries | QDir::Hidden);
        QStringList arguments;
        // argument is taken by value so replace can edit it in place without touching the case
        // table.
        for (QString argument : c.arguments)
            arguments << argument.replace("{dir}", programDir_).replace("{home}", home_.path());
        const TRun run = Backup(arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.name;
        EXPECT_TRUE(run.err.contains(c.says)) << c.name << ": " << run.err.toStdString();
        // Refusals write only to stderr; stdout stays empty because no copy was made.
        EXPECT_TRUE(run.out.isEmpty()) << c.name;
        ASSERT_TRUE(old.open(QIODevice::ReadOnly));
        EXPECT_EQ(old.readAll(), "last night's copy") << c.name;
        old.close();
        EXPECT_EQ(QDir(home_.path()).entryList(QDir::AllEntries | QDir::Hidden), before)
            << c.name << ": no temporary file is left";
        // Only a real SQLite ledger is checked. The refused run must leave it sound, including the
        // cases that named the ledger itself as the target.
        if (c.ledger && !c.garbage) {
            EXPECT_EQ(Check(Ledger()), "ok") << c.name;
        }
    }
}

} // namespace
} // namespace karvel

namespace karvel {
namespace {

// Karvel_Net --verify-ledger beside a booking station, then on the ledger it left, altered.
class VerifyLedgerCommand : public LedgerBackupTest {
protected:
    // The same headless run as Backup, but with --verify-ledger, always on the fixture's program
    // folder, and with extra options after it.
    TRun Verify(const QStringList& more = {})
    {
        return test::RunHeadless(QStringLiteral(KARVEL_NET_PATH),
                                 QStringList {QStringLiteral("--program-dir"), programDir_,
                                              QStringLiteral("--verify-ledger")} +
                                     more,
                                 home_.filePath(QStringLiteral("config")));
    }
    // Each call opens its own connection and asserts on failure, so an alteration SQLite rejects
    // stops the test instead of verifying an unaltered ledger.
    void Sql(const std::string& sql)
    {
        TSqliteDb db;
        ASSERT_TRUE(db.Open(Ledger().toStdString()));
        ASSERT_TRUE(db.Exec(sql)) << db.LastError();
    }
};

TEST_F(VerifyLedgerCommand, PassesBesideTheStationAndNamesTheRowsThatDoNotFit)
{
    // Verified while the station is still booking; the regex accepts only 0 trail rows and a head
    // of position, colon and 64 lowercase hex digits.
    StartStation(1000);
    const TRun clean = Verify();
    ASSERT_EQ(clean.exitCode, 0) << clean.err.toStdString();
    const QRegularExpression ok(
        QStringLiteral("^OK: (\\d+) changes, 0 trail rows; head (\\d+:[0-9a-f]{64})\\n$"));
    const QRegularExpressionMatch okMatch = ok.match(QString::fromUtf8(clean.out));
    ASSERT_TRUE(okMatch.hasMatch()) << clean.out.toStdString();
    EXPECT_GE(okMatch.captured(1).toLongLong(), 1000);
    const QString head = okMatch.captured(2);
    // The station is stopped before any alteration, so each later verify sees only the SQL edits.
    writer_->kill();
    writer_->waitForFinished(10000);
    writer_.reset();

    // The head a sink kept is in the chain: the station booked on after it.
    TRun withHead = Verify({QStringLiteral("--head"), head});
    EXPECT_EQ(withHead.exitCode, 0) << withHead.err.toStdString();

    // The 501st change by seq, well inside the chain.
    const int64_t seq = Count(Ledger(), "SELECT seq FROM changes ORDER BY seq LIMIT 1 OFFSET 500");
    Sql("UPDATE changes SET count_d = count_d + 1 WHERE seq = " + std::to_string(seq));
    const TRun changed = Verify();
    EXPECT_EQ(changed.exitCode, 1);
    EXPECT_TRUE(changed.out.isEmpty());
    // rfind at 0 tests that stderr starts with the program name, the change as station:seq and the
    // fault; writer-station is the id the station process books under.
    EXPECT_EQ(
        changed.err.toStdString().rfind(
            "Karvel_Net: change writer-station:" + std::to_string(seq) + ": content changed", 0),
        0u)
        << changed.err.toStdString();
    // Undoing the edit brings back the old values, and the chain accepts the row again.
    Sql("UPDATE changes SET count_d = count_d - 1 WHERE seq = " + std::to_string(seq));
    ASSERT_EQ(Verify().exitCode, 0);

    // The tail removed and the ledger's own head set back: only the sink's head finds it.
    Sql("DELETE FROM deliveries WHERE seq >= (SELECT seq FROM changes WHERE chain_no = " +
        head.section(':', 0, 0).toStdString() +
        ") - 9; DELETE FROM changes WHERE seq >= (SELECT seq FROM changes WHERE chain_no = " +
        head.section(':', 0, 0).toStdString() +
        ") - 9; UPDATE chain_head SET (pos, hash) = (SELECT chain_no, hash FROM changes ORDER BY "
        "seq DESC LIMIT 1)");
    EXPECT_EQ(Verify().exitCode, 0);
    withHead = Verify({QStringLiteral("--head"), head});
    EXPECT_EQ(withHead.exitCode, 1);
    EXPECT_TRUE(withHead.err.contains("row missing")) << withHead.err.toStdString();

    // A head whose hash part is not hex is a usage error with exit 2, as is --head given without
    // --verify-ledger.
    const TRun badHead = Verify({QStringLiteral("--head"), QStringLiteral("12:xyz")});
    EXPECT_EQ(badHead.exitCode, 2) << badHead.err.toStdString();
    const TRun headAlone = test::RunHeadless(
        QStringLiteral(KARVEL_NET_PATH),
        {QStringLiteral("--program-dir"), programDir_, QStringLiteral("--head"), head},
        home_.filePath(QStringLiteral("config")));
    EXPECT_EQ(headAlone.exitCode, 2);
    const TRun missing =
        test::RunHeadless(QStringLiteral(KARVEL_NET_PATH),
                          {QStringLiteral("--program-dir"), home_.filePath(QStringLiteral("none")),
                           QStringLiteral("--verify-ledger")},
                          home_.filePath(QStringLiteral("config")));
    // A program folder that does not exist gives exit 4, apart from the usage code 2 and the
    // finding code 1.
    EXPECT_EQ(missing.exitCode, 4) << missing.err.toStdString();
}

} // namespace
} // namespace karvel
