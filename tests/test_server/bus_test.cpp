// The accounting interface on a private session bus, server and client in this process
// on separate connections.

#include "test_server/automation_bus.h"
#include "test_server/memo_line.h"
#include "test_server/type_library.h"
#include "tests/support/wait.h"
#include "tests/test_server/bus_call.h"

#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace karvel::server {
namespace {

using test::CallAndWait;
using test::CountArguments;
using test::MethodCall;

// The bus name the server claims, and the path of its factory object, which creates the accounting
// objects.
const QString kName = QStringLiteral("KarvelC.DataControlServ");
const QString kFactory = QStringLiteral("/KarvelC/DataControlServ");

// Each test gets a server connection that exports the registry and owns kName, and a separate
// client connection that calls it; the registry hands every memo line it writes to lines.
class BusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Connection names are numbered per test, because connectToBus with a name already in use
        // returns that existing connection instead of a new one.
        static int round = 0;
        ++round;
        serverName = QStringLiteral("karvelc-server-%1").arg(round);
        clientName = QStringLiteral("karvelc-client-%1").arg(round);
        server = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, serverName));
        ASSERT_TRUE(server->isConnected()) << "the test needs a session bus";
        registry = std::make_unique<TObjectRegistry>(
            kFactory, [this](const QString& line) { lines.append(line); });
        automation = std::make_unique<TAutomationBus>(*server, *registry, kName);
        ASSERT_TRUE(automation->Attach());
        const auto error = ClaimBusName(*server, kName);
        ASSERT_FALSE(error) << error->toStdString();
        client = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, clientName));
        ASSERT_TRUE(client->isConnected());
    }

    // Objects are released in reverse order of creation, and both named connections are then
    // disconnected from the bus.
    void TearDown() override
    {
        client.reset();
        QDBusConnection::disconnectFromBus(clientName);
        automation.reset();
        registry.reset();
        server.reset();
        QDBusConnection::disconnectFromBus(serverName);
    }

    QDBusMessage Call(const QString& path, const char* interface, const char* member,
                      const QVariantList& args = {})
    {
        return CallAndWait(*client, MethodCall(kName, path, interface, member, args));
    }

    QString CreateObject()
    {
        // The factory answers with an object path (signature o), which every later call on the
        // object addresses.
        const QDBusMessage reply = Call(kFactory, tlb::kFactoryInterface, "CreateObject");
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        EXPECT_EQ(reply.signature(), QStringLiteral("o"));
        return reply.arguments().value(0).value<QDBusObjectPath>().path();
    }

    QString serverName, clientName;
    QStringList lines;
    std::unique_ptr<QDBusConnection> server, client;
    std::unique_ptr<TObjectRegistry> registry;
    std::unique_ptr<TAutomationBus> automation;
};

// Method name -> DispId annotation, in document order.
QList<std::pair<QString, int>> DispIds(const QString& xml)
{
    QList<std::pair<QString, int>> ids;
    QXmlStreamReader reader(xml);
    // method keeps the name of the latest method element, so each DispId annotation is paired with
    // the method that encloses it.
    QString method;
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (reader.name() == QLatin1StringView("method"))
            method = reader.attributes().value(QLatin1StringView("name")).toString();
        if (reader.name() == QLatin1StringView("annotation") &&
            reader.attributes().value(QLatin1StringView("name")) ==
                QLatin1StringView("KarvelC.DispId"))
            ids.append({method, reader.attributes().value(QLatin1StringView("value")).toInt()});
    }
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    return ids;
}

// The accounting object lists eight methods with ids 201 to 208, leaves Connect out and declares
// Release with no arguments; the factory's own introspection lists the new object as a child node
// named by the last segment of its path.
TEST_F(BusTest, IntrospectionGivesTheDispatchIds)
{
    const QString path = CreateObject();
    const QDBusMessage reply = Call(path, tlb::kIntrospectableInterface, "Introspect");
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage);
    const QString xml = reply.arguments().value(0).toString();
    const QList<std::pair<QString, int>> expected = {
        {"AddCountLine1", 201},   {"AddCountLine2", 202},   {"AddCountLine3", 203},
        {"AddCountLine4", 204},   {"AddQXCountLine1", 205}, {"AddQXCountLine2", 206},
        {"AddQXCountLine3", 207}, {"AddQXCountLine4", 208},
    };
    EXPECT_EQ(DispIds(xml), expected);
    EXPECT_FALSE(xml.contains(QStringLiteral("\"Connect\"")));
    EXPECT_TRUE(xml.contains(QStringLiteral("<method name=\"Release\"/>")));

    const QString factoryXml =
        Call(kFactory, tlb::kIntrospectableInterface, "Introspect").arguments().value(0).toString();
    EXPECT_TRUE(
        factoryXml.contains(QStringLiteral("<node name=\"%1\"/>").arg(path.section(u'/', -1))));
}

