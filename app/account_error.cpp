/*
 * Sorts bus error names into account error codes and failure kinds, and builds the texts shown for
 * failures. AccountErrorCode groups the standard bus error names into a few codes, and any name
 * outside that namespace gives kException. FailureKind separately classes a name as permanent,
 * transient or the server's own, which callers use to choose between setting a change aside,
 * retrying it, or holding its terminal. AccountErrorText joins a code's meaning, the code in
 * hexadecimal and an optional detail. BackoffMs gives pauses that double with each failure, up to
 * kMaxBackoffMs.
 */
#include "app/account_error.h"

#include <algorithm>

namespace karvel {

namespace {

// The default branch covers kException and every code not listed, with a generic server-error
// text.
QString CodeMeaning(uint32_t code)
{
    switch (code) {
    case kUnknownName:
        return QStringLiteral("Неизвестное имя");
    case kTypeMismatch:
        return QStringLiteral("Несоответствие типа");
    case kClassNotRegistered:
        return QStringLiteral("Класс не зарегистрирован");
    case kInvalidClassString:
        return QStringLiteral("Недопустимая строка класса");
    case kServerUnavailable:
        return QStringLiteral("Сервер учета не отвечает");
    case kDisconnected:
        return QStringLiteral("Объект учета отключен от клиентов");
    case kNoObject:
        return QStringLiteral("Недопустимая операция: объект учета не создан");
    default:
        return QStringLiteral("Ошибка сервера учета");
    }
}

} // namespace

uint32_t AccountErrorCode(const QString& name)
{
    const QString prefix = QStringLiteral("org.freedesktop.DBus.Error.");
    // Names outside the standard bus namespace, such as errors raised by the server itself, all
    // map to kException.
    if (!name.startsWith(prefix))
        return kException;
    const QString kind = name.mid(prefix.size());
    if (kind == u"UnknownMethod" || kind == u"UnknownInterface" || kind == u"UnknownProperty")
        return kUnknownName;
    if (kind == u"InvalidArgs" || kind == u"InvalidSignature")
        return kTypeMismatch;
    // The class counts as not registered when nobody owns the name or the bus could not start a
    // server for it.
    if (kind == u"ServiceUnknown" || kind == u"NameHasNoOwner" ||
        kind == u"Spawn.ServiceNotFound" || kind == u"Spawn.FileInvalid" ||
        kind == u"Spawn.ExecFailed" || kind == u"Spawn.ChildExited")
        return kClassNotRegistered;
    // The object went away with its server; IsGoneError reads kDisconnected as a sign that a new
    // object is needed.
    if (kind == u"UnknownObject")
        return kDisconnected;
    if (kind == u"NoReply" || kind == u"Timeout" || kind == u"TimedOut" ||
        kind == u"Disconnected" || kind == u"NoServer" || kind == u"NoNetwork")
        return kServerUnavailable;
    return kException;
}

TFailureKind FailureKind(const QString& name)
{
    const QString prefix = QStringLiteral("org.freedesktop.DBus.Error.");
    // A name outside the standard namespace comes from the server, so it says something about the
    // change itself.
    if (!name.startsWith(prefix))
        return TFailureKind::ServerOwn;
    const QString kind = name.mid(prefix.size());
    // The call does not fit the object, so sending the same change again would get the same
    // answer.
    if (kind == u"UnknownMethod" || kind == u"UnknownInterface" || kind == u"InvalidArgs" ||
        kind == u"InvalidSignature")
        return TFailureKind::Permanent;
    // A bus error about the call's road, not about the change: no answer, no server, a
    // server that failed to start, an object that went with its server, a busy bus.
    if (kind == u"NoReply" || kind == u"Timeout" || kind == u"TimedOut" ||
        kind == u"ServiceUnknown" || kind == u"NameHasNoOwner" || kind == u"Disconnected" ||
        kind == u"NoServer" || kind == u"NoNetwork" || kind == u"UnknownObject" ||
        kind == u"AccessDenied" || kind == u"LimitsExceeded" || kind == u"NoMemory" ||
        kind.startsWith(u"Spawn."))
        return TFailureKind::Transient;
    // org.freedesktop.DBus.Error.Failed and the like: raised by the server itself.
    return TFailureKind::ServerOwn;
}

int BackoffMs(int failures, int firstMs)
{
    // The first pause is at least 1 ms, even when firstMs is zero or negative.
    int64_t pause = std::max(firstMs, 1);
    // Doubles once for each failure after the first: firstMs 500 and 4 failures give 500, 1000,
    // 2000, 4000. The loop stops at the cap, and the 64-bit value cannot overflow before the min
    // below.
    for (int i = 1; i < failures && pause < kMaxBackoffMs; ++i)
        pause *= 2;
    return static_cast<int>(std::min<int64_t>(pause, kMaxBackoffMs));
}

QString AccountErrorText(uint32_t code, const QString& detail)
{
    QString text =
        CodeMeaning(code) + QStringLiteral(" (%1h)").arg(QString::number(code, 16).toUpper());
    if (!detail.isEmpty())
        text += QStringLiteral(": ") + detail;
    return text;
}

QString AccountErrorText(const QDBusError& error)
{
    // With an empty message, the error name alone becomes the detail.
    const QString detail = error.message().isEmpty()
        ? error.name()
        : error.name() + QStringLiteral(": ") + error.message();
    return AccountErrorText(AccountErrorCode(error.name()), detail);
}

} // namespace karvel
