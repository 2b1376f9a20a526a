/*
 * Asks systemd's time service on the system bus whether the clock is NTP-synchronised, either once
 * with a blocking call or repeatedly without blocking through TClockWatch. Both paths build the
 * same Properties.Get request and read the reply with StateOf, so any failure becomes Unknown
 * rather than an error.
 */
#include "report/clock_sync.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QTimer>

namespace karvel::report {

namespace {

QDBusMessage PropertyRequest()
{
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.timedate1"), QStringLiteral("/org/freedesktop/timedate1"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    // Properties.Get takes the interface name and then the property name.
    message << QStringLiteral("org.freedesktop.timedate1") << QStringLiteral("NTPSynchronized");
    return message;
}

TClockState StateOf(const QDBusMessage& reply)
{
    // An error reply, such as a missing service or a timeout, counts as Unknown.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return TClockState::Unknown;
    // Get returns the value wrapped in a D-Bus variant, which is unwrapped here.
    const QVariant value = reply.arguments().first().value<QDBusVariant>().variant();
    if (value.typeId() != QMetaType::Bool)
        return TClockState::Unknown;
    return value.toBool() ? TClockState::Synchronised : TClockState::NotSynchronised;
}

} // namespace

QString ClockStateText(TClockState state)
{
    switch (state) {
    case TClockState::Synchronised:
        return QStringLiteral("синхронизированы");
    case TClockState::NotSynchronised:
        return QStringLiteral("НЕ синхронизированы");
    case TClockState::Unknown:
        break;
    }
    return QStringLiteral("неизвестно");
}

TClockState AskClockState(int timeoutMs)
{
    const QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return TClockState::Unknown;
    // QDBus::Block waits without running the event loop, for at most timeoutMs.
    return StateOf(bus.call(PropertyRequest(), QDBus::Block, timeoutMs));
}

TClockWatch::TClockWatch(int periodMs, QObject* parent) : QObject(parent)
{
    timer_ = new QTimer(this);
    timer_->setInterval(periodMs);
    connect(timer_, &QTimer::timeout, this, &TClockWatch::Ask);
    timer_->start();
    // Asks as soon as the event loop runs instead of waiting a whole period.
    QTimer::singleShot(0, this, &TClockWatch::Ask);
}

void TClockWatch::Ask()
{
    // Only one request is outstanding at a time; a tick that comes while one is pending is
    // dropped.
    if (asking_)
        return;
    const QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        Take(TClockState::Unknown);
        return;
    }
    asking_ = true;
    auto* watcher =
        new QDBusPendingCallWatcher(bus.asyncCall(PropertyRequest(), kAnswerTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* call) {
                // Cleared before Take, so a slot reacting to Changed may call Ask again.
                asking_ = false;
                Take(StateOf(call->reply()));
                // deleteLater, because the watcher is still inside its own finished signal.
                call->deleteLater();
            });
}

void TClockWatch::Take(TClockState state)
{
    const bool changed = state != state_;
    state_ = state;
    // Changed fires only on a transition; a first answer of Unknown emits nothing, since the state
    // starts as Unknown.
    if (changed)
        emit Changed(state);
}

} // namespace karvel::report
