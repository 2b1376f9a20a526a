// A small accounting server for the tests: it owns the bus name it is given, makes
// objects through the class factory like any accounting server, and records every call
// it receives. Tests read and steer it through the interface KarvelT.Recorder at
// /Recorder: Calls() -> as, Clear(), SetDelay(u ms), SetCountDelay(u ms: only the
// accounting calls), SetFailing(b), DropObjects(), Quit(),
// SetRefused(s product, s error name): calls for that product get that error,
// Received() -> as: "<ms> <method>" of every call on the factory and the objects as it came
// in, before any delay or refusal (ms on the server's monotonic clock).
// With --addcount its objects also offer KarvelC.IDataControlServ2.AddCount and book
// each change identity once (a repeat is answered, not recorded).

#include "test_server/type_library.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <algorithm>

namespace {

namespace tlb = karvel::server::tlb;

// Calls to this path steer the recorder. They are handled before anything is logged in Received,
// and they are never delayed.
const QString kControl = QStringLiteral("KarvelT.Recorder");
const QString kControlPath = QStringLiteral("/Recorder");

// Doubles are printed with 17 significant digits so the text parses back to the same value, which
// tests rely on when they read the booked counts. Unsigned chars are printed as numbers.
QString ArgText(const QVariant& v)
{
    if (v.typeId() == QMetaType::Double)
        return QString::number(v.toDouble(), 'g', 17);
    if (v.typeId() == QMetaType::UChar)
        return QString::number(v.value<uchar>());
    return v.toString();
}

class TRecorder : public QDBusVirtualObject {
public:
    // factoryPath_ is derived from the bus name. The clock starts here, so every Received time is
    // measured from construction.
    TRecorder(QString name, bool withConnect, bool withAddCount, bool withChainHead)
        : name_(std::move(name)), withConnect_(withConnect), withAddCount_(withAddCount),
          withChainHead_(withChainHead)
    {
        factoryPath_ = tlb::FactoryPath(name_);
        clock_.start();
    }

    // Describes only objects handed out by CreateObject, and only when AddCount is offered, with
    // ChainHead put in front when enabled. Otherwise the text is empty, and an Introspect reply is
    // a bare node.
    QString introspect(const QString& path) const override
    {
        if (!withAddCount_ || !objects_.contains(path))
            return QString();
        const QString chain = withChainHead_
            ? QStringLiteral("  <interface name=\"KarvelC.IChainHead\">\n"
                             "    <method name=\"ChainHead\">\n"
                             "      <arg name=\"change_id\" type=\"s\" direction=\"in\"/>\n"
                             "      <arg name=\"head\" type=\"s\" direction=\"in\"/>\n"
                             "    </method>\n"
                             "  </interface>\n")
            : QString();
        return chain + tlb::AddCountIntrospection();
    }

