/*
 * Builds what a station publishes. LiveTerminalOf copies one terminal slot into a plain
 * TLiveTerminal, and LiveJson turns that copy into compact JSON. BookingJson does the same for a
 * ledger change, adding its chain head when the ledger gives one.
 */
#include "mqtt/mqtt_messages.h"

#include "terminal/karvel_main.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

namespace karvel {

TLiveTerminal LiveTerminalOf(int line, const TMain_Karvel& slot)
{
    // The slot's Count fields are copied as they stand into the named fields.
    TLiveTerminal t;
    t.line = line;
    t.netNum = slot.NetNum;
    t.product = slot.Product;
    t.weight = slot.Weight;
    t.total = slot.Count.C;
    t.portions = slot.Count.n;
    t.lastPortion = slot.Count.d;
    t.rate = slot.Count.P;
    t.cycleTime = slot.Count.t;
    t.link = slot.Connect;
    return t;
}

QByteArray BookingJson(const TLedgerChange& change, bool discarded)
{
    // The time is shown in the booking's own offset: utcOffsetS 10800 gives a time ending in
    // "+03:00".
    const QDateTime at =
        QDateTime::fromMSecsSinceEpoch(change.bookedAtMs, QTimeZone(change.utcOffsetS));
    QJsonObject o;
    o.insert(QStringLiteral("changeId"), QString::fromStdString(change.changeId));
    o.insert(QStringLiteral("time"), at.toString(Qt::ISODateWithMs));
    o.insert(QStringLiteral("line"), change.line);
    o.insert(QStringLiteral("netNum"), change.netNum);
    o.insert(QStringLiteral("product"), QString::fromStdString(change.product));
    o.insert(QStringLiteral("Count_C"), change.countC);
    o.insert(QStringLiteral("Count_D"), change.countD);
    // The ledger's chain head this change left ("<position>:<hash>"), so that a copy of it
    // lives outside the station: Karvel_Net --verify-ledger --head checks against it.
    if (const std::string head = ChainHeadOf(change); !head.empty())
        o.insert(QStringLiteral("chain"), QString::fromStdString(head));
    if (discarded)
        o.insert(QStringLiteral("discarded"), true);
    // Compact: one line, with no spaces between tokens.
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QByteArray LiveJson(const TLiveTerminal& t)
{
    QJsonObject o;
    o.insert(QStringLiteral("product"), QString::fromStdString(t.product));
    // The weight as the terminal sent it: a number once it answered, null before.
    bool isNumber = false;
    // " 12.5 " gives 12.5; an empty or non-numeric text fails the conversion and becomes null.
    const double weight = QString::fromStdString(t.weight).trimmed().toDouble(&isNumber);
    o.insert(QStringLiteral("weight"), isNumber ? QJsonValue(weight) : QJsonValue());
    o.insert(QStringLiteral("total"), t.total);
    // Cast to qint64, the 64-bit type QJsonValue takes.
    o.insert(QStringLiteral("portions"), static_cast<qint64>(t.portions));
    o.insert(QStringLiteral("lastPortion"), t.lastPortion);
    o.insert(QStringLiteral("rate"), t.rate);
    o.insert(QStringLiteral("cycleTime"), t.cycleTime);
    o.insert(QStringLiteral("link"), t.link);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

} // namespace karvel
