/*
 * Serves the accounting interface as one virtual object on a D-Bus connection. handleMessage takes
 * every method call at the factory path or below it: calls on the factory path create objects
 * through the registry, and calls on any other path are looked up in the registry, checked against
 * the caller's bus name, then routed by interface and member to a handler. Each handler checks the
 * signature and arguments before it touches the object. A service watcher follows each creator's
 * bus name so that its objects are released when it leaves, and AddCount consults the booked-id
 * store so a repeated change_id books nothing.
 */
#include "test_server/automation_bus.h"

#include "test_server/type_library.h"

#include <QDBusConnectionInterface>
#include <QDBusObjectPath>

namespace karvel::server {
namespace {

QLatin1StringView Latin(const char* text)
{
    return QLatin1StringView(text);
}

// A call names a member of an interface; a call without an interface matches by name.
bool Calls(const QDBusMessage& message, const char* interface, const char* member)
{
    // An empty interface is accepted because D-Bus lets a call omit it; the member must still
    // match exactly.
    return message.member() == Latin(member) &&
        (message.interface().isEmpty() || message.interface() == Latin(interface));
}

bool CallsDispatch(const QDBusMessage& message)
{
    // Only the interface is checked here; the member is then resolved against the count-method
    // table by FindCountMethod.
    return message.interface().isEmpty() || message.interface() == Latin(tlb::kDispatchInterface);
}

// An object is its creator's alone: calls from any other bus name are refused.
constexpr char kErrorAccessDenied[] = "org.freedesktop.DBus.Error.AccessDenied";

QDBusMessage ErrorReply(const QDBusMessage& message, const char* name, const QString& text)
{
    return message.createErrorReply(Latin(name), text);
}

QDBusMessage TypeMismatch(const QDBusMessage& message, const QString& text)
{
    return ErrorReply(message, tlb::kErrorTypeMismatch, text);
}

QDBusMessage WrongSignature(const QDBusMessage& message, const char* expected)
{
    // For example, Release sent with signature 's' gets "Release takes the arguments '', not 's'".
    return TypeMismatch(message,
                        QStringLiteral("%1 takes the arguments '%2', not '%3'")
                            .arg(message.member(), Latin(expected), message.signature()));
}

QDBusMessage UnknownName(const QDBusMessage& message)
{
    // When the call named no interface, the object path is named in the text instead.
    return ErrorReply(
        message, tlb::kErrorUnknownName,
        QStringLiteral("Unknown name: %1 is not a member of %2")
            .arg(message.member(),
                 message.interface().isEmpty() ? message.path() : message.interface()));
}

} // namespace

// The watcher starts with no names and reports only unregistrations; WatchOwner adds each
// creator's name as objects are made.
TAutomationBus::TAutomationBus(const QDBusConnection& connection, TObjectRegistry& registry,
                               const QString& identifier, QObject* parent)
    : QDBusVirtualObject(parent), connection_(connection), registry_(registry),
      factoryPath_(tlb::FactoryPath(identifier)),
      ownerWatcher_(QString(), connection, QDBusServiceWatcher::WatchForUnregistration)
{
    connect(&ownerWatcher_, &QDBusServiceWatcher::serviceUnregistered, this,
            &TAutomationBus::OwnerLeft);
}

TAutomationBus::~TAutomationBus()
{
    Detach();
}

bool TAutomationBus::Attach()
{
    // SubPath registration sends calls for the factory path and every path below it to this one
    // object, which is how the registry's object paths reach handleMessage.
    attached_ = connection_.registerVirtualObject(factoryPath_, this, QDBusConnection::SubPath);
    return attached_;
}

void TAutomationBus::Detach()
{
    // Guarded by attached_ so that Detach after a failed Attach, or a second Detach such as the
    // destructor's, does not call unregisterObject.
    if (attached_)
        connection_.unregisterObject(factoryPath_, QDBusConnection::UnregisterTree);
    attached_ = false;
}

QString TAutomationBus::introspect(const QString&) const
{
    // Introspect calls are answered in handleMessage with the whole description.
    return QString();
}

bool TAutomationBus::handleMessage(const QDBusMessage& message, const QDBusConnection& connection)
{
    // Signals and replies are left to the connection; every method call returns true because an
    // answer, possibly an error, is sent from here.
    if (message.type() != QDBusMessage::MethodCallMessage)
        return false;
    if (message.path() == factoryPath_) {
        QString goneOwner;
        // The reply goes out before OwnerLeft runs, so a creator that has already left still gets
        // its path before its object is released.
        connection.send(FactoryCall(message, &goneOwner));
        if (!goneOwner.isEmpty())
            OwnerLeft(goneOwner);
        return true;
    }
    // A path under the factory that is not a live registry object, whether released or never
    // created, gets UnknownObject.
    TDataControlServ* object = registry_.Find(message.path());
    if (!object) {
        connection.send(ErrorReply(message, tlb::kErrorUnknownObject,
                                   QStringLiteral("No object at ") + message.path()));
        return true;
    }
    if (message.service() != object->Owner()) {
        // Checked before anything else, so a refused call changes nothing.
        connection.send(ErrorReply(
            message, kErrorAccessDenied,
            QStringLiteral("%1 belongs to another client of the bus").arg(message.path())));
        return true;
    }
    // Release is matched here rather than in ObjectCall, so object is not used again after
    // registry_.Release removes it.
    if (Calls(message, tlb::kUnknownInterface, "Release")) {
        if (!message.signature().isEmpty()) {
            connection.send(WrongSignature(message, ""));
            return true;
        }
        // Answer first: releasing the last object may end the server.
        connection.send(message.createReply());
        registry_.Release(message.path());
        return true;
    }
    connection.send(ObjectCall(*object, message));
    return true;
}

QDBusMessage TAutomationBus::FactoryCall(const QDBusMessage& message, QString* goneOwner)
{
    if (Calls(message, tlb::kIntrospectableInterface, "Introspect"))
        return message.createReply(tlb::FactoryIntrospection(registry_.ChildNodes()));
    if (!Calls(message, tlb::kFactoryInterface, "CreateObject"))
        return UnknownName(message);
    if (!message.signature().isEmpty())
        return WrongSignature(message, "");

    // The caller's unique bus name becomes the owner that handleMessage compares every later
    // caller against.
    const QString owner = message.service();
    const QString path = registry_.Create(owner);
    WatchOwner(owner);
    // The owner may have left before the watch was in place; the bus answers this after
    // it has taken the watch, so no departure can slip between the two.
    if (!owner.isEmpty() && !connection_.interface()->isServiceRegistered(owner).value())
        *goneOwner = owner;
    return message.createReply(QVariant::fromValue(QDBusObjectPath(path)));
}

QDBusMessage TAutomationBus::ObjectCall(TDataControlServ& object, const QDBusMessage& message)
{
    if (Calls(message, tlb::kIntrospectableInterface, "Introspect"))
        return message.createReply(tlb::ObjectIntrospection());
    // The type library's table maps the member name to a memo line number; a name not in the table
    // falls through to the checks below.
    if (CallsDispatch(message)) {
        if (const auto method = tlb::FindCountMethod(message.member()))
            return CountLineCall(object, method->line, message);
    }
    if (Calls(message, tlb::kDispatch2Interface, tlb::kAddCountMethod))
        return AddCountCall(object, message);
    if (Calls(message, tlb::kConnectionPointInterface, "Advise"))
        return AdviseCall(object, message);
    if (Calls(message, tlb::kConnectionPointInterface, "Unadvise"))
        return UnadviseCall(object, message);
    return UnknownName(message);
}

QDBusMessage TAutomationBus::CountLineCall(TDataControlServ& object, int line,
                                           const QDBusMessage& message)
{
    // Only a call whose signature equals kCountSignature reaches the indexed reads below, which
    // rely on that signature.
    if (message.signature() != Latin(tlb::kCountSignature))
        return WrongSignature(message, tlb::kCountSignature);
    const QVariantList args = message.arguments();
    // Both amounts are converted before anything is written, so a call with one bad amount books
    // nothing; 1.5 becomes 15000, while NaN or 1e300 is refused.
    const auto countC = ToCurrency(args.at(2).toDouble());
    if (!countC)
        return TypeMismatch(message, QStringLiteral("Count_C does not convert to currency"));
    const auto countD = ToCurrency(args.at(3).toDouble());
    if (!countD)
        return TypeMismatch(message, QStringLiteral("Count_D does not convert to currency"));

    TCountCall call;
    call.line = line;
    call.netNum = args.at(0).value<uchar>();
    call.product = args.at(1).toString();
    call.countC = *countC;
    call.countD = *countD;
    object.AddCountLine(call);
    return message.createReply();
}

QDBusMessage TAutomationBus::AddCountCall(TDataControlServ& object, const QDBusMessage& message)
{
    if (message.signature() != Latin(tlb::kAddCountSignature))
        return WrongSignature(message, tlb::kAddCountSignature);
    const QVariantList args = message.arguments();
    // The line arrives as a byte and must be 1 to 4; a 0 or a 5 is refused before the store is
    // consulted.
    const int line = args.at(0).value<uchar>();
    if (line < 1 || line > 4)
        return TypeMismatch(message, QStringLiteral("line %1 is not 1..4").arg(line));
    // Every check comes before the booked-id lookup, so an invalid repeat of a booked change is
    // still refused rather than acknowledged.
    const QString changeId = args.at(5).toString();
    if (changeId.isEmpty())
        return TypeMismatch(message, QStringLiteral("change_id is empty"));
    const auto countC = ToCurrency(args.at(3).toDouble());
    if (!countC)
        return TypeMismatch(message, QStringLiteral("count_c does not convert to currency"));
    const auto countD = ToCurrency(args.at(4).toDouble());
    if (!countD)
        return TypeMismatch(message, QStringLiteral("count_d does not convert to currency"));
    // A change sent again is acknowledged as booked, without a second line.
    if (bookedIds_->Contains(changeId))
        return message.createReply();

    TCountCall call;
    call.line = line;
    call.netNum = args.at(1).value<uchar>();
    call.product = args.at(2).toString();
    call.countC = *countC;
    call.countD = *countD;
    object.AddCountLine(call);
    // The id is added only after the line has been written.
    bookedIds_->Add(changeId);
    return message.createReply();
}

QDBusMessage TAutomationBus::AdviseCall(TDataControlServ& object, const QDBusMessage& message)
{
    if (message.signature() != Latin(tlb::kAdviseSignature))
        return WrongSignature(message, tlb::kAdviseSignature);
    const QVariantList args = message.arguments();
    // The sink is the client's bus name plus the path from its object-path argument; only an empty
    // bus name is refused here.
    TEventSink sink {args.at(0).toString(), args.at(1).value<QDBusObjectPath>().path()};
    if (sink.busName.isEmpty())
        return TypeMismatch(message, QStringLiteral("the sink's bus name is empty"));
    const auto cookie = object.Advise(sink);
    if (!cookie) {
        return ErrorReply(message, tlb::kErrorCannotConnect,
                          QStringLiteral("The connection point takes a single sink and has one"));
    }
    return message.createReply(QVariant::fromValue(uint(*cookie)));
}

QDBusMessage TAutomationBus::UnadviseCall(TDataControlServ& object, const QDBusMessage& message)
{
    if (message.signature() != Latin(tlb::kUnadviseSignature))
        return WrongSignature(message, tlb::kUnadviseSignature);
    // A cookie other than the current one, or any cookie while no sink is connected, gives
    // NoConnection.
    if (!object.Unadvise(message.arguments().at(0).toUInt())) {
        return ErrorReply(message, tlb::kErrorNoConnection,
                          QStringLiteral("No connection with that cookie"));
    }
    return message.createReply();
}

void TAutomationBus::WatchOwner(const QString& owner)
{
    // A name is added once even when it creates several objects; one departure then releases all
    // of them.
    if (!owner.isEmpty() && !ownerWatcher_.watchedServices().contains(owner))
        ownerWatcher_.addWatchedService(owner);
}

void TAutomationBus::OwnerLeft(const QString& owner)
{
    // Reached from the watcher, or from handleMessage when the creator left before the watch was
    // in place.
    ownerWatcher_.removeWatchedService(owner);
    registry_.ReleaseOwnedBy(owner);
}

std::optional<QString> ClaimBusName(const QDBusConnection& connection, const QString& name)
{
    // DontQueueService makes the bus refuse at once instead of queueing this program for the name,
    // and DontAllowReplacement keeps a later program from taking it over.
    const auto reply =
        connection.interface()->registerService(name, QDBusConnectionInterface::DontQueueService,
                                                QDBusConnectionInterface::DontAllowReplacement);
    // An invalid reply is a bus failure; a valid reply other than ServiceRegistered means another
    // program holds the name.
    if (!reply.isValid())
        return reply.error().message();
    if (reply.value() != QDBusConnectionInterface::ServiceRegistered)
        return QStringLiteral("the name %1 is owned by another program").arg(name);
    return std::nullopt;
}

void ReleaseBusName(const QDBusConnection& connection, const QString& name)
{
    connection.interface()->unregisterService(name);
}

} // namespace karvel::server
