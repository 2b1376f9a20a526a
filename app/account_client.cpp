/*
 * Keeps one remote accounting object on the bus and reaches it only through non-blocking calls.
 * Open sends CreateObject to a factory path derived from the identifier. Created keeps the
 * returned object path and the unique name of the answering sender, then asks the object to
 * introspect itself. Introspected reads from that XML which optional methods the object offers,
 * and EndOpening ends every outcome by emitting Opened. A service watcher compares owner changes
 * with the kept owner to set gone_ and to emit ServerGone and ServerAppeared. Calls on the object
 * go out through MethodCall with auto-start off, and Release drops the object without waiting.
 */
#include "app/account_client.h"

#include "app/account_error.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <limits>

namespace karvel {

namespace {

// The outcome of Open, for listeners that take it through a queued connection.
const bool kTypesRegistered = [] {
    qRegisterMetaType<std::optional<QString>>();
    return true;
}();

bool ValidIdentifier(const QString& id)
{
    // Requires at least two dot-separated elements, each starting with a letter or underscore:
    // "a.b" passes, while "a" and "1a.b" fail.
    static const QRegularExpression pattern(
        QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*(\\.[A-Za-z_][A-Za-z0-9_]*)+$"));
    return id.size() <= 255 && pattern.match(id).hasMatch();
}

std::optional<QString> ErrorOf(const QDBusMessage& reply)
{
    // An error reply gives the text of its bus error. Any other non-reply type gives the
    // server-unavailable text. Only a proper reply gives nullopt.
    if (reply.type() == QDBusMessage::ErrorMessage)
        return AccountErrorText(QDBusError(reply));
    if (reply.type() != QDBusMessage::ReplyMessage)
        return AccountErrorText(kServerUnavailable, QString());
    return std::nullopt;
}

QString ErrorNameOf(const QDBusMessage& reply)
{
    // A failure that is not an error message is named NoReply, which FailureKind counts as
    // transient.
    return reply.type() == QDBusMessage::ErrorMessage
        ? reply.errorName()
        : QStringLiteral("org.freedesktop.DBus.Error.NoReply");
}

} // namespace

TAccountClient::TAccountClient(QString progId, int timeoutMs, QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), progId_(std::move(progId)), timeoutMs_(timeoutMs)
{
    // An invalid identifier or a disconnected bus leaves watcher_ null; Open then reports the
    // matching error itself.
    if (!ValidIdentifier(progId_) || !bus_.isConnected())
        return;
    watcher_ = std::make_unique<QDBusServiceWatcher>(progId_, bus_,
                                                     QDBusServiceWatcher::WatchForOwnerChange);
    connect(watcher_.get(), &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString& oldOwner, const QString& newOwner) {
                // Any owner other than the one that made the object, including no owner, marks the
                // object gone. Before any object exists owner_ is empty, and Created clears gone_
                // again.
                if (newOwner != owner_)
                    gone_ = true;
                // Only the maker's loss of the name emits ServerGone: owner ":1.5" replaced by
                // ":1.9" emits ServerGone, then ServerAppeared because the new owner is not empty.
                if (!owner_.isEmpty() && oldOwner == owner_ && newOwner != owner_)
                    emit ServerGone();
                if (!newOwner.isEmpty())
                    emit ServerAppeared();
            });
}

TAccountClient::~TAccountClient()
{
    Release();
}

std::optional<QString> TAccountClient::CheckIdentifier(const QString& progId)
{
    if (!ValidIdentifier(progId))
        return AccountErrorText(kInvalidClassString, progId);
    return std::nullopt;
}

QDBusMessage TAccountClient::FactoryCall() const
{
    // Works on a copy so progId_ is unchanged: identifier "a.b.c" gives the path "/a/b/c".
    const QString factoryPath = u'/' + QString(progId_).replace(u'.', u'/');
    // Sent with the bus's auto-start flag: nobody owning the name starts its server.
    return QDBusMessage::createMethodCall(progId_, factoryPath,
                                          QString::fromLatin1(kFactoryInterface),
                                          QStringLiteral("CreateObject"));
}

QDBusMessage TAccountClient::MethodCall(const QString& interface, const QString& method,
                                        const QVariantList& args) const
{
    QDBusMessage msg = QDBusMessage::createMethodCall(progId_, path_, interface, method);
    msg.setArguments(args);
    // An object made by one server instance must not be called on a new one.
    msg.setAutoStartService(false);
    return msg;
}

void TAccountClient::Watch(const QDBusPendingCall& call,
                           void (TAccountClient::*handler)(const QDBusMessage&))
{
    // Owned by this object: a client destroyed meanwhile takes its watchers along.
    auto* watcher = new QDBusPendingCallWatcher(call, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, handler](QDBusPendingCallWatcher* w) {
                // deleteLater rather than delete, because the watcher is still the sender of the
                // signal being handled; the reply is read before it goes.
                w->deleteLater();
                (this->*handler)(w->reply());
            });
}

