/*
 * Turns one message from a station's booking topic into a TBooking, or into the reason it is not
 * one. The checks run in a fixed order (topic, JSON object, changeId, then each field), and the
 * first one that fails returns at once through Rejected. Whatever station and change id were
 * already read stay in the result, so the caller can still tell that station which change it
 * refused.
 */
#include "collector/booking_message.h"

#include "mqtt/accounting_protocol.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>

#include <cmath>

namespace karvel::collector {

namespace {

// The id and product limits match the 200 in the id pattern used for unparsable text below.
constexpr int kMaxIdLength = 200;
constexpr int kMaxProductBytes = 200;
constexpr int kMaxNetNum = 255;

// A whole number within [low, high], or nothing.
std::optional<int> WholeIn(const QJsonValue& value, int low, int high)
{
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    if (!std::isfinite(d) || d != std::floor(d) || d < low || d > high)
        return std::nullopt;
    return static_cast<int>(d);
}

std::optional<double> Finite(const QJsonValue& value)
{
    if (!value.isDouble() || !std::isfinite(value.toDouble()))
        return std::nullopt;
    return value.toDouble();
}

// Clearing the booking keeps the two outcomes apart: a result holds either a booking or a
// rejection, never both.
TReadBooking Rejected(TReadBooking read, std::string why)
{
    read.booking.reset();
    read.rejection = std::move(why);
    return read;
}

} // namespace

TReadBooking ReadBooking(const QString& prefix, const QString& topic, const QByteArray& payload)
{
    TReadBooking read;
    const std::optional<QString> station = StationOfTopic(prefix, topic, QStringLiteral("booking"));
    if (!station)
        return Rejected(std::move(read), "not a station's booking topic");
    read.station = *station;
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson(payload, &error);
    // A payload that is valid JSON but an array or a scalar also lands here, with "not a JSON
    // object".
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        // Its station is still told, where the id can be found in the text (a number out
        // of range, a NaN some writers produce, a cut message).
        static const QRegularExpression id(
            QStringLiteral(R"re("changeId"\s*:\s*"([^"\\]{1,200})")re"));
        // The id is searched in the raw text so that the station of a message that cannot be
        // parsed can still be acknowledged. The capture takes 1 to 200 characters with no quote or
        // backslash.
        const QRegularExpressionMatch match = id.match(QString::fromUtf8(payload));
        if (match.hasMatch())
            read.changeId = match.captured(1).toStdString();
        return Rejected(std::move(read),
                        error.error == QJsonParseError::NoError
                            ? "not a JSON object"
                            : "not JSON: " + error.errorString().toStdString());
    }
    const QJsonObject o = doc.object();
    const QJsonValue id = o.value(QStringLiteral("changeId"));
    // The length is counted in QString units, not UTF-8 bytes.
    if (!id.isString() || id.toString().isEmpty() || id.toString().size() > kMaxIdLength)
        return Rejected(std::move(read), "no changeId");
    read.changeId = id.toString().toStdString();

    TBooking b;
    b.changeId = read.changeId;
    b.station = station->toStdString();
    b.seq = SeqOfStationChangeId(b.station, b.changeId);
    // An id of "<other station>:<seq>" on this station's topic is another station's change.
    if (b.seq == 0) {
        const qsizetype colon = id.toString().lastIndexOf(QLatin1Char(':'));
        if (colon > 0 && IsStationId(id.toString().left(colon)) &&
            id.toString().left(colon) != *station)
            return Rejected(std::move(read), "changeId of another station");
    }
    const QString time = o.value(QStringLiteral("time")).toString();
    if (!QDateTime::fromString(time, Qt::ISODateWithMs).isValid())
        return Rejected(std::move(read), "time missing or not ISO 8601");
    b.time = time.toStdString();
    const auto line = WholeIn(o.value(QStringLiteral("line")), 1, 4);
    const auto netNum = WholeIn(o.value(QStringLiteral("netNum")), 0, kMaxNetNum);
    if (!line || !netNum)
        return Rejected(std::move(read), "line or netNum missing or out of range");
    b.line = *line;
    b.netNum = *netNum;
    const QJsonValue product = o.value(QStringLiteral("product"));
    // The product limit is counted in UTF-8 bytes, as it will be stored.
    if (!product.isString() || product.toString().toUtf8().size() > kMaxProductBytes)
        return Rejected(std::move(read), "product missing or too long");
    b.product = product.toString().toStdString();
    const auto countC = Finite(o.value(QStringLiteral("Count_C")));
    const auto countD = Finite(o.value(QStringLiteral("Count_D")));
    if (!countC || !countD)
        return Rejected(std::move(read), "Count_C or Count_D missing or not a finite number");
    b.countC = *countC;
    b.countD = *countD;
    const QJsonValue discarded = o.value(QStringLiteral("discarded"));
    // A missing discarded means false. A JSON null is neither undefined nor bool, so it is
    // rejected.
    if (!discarded.isUndefined() && !discarded.isBool())
        return Rejected(std::move(read), "discarded is not true or false");
    b.discarded = discarded.toBool(false);
    // The chain head is echoed, never booked: one that is no head is left out.
    if (const std::string chain = o.value(QStringLiteral("chain")).toString().toStdString();
        chain.size() < 100 && ChainPosition(chain) > 0)
        b.chain = chain;
    read.booking = std::move(b);
    return read;
}

} // namespace karvel::collector
