#pragma once

#include "test_server/object_registry.h"
#include "test_server/start_mode.h"

#include <QDBusConnection>
#include <QObject>
#include <QTimer>

#include <chrono>

namespace karvel::server {

// Decides when the server ends. A server the bus started ends when its last object is
// released, when no object is asked for within a while of its start (the client that
// made the bus start it died or gave up), or when its bus goes away (nobody could
// release an object any more); one a user started runs until its window is closed.
// Closing it while objects are held needs the user's consent.
class TServerLifetime : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kFirstObjectWait {30000};

    TServerLifetime(TStartMode mode, const TObjectRegistry& registry, QObject* parent = nullptr);

    // Watches the connection of a server the bus started.
    void WatchConnection(const QDBusConnection& connection);
    // A server the bus started that has no object after `wait` ends as if its last
    // object had been released. Nothing for a server a user started.
    void WaitForFirstObject(std::chrono::milliseconds wait = kFirstObjectWait);

    bool StartedByBus() const { return mode_ == TStartMode::Automation; }
    bool CloseNeedsConsent() const { return registry_.Count() > 0; }

signals:
    // The server should end now (queued: never raised inside a bus call).
    void EndRequested();

private:
    void LastReleased();
    void CheckConnection();
    void FirstObjectWaitPassed();

    TStartMode mode_;
    const TObjectRegistry& registry_;
    QDBusConnection connection_ {QString()};
    QTimer connectionCheck_;
    QTimer firstObjectWait_;
};

} // namespace karvel::server
