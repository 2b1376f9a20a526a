// Start-up, loading, the handlers and shutdown of the main program without windows, on
// the private session bus with the recording accounting server.
#include "app/account_journal.h"
#include "app/change_book.h"
#include "app/cp1251.h"
#include "app/main_core.h"
#include "app/store_changes.h"
#include "ledger/sqlite_db.h"
#include "settings/config_store.h"
#include "settings/crypt_psw.h"
#include "tests/app/recorder_process.h"
#include "tests/support/file_writes_refused.h"
#include "tests/support/recording_listener.h"
#include "tests/support/wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include "tests/support/qstring_print.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace karvel {
namespace {

using test::TRecorderProcess;
using test::UniqueName;

// Store keys are written with backslashes, as TConfigStore takes them. Control holds the
// accounting object's name, the password and the station id.
const QString kControl = QStringLiteral("Software\\Vistam\\Karvel_net\\Control");
// PortParam holds the work-log flag, the sound options and the port values used in these tests.
const QString kPortParam = QStringLiteral("Software\\Vistam\\Karvel_net\\PortParam");
QString Line(int n)
{
    return QStringLiteral("Software\\Vistam\\Karvel_net\\Line%1").arg(n);
}

// An empty array comes back when the file cannot be opened, so a missing file compares equal to an
// empty one.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Parent folders are made first because the store path under the temporary config folder may not
// exist yet. An ASSERT in this void helper returns only from the helper, and the calling test goes
// on.
void WriteAll(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

using test::WaitUntil;

using test::TRecordingListener;

// Every test gets fresh config and program folders. The core's store, ledger, log and bdl.txt all
// live in them, so no test sees another test's files.
class CoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(config_.isValid() && programDir_.isValid());
        // This is set before DefaultPath is read on the next line, so the default store path falls
        // inside the temporary folder.
        qputenv("XDG_CONFIG_HOME", config_.path().toUtf8());
        storePath_ = TConfigStore::DefaultPath();
    }

    // Options is read each time MakeCore runs. A test that changes retryPeriodMs_ or
    // callTimeoutMs_ must do so before Start or MakeCore.
    TCoreOptions Options() const
    {
        TCoreOptions o;
        o.programDir = programDir_.path();
        o.storePath = storePath_;
        o.freeTerminalsWait = std::chrono::milliseconds(0);
        o.callTimeoutMs = callTimeoutMs_;
        o.retryPeriodMs = retryPeriodMs_;
        // A fixed clock gives every work-log line the same time stamp in every run, which is what
        // lets the log be compared byte for byte.
        o.clock = [] { return QDateTime(QDate(2026, 3, 7), QTime(9, 5, 4)); };
        // The status and state texts compared below are Russian, as produced under this locale.
        o.locale = QLocale(QLocale::Russian, QLocale::Russia);
        return o;
    }

    std::unique_ptr<TMainCore> MakeCore()
    {
        // The listener collects message boxes, status texts, state lists, chain checks, trouble
        // lines and set-aside notices. In ForwardingTest, core_ is a member of the derived class,
        // so it is destroyed before listener_.
        auto core = std::make_unique<TMainCore>(Options(), &listener_);
        listener_.Follow(*core);
        return core;
    }

    // A store whose Control names `progId` and whose lines hold the given slots.
    void WriteStore(const QString& progId, const std::function<void(TConfigStore&)>& more = {})
    {
        TConfigStore store(storePath_);
        store.WriteString(kControl, "Name", progId);
        // The core reports this back as the admin password "secret", as
        // SlotsBecomeObjectsInSlotOrder checks.
        store.WriteString(kControl, "Password", CryptPsw("secret"));
        for (int n = 1; n <= 4; ++n) {
            store.WriteBool(Line(n), "TerminalType", false);
            for (int i = 1; i <= 30; ++i) {
                // A NetNum of 0 makes no terminal object, so a store written only with these
                // defaults loads empty lines.
                store.WriteInteger(Line(n), QStringLiteral("NetNum%1").arg(i), 0);
                store.WriteString(Line(n), QStringLiteral("NameP%1").arg(i),
                                  QStringLiteral("П%1-%2").arg(n).arg(i));
            }
        }
        // `more` runs after the defaults, so it can overwrite any default slot or add other keys
        // before the file is written.
        if (more)
            more(store);
        // The core reads the file that Flush writes, when FormCreate, LoadConfig or Reload runs.
        store.Flush();
    }

    // Besides the log flag, this turns sound stop off and sound mode on for every store that uses
    // it.
    static void LogOn(TConfigStore& store, bool on)
    {
        store.WriteBool(kPortParam, "LogWr", on);
        store.WriteBool(kPortParam, "SoundStop", false);
        store.WriteBool(kPortParam, "SoundMode", true);
    }

    QString ProgramFile(const QString& name) const
    {
        return QDir(programDir_.path()).filePath(name);
    }

    int retryPeriodMs_ = 50;
    int callTimeoutMs_ = 1000;
    QTemporaryDir config_;
    QTemporaryDir programDir_;
    QString storePath_;
    TRecordingListener listener_;
};

// This is the exact text a first start writes, with the station id the core made itself; the test
// compares whole files against it.
QByteArray FirstStartText(const QString& stationId)
{
    QString text = QStringLiteral("Windows Registry Editor Version 5.00\n\n"
                                  "[HKEY_CURRENT_USER\\Software\\Vistam\\Karvel_net\\Control]\n"
                                  "\"Name\"=\"KarvelC.DataControlServ\"\n"
                                  "\"Password\"=\">7?012>7?012>7?01\"\n"
                                  "\"StationId\"=\"%1\"\n")
                       .arg(stationId);
    // Each of the four lines gets TerminalType 0 and thirty empty slots with products "Продукт 1"
    // to "Продукт 30".
    for (int n = 1; n <= 4; ++n) {
        text += QStringLiteral("\n[HKEY_CURRENT_USER\\Software\\Vistam\\Karvel_net\\Line%1]\n"
                               "\"TerminalType\"=dword:00000000\n")
                    .arg(n);
        for (int i = 1; i <= 30; ++i)
            text +=
                QStringLiteral("\"NetNum%1\"=dword:00000000\n\"NameP%1\"=\"Продукт %1\"\n").arg(i);
    }
    return text.toUtf8();
}

// A first start writes the default store with owner-only permissions. A second start leaves the
// file untouched, and each start makes the accounting object once and releases it once.
TEST_F(CoreTest, FirstStartWritesTheDefaultsExactlyAndASecondStartWritesNothing)
{
    TRecorderProcess server("KarvelC.DataControlServ");
    QString stationId;
    {
        auto core = MakeCore();
        EXPECT_EQ(core->FormCreate(), QStringList());
        stationId = core->StationId();
        // The station id is a UUID that the core makes itself when the store has none.
        EXPECT_FALSE(QUuid::fromString(stationId).isNull()) << stationId.toStdString();
        EXPECT_EQ(ReadAll(storePath_), FirstStartText(stationId));
        // This is the admin password as the core reads it back from the default store it has just
        // written.
        EXPECT_EQ(core->AdminPassword(), QStringLiteral("90876590876590876"));
        ASSERT_NE(core->AccountServer(), nullptr);
        EXPECT_TRUE(WaitUntil([&] { return core->AccountServer()->Client().Ready(); }))
            << "the object is made without waiting";
        for (int n = 1; n <= 4; ++n)
            EXPECT_TRUE(core->LineList(n).empty());
        EXPECT_FALSE(core->LogFlg());
        EXPECT_FALSE(core->SoundStop());
        core->FormDestroy();
        // FormDestroy clears the admin password held in memory.
        EXPECT_TRUE(core->AdminPassword().isEmpty());
    }
    // The default store has logging off, so no log file appears.
    EXPECT_FALSE(QFile::exists(ProgramFile("log.txt")));
    struct stat first { };
    ASSERT_EQ(::stat(QFile::encodeName(storePath_).constData(), &first), 0);
    // Mode 0600 means read and write for the owner only.
    EXPECT_EQ(first.st_mode & 0777, 0600u);
    {
        auto core = MakeCore();
        EXPECT_EQ(core->FormCreate(), QStringList());
        EXPECT_TRUE(WaitUntil([&] { return core->AccountServer()->Client().Ready(); }));
    }
    struct stat second { };
    ASSERT_EQ(::stat(QFile::encodeName(storePath_).constData(), &second), 0);
    // The same inode and the same modification time down to the nanosecond show that the second
    // start neither rewrote nor replaced the file.
    EXPECT_EQ(first.st_ino, second.st_ino);
    EXPECT_EQ(first.st_mtim.tv_nsec, second.st_mtim.tv_nsec);
    EXPECT_EQ(first.st_mtim.tv_sec, second.st_mtim.tv_sec);
    EXPECT_EQ(ReadAll(storePath_), FirstStartText(stationId));
    // Releases are not waited for.
    EXPECT_TRUE(WaitUntil([&] { return server.Calls().size() == 4; }));
    // The second core gets no FormDestroy, but its destruction still sends a Release.
    EXPECT_EQ(server.Calls(), (QStringList {"CreateObject", "Release", "CreateObject", "Release"}));
}