void TAccountClient::Open()
{
    // A second Open while one is under way is ignored, and that caller gets the single Opened of
    // the first.
    if (opening_)
        return;
    if (const auto invalid = CheckIdentifier(progId_)) {
        EndOpening(invalid, QString());
        return;
    }
    if (!bus_.isConnected()) {
        EndOpening(AccountErrorText(kServerUnavailable, bus_.lastError().message()),
                   QStringLiteral("org.freedesktop.DBus.Error.Disconnected"));
        return;
    }
    // Clearing path_ keeps Ready false until Created stores a new object.
    opening_ = true;
    path_.clear();
    hasAddCount_ = false;
    Watch(bus_.asyncCall(FactoryCall(), timeoutMs_), &TAccountClient::Created);
}

void TAccountClient::Created(const QDBusMessage& reply)
{
    if (const auto failed = ErrorOf(reply)) {
        EndOpening(failed, ErrorNameOf(reply));
        return;
    }
    // The answer must carry exactly one object path. The InvalidSignature name makes FailureKind
    // count this as permanent.
    if (reply.signature() != u"o") {
        EndOpening(
            AccountErrorText(kTypeMismatch, QStringLiteral("CreateObject: ") + reply.signature()),
            QStringLiteral("org.freedesktop.DBus.Error.InvalidSignature"));
        return;
    }
    path_ = reply.arguments().constFirst().value<QDBusObjectPath>().path();
    // The sender of the answer is the server that owns the object: when another server
    // takes the name later, the object is gone with the old one.
    owner_ = reply.service();
    // Ready turns true here, while Opening stays true until introspection ends.
    gone_ = false;
    QDBusMessage ask = MethodCall(QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                  QStringLiteral("Introspect"), {});
    Watch(bus_.asyncCall(ask, timeoutMs_), &TAccountClient::Introspected);
}

void TAccountClient::Introspected(const QDBusMessage& reply)
{
    if (reply.type() == QDBusMessage::ReplyMessage) {
        const QString xml = reply.arguments().value(0).toString();
        hasAddCount_ = OffersAddCount(xml);
        hasChainHead_ = Offers(xml, kChainInterface, "ChainHead", "ss");
    } else if (FailureKind(ErrorNameOf(reply)) == TFailureKind::Transient) {
        // Not known whether it offers the extended interface: the object is made anew
        // next time rather than sent changes without their identity.
        gone_ = true;
        // EndOpening marks the object gone again, so the next Open makes a fresh one.
        EndOpening(ErrorOf(reply), ErrorNameOf(reply));
        return;
    }
    // A server that does not describe its objects gets the calls every server takes.
    EndOpening(std::nullopt, QString());
}

void TAccountClient::EndOpening(const std::optional<QString>& error, const QString& errorName)
{
    // Cleared before the signal, so a slot connected to Opened may call Open again at once.
    opening_ = false;
    // Any error leaves Ready false, so NeedsRecreate is true for the next call.
    if (error)
        gone_ = true;
    emit Opened(error, errorName);
}