    bool handleMessage(const QDBusMessage& msg, const QDBusConnection& bus) override
    {
        // Returning false leaves signals and replies to the bus library.
        if (msg.type() != QDBusMessage::MethodCallMessage)
            return false;
        const QString path = msg.path();
        // Control calls return before the timestamp is taken, so Received lists only factory and
        // object traffic.
        if (path == kControlPath)
            return Control(msg, bus);
        received_.append(QString::number(clock_.elapsed()) + u' ' + msg.member());
        if (path == factoryPath_ && msg.member() == u"CreateObject") {
            // The counter only grows, so the first object is /obj/1, and a path released or
            // dropped is never handed out again.
            const QString object = QStringLiteral("/obj/%1").arg(++made_);
            objects_.insert(object);
            Record(QStringLiteral("CreateObject"));
            return Reply(msg, bus, msg.createReply(QVariant::fromValue(QDBusObjectPath(object))));
        }
        // After Release or DropObjects the path is unknown, and every call on it gets the
        // unknown-object error. This lets a test make a client's objects vanish.
        if (!objects_.contains(path))
            return Reply(msg, bus,
                         msg.createErrorReply(QLatin1StringView(tlb::kErrorUnknownObject),
                                              QStringLiteral("No object at ") + path));
        if (msg.member() == u"Introspect")
            return Reply(msg, bus,
                         msg.createReply(QStringLiteral("<node>\n") + introspect(path) +
                                         QStringLiteral("</node>\n")));
        if (msg.interface() == QLatin1StringView(tlb::kUnknownInterface) &&
            msg.member() == u"Release") {
            objects_.remove(path);
            Record(QStringLiteral("Release"));
            return Reply(msg, bus, msg.createReply());
        }
        return Dispatch(msg, bus);
    }

private:
    bool Dispatch(const QDBusMessage& msg, const QDBusConnection& bus)
    {
        const QString member = msg.member();
        // AddCount is checked before the legacy count methods. ChainHead is recorded with its two
        // string arguments. Each is handled only when enabled on the command line.
        if (withAddCount_ && msg.interface() == QLatin1StringView(tlb::kDispatch2Interface) &&
            member == QLatin1StringView(tlb::kAddCountMethod))
            return AddCount(msg, bus);
        if (withChainHead_ && msg.interface() == u"KarvelC.IChainHead" && member == u"ChainHead" &&
            msg.signature() == u"ss") {
            Record(QStringLiteral("ChainHead(ss): ") + msg.arguments().value(0).toString() + u'|' +
                   msg.arguments().value(1).toString());
            return Reply(msg, bus, msg.createReply());
        }
        const bool counts = tlb::FindCountMethod(member).has_value();
        const bool connect = withConnect_ && member == u"Connect";
        // A call naming no interface is accepted like one naming the dispatch interface. Anything
        // else, or a method that is neither a count method nor an enabled Connect, gets the
        // unknown-name error.
        if ((!msg.interface().isEmpty() &&
             msg.interface() != QLatin1StringView(tlb::kDispatchInterface)) ||
            (!counts && !connect))
            return Reply(msg, bus,
                         msg.createErrorReply(QLatin1StringView(tlb::kErrorUnknownName),
                                              QStringLiteral("No such method ") + member));
        if (msg.signature() != QLatin1StringView(counts ? tlb::kCountSignature : "s"))
            return WrongArguments(msg, bus);
        // Failing is checked before the refused product, so SetFailing overrides SetRefused. In a
        // count call the product is argument 1.
        if (failing_)
            return Reply(msg, bus,
                         msg.createErrorReply(QStringLiteral("KarvelC.Error.Failed"),
                                              QStringLiteral("refused")));
        if (counts && msg.arguments().value(1).toString() == refusedProduct_)
            return Reply(msg, bus, msg.createErrorReply(refusedError_, QStringLiteral("refused")));
        QStringList args;
        for (const QVariant& v : msg.arguments())
            args.append(ArgText(v));
        // The call is recorded as "member(signature): a|b|...", the form tests split after ": "
        // and on '|' to read fields by position.
        Record(member + u'(' + msg.signature() + QStringLiteral("): ") + args.join(u'|'));
        return Reply(msg, bus, msg.createReply());
    }

    bool AddCount(const QDBusMessage& msg, const QDBusConnection& bus)
    {
        if (msg.signature() != QLatin1StringView(tlb::kAddCountSignature))
            return WrongArguments(msg, bus);
        if (failing_)
            return Reply(msg, bus,
                         msg.createErrorReply(QStringLiteral("KarvelC.Error.Failed"),
                                              QStringLiteral("refused")));
        // In AddCount the product is argument 2 and the change identity is argument 5.
        if (msg.arguments().value(2).toString() == refusedProduct_)
            return Reply(msg, bus, msg.createErrorReply(refusedError_, QStringLiteral("refused")));
        const QString id = msg.arguments().value(5).toString();
        // Only the first call with an identity is recorded. A repeat still gets a plain reply, so
        // a client retrying after a lost answer sees success without a second booking. A failed or
        // refused call never reaches this set, so a later retry can still book its identity.
        if (!booked_.contains(id)) {
            booked_.insert(id);
            QStringList args;
            for (const QVariant& v : msg.arguments())
                args.append(ArgText(v));
            Record(QStringLiteral("AddCount(yysdds): ") + args.join(u'|'));
        }
        return Reply(msg, bus, msg.createReply());
    }

