/*
 * Runs a dbus-daemon session bus that belongs to one test, inside a temporary home, and hands out
 * client connections and child processes that reach that bus. The constructor builds the
 * environment first, starts the daemon with it, reads the daemon's address and then adds that
 * address to the same environment, which `Run` and `Environment()` use afterwards. `IsRunning`
 * depends only on `address_` being non-empty. A failed start leaves it empty, and `StopDaemon`
 * clears it. Every name passed to `Connect` is recorded, so `StopDaemon` and the destructor can
 * drop those connections before the daemon goes away.
 */
#include "tests/test_server/private_bus.h"

#include "tests/test_server/bus_call.h"

#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace karvel::test {

TPrivateBus::TPrivateBus(const QProcessEnvironment& extra)
{
    environment_ = QProcessEnvironment::systemEnvironment();
    // Removing the address means no child falls back to the user's real session bus before the
    // private address is added after the start.
    environment_.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment_.insert(QStringLiteral("HOME"), Home());
    environment_.insert(QStringLiteral("XDG_DATA_HOME"), Home() + QStringLiteral("/data"));
    // Nothing installed system-wide may answer for our names.
    environment_.insert(QStringLiteral("XDG_DATA_DIRS"), Home() + QStringLiteral("/system"));
    environment_.insert(QStringLiteral("XDG_RUNTIME_DIR"), Home());
    environment_.insert(QStringLiteral("KARVELC_MEMO_LOG"), MemoLogPath());
    environment_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The extra entries are inserted last, so they override the defaults above. For example, the
    // Russian locale or a shorter first-object wait reach the daemon and every server it starts.
    for (const QString& key : extra.keys())
        environment_.insert(key, extra.value(key));
    // XDG_DATA_DIRS points here. The directory is created so that it exists, but it stays empty.
    QDir().mkpath(Home() + QStringLiteral("/system"));

    // The daemon receives the environment as it is now, before its own address is known.
    daemon_.setProcessEnvironment(environment_);
    daemon_.setProcessChannelMode(QProcess::SeparateChannels);
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--session"), QStringLiteral("--nofork"),
                   QStringLiteral("--nosyslog"), QStringLiteral("--print-address=1")});
    // If the daemon does not start within 10 s, `address_` stays empty and `IsRunning()` reports
    // false.
    if (!daemon_.waitForStarted(10000))
        return;
    // The daemon prints its address as the first line once it listens.
    while (!daemon_.canReadLine() && daemon_.waitForReadyRead(10000)) { }
    // If no line arrives before the wait times out, `readLine` returns nothing, the trimmed
    // address is empty, and the bus counts as not running.
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    environment_.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_);
}

TPrivateBus::~TPrivateBus()
{
    // Servers are ended first, while the daemon can still be asked who is connected.
    EndServers();
    for (const QString& name : connections_)
        QDBusConnection::disconnectFromBus(name);
    daemon_.terminate();
    daemon_.waitForFinished(10000);
}

void TPrivateBus::EndServers()
{
    // After `StopDaemon` or a failed start there is no bus left to ask, so servers started by it
    // are left alone.
    if (!IsRunning())
        return;
    // Whatever the bus started and is still there ends with the test.
    QDBusConnection bus = Connect(QStringLiteral("cleanup"));
    const QStringList names = bus.interface()->registeredServiceNames().value();
    for (const QString& name : names) {
        // Only unique names (those starting with ':') are used. Each connection has exactly one,
        // so a process is not visited again for a well-known name it also owns.
        if (!name.startsWith(u':'))
            continue;
        const qint64 pid = qint64(bus.interface()->servicePid(name).value());
        // An invalid pid reply yields 0. The test process itself and the daemon are skipped, so
        // only the servers receive SIGTERM.
        if (pid > 0 && pid != qint64(::getpid()) && pid != daemon_.processId())
            ::kill(pid_t(pid), SIGTERM);
    }
}

void TPrivateBus::StopDaemon()
{
    for (const QString& name : connections_)
        QDBusConnection::disconnectFromBus(name);
    // The list is cleared so the destructor does not disconnect these names again.
    connections_.clear();
    daemon_.terminate();
    daemon_.waitForFinished(10000);
    // With the address cleared, the destructor's `EndServers` does nothing, so servers started by
    // this daemon are left to end on their own.
    address_.clear();
}

QString TPrivateBus::ServiceDir() const
{
    return Home() + QStringLiteral("/data/dbus-1/services");
}

QString TPrivateBus::MemoLogPath() const
{
    return Home() + QStringLiteral("/memo.txt");
}

QDBusConnection TPrivateBus::Connect(const QString& connectionName)
{
    connections_.append(connectionName);
    // A name that is used twice is appended twice. `connectToBus` reuses an open connection that
    // has that name.
    return QDBusConnection::connectToBus(address_, connectionName);
}

qint64 TPrivateBus::OwnerPid(const QString& name)
{
    QDBusConnection bus = Connect(QStringLiteral("pid-query"));
    const auto reply = bus.interface()->servicePid(name);
    // A name nobody owns gives an invalid reply, and that becomes 0.
    return reply.isValid() ? qint64(reply.value()) : 0;
}

int TPrivateBus::Run(const QString& program, const QStringList& arguments, QString* output)
{
    QProcess process;
    process.setProcessEnvironment(environment_);
    // Merged channels put stdout and stderr together in `output`, in the order they were written.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // A program that cannot start, or that runs longer than 30 s, is killed and reported as -1.
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (output)
        *output = QString::fromUtf8(process.readAll());
    // A crash also gives -1, so it never matches an expected exit code of 0.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

bool ProcessAlive(qint64 pid)
{
    if (pid <= 0)
        return false;
    // Signal 0 delivers nothing. It only checks that the pid exists and can be signalled.
    if (::kill(pid_t(pid), 0) != 0)
        return false;
    // A process that has ended but is not yet reaped is not alive.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // The search uses the last ')' because the command name inside the parentheses may itself
    // contain ')'. In "1234 (K) Z 1", `close` is at the ')' and two characters later is the state
    // "Z", so the result is false.
    const qsizetype close = text.lastIndexOf(')');
    return close < 0 || text.mid(close + 2, 1) != "Z";
}

} // namespace karvel::test