QDBusPendingCall TAccountClient::CallAsync(const QString& interface, const QString& method,
                                           const QVariantList& args)
{
    // Bounded by the same time-out as the factory call.
    return bus_.asyncCall(MethodCall(interface, method, args), timeoutMs_);
}

QDBusPendingCall TAccountClient::CallAwaited(const QString& method, const QVariantList& args)
{
    // The bus library takes the largest time-out as none at all.
    return bus_.asyncCall(MethodCall(QString::fromLatin1(kDispatchInterface), method, args),
                          std::numeric_limits<int>::max());
}

void TAccountClient::Release()
{
    // With no object, or one already released, there is nothing to send, so the destructor after
    // an explicit Release does nothing.
    if (path_.isEmpty())
        return;
    // Nobody waits for the answer; a server also releases the objects of a client that
    // left the bus.
    bus_.asyncCall(
        MethodCall(QString::fromLatin1(kUnknownInterface), QStringLiteral("Release"), {}),
        timeoutMs_);
    // Cleared at once, without the answer, so Ready turns false immediately.
    path_.clear();
}

QVariantList TAccountClient::CountArgs(uint8_t netNum, const QString& product, double countC,
                                       double countD)
{
    // NetNum goes as a byte (y), the counts as doubles, matching the AddCountLineN arguments.
    return {QVariant::fromValue<uchar>(netNum), product, countC, countD};
}

QVariantList TAccountClient::AddCountArgs(int line, uint8_t netNum, const QString& product,
                                          double countC, double countD, const QString& changeId)
{
    // Line and net number both go as bytes, so the input signature is yysdds, which OffersAddCount
    // checks for.
    return {QVariant::fromValue<uchar>(static_cast<uchar>(line)),
            QVariant::fromValue<uchar>(netNum),
            product,
            countC,
            countD,
            changeId};
}

bool TAccountClient::IsGoneError(const QString& name)
{
    // Gone means the object went with its server (UnknownObject), no server can own the name
    // (ServiceUnknown, NameHasNoOwner, Spawn failures), or the bus connection failed or refused
    // access.
    const uint32_t code = AccountErrorCode(name);
    return code == kDisconnected || code == kClassNotRegistered ||
        name == u"org.freedesktop.DBus.Error.Disconnected" ||
        name == u"org.freedesktop.DBus.Error.AccessDenied";
}

bool TAccountClient::OffersAddCount(const QString& xml)
{
    return Offers(xml, kDispatch2Interface, "AddCount", "yysdds");
}

bool TAccountClient::Offers(const QString& xml, const char* interface, const char* method,
                            const char* wanted)
{
    // Walks the XML once. Interface and method start tags set the in-flags when their names match,
    // and each input argument inside the matched method adds its type, so arguments marked out are
    // skipped.
    QXmlStreamReader reader(xml);
    bool inInterface = false;
    bool inMethod = false;
    QString signature;
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        const auto name = reader.name();
        if (token == QXmlStreamReader::StartElement) {
            const auto attributes = reader.attributes();
            if (name == u"interface")
                inInterface =
                    attributes.value(QLatin1StringView("name")) == QLatin1StringView(interface);
            else if (name == u"method" && inInterface)
                inMethod = attributes.value(QLatin1StringView("name")) == QLatin1StringView(method);
            else if (name == u"arg" && inMethod &&
                     attributes.value(QLatin1StringView("direction")) != u"out")
                signature += attributes.value(QLatin1StringView("type"));
        } else if (token == QXmlStreamReader::EndElement) {
            // The end of the first matching method decides: for AddCount with input args y, y, s,
            // d, d, s and one output, the collected "yysdds" equals the wanted value.
            if (name == u"method" && inMethod)
                return signature == QLatin1StringView(wanted);
            if (name == u"interface")
                inInterface = false;
        }
    }
    // No matching method was found, or a malformed document stopped the reader early.
    return false;
}

} // namespace karvel
