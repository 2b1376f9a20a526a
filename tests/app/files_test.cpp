// The work log file and the accounting journal on real files.
#include "app/account_journal.h"
#include "app/core_options.h"
#include "app/cp1251.h"
#include "app/program_dir.h"
#include "app/work_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "tests/support/qstring_print.h"

#include <gtest/gtest.h>

namespace karvel {
namespace {

// Returns the file's bytes, or an empty array when it cannot be opened, so a missing file compares
// equal to an empty one.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A second instance reopens the same path, and its line must land after the first one instead of
// replacing it, each line ending in CR LF. Once closed, WriteLine reports failure instead of
// writing.
TEST(WorkLog, CreatesAppendsAndWritesEachLineAtOnce)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("log.txt");
    {
        TWorkLog log;
        ASSERT_TRUE(log.Open(path));
        ASSERT_TRUE(log.WriteLine(QStringLiteral("Старт")));
        // Nothing is held back in a buffer: the line is in the file before the log closes.
        EXPECT_EQ(ReadAll(path), QByteArray("\xD1\xF2\xE0\xF0\xF2\r\n"));
    }
    TWorkLog again;
    ASSERT_TRUE(again.Open(path));
    ASSERT_TRUE(again.WriteLine(QStringLiteral("Стоп")));
    again.Close();
    EXPECT_EQ(ReadAll(path), QByteArray("\xD1\xF2\xE0\xF0\xF2\r\n\xD1\xF2\xEE\xEF\r\n"));
    EXPECT_FALSE(again.WriteLine(QStringLiteral("closed")));
}

// The parent folders do not exist, so Open fails, and the log must then report itself closed.
TEST(WorkLog, AFileThatCannotBeOpenedLeavesTheLogClosed)
{
    QTemporaryDir dir;
    TWorkLog log;
    EXPECT_FALSE(log.Open(dir.filePath("missing/dir/log.txt")));
    EXPECT_FALSE(log.IsOpen());
}

// The option is read both as a separate argument and in the "=value" form. Without it, the folder
// is the one holding the running executable, found through the /proc/self/exe link.
TEST(ProgramDir, OptionOverridesTheExecutablesDirectory)
{
    EXPECT_EQ(ProgramDir({"prog", "--program-dir", "/tmp/x"}), QStringLiteral("/tmp/x"));
    EXPECT_EQ(ProgramDir({"prog", "--program-dir=/tmp/y"}), QStringLiteral("/tmp/y"));
    EXPECT_EQ(ProgramDir({"prog"}),
              QFileInfo(QFileInfo("/proc/self/exe").symLinkTarget()).absolutePath());
}

// Karvel_Net started directly from an installed folder (not through the desktop starter)
// must not keep its ledger where it cannot write: it takes the starter's folder and says so.
TEST(ProgramDir, AnInstalledOrUnwritableFolderGivesWayToTheStartersFolder)
{
    QTemporaryDir home;
    QTemporaryDir own;
    const QString starter = home.filePath("Karvel");
    qputenv("KARVEL_PROGRAM_DIR", starter.toUtf8());
    // `expected` is the folder chosen and `note` says whether a notice must be given. A folder of
    // the user's own is kept. One under /usr/bin or /usr/local/bin yields the starter folder from
    // KARVEL_PROGRAM_DIR, with a note. A folder given on the command line wins even from /usr/bin
    // and needs no note.
    struct Case {
        const char* what;
        QString executableDir;
        QStringList arguments;
        QString expected;
        bool note;
    } cases[] = {
        {"a folder of the user's", own.path(), {"prog"}, own.path(), false},
        {"installed", "/usr/bin", {"prog"}, starter, true},
        {"installed elsewhere", "/usr/local/bin", {"prog"}, starter, true},
        {"given on the command line",
         "/usr/bin",
         {"prog", "--program-dir", own.path()},
         own.path(),
         false},
    };
    for (const Case& c : cases) {
        const TProgramDir dir = ResolveProgramDir(c.arguments, c.executableDir);
        EXPECT_EQ(dir.path, c.expected) << c.what;
        EXPECT_EQ(!dir.note.isEmpty(), c.note) << c.what << ": " << dir.note.toStdString();
    }
    // The starter folder did not exist before the test, so resolving must also create it, and the
    // note must name it.
    EXPECT_TRUE(QFileInfo(starter).isDir()) << "made when missing";
    EXPECT_TRUE(ResolveProgramDir({"prog"}, "/usr/bin").note.contains(starter));
    // Without it: ~/Karvel, as the desktop starter (in a home of the test's own).
    qunsetenv("KARVEL_PROGRAM_DIR");
    // HOME is pointed at a temporary home so that ~/Karvel is made there. It is restored
    // afterwards so later tests see the real one.
    const QByteArray realHome = qgetenv("HOME");
    qputenv("HOME", home.path().toUtf8());
    EXPECT_EQ(ResolveProgramDir({"prog"}, "/usr/bin").path, home.filePath("Karvel"));
    qputenv("HOME", realHome);
}

// A value that is not a number leaves the default in place: 3000 ms for the call time-out. The
// retry period, not given at all, stays at 5000 ms.
TEST(CoreOptions, TimeOutsAndDirectoryFromTheCommandLine)
{
    const TCoreOptions given = CoreOptionsFromArguments(
        {"prog", "--account-timeout", "500", "--account-retry", "2000", "--program-dir", "/tmp/z"});
    EXPECT_EQ(given.callTimeoutMs, 500);
    EXPECT_EQ(given.retryPeriodMs, 2000);
    EXPECT_EQ(given.programDir, QStringLiteral("/tmp/z"));
    const TCoreOptions plain = CoreOptionsFromArguments({"prog", "--account-timeout", "nonsense"});
    EXPECT_EQ(plain.callTimeoutMs, 3000);
    EXPECT_EQ(plain.retryPeriodMs, 5000);
}

// Fields follow the order of TBookedChange's aggregate initialisation: line, netNum, product,
// countC, countD.
TBookedChange Change(int line, uint8_t net, QString product, double c, double d)
{
    return TBookedChange {line, net, std::move(product), c, d};
}

// Every field is compared with exact equality, doubles included, so the journal must store each
// count without any rounding.
void ExpectSame(const TBookedChange& a, const TBookedChange& b)
{
    EXPECT_EQ(a.line, b.line);
    EXPECT_EQ(a.netNum, b.netNum);
    EXPECT_EQ(a.product, b.product);
    EXPECT_EQ(a.countC, b.countC); // every bit kept
    EXPECT_EQ(a.countD, b.countD);
}

TEST(AccountJournal, SurvivesARestartInOrder)
{
    QTemporaryDir dir;
    // The second entry carries a tab, a backslash and a newline in its product. Its values 0.1 +
    // 0.2 and -1e-300 survive only a lossless number format. The third entry has an empty product.
    const TBookedChange changes[] = {
        Change(2, 12, QStringLiteral("Пшеница"), 1234.5, 10.25),
        Change(4, 255, QStringLiteral("tab\there\\ new\nline"), 0.1 + 0.2, -1e-300),
        Change(1, 1, QString(), 1e15 / 3, 0),
    };
    {
        TAccountJournal journal(dir.path());
        for (const auto& c : changes)
            ASSERT_TRUE(journal.Append(c));
    }
    // Each new instance reads the folder afresh, so every pop must be persisted: after one pop, a
    // third instance sees two entries, starting from the second change.
    TAccountJournal reread(dir.path());
    ASSERT_EQ(reread.Size(), 3u);
    ExpectSame(reread.Front(), changes[0]);
    ASSERT_TRUE(reread.PopFront());
    TAccountJournal third(dir.path());
    ASSERT_EQ(third.Size(), 2u);
    ExpectSame(third.Front(), changes[1]);
    ASSERT_TRUE(third.PopFront());
    ExpectSame(third.Front(), changes[2]);
    ASSERT_TRUE(third.PopFront());
    EXPECT_TRUE(third.Empty());
    // Once every entry has been popped, both the journal file and its done file are gone from the
    // folder.
    EXPECT_FALSE(QFile::exists(dir.filePath(TAccountJournal::kFileName)));
    EXPECT_FALSE(QFile::exists(dir.filePath(TAccountJournal::kDoneFileName)));
    // Numbering goes on after a complete send.
    ASSERT_TRUE(third.Append(changes[0]));
    EXPECT_EQ(TAccountJournal(dir.path()).Size(), 1u);
}

TEST(AccountJournal, ALineCutShortByACrashIsDropped)
{
    QTemporaryDir dir;
    {
        TAccountJournal journal(dir.path());
        ASSERT_TRUE(journal.Append(Change(1, 5, "A", 1, 2)));
        ASSERT_TRUE(journal.Append(Change(1, 6, "B", 3, 4)));
    }
    // Chopping three bytes off the end leaves the first entry whole and the second one incomplete.
    const QString path = dir.filePath(TAccountJournal::kFileName);
    QByteArray text = ReadAll(path);
    text.chop(3); // the second entry lost its end
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    // The incomplete entry is dropped on reading. An entry appended afterwards must still be found
    // on a reread, giving two entries with the intact first one (netNum 5) in front.
    TAccountJournal journal(dir.path());
    ASSERT_EQ(journal.Size(), 1u);
    ASSERT_TRUE(journal.Append(Change(3, 7, "C", 5, 6)));
    TAccountJournal reread(dir.path());
    ASSERT_EQ(reread.Size(), 2u);
    EXPECT_EQ(reread.Front().netNum, 5);
}

} // namespace
} // namespace karvel