    bool Control(const QDBusMessage& msg, const QDBusConnection& bus)
    {
        const QString m = msg.member();
        const QVariantList a = msg.arguments();
        // Calls and Received are answered through Send rather than Reply, so no set delay ever
        // holds them back.
        if (m == u"Calls")
            return Send(bus, msg.createReply(QVariant(calls_)));
        if (m == u"Received")
            return Send(bus, msg.createReply(QVariant(received_)));
        // Clear empties only the two lists; booked identities and live objects remain.
        if (m == u"Clear") {
            calls_.clear();
            received_.clear();
        } else if (m == u"SetDelay" && a.size() == 1)
            delayMs_ = a[0].toInt();
        else if (m == u"SetCountDelay" && a.size() == 1)
            countDelayMs_ = a[0].toInt();
        else if (m == u"SetFailing" && a.size() == 1)
            failing_ = a[0].toBool();
        else if (m == u"SetRefused" && a.size() == 2) {
            refusedProduct_ = a[0].toString();
            refusedError_ = a[1].toString();
        } else if (m == u"DropObjects")
            objects_.clear();
        else if (m == u"Quit")
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        else
            return Send(bus,
                        msg.createErrorReply(
                            QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), m));
        return Send(bus, msg.createReply());
    }

    bool WrongArguments(const QDBusMessage& msg, const QDBusConnection& bus)
    {
        return Reply(msg, bus,
                     msg.createErrorReply(QLatin1StringView(tlb::kErrorTypeMismatch),
                                          QStringLiteral("Wrong arguments ") + msg.signature()));
    }

    // Answers after the set delay, so that a caller's time-out can be tried; the
    // control interface keeps answering meanwhile.
    bool Reply(const QDBusMessage& msg, const QDBusConnection& bus, const QDBusMessage& reply)
    {
        // Only members starting with AddCount or AddQX get the count delay, and the larger of the
        // two delays applies. With SetCountDelay(60000) and no general delay, CreateObject is
        // answered at once and AddCount after 60 s.
        const bool count =
            msg.member().startsWith(u"AddCount") || msg.member().startsWith(u"AddQX");
        const int delay = std::max(delayMs_, count ? countDelayMs_ : 0);
        if (delay <= 0)
            return Send(bus, reply);
        // The connection is copied into the timer's lambda because the reply goes out after this
        // call has returned. Either way, returning true marks the message as handled.
        QDBusConnection copy = bus;
        QTimer::singleShot(delay, [copy, reply]() mutable { copy.send(reply); });
        return true;
    }

    static bool Send(QDBusConnection bus, const QDBusMessage& reply)
    {
        bus.send(reply);
        return true;
    }

    void Record(const QString& call) { calls_.append(call); }

    QString name_;
    QString factoryPath_;
    bool withConnect_;
    bool withAddCount_;
    bool withChainHead_;
    // Change identities booked through AddCount; Clear keeps them.
    QSet<QString> booked_;
    QString refusedProduct_ = QStringLiteral("\x01none");
    QString refusedError_;
    QSet<QString> objects_;
    // Number of objects ever made, which gives the next object's path.
    int made_ = 0;
    QStringList calls_;
    QStringList received_; // every call with the moment it came in, repeats too
    QElapsedTimer clock_;
    int delayMs_ = 0;
    int countDelayMs_ = 0; // only the answers of the accounting calls
    bool failing_ = false;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // --name takes the bus name from the next argument, and a default is owned without it.
    // --no-connect withdraws Connect, while --addcount and --chainhead add those methods.
    const qsizetype at = args.indexOf(QStringLiteral("--name"));
    const QString name =
        at >= 0 && at + 1 < args.size() ? args[at + 1] : QStringLiteral("KarvelC.DataControlServ");
    TRecorder recorder(name, !args.contains(QStringLiteral("--no-connect")),
                       args.contains(QStringLiteral("--addcount")),
                       args.contains(QStringLiteral("--chainhead")));
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Registered at the root with SubPath, the recorder receives calls on every path, including
    // the control path and each /obj/N. If the tree or the name cannot be had, the process exits
    // with status 1.
    if (!bus.registerVirtualObject(QStringLiteral("/"), &recorder, QDBusConnection::SubPath) ||
        !bus.registerService(name)) {
        qWarning("recorder: cannot own %s", qPrintable(name));
        return 1;
    }
    // Started by the bus, the server has no other way to learn that the bus is gone.
    QTimer watch;
    // The connection is polled every 200 ms, and the program quits once it is gone.
    QObject::connect(&watch, &QTimer::timeout, [&bus] {
        if (!bus.isConnected())
            QCoreApplication::quit();
    });
    watch.start(200);
    return app.exec();
}
