/*
 * Builds and parses the MQTT topics and JSON payloads of the accounting protocol with Qt's string
 * and JSON classes. A topic is the prefix, a station or consumer id and a leaf joined by slashes;
 * the *Of* functions take topics apart again and refuse those whose middle segment is empty or
 * malformed. Change ids "<station>:<seq>" are written by IdOf and read back by
 * SeqOfStationChangeId, which gives 0 for any other form. Acknowledgements and reconciliations are
 * written as compact JSON and read by lenient parsers that keep whatever fields they can read.
 */
#include "mqtt/accounting_protocol.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace karvel {

namespace {

QString StationTopic(const QString& prefix, const QString& stationId, const char* leaf)
{
    // Prefix "p", station "s1" and leaf "status" give "p/s1/status".
    return prefix + QLatin1Char('/') + stationId + QLatin1Char('/') + QLatin1String(leaf);
}

QString IdOf(const std::string& stationId, int64_t seq)
{
    // Station "s1" and sequence 42 give "s1:42", which SeqOfStationChangeId reads back as 42 for
    // that station.
    return QString::fromStdString(stationId) + QLatin1Char(':') + QString::number(seq);
}

QJsonArray StringArray(const std::vector<std::string>& items)
{
    QJsonArray array;
    for (const std::string& item : items)
        array.append(QString::fromStdString(item));
    return array;
}

std::vector<std::string> StringsOf(const QJsonValue& value)
{
    // A value that is not an array gives an empty list; items that are not strings are skipped.
    std::vector<std::string> items;
    for (const QJsonValue& item : value.toArray())
        if (item.isString())
            items.push_back(item.toString().toStdString());
    return items;
}

int64_t IntOf(const QJsonObject& o, const char* key)
{
    // A missing key or a non-number reads as 0; a fraction is truncated toward zero.
    return static_cast<int64_t>(o.value(QLatin1String(key)).toDouble());
}

} // namespace

QString BookingTopic(const QString& prefix, const QString& stationId)
{
    return StationTopic(prefix, stationId, "booking");
}

QString StatusTopic(const QString& prefix, const QString& stationId)
{
    return StationTopic(prefix, stationId, "status");
}

QString TerminalStateTopic(const QString& prefix, const QString& stationId, int line, int netNum)
{
    // The two-argument arg fills %1 and %2 in one pass, so a '%' inside the ids is not substituted
    // again; "p", "s1", 2, 7 give "p/s1/line/2/terminal/7/state".
    return QStringLiteral("%1/%2/line/%3/terminal/%4/state")
        .arg(prefix, stationId)
        .arg(line)
        .arg(netNum);
}

QString AckTopic(const QString& prefix, const QString& stationId)
{
    return StationTopic(prefix, stationId, "ack");
}

QString ReconciliationTopic(const QString& prefix, const QString& stationId)
{
    return StationTopic(prefix, stationId, "reconciliation");
}

QString ConsumerStatusFilter(const QString& prefix)
{
    // '+' is MQTT's single-level wildcard, matching one consumer id segment.
    return prefix + QStringLiteral("/accounting/+/status");
}

QString ConsumerStatusTopic(const QString& prefix, const QString& consumerId)
{
    return prefix + QStringLiteral("/accounting/") + consumerId + QStringLiteral("/status");
}

std::optional<QString> ConsumerOfStatusTopic(const QString& prefix, const QString& topic)
{
    const QString head = prefix + QStringLiteral("/accounting/");
    const QString tail = QStringLiteral("/status");
    if (!topic.startsWith(head) || !topic.endsWith(tail))
        return std::nullopt;
    const QString id = topic.mid(head.size(), topic.size() - head.size() - tail.size());
    // "p/accounting/c1/status" gives "c1"; "p/accounting/a/b/status" gives nothing, since the id
    // spans two levels.
    if (id.isEmpty() || id.contains(QLatin1Char('/')))
        return std::nullopt;
    return id;
}

std::optional<QString> StationOfTopic(const QString& prefix, const QString& topic,
                                      const QString& leaf)
{
    const QString head = prefix + QLatin1Char('/');
    const QString tail = QLatin1Char('/') + leaf;
    // The length check ensures a non-empty middle before mid; IsStationId then rules out slashes,
    // so the station is one topic level.
    if (!topic.startsWith(head) || !topic.endsWith(tail) ||
        topic.size() <= head.size() + tail.size())
        return std::nullopt;
    const QString id = topic.mid(head.size(), topic.size() - head.size() - tail.size());
    if (!IsStationId(id))
        return std::nullopt;
    return id;
}

bool IsStationId(const QString& id)
{
    // Compiled once, on the first call.
    static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9._-]{1,64}$"));
    return form.match(id).hasMatch();
}

