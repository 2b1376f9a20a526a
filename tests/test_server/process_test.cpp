// The KarvelC executable on a bus daemon of the test's own: registration, start by the
// bus, the example line, the end after the last release.

#include "test_server/memo_line.h"
#include "test_server/type_library.h"
#include "tests/support/wait.h"
#include "tests/test_server/bus_call.h"
#include "tests/test_server/private_bus.h"

#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace karvel::server {
namespace {

using test::CallAndWait;
using test::CountArguments;
using test::MethodCall;
using test::TPrivateBus;

// The bus name and the factory object path that every call in these tests targets.
const QString kName = QStringLiteral("KarvelC.DataControlServ");
const QString kFactory = QStringLiteral("/KarvelC/DataControlServ");
// The server's path comes from the KARVELC_PATH build definition.
const QString kServer = QStringLiteral(KARVELC_PATH);

// The Russian locale is passed as extra environment, so a server started by the bus formats
// numbers with a decimal comma, for example "1234,5" in the expected line.
QProcessEnvironment Russian()
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("ru_RU.UTF-8"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("ru_RU.UTF-8"));
    return env;
}

// A missing or unreadable file reads as an empty string, so `MemoLines` then returns an empty
// list.
QString ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QStringList MemoLines(const TPrivateBus& bus)
{
    // SkipEmptyParts stops a trailing newline from counting as one more line.
    return ReadFile(bus.MemoLogPath()).split(u'\n', Qt::SkipEmptyParts);
}

QString ServiceFile(const TPrivateBus& bus)
{
    return bus.ServiceDir() + QStringLiteral("/KarvelC.DataControlServ.service");
}

// The bus is created in `Start` rather than in the constructor, so each test can choose its extra
// environment. `client` is declared after `bus`, so it is destroyed first.
class ProcessTest : public ::testing::Test {
protected:
    void Start(const QProcessEnvironment& extra = {})
    {
        bus = std::make_unique<TPrivateBus>(extra);
        ASSERT_TRUE(bus->IsRunning()) << "dbus-daemon did not start";
        client = bus->Connect(QStringLiteral("client"));
        ASSERT_TRUE(client.isConnected());
    }

    void RegisterServer(const QString& program = kServer)
    {
        QString output;
        // On failure, the merged output of the registration run is printed with the assertion.
        ASSERT_EQ(bus->Run(program, {QStringLiteral("/RegServer")}, &output), 0)
            << output.toStdString();
    }

    QDBusMessage Call(const QString& path, const char* interface, const char* member,
                      const QVariantList& args = {})
    {
        return CallAndWait(client, MethodCall(kName, path, interface, member, args));
    }

    QString CreateObject()
    {
        const QDBusMessage reply = Call(kFactory, tlb::kFactoryInterface, "CreateObject");
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        // An error reply has no first argument, so the path comes out empty, which the tests check
        // with `isEmpty`.
        return reply.arguments().value(0).value<QDBusObjectPath>().path();
    }

    bool NameOwned() { return client.interface()->isServiceRegistered(kName).value(); }

    std::unique_ptr<TPrivateBus> bus;
    // `client` starts as a connection with no name, which is not connected, until `Start` replaces
    // it.
    QDBusConnection client {QString()};
};

TEST_F(ProcessTest, RegistrationWritesAndRemovesTheActivationFile)
{
    Start();
    RegisterServer();
    // The written Exec line is expected to hold the resolved absolute path followed by "
    // -Embedding".
    const QString expectedExec = QFileInfo(kServer).canonicalFilePath();
    EXPECT_EQ(ReadFile(ServiceFile(*bus)),
              QStringLiteral("[D-BUS Service]\nName=KarvelC.DataControlServ\nExec=") +
                  expectedExec + QStringLiteral(" -Embedding\n"));
    EXPECT_FALSE(NameOwned()); // registering does not start a server

    // The switch is matched regardless of case. A second unregistration with nothing to remove
    // still exits with 0.
    EXPECT_EQ(bus->Run(kServer, {QStringLiteral("-UNREGSERVER")}), 0);
    EXPECT_FALSE(QFileInfo::exists(ServiceFile(*bus)));
    EXPECT_EQ(bus->Run(kServer, {QStringLiteral("-unregserver")}), 0); // nothing left to remove
}

// A word the server does not know ends it with status 2 before anything starts: no
// registration, no name on the bus. Qt's own options and the switches in any spelling
// still work.
TEST_F(ProcessTest, AnUnknownArgumentIsAnErrorAndStartsNothing)
{
    Start();
    struct TCase {
        QStringList args;
        int status;
    };
    // "-platform" with nothing after it is an error. With "offscreen" after it, it is taken as
    // Qt's option, and the unregistration that follows has nothing to remove but exits with 0.
    const TCase cases[] = {
        {{QStringLiteral("--bogus")}, 2},
        {{QStringLiteral("/regserver"), QStringLiteral("extra")}, 2},
        {{QStringLiteral("-regserver"), QStringLiteral("-platform")}, 2},
        {{QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("/UnRegServer")},
         0},
    };
    for (const TCase& c : cases) {
        QString output;
        EXPECT_EQ(bus->Run(kServer, c.args, &output), c.status) << c.args.join(' ').toStdString();
        if (c.status == 2) {
            // Each error names the help command in its output.
            EXPECT_TRUE(output.contains(QStringLiteral("KarvelC --help"))) << output.toStdString();
        }
        // Neither an error nor the unregistration case leaves a service file or a name on the bus.
        EXPECT_FALSE(QFileInfo::exists(ServiceFile(*bus))) << c.args.join(' ').toStdString();
        EXPECT_FALSE(NameOwned());
    }
}