// Only slots whose NetNum has a nonzero low byte make objects. They are numbered in slot order on
// their line, and a number used twice gives two objects.
TEST_F(CoreTest, SlotsBecomeObjectsInSlotOrder)
{
    TRecorderProcess server(UniqueName("KarvelT.Core"));
    WriteStore(server.Name(), [](TConfigStore& s) {
        s.WriteInteger(Line(2), "NetNum3", 40);
        s.WriteInteger(Line(2), "NetNum7", 257); // low byte 1
        s.WriteInteger(Line(2), "NetNum12", 40); // the same number again: a second object
        s.WriteInteger(Line(2), "NetNum20", 256); // low byte 0: empty
        s.WriteBool(Line(3), "TerminalType", true);
        s.WriteInteger(Line(3), "NetNum30", 9);
        s.WriteInteger(Line(4), "NetNum1", 512); // no configured slot at all
    });
    auto core = MakeCore();
    EXPECT_EQ(core->FormCreate(), QStringList());
    const TLineList& line2 = core->LineList2();
    ASSERT_EQ(line2.size(), 3u);
    struct Expect {
        uint8_t netNum;
        QString product;
    } expect[] = {{40, "П2-3"}, {1, "П2-7"}, {40, "П2-12"}};
    for (size_t i = 0; i < 3; ++i) {
        // ExternNum counts from 0 in slot order and does not follow the slot number: slots 3, 7
        // and 12 get 0, 1 and 2.
        EXPECT_EQ(line2[i]->ExternNum, i);
        EXPECT_EQ(line2[i]->NetNum, expect[i].netNum);
        EXPECT_EQ(QString::fromStdString(line2[i]->Product), expect[i].product);
        EXPECT_TRUE(line2[i]->TypeWMeh); // TerminalType false: KR-200
    }
    ASSERT_EQ(core->LineList3().size(), 1u);
    EXPECT_FALSE(core->LineList3()[0]->TypeWMeh);
    EXPECT_TRUE(core->LineList1().empty());
    EXPECT_TRUE(core->LineList4().empty());
    EXPECT_EQ(core->AdminPassword(), QStringLiteral("secret"));

    // A reload builds everything anew.
    core->FreeTerminals();
    EXPECT_TRUE(core->LineList2().empty());
    EXPECT_EQ(core->LoadConfig(), std::nullopt);
    EXPECT_EQ(core->LineList2().size(), 3u);
}

// The first line of bdl.txt, without its line end, becomes the argument of a Connect call sent
// right after the object is made. An empty file still sends Connect with an empty string; no file
// sends no Connect.
TEST_F(CoreTest, ConnectionStringFile)
{
    struct Case {
        const char* name;
        std::optional<QByteArray> bdl;
        QStringList calls;
    } cases[] = {
        {"present",
         QByteArray("\xD1\xF2\xF0\xEE\xEA\xE0=1\r\nsecond line\r\n"),
         {QStringLiteral("Connect(s): Строка=1")}},
        {"without line end", QByteArray("db"), {"Connect(s): db"}},
        {"empty", QByteArray(), {"Connect(s): "}},
        {"absent", std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TRecorderProcess server(UniqueName("KarvelT.Bdl"));
        WriteStore(server.Name(), [](TConfigStore& s) { s.WriteInteger(Line(1), "NetNum1", 3); });
        // The previous case's bdl.txt is removed so each case sees only its own file.
        QFile::remove(ProgramFile("bdl.txt"));
        if (c.bdl)
            WriteAll(ProgramFile("bdl.txt"), *c.bdl);
        auto core = MakeCore();
        EXPECT_EQ(core->FormCreate(), QStringList());
        EXPECT_EQ(core->LineList1().size(), 1u);
        // Sent as the first call once the object is made, without waiting.
        EXPECT_TRUE(WaitUntil([&] { return server.Calls().size() == 1 + c.calls.size(); }));
        // MethodCalls leaves out CreateObject, so it holds only the Connect call, or nothing at
        // all.
        EXPECT_EQ(server.MethodCalls(), c.calls);
    }
}

// Failures found without the bus end the start-up where they happen; failures of the
// bus calls, which never wait, come as message boxes later while the lines are polled.
TEST_F(CoreTest, StartUpFailures)
{
    struct Case {
        const char* name;
        bool emptyName;
        bool serverRuns;
        QStringList serverArgs;
        bool bdl;
        QStringList messageParts; // one part per message box of FormCreate
        QStringList laterParts; // one part per message box shown later
        bool linesLoaded;
    } cases[] = {
        {"no name, no bdl.txt", true, false, {}, false, {TMainCore::kNotConfigured}, {}, true},
        {"no name, bdl.txt",
         true,
         false,
         {},
         true,
         {TMainCore::kNotConfigured, "8000FFFFh"},
         {},
         false},
        {"server not registered", false, false, {}, false, {}, {"80040154h"}, true},
        {"server without Connect", false, true, {"--no-connect"}, true, {}, {"80020006h"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // listener_ lives across the cases of the loop, so its message boxes are cleared for each
        // case.
        listener_.messages.clear();
        // Each case uses a new bus name, so a server left over from an earlier case cannot answer
        // it.
        const QString name = UniqueName("KarvelT.Fail");
        std::unique_ptr<TRecorderProcess> server;
        if (c.serverRuns)
            server = std::make_unique<TRecorderProcess>(name, c.serverArgs);
        // An empty name stands for an unconfigured store: the core then makes no accounting object
        // and AccountServer stays null.
        WriteStore(c.emptyName ? QString() : name,
                   [](TConfigStore& s) { s.WriteInteger(Line(1), "NetNum1", 3); });
        QFile::remove(ProgramFile("bdl.txt"));
        if (c.bdl)
            WriteAll(ProgramFile("bdl.txt"), "x\r\n");
        auto core = MakeCore();
        const QStringList messages = core->FormCreate();
        ASSERT_EQ(messages.size(), c.messageParts.size()) << messages.join(" / ").toStdString();
        for (qsizetype i = 0; i < messages.size(); ++i)
            EXPECT_TRUE(messages[i].contains(c.messageParts[i])) << messages[i].toStdString();
        // Lines are not loaded only in the case with no name and a bdl.txt, where FormCreate shows
        // a second message box.
        EXPECT_EQ(core->LineList1().size(), c.linesLoaded ? 1u : 0u);
        EXPECT_EQ(core->AccountServer() != nullptr, !c.emptyName);
        // The later boxes come from bus calls made without waiting, so the test polls up to 5 s
        // and then requires the exact count.
        EXPECT_TRUE(
            WaitUntil([&] { return listener_.messages.size() >= c.laterParts.size(); }, 5000));
        ASSERT_EQ(listener_.messages.size(), c.laterParts.size())
            << listener_.messages.join(" / ").toStdString();
        for (qsizetype i = 0; i < c.laterParts.size(); ++i)
            EXPECT_TRUE(listener_.messages[i].contains(c.laterParts[i]))
                << listener_.messages[i].toStdString();
    }
}

// StartUp and Reload send their errors to the listener as message boxes instead of returning them.
// Reload returns false on a load error and leaves the line list empty.
TEST_F(CoreTest, StartUpAndReloadShowTheirErrorsInMessageBoxes)
{
    WriteStore(QString(), [](TConfigStore& s) { s.WriteInteger(Line(1), "NetNum1", 3); });
    auto core = MakeCore();
    core->StartUp();
    EXPECT_EQ(listener_.messages, QStringList {TMainCore::kNotConfigured});
    EXPECT_TRUE(core->Reload());
    EXPECT_EQ(core->LineList1().size(), 1u);
    {
        TConfigStore store(storePath_);
        // A string where TerminalType's bool belongs makes the next load fail, and the message
        // names that value.
        store.WriteString(Line(1), "TerminalType", "yes");
        store.Flush();
    }
    EXPECT_FALSE(core->Reload());
    ASSERT_EQ(listener_.messages.size(), 2);
    EXPECT_TRUE(listener_.messages[1].contains("TerminalType"));
    EXPECT_TRUE(core->LineList1().empty());
}

// A store that cannot be parsed gives one message naming its line. LoadConfig returns the same
// error, and shutting down never rewrites the file.
TEST_F(CoreTest, AStoreThatCannotBeParsedIsReportedAndNeverOverwritten)
{
    // The fourth line of this text has a dword with no value, and the expected message points at
    // that line.
    const QByteArray broken =
        "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software]\n\"x\"=dword:\n";
    WriteAll(storePath_, broken);
    auto core = MakeCore();
    const QStringList messages = core->FormCreate();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QStringLiteral("строка 4"))) << messages[0].toStdString();
    EXPECT_EQ(core->LoadConfig().value_or(QString()).contains(QStringLiteral("строка 4")), true);
    core->FormDestroy();
    EXPECT_EQ(ReadAll(storePath_), broken);
}

TEST_F(CoreTest, AFaultyValueEndsTheLoadWhereItStands)
{
    TRecorderProcess server(UniqueName("KarvelT.Load"));
    WriteStore(server.Name(), [](TConfigStore& s) {
        s.WriteInteger(Line(1), "NetNum1", 3);
        s.WriteInteger(Line(2), "NetNum2", 4);
        s.WriteString(Line(3), "NetNum5", "7"); // a string where an integer belongs
        s.WriteInteger(Line(4), "NetNum1", 5);
    });
    auto core = MakeCore();
    const QStringList messages = core->FormCreate();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains("NetNum5") && messages[0].contains("Line3"))
        << messages[0].toStdString();
    EXPECT_EQ(core->LineList1().size(), 1u);
    EXPECT_EQ(core->LineList2().size(), 1u);
    EXPECT_TRUE(core->LineList4().empty());
}

