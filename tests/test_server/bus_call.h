#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QVariantList>

namespace karvel::test {

// Sends a call and runs the event loop until its answer comes, so that a server living
// in this same thread can answer it. An error reply is returned as the message.
QDBusMessage CallAndWait(const QDBusConnection& connection, const QDBusMessage& call,
                         int timeoutMs = 25000);

// A method call to `service` at `path`.
QDBusMessage MethodCall(const QString& service, const QString& path, const char* interface,
                        const char* member, const QVariantList& arguments = {});

// How long a test waits for a server the bus starts or ends (a loaded machine is slow).
inline constexpr int kServerWaitMs = 20000;

// The arguments of an accounting call as the main program sends them: ysdd.
QVariantList CountArguments(uchar netNum, const QString& product, double countC, double countD);

} // namespace karvel::test
