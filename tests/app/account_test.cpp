// The accounting client against the recording server on the private session bus: every
// step, from making the object on, answers through the event loop.
#include "app/account_client.h"
#include "app/account_error.h"
#include "app/account_sink.h"
#include "app/change_book.h"
#include "tests/app/recorder_process.h"

#include <QDBusPendingReply>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include "tests/support/qstring_print.h"

#include <gtest/gtest.h>

namespace karvel {
namespace {

using test::TRecorderProcess;
using test::UniqueName;

// Polls the condition and runs the event loop for about 10 ms between checks, so queued signals
// and bus replies are delivered. Returns false once more than ms have passed with the condition
// still false.
bool WaitUntil(const std::function<bool()>& done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        // A fresh loop for each round, quit by its own single-shot timer.
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Opens the object and waits for the outcome; the error text, if any.
std::optional<QString> OpenAndWait(TAccountClient& client, int ms = 10000)
{
    bool done = false;
    std::optional<QString> error;
    QObject listener; // ends the connection with this call
    QObject::connect(&client, &TAccountClient::Opened, &listener,
                     [&](const std::optional<QString>& e, const QString&) {
                         done = true;
                         error = e;
                     });
    // Open only starts the work; the outcome comes later through Opened.
    client.Open();
    if (!WaitUntil([&] { return done; }, ms))
        return QStringLiteral("no outcome");
    return error;
}

// When opening fails, it records a non-fatal test failure and returns null, which is why callers
// follow it with ASSERT_TRUE.
std::unique_ptr<TAccountClient> MustOpen(const QString& name, int timeoutMs = 3000)
{
    auto client = std::make_unique<TAccountClient>(name, timeoutMs);
    const auto error = OpenAndWait(*client);
    EXPECT_EQ(error, std::nullopt);
    return error ? nullptr : std::move(client);
}

// Blocks on the pending call itself instead of the event loop. On error it returns the text
// AccountErrorText builds, which the tests search for failure codes.
std::optional<QString> CallAndWait(TAccountClient& client, const QString& method,
                                   const QVariantList& args)
{
    QDBusPendingCall call = client.CallAsync(method, args);
    call.waitForFinished();
    if (call.isError())
        return AccountErrorText(call.error());
    return std::nullopt;
}

TEST(AccountClient, CreatesTheObjectAndCallsByNameWithArgumentsInOrder)
{
    TRecorderProcess server(UniqueName("KarvelT.Client"));
    {
        auto client = MustOpen(server.Name());
        ASSERT_TRUE(client);
        EXPECT_EQ(client->ObjectPath(), QStringLiteral("/obj/1"));
        EXPECT_FALSE(client->HasAddCount());
        // The recorder logs a call as its name, its signature and its arguments joined by '|', so
        // the record shows the order of CountArgs.
        EXPECT_EQ(
            CallAndWait(*client, "AddCountLine2",
                        TAccountClient::CountArgs(12, QStringLiteral("Пшеница"), 1234.5, 10.25)),
            std::nullopt);
        EXPECT_EQ(CallAndWait(*client, "Connect", {QStringLiteral("db=1")}), std::nullopt);
    }
    // The release is not waited for.
    EXPECT_TRUE(WaitUntil([&] { return server.Calls().size() == 4; }, 5000));
    // Release comes last: destroying the client at the closing brace above sends it.
    EXPECT_EQ(server.Calls(),
              (QStringList {"CreateObject",
                            QStringLiteral("AddCountLine2(ysdd): 12|Пшеница|1234.5|10.25"),
                            "Connect(s): db=1", "Release"}));
}

TEST(AccountClient, AnObjectOfferingAddCountIsSeenThroughItsIntrospection)
{
    // With --addcount the recorder offers the extended interface, which the client must find
    // through introspection.
    TRecorderProcess server(UniqueName("KarvelT.Two"), {"--addcount"});
    auto client = MustOpen(server.Name());
    ASSERT_TRUE(client);
    EXPECT_TRUE(client->HasAddCount());
    QDBusPendingCall call = client->CallAsync(
        TAccountClient::kDispatch2Interface, "AddCount",
        TAccountClient::AddCountArgs(3, 7, QStringLiteral("Овес"), 5, 1, "st:10"));
    call.waitForFinished();
    EXPECT_FALSE(call.isError()) << call.error().message().toStdString();
    EXPECT_EQ(server.MethodCalls(),
              QStringList {QStringLiteral("AddCount(yysdds): 3|7|Овес|5|1|st:10")});
}

// Only the extended interface with exactly six arguments counts. A missing direction attribute is
// accepted, but five arguments or the old interface are not, and broken XML gives false instead of
// an error.
TEST(AccountClient, OnlyAddCountWithItsSixArgumentsCounts)
{
    const auto xml = [](const QString& interface, const QString& args) {
        return QStringLiteral("<node><interface name=\"%1\"><method name=\"AddCount\">%2"
                              "</method></interface></node>")
            .arg(interface, args);
    };
    const QString six = "<arg type=\"y\" direction=\"in\"/><arg type=\"y\" direction=\"in\"/>"
                        "<arg type=\"s\" direction=\"in\"/><arg type=\"d\" direction=\"in\"/>"
                        "<arg type=\"d\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>";
    struct Case {
        const char* what;
        QString xml;
        bool offers;
    } cases[] = {
        {"the interface", xml("KarvelC.IDataControlServ2", six), true},
        {"args without direction",
         xml("KarvelC.IDataControlServ2", QString(six).remove(" direction=\"in\"")), true},
        {"on the old interface", xml("KarvelC.IDataControlServ", six), false},
        {"five arguments", xml("KarvelC.IDataControlServ2", six.left(six.lastIndexOf("<arg"))),
         false},
        {"no interface", "<node/>", false},
        {"broken", "<node><interface", false},
    };
    // Each case is labelled with its what text, so a failing case can be identified.
    for (const Case& c : cases)
        EXPECT_EQ(TAccountClient::OffersAddCount(c.xml), c.offers) << c.what;
}

TEST(AccountClient, FailuresCarryTheirAutomationCodes)
{
    // The test expects Connect to fail with the same code as an unknown method, while wrong
    // arguments get a different code.
    TRecorderProcess server(UniqueName("KarvelT.Codes"), {"--no-connect"});
    auto client = MustOpen(server.Name());
    ASSERT_TRUE(client);
    struct Case {
        QString method;
        QVariantList args;
        QString code;
    } cases[] = {
        {"AddCountLine9", TAccountClient::CountArgs(1, "P", 1, 2), "80020006h"},
        {"Connect", {QStringLiteral("x")}, "80020006h"},
        {"AddCountLine1", {QStringLiteral("wrong")}, "80020005h"},
    };
    for (const Case& c : cases) {
        const auto error = CallAndWait(*client, c.method, c.args);
        ASSERT_TRUE(error) << c.method.toStdString();
        EXPECT_TRUE(error->contains(c.code)) << error->toStdString();
    }
    // Once the recorder is set to fail, it answers a well-formed call with its own error, which
    // carries yet another code.
    server.SetFailing(true);
    const auto refused =
        CallAndWait(*client, "AddCountLine1", TAccountClient::CountArgs(1, "P", 1, 2));
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->contains("80020009h")) << refused->toStdString();
}

TEST(AccountClient, NoServerMeansClassNotRegistered)
{
    // No process owns this fresh name, so opening must fail.
    TAccountClient nobody(UniqueName("KarvelT.Nobody"), 1000);
    const auto error = OpenAndWait(nobody);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->contains("80040154h")) << error->toStdString();
    // Identifiers are checked locally, without the bus; an empty one is rejected the same way as a
    // malformed one.
    for (const QString& id : {QStringLiteral("not an identifier"), QString()}) {
        const auto invalid = TAccountClient::CheckIdentifier(id);
        ASSERT_TRUE(invalid);
        EXPECT_TRUE(invalid->contains("800401F3h")) << invalid->toStdString();
    }
}

TEST(AccountClient, MakingTheObjectOnAHungServerNeverWaits)
{
    TRecorderProcess server(UniqueName("KarvelT.Slow"));
    // The server's answers are delayed by 3000 ms while the client's time-out is 300 ms, so only
    // the time-out can end the open.
    server.SetDelay(3000);
    TAccountClient client(server.Name(), 300);
    bool done = false;
    QString errorName;
    QObject::connect(&client, &TAccountClient::Opened,
                     [&](const std::optional<QString>&, const QString& name) {
                         done = true;
                         errorName = name;
                     });
    QElapsedTimer timer;
    timer.start();
    client.Open();
    // Open must return before any reply arrives.
    EXPECT_LT(timer.elapsed(), 50) << "Open returns at once";
    ASSERT_TRUE(WaitUntil([&] { return done; }, 5000));
    EXPECT_LT(timer.elapsed(), 2500) << "bounded by the time-out, not by the server";
    // A time-out is classed as transient, so the caller may try again later.
    EXPECT_EQ(FailureKind(errorName), TFailureKind::Transient) << errorName.toStdString();
    EXPECT_FALSE(client.Ready());
}

// Writes down what the sink reports, in the order it comes, on the thread it lives on.
class TSinkListener : public QObject {
public:
    // Connects the sink's three reports. AutoConnection decides at emission time, so a listener
    // moved to another thread gets them queued, with copied arguments.
    void Listen(TDbusSink& sink, Qt::ConnectionType type)
    {
        connect(
            &sink, &TDbusSink::OutageBegan, this,
            [this](const TLedgerChange& change, const QString& error) {
                Note(QStringLiteral("outage %1 %2 %3")
                         .arg(change.seq)
                         .arg(QString::fromStdString(change.product))
                         .arg(error.isEmpty() ? "no error" : "error"));
            },
            type);
        connect(
            &sink, &TDbusSink::Recovered, this, [this] { Note("recovered"); }, type);
        connect(
            &sink, &TDbusSink::ChangesSetAside, this,
            [this](const TDbusSink::TSetAsideBatch& batch) {
                for (const auto& [change, error] : batch)
                    Note(QStringLiteral("set aside %1 %2 %3")
                             .arg(change.seq)
                             .arg(QString::fromStdString(change.product))
                             .arg(error.contains("InvalidArgs") ? "InvalidArgs" : error));
            },
            type);
    }
    QStringList Events() const
    {
        QMutexLocker lock(&mutex_);
        return events_;
    }

private:
    void Note(const QString& event)
    {
        // Every report reaches a listener on the thread the listener lives on.
        const bool own = QThread::currentThread() == thread();
        // The lock is needed because Events is read on the test thread while the listener on the
        // other thread is writing.
        QMutexLocker lock(&mutex_);
        events_.append(own ? event : QStringLiteral("on a foreign thread: ") + event);
    }

