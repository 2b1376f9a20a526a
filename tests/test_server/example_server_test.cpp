// The example accounting server in Python (docs/examples), started by the bus and called
// the way the main program calls its accounting server: create the object by name,
// Connect with the connection string, the count calls, Release.

#include "test_server/registration.h"
#include "test_server/type_library.h"
#include "tests/support/wait.h"
#include "tests/test_server/bus_call.h"
#include "tests/test_server/private_bus.h"

#include <QDBusObjectPath>
#include <QDir>
#include <QFile>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <limits>

namespace karvel::server {
namespace {

using test::CallAndWait;
using test::CountArguments;
using test::MethodCall;

// This bus name is also the activation file's name and is handed to the server with --name, so the
// bus starts this server when the name is called.
const QString kName = QStringLiteral("ExampleAccounting.DataControlServ");
// This is the factory object's path; the objects it creates get paths below it, as the first test
// checks.
const QString kFactory = QStringLiteral("/ExampleAccounting/DataControlServ");

// Quotes one word for the Exec line, then doubles each backslash. The service file's key-file
// reading undoes that doubling before the Exec quoting is parsed, so a backslash written by
// QuoteExecWord survives.
QString ExecWord(const QString& word)
{
    QString quoted = QuoteExecWord(word);
    return quoted.replace(u'\\', QStringLiteral("\\\\"));
}

class ExampleServerTest : public ::testing::Test {
protected:
    // Each test gets its own private bus. The activation file makes the bus start the Python
    // example server the first time kName is called, writing its journal into the bus home.
    void SetUp() override
    {
        bus = std::make_unique<test::TPrivateBus>();
        ASSERT_TRUE(bus->IsRunning());
        journal = bus->Home() + QStringLiteral("/journal.txt");
        // Installed the way a production server would be: an activation file of its own.
        ASSERT_TRUE(QDir().mkpath(bus->ServiceDir()));
        QFile service(bus->ServiceDir() + u'/' + kName + QStringLiteral(".service"));
        ASSERT_TRUE(service.open(QIODevice::WriteOnly));
        service.write(
            QStringLiteral("[D-BUS Service]\nName=%1\nExec=%2 %3 --name %1 --journal %4\n")
                .arg(kName, ExecWord(QStringLiteral(KARVEL_PYTHON)),
                     ExecWord(QStringLiteral(KARVEL_EXAMPLE_SERVER)), ExecWord(journal))
                .toUtf8());
        service.close();
        // Every Call in the tests goes over this client connection.
        client = bus->Connect(QStringLiteral("main-program"));
    }

    // Sends one method call to the server and waits. It returns the reply or the error message, so
    // tests check type() or errorName().
    QDBusMessage Call(const QString& path, const char* interface, const char* member,
                      const QVariantList& args = {})
    {
        return CallAndWait(client, MethodCall(kName, path, interface, member, args));
    }

