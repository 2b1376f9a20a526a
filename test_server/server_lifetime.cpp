/*
 * Turns registry events and two timers into one EndRequested signal, and only for a server the bus
 * started. LastReleased arrives queued, so the count is checked again when it runs. Any change in
 * the count stops the first-object timer. A one-second poll of the watched connection ends the
 * server once it is disconnected.
 */
#include "test_server/server_lifetime.h"

namespace karvel::server {

TServerLifetime::TServerLifetime(TStartMode mode, const TObjectRegistry& registry, QObject* parent)
    : QObject(parent), mode_(mode), registry_(registry)
{
    connect(&registry, &TObjectRegistry::LastReleased, this, &TServerLifetime::LastReleased,
            Qt::QueuedConnection);
    connect(&connectionCheck_, &QTimer::timeout, this, &TServerLifetime::CheckConnection);
    firstObjectWait_.setSingleShot(true);
    connect(&firstObjectWait_, &QTimer::timeout, this, &TServerLifetime::FirstObjectWaitPassed);
    // Creating the first object changes the count, which cancels the pending wait.
    connect(&registry, &TObjectRegistry::ObjectCountChanged, &firstObjectWait_, &QTimer::stop);
}

void TServerLifetime::WaitForFirstObject(std::chrono::milliseconds wait)
{
    if (StartedByBus() && registry_.Count() == 0)
        firstObjectWait_.start(wait);
}

void TServerLifetime::FirstObjectWaitPassed()
{
    if (registry_.Count() == 0)
        emit EndRequested();
}

void TServerLifetime::WatchConnection(const QDBusConnection& connection)
{
    if (!StartedByBus())
        return;
    connection_ = connection;
    connectionCheck_.start(1000);
}

void TServerLifetime::LastReleased()
{
    // An object may have been created again while the notice was queued.
    if (StartedByBus() && registry_.Count() == 0)
        emit EndRequested();
}

void TServerLifetime::CheckConnection()
{
    if (!connection_.isConnected()) {
        // The timer is stopped first, so the end is requested only once.
        connectionCheck_.stop();
        emit EndRequested();
    }
}

} // namespace karvel::server
