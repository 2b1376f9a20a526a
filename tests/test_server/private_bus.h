#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <memory>

namespace karvel::test {

// A session bus daemon of the test's own, in a temporary home: its per-user service
// directory is <home>/data/dbus-1/services (through XDG_DATA_HOME, as on a desktop), the
// system-wide directories are empty, and servers it starts inherit `Environment()`.
class TPrivateBus {
public:
    explicit TPrivateBus(const QProcessEnvironment& extra = {});
    ~TPrivateBus();

    bool IsRunning() const { return !address_.isEmpty(); }
    QString Address() const { return address_; }
    QString Home() const { return home_.path(); }
    QString ServiceDir() const;
    QString MemoLogPath() const;
    // The environment of the daemon (and so of every server it starts).
    QProcessEnvironment Environment() const { return environment_; }

    // A new client connection to this bus.
    QDBusConnection Connect(const QString& connectionName);
    // The process id owning a name, 0 when nobody does.
    qint64 OwnerPid(const QString& name);

    // Runs a program to its end with the bus's environment; returns its exit code.
    int Run(const QString& program, const QStringList& arguments, QString* output = nullptr);

    // Ends every process still connected to the bus other than this one.
    void EndServers();
    // Stops the daemon alone, as at the end of a desktop session.
    void StopDaemon();

private:
    QTemporaryDir home_;
    QProcessEnvironment environment_;
    QProcess daemon_;
    QString address_;
    QStringList connections_;
};

bool ProcessAlive(qint64 pid);

} // namespace karvel::test