TEST_F(ProcessTest, RegistrationThatCannotBeWrittenFails)
{
    Start();
    // XDG_DATA_HOME below a plain file cannot hold the directory.
    QFile blocker(bus->Home() + QStringLiteral("/blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    TPrivateBus& b = *bus;
    // The server is started directly rather than through `Run`, so that stderr can be read apart
    // from stdout.
    QProcessEnvironment broken = b.Environment();
    // The service directory would be `<blocker>/dbus-1/services`, and it cannot be created below a
    // plain file.
    broken.insert(QStringLiteral("XDG_DATA_HOME"), blocker.fileName());
    QProcess process;
    process.setProcessEnvironment(broken);
    process.start(kServer, {QStringLiteral("/regserver")});
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_NE(process.exitCode(), 0);
    EXPECT_TRUE(process.readAllStandardError().contains("registration failed"));
}

TEST_F(ProcessTest, FirstCallStartsTheServerWhichWritesTheExampleLine)
{
    Start(Russian());
    RegisterServer();
    ASSERT_FALSE(NameOwned());

    const QString path = CreateObject(); // the bus starts KarvelC for this call
    ASSERT_FALSE(path.isEmpty());
    EXPECT_TRUE(NameOwned());

    // The line is written between these two moments, so its timestamp matches one of them even if
    // a second boundary passes during the call.
    const QDateTime before = QDateTime::currentDateTime();
    const QDBusMessage reply = Call(path, tlb::kDispatchInterface, "AddCountLine2",
                                    CountArguments(5, QStringLiteral("Пшеница"), 1234.5, 12.35));
    const QDateTime after = QDateTime::currentDateTime();
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();

    // The line reaches the file asynchronously, so the file is polled until it holds exactly one
    // line.
    ASSERT_TRUE(test::WaitUntil([&] { return MemoLines(*bus).size() == 1; }, test::kServerWaitMs));
    const QString line = MemoLines(*bus).front();
    const QLocale ru(QStringLiteral("ru_RU"));
    const QString tail =
        QStringLiteral("  Линия 2; Продукт: Пшеница Сетевой номер:5;  С:1234,5;  D:12,35");
    EXPECT_TRUE(line == DateTimeText(before, ru) + tail || line == DateTimeText(after, ru) + tail)
        << line.toStdString();

    // Connect is not a member: refused, nothing written.
    const QDBusMessage connect =
        Call(path, tlb::kDispatchInterface, "Connect", {QStringLiteral("DSN=accounting")});
    EXPECT_EQ(connect.errorName(), QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"));
    // A later call's line proves the refused one would have been written before it.
    ASSERT_EQ(Call(path, tlb::kDispatchInterface, "AddQXCountLine2",
                   CountArguments(5, QStringLiteral("Пшеница"), 1234.5, 12.35))
                  .type(),
              QDBusMessage::ReplyMessage);
    ASSERT_TRUE(test::WaitUntil([&] { return MemoLines(*bus).size() >= 2; }, test::kServerWaitMs));
    const QStringList lines = MemoLines(*bus);
    // Exactly two lines, the first call's and this one's. A third line would mean the refused
    // Connect had been written.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].endsWith(tail)) << lines[1].toStdString();
}

TEST_F(ProcessTest, TheLastReleaseEndsAServerTheBusStarted)
{
    Start();
    RegisterServer();
    const QString first = CreateObject();
    const QString second = CreateObject();
    // The pid is read while the server still holds the name, so its end can be observed after the
    // name is gone.
    const qint64 pid = bus->OwnerPid(kName);
    ASSERT_GT(pid, 0);

    // After the first release one object is still alive, and that object keeps the server running.
    ASSERT_EQ(Call(first, tlb::kUnknownInterface, "Release").type(), QDBusMessage::ReplyMessage);
    // One object is still held: the server stays.
    EXPECT_EQ(Call(second, tlb::kDispatchInterface, "AddCountLine1",
                   CountArguments(1, QStringLiteral("Рожь"), 1, 1))
                  .type(),
              QDBusMessage::ReplyMessage);
    EXPECT_TRUE(test::ProcessAlive(pid));

    const QDBusMessage release = Call(second, tlb::kUnknownInterface, "Release");
    EXPECT_EQ(release.type(), QDBusMessage::ReplyMessage) << release.errorMessage().toStdString();
    // The second release leaves no objects, so a server started by the bus is expected to exit on
    // its own.
    EXPECT_TRUE(test::WaitUntil([&] { return !test::ProcessAlive(pid); }, test::kServerWaitMs));
    EXPECT_FALSE(NameOwned());
}

TEST_F(ProcessTest, AServerTheBusStartedEndsWhenItsClientLeaves)
{
    Start();
    RegisterServer();
    {
        QDBusConnection leaver = bus->Connect(QStringLiteral("leaver"));
        const QDBusMessage reply = CallAndWait(
            leaver, MethodCall(kName, kFactory, tlb::kFactoryInterface, "CreateObject"));
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage);
    }
    const qint64 pid = bus->OwnerPid(kName);
    ASSERT_GT(pid, 0);

    QDBusConnection::disconnectFromBus(QStringLiteral("leaver")); // without Release
    EXPECT_TRUE(test::WaitUntil([&] { return !test::ProcessAlive(pid); }, test::kServerWaitMs));
}

TEST_F(ProcessTest, AServerTheBusStartedEndsWithItsBus)
{
    Start();
    RegisterServer();
    ASSERT_FALSE(CreateObject().isEmpty());
    const qint64 pid = bus->OwnerPid(kName);
    ASSERT_GT(pid, 0);
    // The client is dropped before the daemon stops.
    client = QDBusConnection(QString());
    bus->StopDaemon(); // nobody can release the object any more
    EXPECT_TRUE(test::WaitUntil([&] { return !test::ProcessAlive(pid); }, test::kServerWaitMs));
}

TEST_F(ProcessTest, AServerTheBusStartedForAClientThatNeverAsksEnds)
{
    QProcessEnvironment shortWait;
    // The first-object wait is cut to 500 ms, so the server gives up well inside the 20 s wait
    // below.
    shortWait.insert(QStringLiteral("KARVELC_FIRST_OBJECT_WAIT_MS"), QStringLiteral("500"));
    Start(shortWait);
    RegisterServer();
    // Started as the bus starts it, but the client that wanted it is gone.
    QProcess server;
    server.setProcessEnvironment(bus->Environment());
    // The server is started with the same switch the bus uses, but no client ever asks it for an
    // object.
    server.start(kServer, {QStringLiteral("-Embedding")});
    ASSERT_TRUE(server.waitForStarted());
    EXPECT_TRUE(server.waitForFinished(20000));
    EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.exitCode(), 0);
    EXPECT_FALSE(NameOwned());
    // A server that has not ended is killed, so it does not outlive the test.
    if (server.state() != QProcess::NotRunning) {
        server.kill();
        server.waitForFinished();
    }
}

TEST_F(ProcessTest, ASecondServerCannotTakeTheName)
{
    Start();
    RegisterServer();
    ASSERT_FALSE(CreateObject().isEmpty());
    QString output;
    // The bus has already started one server for `CreateObject`, so a second server finds the name
    // taken and exits with 1.
    EXPECT_EQ(bus->Run(kServer, {QStringLiteral("-Embedding")}, &output), 1);
    EXPECT_TRUE(output.contains(QStringLiteral("owned by another program")))
        << output.toStdString();
}

TEST_F(ProcessTest, AServerAUserStartedOutlivesItsObjects)
{
    Start();
    QProcess server;
    server.setProcessEnvironment(bus->Environment());
    // With no arguments the server runs in user mode, which also writes the service file.
    server.start(kServer, {});
    ASSERT_TRUE(server.waitForStarted());
    ASSERT_TRUE(test::WaitUntil([&] { return NameOwned(); }, test::kServerWaitMs));
    // A start by a user registers the server too.
    EXPECT_TRUE(QFileInfo::exists(ServiceFile(*bus)));

    const QString path = CreateObject();
    ASSERT_EQ(Call(path, tlb::kUnknownInterface, "Release").type(), QDBusMessage::ReplyMessage);
    // Still there to serve the next client.
    const QString again = CreateObject();
    EXPECT_FALSE(again.isEmpty());
    // A fresh object gets a new path even though the first one was released.
    EXPECT_NE(again, path);
    EXPECT_EQ(server.state(), QProcess::Running);
    // A server a user started does not end after its objects are released, so the test ends it.
    server.terminate();
    server.waitForFinished();
}

TEST_F(ProcessTest, AProgramPathWithBlanksIsStartedToo)
{
    Start();
    // The directory name holds a blank and an apostrophe, so the Exec line can only start the
    // program if it is quoted.
    const QString dir = bus->Home() + QStringLiteral("/Karvel it's here");
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString copy = dir + QStringLiteral("/KarvelC");
    ASSERT_TRUE(QFile::copy(kServer, copy));
    // The copy is given the original's permissions so that it can be executed.
    QFile(copy).setPermissions(QFile(kServer).permissions());
    RegisterServer(copy);

    ASSERT_FALSE(CreateObject().isEmpty());
    EXPECT_TRUE(NameOwned());
}

} // namespace
} // namespace karvel::server