    mutable QMutex mutex_;
    QStringList events_;
};

// The sink reports to every listener, in one order: one beside it on the window thread
// and one on a thread of its own (a queued connection, its arguments copied across).
TEST(DbusSink, EveryListenerHearsTheSameReportsInTheirOrder)
{
    TRecorderProcess server(UniqueName("KarvelT.Sink"));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TChangeBook book(dir.path(), QStringLiteral("T1"), {ledger::TSink::Dbus});
    ASSERT_TRUE(book.Open()) << book.LastError().toStdString();
    TDbusSink sink(std::make_unique<TAccountClient>(server.Name(), 3000), book, 50);
    // Each write to the book wakes the sink, so it sends at once instead of waiting for its next
    // round.
    book.OnWritten = [&] { sink.Wake(); };

    TSinkListener beside;
    beside.Listen(sink, Qt::AutoConnection);
    QThread apart;
    TSinkListener away;
    // Moved to the other thread before it is connected.
    away.moveToThread(&apart);
    away.Listen(sink, Qt::AutoConnection);
    apart.start();

    const auto bookChange = [&](int netNum, const char* product) {
        TLedgerChange change;
        change.line = 1;
        change.netNum = netNum;
        change.product = product;
        change.countC = 10;
        change.countD = 1;
        EXPECT_TRUE(book.Book(change));
        return change.seq;
    };
    const auto drained = [&] {
        // Drained means nothing is waiting and nothing is in flight.
        return WaitUntil([&] { return sink.Waiting() == 0 && !sink.Sending(); }, 10000);
    };
    sink.Start();
    // Waits until the client has its object before any change is booked.
    ASSERT_TRUE(WaitUntil([&] { return sink.Client().Ready(); }, 10000));
    // InvalidArgs is a permanent failure, so a change with this product is set aside instead of
    // retried.
    server.SetRefused(QStringLiteral("Овес"), "org.freedesktop.DBus.Error.InvalidArgs");
    bookChange(5, "Рожь");
    const int64_t refused = bookChange(6, "Овес"); // refused for good: set aside
    ASSERT_TRUE(drained());
    // Only the set-aside report is expected here; the change that went through produces none.
    ASSERT_TRUE(WaitUntil([&] { return beside.Events().size() == 1; }, 5000));
    server.SetFailing(true); // the server's own error: its terminal waits, then goes again
    const int64_t failed = bookChange(5, "Рожь");
    // Waiting for the outage report before clearing the failure makes sure one was actually
    // raised.
    ASSERT_TRUE(WaitUntil([&] { return beside.Events().size() > 1; }, 10000));
    server.SetFailing(false);
    ASSERT_TRUE(drained());

    // Set aside, outage and recovery, in the order the steps above caused them.
    const QStringList expected = {QStringLiteral("set aside %1 Овес InvalidArgs").arg(refused),
                                  QStringLiteral("outage %1 Рожь error").arg(failed), "recovered"};
    // The queued copy on the other thread may lag, so the test waits for it before comparing.
    ASSERT_TRUE(WaitUntil([&] { return away.Events().size() >= expected.size(); }, 5000))
        << away.Events().join('|').toStdString();
    EXPECT_EQ(beside.Events(), expected);
    EXPECT_EQ(away.Events(), expected);
    // The thread must be finished before the QThread is destroyed at the end of the test.
    apart.quit();
    apart.wait();
}

// Classification goes by error name. Bus errors about the call itself are permanent, errors about
// reaching the name or object are transient, and anything else, including the bus's generic
// Failed, is the server's own.
TEST(AccountError, EachFailureIsTransientPermanentOrTheServersOwn)
{
    using K = TFailureKind;
    const QString bus = QStringLiteral("org.freedesktop.DBus.Error.");
    struct Case {
        QString name;
        K kind;
    } cases[] = {
        {bus + "UnknownMethod", K::Permanent},     {bus + "InvalidArgs", K::Permanent},
        {bus + "InvalidSignature", K::Permanent},  {bus + "UnknownInterface", K::Permanent},
        {bus + "NoReply", K::Transient},           {bus + "Timeout", K::Transient},
        {bus + "ServiceUnknown", K::Transient},    {bus + "NameHasNoOwner", K::Transient},
        {bus + "Disconnected", K::Transient},      {bus + "Spawn.ExecFailed", K::Transient},
        {bus + "Spawn.ChildExited", K::Transient}, {bus + "UnknownObject", K::Transient},
        {bus + "AccessDenied", K::Transient},      {bus + "Failed", K::ServerOwn},
        {"KarvelC.Error.Failed", K::ServerOwn},    {"com.example.NoSuchProduct", K::ServerOwn},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FailureKind(c.name), c.kind) << c.name.toStdString();
}

// The pause starts at the base for one failure and doubles with each further failure: 500, 1000,
// 2000, and up to 16000 at six. From seven on it stays at 30000, because 32000 would pass the cap.
// Zero failures count as one.
TEST(AccountError, ThePauseDoublesUpToThirtySeconds)
{
    const std::pair<int, int> cases[] = {{1, 500},   {2, 1000},   {3, 2000}, {6, 16000},
                                         {7, 30000}, {50, 30000}, {0, 500}};
    for (const auto& [failures, ms] : cases)
        EXPECT_EQ(BackoffMs(failures, 500), ms) << failures;
    // A base above the cap is cut down to the cap.
    EXPECT_EQ(BackoffMs(3, 60000), kMaxBackoffMs);
}

TEST(AccountClient, StartsTheServerByBusActivation)
{
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    // The activation file goes under XDG_DATA_HOME, so without it the test cannot run.
    if (dataHome.isEmpty())
        GTEST_SKIP() << "XDG_DATA_HOME of the private bus is not set";
    const QString name = UniqueName("KarvelT.Activated");
    const QString dir = dataHome + "/dbus-1/services";
    ASSERT_TRUE(QDir().mkpath(dir));
    QFile service(dir + "/" + name + ".service");
    ASSERT_TRUE(service.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The bus starts the recorder itself when the name is first asked for; --name gives it this
    // test's unique name.
    service.write(QStringLiteral("[D-BUS Service]\nName=%1\nExec=%2 --name %1 -Embedding\n")
                      .arg(name, TRecorderProcess::Path())
                      .toUtf8());
    service.close();
    auto client = MustOpen(name, 10000);
    ASSERT_TRUE(client);
    EXPECT_EQ(CallAndWait(*client, "AddCountLine3", TAccountClient::CountArgs(7, "Овес", 5, 1)),
              std::nullopt);
    // Destroying the client sends Release.
    client.reset();
    // Reads the recorder's log over the bus, since this test holds no handle to the process the
    // bus started.
    const auto calls = [&] {
        return QDBusConnection::sessionBus()
            .call(QDBusMessage::createMethodCall(name, "/Recorder", "KarvelT.Recorder", "Calls"))
            .arguments()
            .value(0)
            .toStringList();
    };
    EXPECT_TRUE(WaitUntil([&] { return calls().size() == 3; }, 5000));
    EXPECT_EQ(calls(),
              (QStringList {"CreateObject", QStringLiteral("AddCountLine3(ysdd): 7|Овес|5|1"),
                            "Release"}));
    // Ends the activated recorder and removes its file, so later runs find no stale activation
    // entry.
    QDBusConnection::sessionBus().call(
        QDBusMessage::createMethodCall(name, "/Recorder", "KarvelT.Recorder", "Quit"));
    QFile::remove(service.fileName());
}

} // namespace
} // namespace karvel
