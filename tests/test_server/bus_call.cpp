/*
 * Builds D-Bus method calls for the tests, sends one and spins a local event loop until its reply
 * or error arrives, and packs the four accounting arguments.
 */
#include "tests/test_server/bus_call.h"

#include <QDBusPendingCallWatcher>
#include <QEventLoop>

namespace karvel::test {

QDBusMessage CallAndWait(const QDBusConnection& connection, const QDBusMessage& call, int timeoutMs)
{
    QDBusPendingCall pending = connection.asyncCall(call, timeoutMs);
    QDBusPendingCallWatcher watcher(pending);
    QEventLoop loop;
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
    // The loop runs only while the reply is still outstanding, and the watcher's finished signal
    // ends it.
    if (!watcher.isFinished())
        loop.exec();
    return pending.reply();
}

QDBusMessage MethodCall(const QString& service, const QString& path, const char* interface,
                        const char* member, const QVariantList& arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(
        service, path, QString::fromLatin1(interface), QString::fromLatin1(member));
    message.setArguments(arguments);
    return message;
}

QVariantList CountArguments(uchar netNum, const QString& product, double countC, double countD)
{
    // netNum is wrapped so that it travels as a D-Bus byte, which gives the ysdd signature in the
    // order net number, product, countC, countD.
    return {QVariant::fromValue(netNum), product, countC, countD};
}

} // namespace karvel::test
