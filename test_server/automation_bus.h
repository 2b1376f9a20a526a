#pragma once

#include "test_server/booked_ids.h"
#include "test_server/object_registry.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVirtualObject>

#include <optional>

namespace karvel::server {

// The accounting interface on the bus: the class factory at the identifier's path and
// the objects below it. Every call is decoded here: unknown names, wrong signatures and
// arguments that do not convert to the declared types are answered with errors before
// any object sees them. An object answers only the bus name that created it; any other
// caller gets AccessDenied. Objects are released on `Release` and when their owner leaves
// the bus.
class TAutomationBus : public QDBusVirtualObject {
    Q_OBJECT
public:
    TAutomationBus(const QDBusConnection& connection, TObjectRegistry& registry,
                   const QString& identifier, QObject* parent = nullptr);
    ~TAutomationBus() override;

    // Makes the factory and its objects reachable on the connection.
    bool Attach();
    void Detach();

    QString FactoryPath() const { return factoryPath_; }
    // Where AddCount remembers the changes it booked; without it, this run's memory.
    void SetBookedIds(TBookedIds* ids) { bookedIds_ = ids ? ids : &ownIds_; }

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    // Sets *goneOwner when the creating client has already left the bus.
    QDBusMessage FactoryCall(const QDBusMessage& message, QString* goneOwner);
    QDBusMessage ObjectCall(TDataControlServ& object, const QDBusMessage& message);
    QDBusMessage CountLineCall(TDataControlServ& object, int line, const QDBusMessage& message);
    QDBusMessage AddCountCall(TDataControlServ& object, const QDBusMessage& message);
    QDBusMessage AdviseCall(TDataControlServ& object, const QDBusMessage& message);
    QDBusMessage UnadviseCall(TDataControlServ& object, const QDBusMessage& message);
    void WatchOwner(const QString& owner);
    void OwnerLeft(const QString& owner);

    QDBusConnection connection_;
    TObjectRegistry& registry_;
    QString factoryPath_;
    QDBusServiceWatcher ownerWatcher_;
    bool attached_ = false;
    TBookedIds ownIds_;
    TBookedIds* bookedIds_ = &ownIds_;
};

// Takes the well-known name on the connection; the bus's reason when it cannot (someone
// else owns it), nothing when it did.
std::optional<QString> ClaimBusName(const QDBusConnection& connection, const QString& name);
// Gives the name back. The call waits for the bus, so every reply queued before it
// has left the process when it returns.
void ReleaseBusName(const QDBusConnection& connection, const QString& name);

} // namespace karvel::server
