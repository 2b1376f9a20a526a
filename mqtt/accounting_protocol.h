#pragma once
// The accounting protocol on a plant MQTT broker, as stations and accounting collectors
// both speak it: the topics, accounting's acknowledgement (with the changes it rejected)
// and the reconciliation a collector publishes for each station. No broker needed.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace karvel {

QString BookingTopic(const QString& prefix, const QString& stationId);
QString StatusTopic(const QString& prefix, const QString& stationId);
QString TerminalStateTopic(const QString& prefix, const QString& stationId, int line, int netNum);
// Where accounting acknowledges the station's changes, after it committed them.
QString AckTopic(const QString& prefix, const QString& stationId);
// Where a collector tells the station what accounting holds of it (retained).
QString ReconciliationTopic(const QString& prefix, const QString& stationId);
// Where accounting consumers say "online" (retained; "offline" as their last will).
QString ConsumerStatusFilter(const QString& prefix);
QString ConsumerStatusTopic(const QString& prefix, const QString& consumerId);
// The consumer id of a topic under ConsumerStatusFilter; nothing for another topic.
std::optional<QString> ConsumerOfStatusTopic(const QString& prefix, const QString& topic);
// The station id of a topic "<prefix>/<station>/<leaf>"; nothing for another topic or a
// station segment that is not a station id.
std::optional<QString> StationOfTopic(const QString& prefix, const QString& topic,
                                      const QString& leaf);
// A station id as stations make them (a UUID) or an installer may set it: 1 to 64
// letters, digits, '-', '_' or '.'.
bool IsStationId(const QString& id);
// The sequence of a change id "<station id>:<seq>" of that station; 0 for an id of
// another form (one kept from an earlier version of the station).
int64_t SeqOfStationChangeId(const std::string& stationId, const std::string& changeId);

struct TRejectedChange {
    std::string changeId;
    std::string reason;
    bool operator==(const TRejectedChange&) const = default;
};

// {"consumer":"...","changeIds":[...],"rejected":[{"changeId":"...","reason":"..."}]}
// "rejected" is there only when something was: a message accounting cannot book (not a
// change, a value out of range). Such a change is never booked however often it comes.
// "chain", when accounting keeps it: the latest ledger chain head ("<position>:<hash>")
// among the changes acknowledged, echoed from their bookings.
struct TAccountingAck {
    std::string consumer;
    std::vector<std::string> changeIds;
    std::vector<TRejectedChange> rejected;
    std::string chain;
};
// The position of a chain head "<position>:<hash>"; 0 for anything else.
int64_t ChainPosition(const std::string& head);
QByteArray AckJson(const TAccountingAck& ack);
// Whatever of it can be read; nothing of a payload that is not an acknowledgement.
TAccountingAck ParseAck(const QByteArray& payload);

// What the accounting store holds of one station, computed from the store (a collector
// may have seen only part of the stream): the changes of the "<station>:<seq>" form from
// the first it holds up to contiguousTo are all there; gaps lists the missing runs after
// it (the first ones, at most kMaxListed); discarded and conflicts their first ids.
struct TGap {
    int64_t from = 0;
    int64_t to = 0;
    bool operator==(const TGap&) const = default;
};
struct TReconciliation {
    std::string consumer;
    int64_t atMs = 0;
    int64_t booked = 0; // changes booked, discarded ones not counted
    int64_t discarded = 0;
    int64_t conflicts = 0;
    int64_t first = 0; // sequences; 0 when none is held
    int64_t contiguousTo = 0;
    int64_t highest = 0;
    int64_t missing = 0; // sequences between first and highest not held
    std::vector<TGap> gaps;
    std::vector<std::string> discardedIds;
    std::vector<std::string> conflictIds;

    static constexpr int kMaxListed = 100;
    bool operator==(const TReconciliation&) const = default;
};
QByteArray ReconciliationJson(const std::string& stationId, const TReconciliation& r);
std::optional<TReconciliation> ParseReconciliation(const std::string& stationId,
                                                   const QByteArray& payload);

inline const QByteArray kStatusOnline = QByteArrayLiteral("online");
inline const QByteArray kStatusOffline = QByteArrayLiteral("offline");

} // namespace karvel
