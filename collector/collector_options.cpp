/*
 * Turns the collector's argument list into a checked TCollectorOptions, or into a one-line error
 * with no options. ParseCollectorOptions walks the arguments once. The three flags set booleans.
 * Every other argument must be one of the known value options, and it takes the next argument as
 * its value, checked as it is read. After the walk it fixes the store kind, reads the MQTT
 * password and the two stop values through the env callback, and fills in the client and consumer
 * ids when they were not given.
 */
#include "collector/collector_options.h"

#include <QFile>
#include <QSysInfo>

#include <functional>

namespace karvel::collector {

// Printed as it stands for --help. Apart from the client id, the defaults it names are not set in
// this file.
const char* const kCollectorHelp =
    "Usage: karvel-collector [options]\n"
    "Books the changes of every Karvel station on a plant MQTT broker into one accounting\n"
    "store, each change id once, and acknowledges them to their stations after the commit.\n"
    "\n"
    "Broker:\n"
    "  --host HOST          broker address (default 127.0.0.1)\n"
    "  --port N             broker port (default 1883; 8883 is usual with --cafile)\n"
    "  --cafile FILE        CA certificate of a TLS broker (PEM); TLS is on with it\n"
    "  --user NAME          broker user; the password from KARVEL_MQTT_PASSWORD\n"
    "  --prefix P           topic prefix of the stations (default karvel)\n"
    "  --client-id ID       MQTT client id, fixed: the broker keeps this collector's session\n"
    "                       and what comes while it is away (default\n"
    "                       karvel-collector-<host name>)\n"
    "  --consumer-id ID     name in acknowledgements and on <prefix>/accounting/<id>/status\n"
    "                       (default: the client id)\n"
    "  --group G            share the bookings with the other collectors of group G\n"
    "                       ($share/G/...; each with its own --client-id), on a session that\n"
    "                       ends with the collector\n"
    "\n"
    "Store (SQLite by default):\n"
    "  --db FILE            SQLite file (default accounting.sqlite)\n"
    "  --pg-host HOST       PostgreSQL instead: server host (a socket folder works too)\n"
    "  --pg-port N          PostgreSQL port (default 5432)\n"
    "  --pg-db NAME         database (default karvel)\n"
    "  --pg-user NAME       database user; the password from PGPASSWORD or ~/.pgpass\n"
    "\n"
    "Other:\n"
    "  --totals             print changes and their sum (Count_D) per station and product,\n"
    "                       then end\n"
    "  --batch N            changes per transaction at most (default 500)\n"
    "  --reconcile-ms N     a station's reconciliation at most this often (default 2000)\n"
    "  --version            print the version and end\n"
    "  --help               this text\n"
    "\n"
    "Every change id is booked once: a repeat with the same values is acknowledged again; a\n"
    "repeat with other values is a conflict, kept in the table conflicts and logged with its\n"
    "station, and the first booking stands. A discarded change is recorded as such. A\n"
    "message that is no booking is logged, kept in the table rejected and acknowledged to its\n"
    "station as rejected. Per station the collector publishes, retained, on\n"
    "<prefix>/<station>/reconciliation what the store holds: up to which change without a\n"
    "gap, the gaps, the discarded ones. SIGTERM or SIGINT: the batch in hand is stored and\n"
    "acknowledged, then it ends. Messages go to standard error.\n";

namespace {

// Writes out only when text parses as an int within low..high, both ends included. Otherwise out
// keeps its value and false comes back: "65536" as a port fails and the port stays as it was.
bool ToInt(const QString& text, int low, int high, int& out)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < low || value > high)
        return false;
    out = value;
    return true;
}

} // namespace