int64_t SeqOfStationChangeId(const std::string& stationId, const std::string& changeId)
{
    const std::string head = stationId + ":";
    if (stationId.empty() || !changeId.starts_with(head))
        return 0;
    const std::string digits = changeId.substr(head.size());
    // At most 18 digits: always an int64_t.
    if (digits.empty() || digits.size() > 18 || digits[0] == '0' ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return std::stoll(digits);
}

QByteArray AckJson(const TAccountingAck& ack)
{
    QJsonObject o;
    o.insert(QStringLiteral("consumer"), QString::fromStdString(ack.consumer));
    o.insert(QStringLiteral("changeIds"), StringArray(ack.changeIds));
    // Empty rejections and an empty chain are left out; ParseAck reads their absence back as
    // empty.
    if (!ack.rejected.empty()) {
        QJsonArray rejected;
        for (const TRejectedChange& r : ack.rejected)
            rejected.append(
                QJsonObject {{QStringLiteral("changeId"), QString::fromStdString(r.changeId)},
                             {QStringLiteral("reason"), QString::fromStdString(r.reason)}});
        o.insert(QStringLiteral("rejected"), rejected);
    }
    if (!ack.chain.empty())
        o.insert(QStringLiteral("chain"), QString::fromStdString(ack.chain));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

int64_t ChainPosition(const std::string& head)
{
    const size_t colon = head.find(':');
    // "12:ab" gives 12; ":ab", "1x:ab" or a position longer than 18 digits give 0. The first
    // non-digit must be the colon itself, so everything before it is digits.
    if (colon == std::string::npos || colon == 0 || colon > 18 ||
        head.find_first_not_of("0123456789") != colon)
        return 0;
    return std::stoll(head.substr(0, colon));
}

TAccountingAck ParseAck(const QByteArray& payload)
{
    TAccountingAck ack;
    // An unreadable payload yields an empty object, so every field comes back empty.
    const QJsonObject o = QJsonDocument::fromJson(payload).object();
    ack.consumer = o.value(QStringLiteral("consumer")).toString().toStdString();
    ack.changeIds = StringsOf(o.value(QStringLiteral("changeIds")));
    ack.chain = o.value(QStringLiteral("chain")).toString().toStdString();
    for (const QJsonValue& item : o.value(QStringLiteral("rejected")).toArray()) {
        const QJsonObject r = item.toObject();
        const QJsonValue id = r.value(QStringLiteral("changeId"));
        // An entry without a string changeId is dropped; a missing reason reads as an empty
        // string.
        if (id.isString())
            ack.rejected.push_back({id.toString().toStdString(),
                                    r.value(QStringLiteral("reason")).toString().toStdString()});
    }
    return ack;
}

QByteArray ReconciliationJson(const std::string& stationId, const TReconciliation& r)
{
    QJsonObject o;
    o.insert(QStringLiteral("consumer"), QString::fromStdString(r.consumer));
    // "at" is a readable UTC time for people; the parser reads back only the exact "atMs".
    o.insert(QStringLiteral("at"),
             QDateTime::fromMSecsSinceEpoch(r.atMs).toOffsetFromUtc(0).toString(Qt::ISODateWithMs));
    o.insert(QStringLiteral("atMs"), static_cast<qint64>(r.atMs));
    o.insert(QStringLiteral("booked"), static_cast<qint64>(r.booked));
    o.insert(QStringLiteral("discarded"), static_cast<qint64>(r.discarded));
    o.insert(QStringLiteral("conflicts"), static_cast<qint64>(r.conflicts));
    o.insert(QStringLiteral("first"), static_cast<qint64>(r.first));
    o.insert(QStringLiteral("contiguousTo"), static_cast<qint64>(r.contiguousTo));
    o.insert(QStringLiteral("highest"), static_cast<qint64>(r.highest));
    o.insert(QStringLiteral("missing"), static_cast<qint64>(r.missing));
    // There is no id for sequence 0, which means nothing is held.
    if (r.contiguousTo > 0)
        o.insert(QStringLiteral("contiguousToId"), IdOf(stationId, r.contiguousTo));
    QJsonArray gaps;
    for (const TGap& gap : r.gaps)
        gaps.append(
            QJsonObject {{QStringLiteral("from"), IdOf(stationId, gap.from)},
                         {QStringLiteral("to"), IdOf(stationId, gap.to)},
                         {QStringLiteral("count"), static_cast<qint64>(gap.to - gap.from + 1)}});
    o.insert(QStringLiteral("gaps"), gaps);
    o.insert(QStringLiteral("discardedIds"), StringArray(r.discardedIds));
    o.insert(QStringLiteral("conflictIds"), StringArray(r.conflictIds));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<TReconciliation> ParseReconciliation(const std::string& stationId,
                                                   const QByteArray& payload)
{
    const QJsonDocument doc = QJsonDocument::fromJson(payload);
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    // A payload counts as a reconciliation only if it is an object with a numeric "booked".
    if (!o.value(QStringLiteral("booked")).isDouble())
        return std::nullopt;
    TReconciliation r;
    r.consumer = o.value(QStringLiteral("consumer")).toString().toStdString();
    r.atMs = IntOf(o, "atMs");
    r.booked = IntOf(o, "booked");
    r.discarded = IntOf(o, "discarded");
    r.conflicts = IntOf(o, "conflicts");
    r.first = IntOf(o, "first");
    r.contiguousTo = IntOf(o, "contiguousTo");
    r.highest = IntOf(o, "highest");
    r.missing = IntOf(o, "missing");
    for (const QJsonValue& item : o.value(QStringLiteral("gaps")).toArray()) {
        const QJsonObject g = item.toObject();
        const int64_t from = SeqOfStationChangeId(
            stationId, g.value(QStringLiteral("from")).toString().toStdString());
        const int64_t to =
            SeqOfStationChangeId(stationId, g.value(QStringLiteral("to")).toString().toStdString());
        // Gap ids are read with the same station, so ids of another form or station, or a reversed
        // range, are dropped; "count" is not read, since it follows from the range.
        if (from > 0 && to >= from)
            r.gaps.push_back({from, to});
    }
    r.discardedIds = StringsOf(o.value(QStringLiteral("discardedIds")));
    r.conflictIds = StringsOf(o.value(QStringLiteral("conflictIds")));
    return r;
}

} // namespace karvel