// The six arguments of the call that carries a change id: line and net number as bytes, product,
// countC, countD and the id.
QVariantList addCountArguments(uchar line, uchar netNum, const QString& product, double countC,
                               double countD, const QString& changeId)
{
    return {
        QVariant::fromValue(line), QVariant::fromValue(netNum), product, countC, countD, changeId};
}

TEST_F(BusTest, AddCountBooksEachChangeIdOnceAndAcknowledgesARepeat)
{
    const QString path = CreateObject();
    const QString xml =
        Call(path, tlb::kIntrospectableInterface, "Introspect").arguments().value(0).toString();
    EXPECT_TRUE(xml.contains(QStringLiteral("<interface name=\"KarvelC.IDataControlServ2\">")));
    struct Case {
        const char* what;
        QVariantList args;
        bool ok;
        qsizetype linesAfter;
    } cases[] = {
        {"first", addCountArguments(2, 5, "P", 10.5, 0.5, "st:1"), true, 1},
        {"repeat", addCountArguments(2, 5, "P", 10.5, 0.5, "st:1"), true, 1},
        {"next id", addCountArguments(3, 6, "Q", 11, 1, "st:2"), true, 2},
        {"line 0", addCountArguments(0, 6, "Q", 11, 1, "st:3"), false, 2},
        {"line 5", addCountArguments(5, 6, "Q", 11, 1, "st:4"), false, 2},
        {"empty id", addCountArguments(1, 6, "Q", 11, 1, ""), false, 2},
        {"legacy signature", test::CountArguments(1, "Q", 1, 1), false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QDBusMessage reply = CallAndWait(
            *client,
            MethodCall(kName, path, tlb::kDispatch2Interface, tlb::kAddCountMethod, c.args));
        EXPECT_EQ(reply.type() == QDBusMessage::ReplyMessage, c.ok)
            << reply.errorMessage().toStdString();
        if (!c.ok) {
            EXPECT_EQ(reply.errorName(), QLatin1StringView(tlb::kErrorTypeMismatch));
        }
        EXPECT_EQ(lines.size(), c.linesAfter);
    }
    // The memo line is the one the legacy method writes for that line.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].contains(QStringLiteral("Линия 2; Продукт: P Сетевой номер:5;")))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains(QStringLiteral("Линия 3; Продукт: Q Сетевой номер:6;")));
}

// Booked ids persist in a file: a reopened set keeps the complete entries, drops a trailing entry
// with no line end, and writes the next entry on its own line.
TEST(BookedIdsTest, AServerStartedAgainRemembersWhatItBooked)
{
    QTemporaryDir dir;
    const QString file = dir.path() + "/KarvelC/booked-ids";
    {
        TBookedIds ids(file);
        EXPECT_TRUE(ids.Add("a:1"));
        EXPECT_TRUE(ids.Add("a:2"));
    }
    {
        QFile cut(file); // a crash in the middle of a line
        ASSERT_TRUE(cut.open(QIODevice::Append));
        cut.write("a:3");
    }
    TBookedIds again(file);
    EXPECT_TRUE(again.Contains("a:1"));
    EXPECT_TRUE(again.Contains("a:2"));
    EXPECT_FALSE(again.Contains("a:3")) << "never acknowledged";
    EXPECT_EQ(again.Size(), 2);
    EXPECT_TRUE(again.Add("a:4"));
    EXPECT_TRUE(TBookedIds(file).Contains("a:4")) << "not glued to the cut line";
}

// Each method writes exactly one memo line for its own line number; the expected call holds the
// doubles scaled by 10000, so 1234.5 becomes 12345000 and 12.35 becomes 123500.
TEST_F(BusTest, EachMethodWritesOneLineForItsLine)
{
    const QString path = CreateObject();
    for (const tlb::TCountMethod& method : tlb::CountMethods()) {
        lines.clear();
        // The memo line carries the time of the call, so it must match the text formatted for the
        // moment either before or after it.
        const QDateTime before = QDateTime::currentDateTime();
        QDBusMessage m = QDBusMessage::createMethodCall(
            kName, path, QLatin1StringView(tlb::kDispatchInterface), method.name);
        m.setArguments(CountArguments(5, QStringLiteral("Пшеница"), 1234.5, 12.35));
        const QDBusMessage reply = CallAndWait(*client, m);
        const QDateTime after = QDateTime::currentDateTime();
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << method.name.toStdString();
        ASSERT_EQ(lines.size(), 1) << method.name.toStdString();

        TCountCall expected {method.line, 5, QStringLiteral("Пшеница"), 12345000, 123500};
        const QLocale locale = QLocale::system();
        EXPECT_TRUE(lines.front() == MemoLine(expected, before, locale) ||
                    lines.front() == MemoLine(expected, after, locale))
            << lines.front().toStdString();
    }
}

TEST_F(BusTest, QXAndPlainMethodsWriteIdenticalLines)
{
    const QString path = CreateObject();
    const QVariantList args = CountArguments(7, QStringLiteral("Рис"), 10.25, 0.5);
    ASSERT_EQ(Call(path, tlb::kDispatchInterface, "AddQXCountLine3", args).type(),
              QDBusMessage::ReplyMessage);
    ASSERT_EQ(Call(path, tlb::kDispatchInterface, "AddCountLine3", args).type(),
              QDBusMessage::ReplyMessage);
    ASSERT_EQ(lines.size(), 2);
    // The clock may tick between the two calls; everything after the time is the same.
    const auto tail = [](const QString& line) {
        // Cuts at the two spaces before Линия, dropping the time at the front.
        return line.mid(line.indexOf(QStringLiteral("  Линия")));
    };
    EXPECT_EQ(tail(lines[0]), tail(lines[1]));
    EXPECT_TRUE(lines[0].contains(QStringLiteral("  Линия 3; Продукт: Рис Сетевой номер:7;  С:")));
}

// Connect is not exported, so it fails as an unknown method both with and without an interface
// name, and writes no memo line.
TEST_F(BusTest, AnUnknownNameIsRefusedAndWritesNothing)
{
    const QString path = CreateObject();
    const QDBusMessage connect = Call(path, tlb::kDispatchInterface, "Connect",
                                      {QStringLiteral("Provider=X;Data Source=acc")});
    EXPECT_EQ(connect.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(connect.errorName(), QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"));
    // Also without an interface name, the way a call by name may come.
    const QDBusMessage bare = CallAndWait(*client, [&] {
        QDBusMessage m =
            QDBusMessage::createMethodCall(kName, path, QString(), QStringLiteral("Connect"));
        m.setArguments({QStringLiteral("x")});
        return m;
    }());
    EXPECT_EQ(bare.errorName(), QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"));
    EXPECT_TRUE(lines.isEmpty());
}

// With no interface name the method is still found by its name alone.
TEST_F(BusTest, CallsWithoutAnInterfaceNameFindTheMethod)
{
    const QString path = CreateObject();
    QDBusMessage m =
        QDBusMessage::createMethodCall(kName, path, QString(), QStringLiteral("AddCountLine1"));
    m.setArguments(CountArguments(1, QStringLiteral("Овёс"), 1, 2));
    EXPECT_EQ(CallAndWait(*client, m).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(lines.size(), 1);
}

// Each argument list here either departs from the ysdd signature or holds a value a currency
// cannot take (NaN, infinity, 1e15, -1e300), and each is refused as InvalidArgs without writing a
// line.
TEST_F(BusTest, ArgumentsThatDoNotConvertAreATypeMismatch)
{
    const QString path = CreateObject();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const QVariantList cases[] = {
        {5, QStringLiteral("Пшеница"), 1234.5, 12.35}, // NetNum as int32
        {QVariant::fromValue(uchar(5)), QStringLiteral("Пшеница"), 1234.5}, // missing Count_D
        {QVariant::fromValue(uchar(5)), QStringLiteral("Пшеница"), 1234.5, 12.35, 1.0},
        {QVariant::fromValue(uchar(5)), 17, 1234.5, 12.35}, // Product as int32
        {QVariant::fromValue(uchar(5)), QStringLiteral("П"), QStringLiteral("1234,5"), 12.35},
        CountArguments(5, QStringLiteral("Пшеница"), nan, 12.35),
        CountArguments(5, QStringLiteral("Пшеница"), 1234.5,
                       std::numeric_limits<double>::infinity()),
        CountArguments(5, QStringLiteral("Пшеница"), 1e15, 12.35), // beyond currency
        CountArguments(5, QStringLiteral("Пшеница"), 1234.5, -1e300),
    };
    for (const QVariantList& args : cases) {
        const QDBusMessage reply = Call(path, tlb::kDispatchInterface, "AddCountLine2", args);
        EXPECT_EQ(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"))
            << reply.signature().toStdString() << " " << reply.errorMessage().toStdString();
    }
    EXPECT_TRUE(lines.isEmpty()) << lines.join(u'\n').toStdString();
}

// Network numbers 128 and 255 must print as such, so the byte is written unsigned across 0 to 255.
TEST_F(BusTest, TheWholeByteRangeOfNetworkNumbersIsWritten)
{
    const QString path = CreateObject();
    for (uchar netNum : {uchar(0), uchar(127), uchar(128), uchar(255)}) {
        lines.clear();
        ASSERT_EQ(Call(path, tlb::kDispatchInterface, "AddCountLine4",
                       CountArguments(netNum, QStringLiteral("Ячмень"), 1, 1))
                      .type(),
                  QDBusMessage::ReplyMessage);
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines.front().contains(QStringLiteral(" Сетевой номер:%1;").arg(netNum)))
            << lines.front().toStdString();
    }
}

// An object takes a single sink: Advise returns a nonzero cookie, a second Advise fails with
// CannotConnect, Unadvise needs the exact cookie, and after it the slot is free again; SinkChanges
// counts only the successful Advise.
TEST_F(BusTest, TheConnectionPointTakesOneSink)
{
    const QString path = CreateObject();
    const QVariantList sink {client->baseService(), QVariant::fromValue(QDBusObjectPath("/sink"))};
    const QDBusMessage first = Call(path, tlb::kConnectionPointInterface, "Advise", sink);
    ASSERT_EQ(first.type(), QDBusMessage::ReplyMessage) << first.errorMessage().toStdString();
    const uint cookie = first.arguments().value(0).toUInt();
    EXPECT_NE(cookie, 0u);
    EXPECT_EQ(registry->Find(path)->SinkChanges(), 1);

    const QDBusMessage second = Call(path, tlb::kConnectionPointInterface, "Advise", sink);
    EXPECT_EQ(second.errorName(), QStringLiteral("KarvelC.Error.CannotConnect"));
    EXPECT_EQ(registry->Find(path)->SinkChanges(), 1);

    EXPECT_EQ(Call(path, tlb::kConnectionPointInterface, "Unadvise", {cookie + 1}).errorName(),
              QStringLiteral("KarvelC.Error.NoConnection"));
    EXPECT_EQ(Call(path, tlb::kConnectionPointInterface, "Unadvise", {cookie}).type(),
              QDBusMessage::ReplyMessage);
    EXPECT_EQ(Call(path, tlb::kConnectionPointInterface, "Advise", sink).type(),
              QDBusMessage::ReplyMessage);
}

TEST_F(BusTest, ReleaseRemovesTheObject)
{
    // LastReleased is expected once, when the registry's count falls to zero.
    QSignalSpy last(registry.get(), &TObjectRegistry::LastReleased);
    const QString path = CreateObject();
    ASSERT_EQ(registry->Count(), 1);
    // Release takes the object off the bus, so the next call to its path fails as UnknownObject
    // and writes nothing.
    EXPECT_EQ(Call(path, tlb::kUnknownInterface, "Release").type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(registry->Count(), 0);
    EXPECT_EQ(last.count(), 1);
    const QDBusMessage after = Call(path, tlb::kDispatchInterface, "AddCountLine1",
                                    CountArguments(1, QStringLiteral("x"), 1, 1));
    EXPECT_EQ(after.errorName(), QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"));
    EXPECT_TRUE(lines.isEmpty());
}

TEST_F(BusTest, ObjectsOfAClientThatLeavesAreReleased)
{
    const QString leaverName = QStringLiteral("karvelc-leaver");
    {
        // The handle leaves scope at the closing brace, but the named connection stays on the bus
        // until disconnectFromBus below.
        QDBusConnection leaver =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, leaverName);
        for (int i = 0; i < 2; ++i) {
            const QDBusMessage reply = CallAndWait(
                leaver, MethodCall(kName, kFactory, tlb::kFactoryInterface, "CreateObject"));
            ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage);
        }
    }
    const QString kept = CreateObject();
    ASSERT_EQ(registry->Count(), 3);
    // Disconnecting the creator releases its two objects; the registry learns of this
    // asynchronously, hence the wait, while the fixture client's object stays.
    QDBusConnection::disconnectFromBus(leaverName);
    EXPECT_TRUE(test::WaitUntil([&] { return registry->Count() == 1; }, test::kServerWaitMs));
    EXPECT_NE(registry->Find(kept), nullptr);
}

// Another client of the bus may neither use nor release an object it did not create.
TEST_F(BusTest, AnObjectAnswersOnlyItsCreator)
{
    const QString path = CreateObject();
    const QVariantList sink {client->baseService(), QVariant::fromValue(QDBusObjectPath("/sink"))};
    ASSERT_EQ(Call(path, tlb::kConnectionPointInterface, "Advise", sink).type(),
              QDBusMessage::ReplyMessage);
    // Every call from another connection is refused with AccessDenied, even introspection and a
    // method that does not exist, so the creator check comes before the method lookup.
    const QString intruderName = QStringLiteral("karvelc-intruder");
    QDBusConnection intruder =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, intruderName);
    ASSERT_TRUE(intruder.isConnected());

    struct Attempt {
        const char* interface;
        const char* member;
        QVariantList args;
    };
    const Attempt attempts[] = {
        {tlb::kDispatchInterface, "AddCountLine1", CountArguments(1, QStringLiteral("x"), 1, 1)},
        {tlb::kDispatchInterface, "AddQXCountLine4", CountArguments(1, QStringLiteral("x"), 1, 1)},
        {"", "AddCountLine2", CountArguments(1, QStringLiteral("x"), 1, 1)},
        {tlb::kConnectionPointInterface, "Advise", sink},
        {tlb::kConnectionPointInterface, "Unadvise", {1u}},
        {tlb::kUnknownInterface, "Release", {}},
        {tlb::kIntrospectableInterface, "Introspect", {}},
        {tlb::kDispatchInterface, "NoSuchMethod", {}},
    };
    for (const Attempt& a : attempts) {
        const QDBusMessage reply =
            CallAndWait(intruder, MethodCall(kName, path, a.interface, a.member, a.args));
        EXPECT_EQ(reply.errorName().toStdString(), "org.freedesktop.DBus.Error.AccessDenied")
            << a.member;
    }
    QDBusConnection::disconnectFromBus(intruderName);

    // Nothing changed: the object lives, wrote nothing, keeps its sink, answers its creator.
    ASSERT_NE(registry->Find(path), nullptr);
    EXPECT_TRUE(lines.isEmpty());
    EXPECT_EQ(registry->Find(path)->SinkChanges(), 1);
    // A second Advise from the creator still fails, so the sink from before the intrusion is kept.
    EXPECT_EQ(Call(path, tlb::kConnectionPointInterface, "Advise", sink).errorName(),
              QStringLiteral("KarvelC.Error.CannotConnect"));
    EXPECT_EQ(Call(path, tlb::kDispatchInterface, "AddCountLine1",
                   CountArguments(1, QStringLiteral("x"), 1, 1))
                  .type(),
              QDBusMessage::ReplyMessage);
    EXPECT_EQ(lines.size(), 1);
    EXPECT_EQ(Call(path, tlb::kUnknownInterface, "Release").type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(registry->Count(), 0);
}

// An argument to either method is refused as InvalidArgs: CreateObject makes no object and Release
// removes none, leaving the count at 1.
TEST_F(BusTest, WrongSignatureOfReleaseAndCreateObjectIsATypeMismatch)
{
    const QString path = CreateObject();
    EXPECT_EQ(Call(kFactory, tlb::kFactoryInterface, "CreateObject", {1}).errorName(),
              QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
    EXPECT_EQ(Call(path, tlb::kUnknownInterface, "Release", {1}).errorName(),
              QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
    EXPECT_EQ(registry->Count(), 1);
}

// ClaimBusName returns an error text when the name is owned elsewhere and no value on success, so
// a second owner is refused while the fixture's server holds kName.
TEST_F(BusTest, TheNameHasOneOwner)
{
    QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                          QStringLiteral("karvelc-second"));
    const auto error = ClaimBusName(other, kName);
    ASSERT_TRUE(error.has_value());
    EXPECT_FALSE(error->isEmpty());
    QDBusConnection::disconnectFromBus(QStringLiteral("karvelc-second"));
}

} // namespace
} // namespace karvel::server