TParsedOptions ParseCollectorOptions(const QStringList& args,
                                     const std::function<QString(const char*)>& env)
{
    // o starts from the defaults of TCollectorOptions and its config; c is the config being filled
    // in.
    TCollectorOptions o;
    TCollectorConfig& c = o.config;
    // Every error ends the parse at once with no options, so the first bad argument is the one
    // reported.
    const auto fail = [](const QString& text) { return TParsedOptions {std::nullopt, text}; };
    // Decides the store kind only after the loop, so the --pg-... options may come in any order.
    bool pg = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // Flags do not end the parse: --help followed by an unknown option still fails, and main
        // looks at help only after a successful parse.
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            o.help = true;
            continue;
        }
        if (a == QLatin1String("--version")) {
            o.version = true;
            continue;
        }
        if (a == QLatin1String("--totals")) {
            o.totals = true;
            continue;
        }
        // Anything that is neither a flag nor in this list is an unknown option, including a stray
        // value that has no option in front of it.
        static const QStringList kWithValue = {
            QStringLiteral("--host"),        QStringLiteral("--port"),
            QStringLiteral("--cafile"),      QStringLiteral("--user"),
            QStringLiteral("--prefix"),      QStringLiteral("--client-id"),
            QStringLiteral("--consumer-id"), QStringLiteral("--group"),
            QStringLiteral("--db"),          QStringLiteral("--pg-host"),
            QStringLiteral("--pg-port"),     QStringLiteral("--pg-db"),
            QStringLiteral("--pg-user"),     QStringLiteral("--batch"),
            QStringLiteral("--reconcile-ms")};
        if (!kWithValue.contains(a))
            return fail(QStringLiteral("unknown option %1").arg(a));
        // A missing or empty next argument is an error rather than an empty value. The next
        // argument is not checked for a leading "--": "--host --port" takes "--port" as the host.
        if (i + 1 >= args.size() || args[i + 1].isEmpty())
            return fail(QStringLiteral("%1 needs a value").arg(a));
        // ++i consumes the value, so the loop goes on with the argument after it.
        const QString v = args[++i];
        if (a == QLatin1String("--host"))
            c.mqtt.host = v;
        else if (a == QLatin1String("--port")) {
            if (!ToInt(v, 1, 65535, c.mqtt.port))
                return fail(QStringLiteral("--port: not a port: %1").arg(v));
        } else if (a == QLatin1String("--cafile")) {
            // A CA file alone turns TLS on; the port is left as it is.
            c.mqtt.tls = true;
            c.mqtt.caFile = v;
        } else if (a == QLatin1String("--user"))
            c.mqtt.user = v;
        else if (a == QLatin1String("--prefix")) {
            // The MQTT wildcards '+' and '#' and a trailing '/' are refused; a '/' inside, as in
            // "a/b", is allowed.
            if (v.contains(QLatin1Char('+')) || v.contains(QLatin1Char('#')) ||
                v.endsWith(QLatin1Char('/')))
                return fail(QStringLiteral("--prefix: not a topic prefix: %1").arg(v));
            c.mqtt.topicPrefix = v;
        } else if (a == QLatin1String("--client-id"))
            c.clientId = v;
        else if (a == QLatin1String("--consumer-id")) {
            // By the help text the consumer id is one level of <prefix>/accounting/<id>/status, so
            // it may hold no separator or wildcard.
            if (v.contains(QLatin1Char('/')) || v.contains(QLatin1Char('+')) ||
                v.contains(QLatin1Char('#')))
                return fail(QStringLiteral("--consumer-id: no '/', '+' or '#' in it: %1").arg(v));
            c.consumerId = v;
        } else if (a == QLatin1String("--group")) {
            // By the help text the group goes into $share/G/..., so it is likewise one topic level
            // without wildcards.
            if (v.contains(QLatin1Char('/')) || v.contains(QLatin1Char('+')) ||
                v.contains(QLatin1Char('#')))
                return fail(QStringLiteral("--group: no '/', '+' or '#' in it: %1").arg(v));
            c.group = v;
        } else if (a == QLatin1String("--db"))
            c.store.file = v;
        else if (a == QLatin1String("--pg-host")) {
            // Any one of the --pg-... options switches the store to PostgreSQL.
            pg = true;
            c.store.host = v;
        } else if (a == QLatin1String("--pg-port")) {
            pg = true;
            if (!ToInt(v, 1, 65535, c.store.port))
                return fail(QStringLiteral("--pg-port: not a port: %1").arg(v));
        } else if (a == QLatin1String("--pg-db")) {
            pg = true;
            c.store.database = v;
        } else if (a == QLatin1String("--pg-user")) {
            pg = true;
            c.store.user = v;
        } else if (a == QLatin1String("--batch")) {
            // Ranges are inclusive: 1 to 10000 changes per transaction, and 100 ms to one hour
            // between reconciliations.
            if (!ToInt(v, 1, 10000, c.batchMax))
                return fail(QStringLiteral("--batch: 1 to 10000: %1").arg(v));
        } else if (a == QLatin1String("--reconcile-ms")) {
            if (!ToInt(v, 100, 3600000, c.reconcileEveryMs))
                return fail(QStringLiteral("--reconcile-ms: 100 to 3600000: %1").arg(v));
        }
    }
    // Looks in the raw list rather than at a flag, so --db together with any --pg-... option is
    // refused whatever their order.
    if (pg && args.contains(QStringLiteral("--db")))
        return fail(QStringLiteral("--db and --pg-... name two stores: give one"));
    c.store.postgres = pg;
    // The password comes only through env, never from the arguments. With main's callback, an
    // unset variable gives an empty password.
    c.mqtt.password = env("KARVEL_MQTT_PASSWORD");
    // The default depends on the machine, e.g. host plant-a gives karvel-collector-plant-a, so it
    // stays the same from one run to the next on that host.
    if (c.clientId.isEmpty())
        c.clientId = QStringLiteral("karvel-collector-") + QSysInfo::machineHostName();
    if (c.consumerId.isEmpty())
        c.consumerId = c.clientId;
    // Checked again because a consumer id copied from the client id skipped the check in the loop:
    // --client-id a/b without --consumer-id fails here.
    if (c.consumerId.contains(QLatin1Char('/')) || c.consumerId.contains(QLatin1Char('+')) ||
        c.consumerId.contains(QLatin1Char('#')))
        return fail(QStringLiteral("the client id cannot be the consumer id: give --consumer-id"));
    // toInt yields 0 for an unset or non-numeric variable.
    c.stopAfter = env("KARVEL_COLLECTOR_STOP_AFTER").toInt();
    c.stopBeforeAck = env("KARVEL_COLLECTOR_STOP_BEFORE_ACK").toInt();
    return {std::move(o), {}};
}

} // namespace karvel::collector