    // Returns no lines while the server has written nothing. Skipping empty parts keeps a trailing
    // newline from adding an empty last entry.
    QStringList JournalLines() const
    {
        QFile file(journal);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    std::unique_ptr<test::TPrivateBus> bus;
    // Starts as an unnamed connection until SetUp connects it.
    QDBusConnection client {QString()};
    QString journal;
};

TEST_F(ExampleServerTest, ServesTheMainProgramsCalls)
{
    // This first call to the name is what makes the bus activate the server.
    const QDBusMessage created = Call(kFactory, tlb::kFactoryInterface, "CreateObject");
    ASSERT_EQ(created.type(), QDBusMessage::ReplyMessage) << created.errorMessage().toStdString();
    // The new object's path is the reply's first argument.
    const QString path = created.arguments().value(0).value<QDBusObjectPath>().path();
    EXPECT_TRUE(path.startsWith(kFactory + u'/'));

    EXPECT_EQ(Call(path, tlb::kDispatchInterface, "Connect", {QStringLiteral("DSN=Весы")}).type(),
              QDBusMessage::ReplyMessage);
    const QStringList methods = {"AddCountLine1", "AddCountLine2", "AddCountLine3", "AddCountLine4",
                                 "AddQXCountLine1"};
    for (const QString& method : methods) {
        // Each count method gets the same arguments, so every journal line below differs only in
        // the method name.
        const QDBusMessage reply =
            Call(path, tlb::kDispatchInterface, method.toLatin1().constData(),
                 CountArguments(5, QStringLiteral("Пшеница"), 1234.5, 12.35));
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    }
    // The journal stores counts scaled by ten thousand: 1234.5 becomes 12345000 and 12.35 becomes
    // 123500.
    EXPECT_EQ(JournalLines(),
              (QStringList {"Connect\tDSN=Весы", "AddCountLine1\t5\tПшеница\t12345000\t123500",
                            "AddCountLine2\t5\tПшеница\t12345000\t123500",
                            "AddCountLine3\t5\tПшеница\t12345000\t123500",
                            "AddCountLine4\t5\tПшеница\t12345000\t123500",
                            "AddQXCountLine1\t5\tПшеница\t12345000\t123500"}));

    // Release is on the unknown interface, not the dispatch one. After it, the object no longer
    // answers, so the next call is an error.
    EXPECT_EQ(Call(path, tlb::kUnknownInterface, "Release").type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(Call(path, tlb::kDispatchInterface, "AddCountLine1",
                   CountArguments(1, QStringLiteral("x"), 1, 1))
                  .type(),
              QDBusMessage::ErrorMessage);
}

// AddCount books each change identity once, also after the server was started again.
TEST_F(ExampleServerTest, BooksEachChangeIdentityOnce)
{
    const auto addCount = [&](const QString& path, const QString& id,
                              const QString& product = QStringLiteral("Пшеница")) {
        // AddCount goes through the second dispatch interface. Its arguments are two bytes, the
        // product, both counts and the change identity that is used to drop repeats.
        return Call(path, tlb::kDispatch2Interface, tlb::kAddCountMethod,
                    {QVariant::fromValue(uchar(2)), QVariant::fromValue(uchar(5)), product, 1234.5,
                     12.35, id});
    };
    // A product name with a line break and a tab stays on its journal line.
    const QString twoLines = QStringLiteral("Пшеница\nвысший\tсорт");
    const auto create = [&] {
        return Call(kFactory, tlb::kFactoryInterface, "CreateObject")
            .arguments()
            .value(0)
            .value<QDBusObjectPath>()
            .path();
    };
    QString path = create();
    // The introspection data must announce the second interface before AddCount is called on it.
    const QString xml =
        Call(path, tlb::kIntrospectableInterface, "Introspect").arguments().value(0).toString();
    EXPECT_TRUE(xml.contains(QStringLiteral("interface name=\"KarvelC.IDataControlServ2\"")));
    EXPECT_EQ(addCount(path, "st:1").type(), QDBusMessage::ReplyMessage);
    // A repeated identity still gets a normal reply, but the journal below shows it booked only
    // once.
    EXPECT_EQ(addCount(path, "st:1").type(), QDBusMessage::ReplyMessage) << "acknowledged";
    EXPECT_EQ(addCount(path, "st:2").type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(addCount(path, "st:9", twoLines).type(), QDBusMessage::ReplyMessage);
    const QString booked = QStringLiteral("AddCount\t2\t5\tПшеница\t12345000\t123500\t");
    // The line break and tab inside the product are written as backslash escapes, so the journal
    // line's own tab separators stay unambiguous.
    const QString escaped =
        QStringLiteral("AddCount\t2\t5\tПшеница\\nвысший\\tсорт\t12345000\t123500\tst:9");
    EXPECT_EQ(JournalLines(), (QStringList {booked + "st:1", booked + "st:2", escaped}));

    // Ended, and started again by the bus for the next call: it reads what it booked.
    bus->EndServers();
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            const QString again = create();
            if (again.isEmpty())
                return false;
            path = again;
            return true;
        },
        test::kServerWaitMs));
    // st:2 and st:9 were booked before the restart, so these calls add nothing. Only st:3 adds a
    // line.
    EXPECT_EQ(addCount(path, "st:2").type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(addCount(path, "st:9", twoLines).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(addCount(path, "st:3").type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(JournalLines(),
              (QStringList {booked + "st:1", booked + "st:2", escaped, booked + "st:3"}));
}

TEST_F(ExampleServerTest, AnswersWithTheInterfacesErrors)
{
    const QString path = Call(kFactory, tlb::kFactoryInterface, "CreateObject")
                             .arguments()
                             .value(0)
                             .value<QDBusObjectPath>()
                             .path();
    ASSERT_FALSE(path.isEmpty());
    // These cases are a plain list whose argument types differ from what CountArguments builds, a
    // NaN count, and 1e300, which cannot be scaled, just as ToCurrency refuses it.
    const std::pair<const char*, QVariantList> mismatches[] = {
        {"AddCountLine2", {5, QStringLiteral("Пшеница"), 1234.5, 12.35}},
        {"AddCountLine2",
         CountArguments(5, QStringLiteral("Пшеница"), std::numeric_limits<double>::quiet_NaN(), 1)},
        {"AddCountLine2", CountArguments(5, QStringLiteral("Пшеница"), 1, 1e300)},
    };
    for (const auto& [member, args] : mismatches) {
        EXPECT_EQ(Call(path, tlb::kDispatchInterface, member, args).errorName(),
                  QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
    }
    // Disconnect is not on the dispatch interface, so the bus reports an unknown method rather
    // than invalid arguments.
    EXPECT_EQ(Call(path, tlb::kDispatchInterface, "Disconnect").errorName(),
              QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"));
    // No call was accepted, so the server never wrote a journal line.
    EXPECT_TRUE(JournalLines().isEmpty());
}

TEST_F(ExampleServerTest, AnnouncesTheDispatchIds)
{
    const QString path = Call(kFactory, tlb::kFactoryInterface, "CreateObject")
                             .arguments()
                             .value(0)
                             .value<QDBusObjectPath>()
                             .path();
    const QString xml =
        Call(path, tlb::kIntrospectableInterface, "Introspect").arguments().value(0).toString();
    // An annotation is credited to the last method element seen, so each dispatch id is paired
    // with the method that encloses it.
    QXmlStreamReader reader(xml);
    QString method;
    QMap<QString, int> ids;
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (reader.name() == QLatin1StringView("method"))
            method = reader.attributes().value(QLatin1StringView("name")).toString();
        if (reader.name() == QLatin1StringView("annotation"))
            ids[method] = reader.attributes().value(QLatin1StringView("value")).toInt();
    }
    // Every count method in the type library must be announced with the same dispatch id.
    for (const tlb::TCountMethod& m : tlb::CountMethods())
        EXPECT_EQ(ids.value(m.name), m.dispId) << m.name.toStdString();
}

} // namespace
} // namespace karvel::server