// For each server kind the booked change reaches the server: a legacy server gets a per-line call
// with four arguments; an extended one gets AddCount with the line and the change id; one that
// keeps the chain head also gets ChainHead with the id and the head.
TEST_F(CoreTest, ABookedChangeReachesTheServerWithItsArgumentsInOrder)
{
    struct Case {
        const char* what;
        QStringList serverArgs;
        QStringList calls; // %1: the change's identity, %2 the chain head it left
    } cases[] = {
        {"legacy", {}, {QStringLiteral("AddCountLine2(ysdd): 12|Пшеница|1234.5|10.25")}},
        {"extended",
         {"--addcount"},
         {QStringLiteral("AddCount(yysdds): 2|12|Пшеница|1234.5|10.25|%1")}},
        {"extended, keeping the chain head",
         {"--addcount", "--chainhead"},
         {QStringLiteral("AddCount(yysdds): 2|12|Пшеница|1234.5|10.25|%1"),
          QStringLiteral("ChainHead(ss): %1|%2")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        listener_.status.clear();
        TRecorderProcess server(UniqueName("KarvelT.Book"), c.serverArgs);
        WriteStore(server.Name(), [](TConfigStore& s) {
            s.WriteInteger(Line(2), "NetNum4", 12);
            s.WriteString(Line(2), "NameP4", QStringLiteral("Пшеница"));
        });
        auto core = MakeCore();
        ASSERT_EQ(core->FormCreate(), QStringList());
        ASSERT_EQ(core->LineList2().size(), 1u);
        // What the terminal object raises when it books a change (polled since its start).
        core->LineList2()[0]->BreakOpen = false;
        core->LineList2()[0]->FOnChangeCount(12, 10.25, 1234.5, "10.25", "1234.50");
        // The status text shows the C and d texts the terminal passed, not the doubles: "1234.50"
        // and not 1234.5.
        EXPECT_EQ(listener_.status,
                  QStringList {QStringLiteral("2:Весы: Пшеница; № 12; C: 1234.50; d: 10.25")});
        const auto waiting = core->Book()->Ledger().Waiting(ledger::TSink::Dbus, 0, 10);
        ASSERT_EQ(waiting.size(), 1u) << "in the ledger before any answer";
        // The change id starts with the station id and a colon.
        const QString id = QString::fromStdString(waiting[0].change.changeId);
        EXPECT_TRUE(id.startsWith(core->StationId() + u':')) << id.toStdString();
        const QString head = QString::fromStdString(ChainHeadOf(waiting[0].change));
        // The chain head is a positive number, a colon and 64 lowercase hex digits.
        EXPECT_TRUE(
            QRegularExpression(QStringLiteral("^[1-9][0-9]*:[0-9a-f]{64}$")).match(head).hasMatch())
            << head.toStdString();
        ASSERT_TRUE(WaitUntil([&] { return server.MethodCalls().size() >= c.calls.size(); }));
        QStringList expected;
        // The actual id and head go into the %1 and %2 placeholders of each expected call.
        for (const QString& call : c.calls)
            expected << QString(call)
                            .replace(QStringLiteral("%1"), id)
                            .replace(QStringLiteral("%2"), head);
        EXPECT_EQ(server.MethodCalls(), expected);
        // The case ends only when nothing waits, so no call of this case reaches the next case's
        // server.
        ASSERT_TRUE(WaitUntil([&] { return core->AccountServer()->Waiting() == 0; }));
    }
}

// With no accounting object, a booking only changes the status text. An older journal is not
// imported, and the ledger keeps the change without queuing it for D-Bus.
TEST_F(CoreTest, WithoutAnAccountingObjectOnlyTheStatusTextChanges)
{
    WriteStore(QString(), [](TConfigStore& s) { s.WriteInteger(Line(3), "NetNum1", 8); });
    {
        TAccountJournal journal(programDir_.path());
        ASSERT_TRUE(journal.Append({3, 8, QStringLiteral("П3-1"), 1, 1}));
    }
    ASSERT_EQ(TAccountJournal(programDir_.path()).Size(), 1u);
    auto core = MakeCore();
    EXPECT_EQ(core->FormCreate(), QStringList {TMainCore::kNotConfigured});
    EXPECT_EQ(TAccountJournal(programDir_.path()).Size(), 1u)
        << "an older journal waits for a start with an accounting server";
    // The arguments are the terminal number, then d, then C: this call shows C 2 and d 1.
    core->LineList3()[0]->FOnChangeCount(8, 1, 2, "1", "2");
    EXPECT_EQ(listener_.status, QStringList {QStringLiteral("3:Весы: П3-1; № 8; C: 2; d: 1")});
    EXPECT_EQ(
        core->Book()->Ledger().CountInState(ledger::TSink::Dbus, ledger::TDeliveryState::Waiting),
        0)
        << "kept in the ledger, but not for later forwarding";
}

// A stored id that parses as a UUID is kept. A missing one, or one that is not a UUID, is replaced
// by a new UUID that is written to the store and read on the next start.
TEST_F(CoreTest, TheStationIdIsMadeOnceAndKept)
{
    struct Case {
        const char* what;
        QString stored;
        bool kept;
    } cases[] = {
        {"missing (an older store)", QString(), false},
        {"present", QStringLiteral("0b3735a9-db88-4e62-a148-d357e9f6f15d"), true},
        {"not a UUID", QStringLiteral("station 1"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // StationId is written only when there is one, so the first case has no such key at all.
        WriteStore(QString(), [&](TConfigStore& s) {
            if (!c.stored.isEmpty())
                s.WriteString(kControl, "StationId", c.stored);
        });
        QString first;
        {
            auto core = MakeCore();
            core->FormCreate();
            first = core->StationId();
        }
        EXPECT_FALSE(QUuid::fromString(first).isNull());
        // The id differs from the stored one exactly when the stored one was missing or not a
        // UUID.
        EXPECT_EQ(first == c.stored, c.kept);
        auto again = MakeCore();
        again->FormCreate();
        EXPECT_EQ(again->StationId(), first) << "written, and read the next time";
        EXPECT_EQ(TConfigStore(storePath_).ReadString(kControl, "StationId"), first);
    }
}

// The work log is appended to an existing file in cp1251 with CR LF line ends, and every line
// carries the fixed clock's stamp.
TEST_F(CoreTest, WorkLogLinesByteForByte)
{
    TRecorderProcess server(UniqueName("KarvelT.Log"));
    WriteStore(server.Name(), [](TConfigStore& s) {
        s.WriteInteger(Line(1), "NetNum1", 5);
        LogOn(s, true);
    });
    WriteAll(ProgramFile("log.txt"), "earlier\r\n");
    auto core = MakeCore();
    ASSERT_EQ(core->FormCreate(), QStringList());
    EXPECT_TRUE(core->LogFlg());
    // Two loss reports refresh the state view twice but keep a single entry in the state list.
    core->LineList1()[0]->FOnConnectFalse(5);
    core->LineList1()[0]->FOnConnectFalse(5); // reported twice: two lines, one entry
    ASSERT_EQ(listener_.states.size(), 2);
    EXPECT_EQ(listener_.states.back(),
              QStringList {QStringLiteral("Линия 1  Весы 5 - отсутствует связь!")});
    core->LineList1()[0]->FOnConnectTrue(5);
    // FindPin returns -1 once the connection is back, so the entry is gone from the list.
    EXPECT_EQ(core->StateLists().FindPin(1, 5), -1);
    EXPECT_EQ(listener_.states.size(), 2); // a return does not refresh the view
    // A reload with the log now off keeps it open and writes no second start line.
    {
        TConfigStore store(storePath_);
        LogOn(store, false);
        store.Flush();
    }
    core->FreeTerminals();
    // LoadConfig succeeds after the reload, yet the log flag stays on, as the comment above says.
    EXPECT_EQ(core->LoadConfig(), std::nullopt);
    EXPECT_TRUE(core->LogFlg());
    core->LineList1()[0]->FOnConnectFalse(5);
    core->FormDestroy();
    // The fixed clock in the log's own date format.
    const QByteArray d = "07.03.2026 09:05:04";
    const QByteArray line1 = " \xCB\xE8\xED\xE8\xFF 1, \xC2\xE5\xF1\xFB  5  -  ";
    const QByteArray lost = "\xCF\xEE\xF2\xE5\xF0\xFF \xF1\xE2\xFF\xE7\xE8\r\n";
    // The expected file is the earlier text, a start line, one line per report in order (two
    // losses, the return, then the loss after the reload), and a closing line written at
    // FormDestroy.
    EXPECT_EQ(ReadAll(ProgramFile("log.txt")),
              "earlier\r\n" + d + "  -  \xD1\xF2\xE0\xF0\xF2\r\n" + d + line1 + lost + d + line1 +
                  lost + d + line1 +
                  "\xC2\xEE\xE7\xEE\xE1\xED\xEE\xE2\xEB\xE5\xED\xE8\xE5 \xF1\xE2\xFF\xE7\xE8\r\n" +
                  d + line1 + lost + d + "  -  \xD1\xF2\xEE\xEF\r\n");
}

// The chain is checked in the background at every start and on CheckChain. After a stored value is
// changed directly, each check reports a break naming the change. The status line keeps showing
// it, and the work log gets it only once.
TEST_F(CoreTest, TheChainIsCheckedAtStartAndABreakGoesToTheStatusLineAndTheLogOnce)
{
    TRecorderProcess server(UniqueName("KarvelT.Chain"));
    WriteStore(server.Name(), [](TConfigStore& s) {
        s.WriteInteger(Line(1), "NetNum1", 5);
        LogOn(s, true);
    });
    int64_t seq = 0;
    {
        auto core = MakeCore();
        ASSERT_EQ(core->FormCreate(), QStringList());
        // The start check is asynchronous, so the test waits for its first report.
        ASSERT_TRUE(WaitUntil([&] { return !listener_.chainChecks.isEmpty(); }));
        EXPECT_TRUE(listener_.chainChecks.back().contains(u"цепочка цела, изменений 0"))
            << listener_.chainChecks.back().toStdString();
        core->LineList1()[0]->BreakOpen = false;
        core->LineList1()[0]->FOnChangeCount(5, 10.25, 1234.5, "10.25", "1234.50");
        // The seq of the booked change is read here; the break text later names it.
        seq = core->Book()->Ledger().Waiting(ledger::TSink::Dbus, 0, 1).at(0).change.seq;
        core->CheckChain();
        ASSERT_TRUE(WaitUntil([&] { return listener_.chainChecks.size() == 2; }));
        EXPECT_TRUE(listener_.chainChecks.back().contains(u"цепочка цела, изменений 1"))
            << listener_.chainChecks.back().toStdString();
        EXPECT_EQ(core->ChainCheckLine(), listener_.chainChecks.back());
        core->FormDestroy();
    }
    {
        TSqliteDb db;
        ASSERT_TRUE(db.Open(ProgramFile("ledger.db").toStdString()));
        // Changing count_d straight in SQLite alters the stored content without the core noticing,
        // and the next check finds it as changed content.
        ASSERT_TRUE(db.Exec("UPDATE changes SET count_d = 1.25"));
    }
    listener_.chainChecks.clear();
    listener_.trouble.clear();
    auto core = MakeCore();
    ASSERT_EQ(core->FormCreate(), QStringList());
    ASSERT_TRUE(WaitUntil([&] { return !listener_.chainChecks.isEmpty(); }));
    ASSERT_FALSE(listener_.trouble.isEmpty());
    // The break text is also what the status line shows.
    EXPECT_EQ(listener_.trouble.last(), listener_.chainChecks.back()) << "on the status line";
    core->CheckChain();
    ASSERT_TRUE(WaitUntil([&] { return listener_.chainChecks.size() == 2; }));
    // Both the start check and the manual one report the break with this change's seq.
    for (const QString& line : listener_.chainChecks)
        EXPECT_TRUE(line.contains(u"ЦЕПОЧКА НАРУШЕНА") &&
                    line.contains(QStringLiteral(":%1: content changed").arg(seq)))
            << line.toStdString();
    EXPECT_EQ(listener_.trouble.last(), listener_.chainChecks.back())
        << "still on the status line after the next check";
    EXPECT_EQ(core->Status().AccountingText(), listener_.chainChecks.back());
    core->FormDestroy();
    const QString log = FromCp1251(ReadAll(ProgramFile("log.txt")));
    // The work log holds the break once, although two checks reported it.
    EXPECT_EQ(log.count(u"Цепочка журнала нарушена: change "), 1) << "the work log once";
}

// StoreValues takes a snapshot of one group of store values. RecordStoreChange adds one trail row
// per call holding only the values that differ, or no row when nothing differs.
TEST_F(CoreTest, AnEditorsChangesOfTheStoreAreOneTrailRowWithTheValuesBeforeAndAfter)
{
    WriteStore("KarvelT.None", [](TConfigStore& s) { s.WriteInteger(Line(2), "NetNum3", 12); });
    auto core = MakeCore();
    ASSERT_EQ(core->FormCreate(), QStringList());
    struct TCase {
        TStoreGroup group;
        const char* action;
        std::function<void(TConfigStore&)> edit;
        std::string before;
        std::string after;
    };
    const TCase cases[] = {
        {TStoreGroup::LineComposition, "line-composition",
         [](TConfigStore& s) {
             s.WriteInteger(Line(2), "NetNum3", 14);
             s.WriteString(Line(4), "NameP30", QStringLiteral("Овес"));
         },
         "Line2/NetNum3=12; Line4/NameP30=П4-30", "Line2/NetNum3=14; Line4/NameP30=Овес"},
        {TStoreGroup::PortSettings, "port-settings",
         [](TConfigStore& s) { s.WriteInteger(kPortParam, "PortL3", 7); },
         "PortParam/PortL3=", "PortParam/PortL3=7"},
        {TStoreGroup::LineComposition, "line-composition", [](TConfigStore&) {}, "", ""},
    };
    size_t rows = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.action);
        const auto before = StoreValues(storePath_, c.group);
        if (c.group == TStoreGroup::LineComposition) {
            // Each of the four lines has 61 values: TerminalType, 30 NetNum and 30 NameP.
            ASSERT_EQ(before.size(), 4u * 61) << "each line's model, numbers and products";
        }
        {
            TConfigStore store(storePath_);
            c.edit(store);
            store.Flush();
        }
        core->RecordStoreChange(c.action, before, StoreValues(storePath_, c.group));
        // The trail is read over the whole time range, so every row so far is counted.
        const auto trail = core->Book()->Ledger().Trail(0, std::numeric_limits<int64_t>::max());
        if (c.before.empty() && c.after.empty()) {
            EXPECT_EQ(trail.size(), rows) << "nothing changed, nothing recorded";
            continue;
        }
        // rows counts only the cases that changed something, so the empty case must leave the
        // count as it was.
        ASSERT_EQ(trail.size(), ++rows);
        EXPECT_EQ(trail.back().action, c.action);
        EXPECT_EQ(trail.back().before, c.before);
        EXPECT_EQ(trail.back().after, c.after);
        EXPECT_EQ(trail.back().outcome, "done");
        EXPECT_EQ(trail.back().login, TMainCore::Login());
    }
}

// With logging off, a lost connection writes nothing and no log file is made.
TEST_F(CoreTest, LogOffWritesNothing)
{
    TRecorderProcess server(UniqueName("KarvelT.NoLog"));
    WriteStore(server.Name(), [](TConfigStore& s) {
        s.WriteInteger(Line(1), "NetNum1", 5);
        LogOn(s, false);
    });
    auto core = MakeCore();
    ASSERT_EQ(core->FormCreate(), QStringList());
    core->LineList1()[0]->FOnConnectFalse(5);
    core->FormDestroy();
    EXPECT_FALSE(QFile::exists(ProgramFile("log.txt")));
}

// The sound file is opened through the OpenSoundFile hook. Its error text becomes the only
// FormCreate message, while the lines, loaded before the options, stay loaded.
TEST_F(CoreTest, SoundFileThatCannotBeOpenedEndsTheLoad)
{
    TRecorderProcess server(UniqueName("KarvelT.Sound"));
    WriteStore(server.Name(), [](TConfigStore& s) {
        s.WriteInteger(Line(1), "NetNum1", 5);
        s.WriteBool(kPortParam, "LogWr", false);
        s.WriteBool(kPortParam, "SoundStop", true);
        s.WriteBool(kPortParam, "SoundMode", false);
        s.WriteString(kPortParam, "SoundFileName", "/nowhere/alarm.wav");
    });
    auto core = MakeCore();
    QStringList opened;
    // The hook stands in for opening a device: it records the file name and returns an error text.
    core->OpenSoundFile = [&](const QString& file) -> std::optional<QString> {
        opened.append(file);
        return QStringLiteral("no device open");
    };
    EXPECT_EQ(core->FormCreate(), QStringList {"no device open"});
    EXPECT_EQ(opened, QStringList {"/nowhere/alarm.wav"});
    EXPECT_EQ(core->LineList1().size(), 1u); // loaded before the options
    EXPECT_TRUE(core->SoundStop());
}

class ForwardingTest : public CoreTest {
protected:
    void Start(const QString& name, bool withLog = true)
    {
        WriteStore(name, [&](TConfigStore& s) {
            s.WriteInteger(Line(1), "NetNum1", 5);
            s.WriteString(Line(1), "NameP1", QStringLiteral("Рожь"));
            s.WriteInteger(Line(1), "NetNum2", 6);
            s.WriteString(Line(1), "NameP2", QStringLiteral("Ячмень"));
            LogOn(s, withLog);
        });
        core_ = MakeCore();
        ASSERT_EQ(core_->FormCreate(), QStringList());
    }
    // What a terminal polled since its start raises: no break of polling is open any more
    // (a case that books again on the same folder starts from the total booked before).
    void Book(double c, double d)
    {
        core_->LineList1()[0]->BreakOpen = false;
        core_->LineList1()[0]->FOnChangeCount(5, d, c, "d", "c");
    }
    void BookBarley(double c, double d)
    {
        core_->LineList1()[1]->BreakOpen = false;
        core_->LineList1()[1]->FOnChangeCount(6, d, c, "d", "c");
    }
    static QString Sent(double c, double d)
    {
        // QString::arg(double) gives the shortest form, so 100 appears as "100" and 1234.5 as
        // "1234.5".
        return QStringLiteral("AddCountLine1(ysdd): 5|Рожь|%1|%2").arg(c).arg(d);
    }
    static QString SentBarley(double c, double d)
    {
        return QStringLiteral("AddCountLine1(ysdd): 6|Ячмень|%1|%2").arg(c).arg(d);
    }
    // The server is drained when nothing waits and no call is in flight; the check polls for up to
    // `ms`.
    bool Drained(int ms = 10000)
    {
        return WaitUntil(
            [&] {
                return core_->AccountServer()->Waiting() == 0 && !core_->AccountServer()->Sending();
            },
            ms);
    }
    std::unique_ptr<TMainCore> core_;
};

// The server refuses with its own error while failing is on. Both changes stay waiting, in order,
// and arrive once failing is off. The work log gets one failure line with the error code.
TEST_F(ForwardingTest, ATransientRefusalHoldsTheOrderAndTheChangeGoesFirstLater)
{
    TRecorderProcess server(UniqueName("KarvelT.Refuse"));
    retryPeriodMs_ = 1000; // time to stop the refusals before the second attempt
    Start(server.Name());
    ASSERT_TRUE(WaitUntil([&] { return core_->AccountServer()->Client().Ready(); }));
    server.SetFailing(true); // the server's own error, the first time: offered again
    Book(100, 1);
    Book(101, 1);
    ASSERT_TRUE(WaitUntil([&] { return !listener_.trouble.isEmpty(); }));
    // The second change waits behind the first one that was refused.
    EXPECT_EQ(core_->AccountServer()->Waiting(), 2);
    server.SetFailing(false);
    ASSERT_TRUE(Drained());
    // The change refused first is still delivered first.
    EXPECT_EQ(server.MethodCalls(), (QStringList {Sent(100, 1), Sent(101, 1)}));
    EXPECT_TRUE(listener_.trouble.last().isEmpty())
        << "the status line clears: " << listener_.trouble.join(" / ").toStdString();
    core_->FormDestroy();
    const QByteArray log = ReadAll(ProgramFile("log.txt"));
    EXPECT_EQ(log.count("\r\n"), 3) << log.toStdString(); // start, one failure, stop
    EXPECT_TRUE(
        log.contains(ToCp1251(QStringLiteral(" Линия 1, Весы  5  -  Учет не принял изменение"))));
    // The failure line in the log carries the code of the failed call.
    EXPECT_TRUE(log.contains("80020009h"));
}

// A production server that does not know a product refuses it for good; every other
// change keeps arriving, the refused one is set aside with its error, and the operator
// may send it again or discard it.
TEST_F(ForwardingTest, AChangeRefusedForGoodIsSetAsideAndTheOthersKeepArriving)
{
    // Unknown method and invalid arguments set the change aside after one attempt. The server's
    // own error does so only after three.
    struct Case {
        const char* what;
        QString error;
        int callsOfRefused; // attempts the server saw of the refused change
    } cases[] = {
        {"unknown method", "org.freedesktop.DBus.Error.UnknownMethod", 1},
        {"invalid arguments", "org.freedesktop.DBus.Error.InvalidArgs", 1},
        {"the server's own error, three times", "com.example.Accounting.UnknownProduct", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The listener is reset for each case, so counts such as setAsideChanges start at zero.
        listener_ = {};
        TRecorderProcess server(UniqueName("KarvelT.SetAside"));
        Start(server.Name());
        // Only changes with this product are refused; the barley changes pass.
        server.SetRefused(QStringLiteral("Рожь"), c.error);
        Book(100, 1);
        BookBarley(200, 2);
        BookBarley(201, 1);
        ASSERT_TRUE(Drained());
        // The rye change, set aside, does not hold back the barley changes on the same line.
        EXPECT_EQ(server.MethodCalls(), (QStringList {SentBarley(200, 2), SentBarley(201, 1)}));
        const auto aside = core_->SetAsidePage(0, 100);
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(aside[0].change.product, "Рожь");
        EXPECT_EQ(aside[0].attempts, c.callsOfRefused);
        EXPECT_TRUE(QString::fromStdString(aside[0].lastError).contains(c.error))
            << aside[0].lastError;
        ASSERT_FALSE(listener_.trouble.isEmpty());
        EXPECT_TRUE(listener_.trouble.last().contains(QStringLiteral("отложено")))
            << listener_.trouble.last().toStdString();
        // The window is told once about the one change set aside.
        EXPECT_EQ(listener_.setAsideChanges, 1);

        // Sent again once the server knows the product.
        server.SetRefused(QString(), QString());
        // SendAgain returns how many changes it put back.
        ASSERT_EQ(core_->SendAgain(TChangeFilter::One(aside[0].change.seq)), 1);
        ASSERT_TRUE(Drained());
        EXPECT_EQ(server.MethodCalls().last(), Sent(100, 1));
        EXPECT_TRUE(core_->SetAsideSeqs().empty());
        // The core is destroyed before the log is read, so the log has been closed.
        core_.reset();
        const QByteArray log = ReadAll(ProgramFile("log.txt"));
        // One refusal line, however many attempts there were.
        EXPECT_EQ(log.count(ToCp1251(QStringLiteral("Учет отказал в изменении"))), 1)
            << log.toStdString();
        // The log is removed so the next case counts only its own lines.
        QFile::remove(ProgramFile("log.txt"));
    }
}

TEST_F(ForwardingTest, ADiscardedChangeStaysInTheLedgerAsDiscarded)
{
    TRecorderProcess server(UniqueName("KarvelT.Discard"));
    Start(server.Name(), false);
    server.SetRefused(QStringLiteral("Рожь"), "org.freedesktop.DBus.Error.InvalidArgs");
    Book(100, 1);
    ASSERT_TRUE(Drained());
    const auto aside = core_->SetAsidePage(0, 100);
    ASSERT_EQ(aside.size(), 1u);
    // The next seq is not set aside, so nothing is discarded.
    EXPECT_EQ(core_->Discard(TChangeFilter::One(aside[0].change.seq + 1)), 0)
        << "not set aside: nothing to discard";
    ASSERT_EQ(core_->Discard(TChangeFilter::One(aside[0].change.seq)), 1);
    EXPECT_TRUE(core_->SetAsideSeqs().empty());
    EXPECT_EQ(core_->Book()->Ledger().CountInState(ledger::TSink::Dbus,
                                                   ledger::TDeliveryState::Discarded),
              1);
    // Once discarded, a change is not sent again.
    EXPECT_EQ(core_->SendAgain(TChangeFilter::One(aside[0].change.seq)), 0)
        << "a discarded change stays discarded";
}

// The server takes the call but answers only after the time-out. One with AddCount gets
// the change again and books it once (it knows the identity). One without identities is
// not asked again while it is on the bus: it would book the change twice. The status line
// says that it is slow instead.
TEST_F(ForwardingTest, AServerAnsweringAfterTheTimeOut)
{
    // A late answer shows on the status line as slowness for a legacy server and as an error code
    // for an extended one.
    struct Case {
        const char* what;
        QStringList args;
        QString status;
    } cases[] = {{"legacy", {}, QStringLiteral("медленно")},
                 {"extended", {"--addcount"}, QStringLiteral("800706BAh")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TRecorderProcess server(UniqueName("KarvelT.Late"), c.args);
        Start(server.Name(), false);
        ASSERT_TRUE(WaitUntil([&] { return core_->AccountServer()->Client().Ready(); }));
        server.SetDelay(2500); // the time-out is 1 s
        QElapsedTimer timer;
        timer.start();
        Book(200, 2);
        // Booking returns within 50 ms even though the server delays its answer by 2.5 s.
        EXPECT_LT(timer.elapsed(), 50) << "booking never waits for the server";
        ASSERT_TRUE(WaitUntil([&] { return !listener_.trouble.isEmpty(); }));
        EXPECT_TRUE(listener_.trouble.first().contains(c.status))
            << listener_.trouble.first().toStdString();
        server.SetDelay(0);
        ASSERT_TRUE(Drained());
        // The server holds one booked call in both cases.
        EXPECT_EQ(server.MethodCalls().size(), 1) << server.MethodCalls().join(" / ").toStdString();
        EXPECT_TRUE(listener_.trouble.last().isEmpty()) << "answered: the status line clears";
        core_.reset();
        // The listener is reset only after the core is gone, so the next case starts with empty
        // lists.
        listener_ = {};
    }
}

// A server with change identities takes several calls at a time. When it refuses one
// change for a moment (its own error), that terminal waits with its later changes while
// the other terminals go on; its changes then arrive in their order, each once.
TEST_F(ForwardingTest, ARefusalForAMomentHoldsItsTerminalOnlyAndKeepsItsOrder)
{
    // An extended server takes several calls at a time, so one terminal's refusal need not stop
    // the other terminal.
    TRecorderProcess server(UniqueName("KarvelT.Order"), {"--addcount"});
    retryPeriodMs_ = 1500; // the terminal's first pause
    Start(server.Name(), false);
    // HasAddCount is known only once the object is made, so the refusals start after that.
    ASSERT_TRUE(WaitUntil([&] { return core_->AccountServer()->Client().HasAddCount(); }));
    server.SetRefused(QStringLiteral("Рожь"), "com.example.Accounting.Busy");
    for (int i = 0; i < 5; ++i) {
        Book(100 + i, 1);
        BookBarley(200 + i, 1);
    }
    // (terminal, Count_C) of each booking, in the order the server booked them.
    const auto booked = [&] {
        std::vector<std::pair<int, double>> calls;
        for (const QString& call : server.MethodCalls()) {
            const QStringList f = call.section(QStringLiteral(": "), 1).split(u'|');
            calls.emplace_back(f.value(1).toInt(), f.value(3).toDouble());
        }
        return calls;
    };
    const auto ofTerminal = [&](int net) {
        std::vector<double> totals;
        for (const auto& [terminal, total] : booked())
            if (terminal == net)
                totals.push_back(total);
        return totals;
    };
    // All five of terminal 6's changes arrive while terminal 5 is still refused.
    ASSERT_TRUE(WaitUntil([&] { return ofTerminal(6).size() == 5; }))
        << "the other terminal is not held up";
    EXPECT_TRUE(ofTerminal(5).empty()) << "the refused one waits with its later changes";
    ASSERT_FALSE(listener_.trouble.isEmpty()) << "the operator is told";
    server.SetRefused(QString(), QString());
    ASSERT_TRUE(Drained());
    // After the refusals stop, terminal 5's changes arrive once each and in booking order.
    EXPECT_EQ(ofTerminal(5), (std::vector<double> {100, 101, 102, 103, 104}));
    EXPECT_EQ(ofTerminal(6), (std::vector<double> {200, 201, 202, 203, 204}));
    EXPECT_TRUE(listener_.trouble.last().isEmpty()) << "the status line clears";
}

// The moments at which the server received `method`, once it did so `count` times since
// it was started or cleared (fewer when that did not happen within `ms`).
std::vector<qint64> Arrivals(const TRecorderProcess& server, const QString& method, size_t count,
                             int ms)
{
    // The list is collected again on each poll, so after a time-out it holds whatever arrived by
    // then.
    std::vector<qint64> at;
    WaitUntil(
        [&] {
            at.clear();
            for (const auto& [received, name] : server.Received())
                if (name == method)
                    at.push_back(received);
            return at.size() >= count;
        },
        ms);
    return at;
}

// n moments give n − 1 gaps, and fewer than two moments give none.
std::vector<qint64> Gaps(const std::vector<qint64>& moments)
{
    std::vector<qint64> gaps;
    for (size_t i = 1; i < moments.size(); ++i)
        gaps.push_back(moments[i] - moments[i - 1]);
    return gaps;
}

// A server that answers nothing, first when the object is made, then to the calls: the
// change is offered again after a pause that doubles with every failure in a row, so the
// gaps between the attempts the server sees grow (each is the time-out and a pause). Once
// a change went out, the next outage starts again with the first pause. The gaps are
// compared with each other, with room for a loaded machine: the pauses are 0.3, 0.6 and
// 1.2 s, and every delay of the machine only lengthens a gap.
TEST_F(ForwardingTest, ThePauseDoublesWhileTheServerAnswersNothingAndStartsOverAfterADelivery)
{
    constexpr int kNever = 600000; // the server's answers come after the test
    retryPeriodMs_ = 300;
    // Each gap is the 100 ms time-out plus a pause: about 400, 700 and 1300 ms for pauses of 300,
    // 600 and 1200 ms.
    callTimeoutMs_ = 100;
    struct Case {
        const char* what;
        bool objectHangs; // making the object hangs; otherwise the calls do
        QString attempt; // what the server sees at each attempt
    } cases[] = {{"the object is never made", true, QStringLiteral("CreateObject")},
                 {"the call is never answered", false, QStringLiteral("AddCount")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TRecorderProcess server(UniqueName("KarvelT.Pause"), {"--addcount"});
        // Here even the CreateObject call is never answered, so every attempt shows as a new
        // CreateObject.
        if (c.objectHangs)
            server.SetDelay(kNever);
        Start(server.Name(), false);
        if (!c.objectHangs) {
            ASSERT_TRUE(WaitUntil([&] { return core_->AccountServer()->Client().HasAddCount(); }));
            // The delay is set only after the object exists, so just the AddCount calls hang.
            server.SetCountDelay(kNever);
        }
        // The server booked this change, and nothing else, since it was cleared.
        const auto bookedOnce = [&](double countC) {
            const QStringList calls = server.MethodCalls();
            return calls.size() == 1 &&
                calls[0].startsWith(QStringLiteral("AddCount(yysdds): 1|5|Рожь|%1|1|").arg(countC));
        };
        Book(100, 1);
        // The test waits up to 20 s for four attempts and three gaps.
        const std::vector<qint64> gaps = Gaps(Arrivals(server, c.attempt, 4, 20000));
        ASSERT_EQ(gaps.size(), 3u) << "four attempts";
        SCOPED_TRACE(::testing::Message()
                     << "gaps " << gaps[0] << ", " << gaps[1] << ", " << gaps[2] << " ms");
        EXPECT_GT(gaps[1], gaps[0]) << "the pause grows";
        EXPECT_GT(gaps[2], gaps[1]) << "the pause grows";
        // With the numbers above, 1300 ≥ 2 × 400 holds, while machine delays only lengthen the
        // later gaps.
        EXPECT_GE(gaps[2], 2 * gaps[0]) << "the third pause is four times the first";

        // The server answers again: the change goes out (after the longest pause yet).
        server.SetDelay(0);
        server.SetCountDelay(0);
        ASSERT_TRUE(Drained(20000));
        EXPECT_TRUE(bookedOnce(100)) << server.MethodCalls().join(" / ").toStdString();

        // The next outage: the first pause again, not one longer than the last.
        server.Clear();
        server.SetCountDelay(kNever);
        Book(101, 1);
        const std::vector<qint64> again =
            Gaps(Arrivals(server, QStringLiteral("AddCount"), 2, 20000));
        ASSERT_EQ(again.size(), 1u) << "offered again after the pause";
        // The first gap after a delivery is again about 400 ms, shorter than the last gap of the
        // earlier outage.
        EXPECT_LT(again[0], gaps[2]) << "the pause started over after the delivery";
        server.SetCountDelay(0);
        ASSERT_TRUE(Drained(20000));
        EXPECT_TRUE(bookedOnce(101)) << server.MethodCalls().join(" / ").toStdString();
        core_.reset();
    }
}

// A server without identities that keeps a call is not asked again while it is on the
// bus; when it leaves (crashes), the change goes to the next one.
TEST_F(ForwardingTest, ASlowServerThatLeavesHasItsChangeOfferedToTheNext)
{
    const QString name = UniqueName("KarvelT.Slow");
    auto server = std::make_unique<TRecorderProcess>(name);
    Start(name, false);
    ASSERT_TRUE(WaitUntil([&] { return core_->AccountServer()->Client().Ready(); }));
    // This legacy server takes the call but answers only after 60 s.
    server->SetCountDelay(60000); // takes the call, answers none
    Book(500, 5);
    // Slow is set once the time-out passes without an answer.
    ASSERT_TRUE(WaitUntil([&] { return core_->AccountServer()->Slow(); }));
    EXPECT_TRUE(listener_.trouble.last().contains(QStringLiteral("медленно")))
        << listener_.trouble.last().toStdString();
    EXPECT_TRUE(core_->AccountServer()->Sending()) << "still awaited, not offered again";
    server->Kill();
    // The new process takes the same bus name, and the change held by the killed one goes to it.
    server = std::make_unique<TRecorderProcess>(name);
    ASSERT_TRUE(Drained());
    // The new server gets the change exactly once.
    EXPECT_EQ(server->MethodCalls(), QStringList {Sent(500, 5)});
    // The delivery clears the slow state.
    EXPECT_FALSE(core_->AccountServer()->Slow());
}

// A server deployed without a product meets a backlog: every change of it is refused for
// good. The window hears of them in batches, not once each, and "send all again" puts them all
// back in one go; they then arrive in their order per terminal.
TEST_F(ForwardingTest, HundredsSetAsideAreToldInBatchesAndSentAgainInOrder)
{
    TRecorderProcess server(UniqueName("KarvelT.Many"), {"--addcount"});
    Start(server.Name(), false);
    ASSERT_TRUE(WaitUntil([&] { return core_->AccountServer()->Client().HasAddCount(); }));
    server.SetRefused(QStringLiteral("Рожь"), "org.freedesktop.DBus.Error.InvalidArgs");
    // 300 per terminal makes 600 bookings, half of them refused.
    constexpr int kEach = 300;
    for (int i = 0; i < kEach; ++i) {
        Book(1000 + i, 1);
        BookBarley(2000 + i, 1);
    }
    // setAsideAdded gathers the seqs told to the window across all batches.
    ASSERT_TRUE(WaitUntil([&] { return listener_.setAsideAdded.size() == kEach; }, 20000));
    // Fewer than 150 notices were sent for the 300 changes set aside.
    EXPECT_LT(listener_.setAsideChanges, kEach / 2) << "told in batches";
    std::vector<int64_t> told = listener_.setAsideAdded;
    std::sort(told.begin(), told.end());
    // The seqs told match the core's set-aside seqs in ascending order.
    EXPECT_EQ(told, core_->SetAsideSeqs());

    server.SetRefused(QString(), QString());
    // An empty filter covers every change set aside, so all 300 go back at once.
    EXPECT_EQ(core_->SendAgain({}), kEach);
    ASSERT_TRUE(Drained(20000));
    std::map<int, std::vector<double>> byTerminal;
    for (const QString& call : server.MethodCalls()) {
        const QStringList f = call.section(QStringLiteral(": "), 1).split(u'|');
        byTerminal[f.value(1).toInt()].push_back(f.value(3).toDouble());
    }
    ASSERT_EQ(byTerminal[5].size(), size_t {kEach});
    ASSERT_EQ(byTerminal[6].size(), size_t {kEach}) << "the other terminal was never held up";
    // Totals rise with each booking (1000 + i, 2000 + i), so a sorted list means booking order.
    EXPECT_TRUE(std::is_sorted(byTerminal[5].begin(), byTerminal[5].end()));
    EXPECT_TRUE(std::is_sorted(byTerminal[6].begin(), byTerminal[6].end()));
    EXPECT_TRUE(core_->SetAsideSeqs().empty());
}

// Another program (an sqlite3 session, a backup) holds the ledger in a write transaction
// while the lines book: the changes wait in memory, in order, the operator is told once it
// lasts, and everything is written and delivered when the lock goes.
TEST_F(ForwardingTest, ALedgerLockedByAnotherProgramDelaysTheChangesAndLosesNone)
{
    TRecorderProcess server(UniqueName("KarvelT.Locked"), {"--addcount"});
    Start(server.Name(), false);
    ASSERT_TRUE(WaitUntil([&] { return core_->AccountServer()->Client().HasAddCount(); }));
    // The sqlite3 command-line program holds a write lock with BEGIN IMMEDIATE and an uncommitted
    // insert. It prints "locked" only after those ran, so the wait below sees the lock held.
    QProcess sqlite;
    sqlite.start(QStringLiteral("sqlite3"), {ProgramFile(QString::fromLatin1(ledger::kFileName))});
    ASSERT_TRUE(sqlite.waitForStarted());
    sqlite.write("BEGIN IMMEDIATE; INSERT INTO settings VALUES('held', 1); SELECT 'locked';\n");
    ASSERT_TRUE(WaitUntil([&] { return sqlite.readAllStandardOutput().contains("locked"); }));
    for (int i = 0; i < 10; ++i)
        Book(600 + i, 1);
    // All ten changes wait in memory while the ledger is locked.
    EXPECT_EQ(core_->Book()->InMemory(), 10u);
    EXPECT_TRUE(listener_.trouble.isEmpty()) << "not at once: a lock is mostly short";
    ASSERT_TRUE(WaitUntil([&] { return !listener_.trouble.isEmpty(); }, 5000))
        << "told once it lasts";
    EXPECT_TRUE(listener_.trouble.last().contains(QStringLiteral("занят")))
        << listener_.trouble.last().toStdString();
    // ROLLBACK drops the held insert and releases the lock.
    sqlite.write("ROLLBACK;\n.quit\n");
    ASSERT_TRUE(sqlite.waitForFinished(5000));
    ASSERT_TRUE(Drained());
    QStringList expected;
    for (int i = 0; i < 10; ++i)
        expected << QStringLiteral("|%1|1|").arg(600 + i);
    const QStringList calls = server.MethodCalls();
    ASSERT_EQ(calls.size(), 10);
    // Each call carries C 600 + i and d 1 in booking order, as "|600|1|", "|601|1|" and so on.
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(calls[i].contains(expected[i])) << calls[i].toStdString();
    EXPECT_TRUE(listener_.trouble.last().isEmpty()) << "the status line clears";
}

// The totals (Count_C) of the changes in a ledger file, in their order.
std::vector<double> LedgerTotals(const QString& path)
{
    // A separate connection reads the ledger; a file that cannot be opened gives an empty list.
    TSqliteDb db;
    std::vector<double> totals;
    if (!db.Open(path.toStdString()))
        return totals;
    TSqliteStatement rows(db, "SELECT count_c FROM changes ORDER BY seq");
    while (rows.Step())
        totals.push_back(rows.Double(0));
    return totals;
}

// The ledger takes no writes for a while (every file write of the program is refused, as
// on a full disk; the robustness tests fill a small disk of its own where mounting one is
// allowed): the changes booked meanwhile wait in memory and the operator is told. When the
// ledger takes writes again they are written in their order, once each and before any
// later change, whether a further booking or the retry comes first, and reach the server
// once each.
TEST_F(ForwardingTest, ChangesTheLedgerCannotTakeWaitInMemoryAndAreWrittenOnce)
{
    struct Case {
        const char* what;
        bool bookAfter; // a change is booked as soon as the ledger takes writes again
    } cases[] = {{"written without a further booking", false},
                 {"written by the next booking, before it", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        listener_ = {};
        TRecorderProcess server(UniqueName("KarvelT.Refused"));
        Start(server.Name(), false);
        // The ledger path is kept to remove the ledger and its side files when the case ends.
        const QString path = core_->Book()->Path();
        Book(100, 1);
        // The first change is written and delivered before the writes are refused.
        ASSERT_TRUE(Drained());

        // What the program shows while the writes are refused is looked at afterwards.
        size_t kept = 0;
        int64_t waiting = 0;
        QStringList trouble;
        {
            // Writes stay refused until this object is destroyed at the end of the block; the
            // values are copied into locals inside the block.
            test::TFileWritesRefused refused;
            ASSERT_TRUE(refused.Ok());
            Book(101, 1);
            Book(102, 1);
            // Half a second lets the retries run while the ledger still refuses.
            test::RunFor(500); // the retries find the ledger refusing too
            kept = core_->Book()->InMemory();
            waiting = core_->AccountServer()->Waiting();
            trouble = listener_.trouble;
        }
        EXPECT_EQ(kept, 2u) << "kept in memory";
        EXPECT_EQ(waiting, 2) << "and counted as waiting";
        EXPECT_FALSE(
            trouble.filter(QStringLiteral("не записан на диск (disk I/O error)")).isEmpty())
            << "the operator is told why: " << trouble.join(" / ").toStdString();
        // The ledger still holds only the first change.
        EXPECT_EQ(LedgerTotals(path), std::vector<double> {100}) << "none written meanwhile";
        EXPECT_EQ(server.MethodCalls(), QStringList {Sent(100, 1)});

        std::vector<double> totals {100, 101, 102};
        QStringList sent {Sent(100, 1), Sent(101, 1), Sent(102, 1)};
        // This booking first writes the two changes kept in memory and then its own, so none is
        // left in memory right after it.
        if (c.bookAfter) {
            Book(103, 1);
            EXPECT_EQ(core_->Book()->InMemory(), 0u);
            totals.push_back(103);
            sent.append(Sent(103, 1));
        }
        ASSERT_TRUE(Drained());
        EXPECT_EQ(core_->Book()->InMemory(), 0u);
        EXPECT_EQ(LedgerTotals(path), totals);
        EXPECT_EQ(server.MethodCalls(), sent);
        ASSERT_FALSE(listener_.trouble.isEmpty());
        EXPECT_TRUE(listener_.trouble.last().isEmpty()) << "the status line clears";
        core_.reset();
        // The ledger and its WAL and shared-memory files are removed, so the next case starts with
        // a new ledger.
        for (const char* end : {"", "-wal", "-shm"})
            QFile::remove(path + QString::fromLatin1(end));
    }
}

// With the server killed, the changes wait and the operator is told. The restarted server gets a
// new object and then both changes in order, and the status line clears.
TEST_F(ForwardingTest, AServerThatWasRestartedGetsANewObjectAndTheWaitingChanges)
{
    const QString name = UniqueName("KarvelT.Restart");
    auto server = std::make_unique<TRecorderProcess>(name);
    Start(name, false);
    ASSERT_TRUE(WaitUntil([&] { return core_->AccountServer()->Client().Ready(); }));
    server->Kill();
    Book(300, 3);
    Book(301, 3);
    EXPECT_EQ(core_->AccountServer()->Waiting(), 2);
    ASSERT_TRUE(WaitUntil([&] { return !listener_.trouble.isEmpty(); }));
    server = std::make_unique<TRecorderProcess>(name);
    ASSERT_TRUE(Drained());
    // The new process sees one CreateObject and then the two changes in booking order.
    EXPECT_EQ(server->Calls(), (QStringList {"CreateObject", Sent(300, 3), Sent(301, 3)}));
    EXPECT_FALSE(listener_.trouble.first().isEmpty());
    EXPECT_TRUE(listener_.trouble.last().isEmpty())
        << "the status line clears once everything went out";
}

// The restart is seen on the bus before any booking, so the core makes a new object without a
// failed call and the status line stays empty.
TEST_F(ForwardingTest, ARestartSeenOnTheBusIsFollowedWithoutAFailedCall)
{
    const QString name = UniqueName("KarvelT.Seen");
    auto server = std::make_unique<TRecorderProcess>(name);
    Start(name, false);
    ASSERT_TRUE(WaitUntil([&] { return core_->AccountServer()->Client().Ready(); }));
    server->Kill(); // the old server goes, a new one comes
    server = std::make_unique<TRecorderProcess>(name);
    ASSERT_TRUE(WaitUntil([&] { return core_->AccountServer()->Client().NeedsRecreate(); }));
    Book(400, 4);
    ASSERT_TRUE(Drained());
    EXPECT_EQ(server->Calls(), (QStringList {"CreateObject", Sent(400, 4)}));
    EXPECT_TRUE(listener_.trouble.isEmpty()) << listener_.trouble.join(" / ").toStdString();
}

// The entries left in an earlier version's journal are imported into the ledger once. The journal
// is renamed, and a second start imports nothing.
TEST_F(ForwardingTest, AJournalOfAnEarlierVersionIsImportedOnceAndRenamed)
{
    TRecorderProcess server(UniqueName("KarvelT.Earlier"));
    {
        TAccountJournal journal(programDir_.path());
        ASSERT_TRUE(journal.Append({3, 9, QStringLiteral("Ячмень"), 50.5, 0.5}));
        ASSERT_TRUE(journal.Append({3, 9, QStringLiteral("Ячмень"), 51.5, 1}));
        ASSERT_TRUE(journal.Append({2, 4, QStringLiteral("Овес"), 7, 7}));
        ASSERT_TRUE(journal.PopFront()); // delivered by that version
    }
    Start(server.Name(), false);
    // Three entries were appended and the first was removed, so two are imported.
    EXPECT_EQ(core_->Book()->Imported(), 2);
    EXPECT_FALSE(QFile::exists(ProgramFile(TAccountJournal::kFileName)));
    EXPECT_FALSE(QFile::exists(ProgramFile(TAccountJournal::kDoneFileName)));
    EXPECT_TRUE(QFile::exists(ProgramFile(TChangeBook::kImportedJournalName)));
    ASSERT_TRUE(Drained());
    // Each imported change goes out with the legacy call of its line; the removed first entry is
    // never sent.
    const QStringList expected {QStringLiteral("AddCountLine3(ysdd): 9|Ячмень|51.5|1"),
                                QStringLiteral("AddCountLine2(ysdd): 4|Овес|7|7")};
    EXPECT_EQ(server.MethodCalls(), expected);
    core_.reset();
    Start(server.Name(), false); // a second start imports nothing
    EXPECT_EQ(core_->Book()->Imported(), 0);
    WaitUntil([] { return false; }, 300); // time for a wrong second import to show
    EXPECT_EQ(server.MethodCalls(), expected);
}

} // namespace
} // namespace karvel
