/*
 * Runs the collector's cycle: bookings arrive from the broker, wait in batch_ with their raw
 * payloads, and go to the store in one Take per batch. Only after a successful Take are their ids
 * queued in acks_ and published to each station. A failing store keeps the batch and retries with
 * a doubling delay, reopening the store when needed. Timers drive batching, per-station
 * reconciliation and the counts log. Stop drains what it can before it disconnects.
 */
#include "collector/collector.h"

#include <QDateTime>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace karvel::collector {

namespace {

// This caps the change ids per acknowledgement message; a larger backlog is split over several
// messages.
constexpr int kAckIdsPerMessage = 500;
constexpr int kRetryMinMs = 250;
constexpr int kRetryMaxMs = 10000;
constexpr int kReportEveryMs = 10000;
constexpr uint32_t kSessionExpiryS = 7 * 24 * 3600;
constexpr int kTestAidExit = 75;

void Log(const QString& text)
{
    std::fprintf(stderr, "karvel-collector: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

} // namespace

TCollector::TCollector(TCollectorConfig config, QObject* parent)
    : QObject(parent), config_(std::move(config))
{
    flushTimer_.setSingleShot(true);
    connect(&flushTimer_, &QTimer::timeout, this, &TCollector::Flush);
    reconcileTimer_.setInterval(config_.reconcileEveryMs);
    connect(&reconcileTimer_, &QTimer::timeout, this, &TCollector::Reconcile);
    reportTimer_.setInterval(kReportEveryMs);
    connect(&reportTimer_, &QTimer::timeout, this, &TCollector::Report);
}

TCollector::~TCollector() = default;

QString TCollector::BookingFilter() const
{
    // Example: with the prefix "p" and the group "g", the filter is "$share/g/p/+/booking", an
    // MQTT shared subscription in which the broker gives each message to one member of the group.
    const QString topic = config_.mqtt.topicPrefix + QStringLiteral("/+/booking");
    return config_.group.isEmpty() ? topic
                                   : QStringLiteral("$share/%1/%2").arg(config_.group, topic);
}

std::optional<QString> TCollector::Start()
{
    store_ = std::make_unique<TAccountingStore>();
    if (auto error = store_->Open(config_.store, config_.consumerId))
        return error;
    TMqttClientConfig mqtt;
    mqtt.settings = config_.mqtt;
    mqtt.clientId = config_.clientId;
    mqtt.willTopic = ConsumerStatusTopic(config_.mqtt.topicPrefix, config_.consumerId);
    mqtt.willPayload = kStatusOffline;
    // Alone, the collector keeps its session: what comes while it is away waits for it at
    // the broker. In a group a session that stayed would hold the group's share.
    mqtt.persistentSession = config_.group.isEmpty();
    // A persistent session expires after seven days; a group member's session ends with its
    // connection.
    mqtt.sessionExpiryS = mqtt.persistentSession ? kSessionExpiryS : 0;
    client_ = std::make_unique<TMqttClient>(mqtt);
    connect(client_.get(), &TMqttClient::Connected, this, &TCollector::Connected);
    connect(client_.get(), &TMqttClient::Subscribed, this, &TCollector::SubscriptionConfirmed);
    connect(client_.get(), &TMqttClient::Disconnected, this, [this](const QString& why) {
        if (!stopping_)
            Log(QStringLiteral("broker: ") + why);
    });
    connect(client_.get(), &TMqttClient::Message, this,
            [this](const QString& topic, const QByteArray& payload, bool) {
                Received(topic, payload);
            });
    client_->Start();
    reconcileTimer_.start();
    reportTimer_.start();
    // The stations it holds changes of learn where accounting stands, also when none of
    // them publishes now.
    std::vector<std::string> stations;
    // Stations returns an error text on failure, so the negation means success. Every known
    // station then gets a reconciliation on the first timer tick.
    if (!store_->Stations(stations))
        toReconcile_.insert(stations.begin(), stations.end());
    return std::nullopt;
}

void TCollector::Connected()
{
    // Each new connection subscribes again and sends the acknowledgements held while the broker
    // was away.
    subscription_ = client_->Subscribe(BookingFilter(), 1);
    if (subscription_ < 0)
        Log(QStringLiteral("cannot subscribe to ") + BookingFilter());
    Acknowledge();
}

void TCollector::SubscriptionConfirmed(int mid)
{
    // Only the confirmation of this subscription counts. Confirmations for other message ids are
    // ignored.
    if (mid != subscription_)
        return;
    // Online only once the broker confirmed the subscription: what a station publishes
    // for an online consumer reaches it.
    client_->Publish(ConsumerStatusTopic(config_.mqtt.topicPrefix, config_.consumerId),
                     kStatusOnline, 1, true);
    Log(QStringLiteral("subscribed to %1 as %2").arg(BookingFilter(), config_.consumerId));
}

void TCollector::Received(const QString& topic, const QByteArray& payload)
{
    if (stopping_)
        return;
    ++received_;
    // received_ is at least 1 here, so a stopAfter of 0 never matches.
    if (received_ == config_.stopAfter)
        std::_Exit(kTestAidExit);
    TReadBooking read = ReadBooking(config_.mqtt.topicPrefix, topic, payload);
    if (!read.booking) {
        Reject(read.station, read.changeId, read.rejection, payload);
        return;
    }
    // A full batch drops the message without any acknowledgement, so the station offers it again
    // later.
    if (static_cast<int>(batch_.size()) >= config_.maxHeld) {
        // The station publishes it again when accounting does not acknowledge it.
        Log(QStringLiteral("%1 not taken: %2 changes wait for the store")
                .arg(QString::fromStdString(read.changeId))
                .arg(batch_.size()));
        return;
    }
    batch_.push_back(std::move(*read.booking));
    payloads_.push_back(payload);
    // While a retry is pending (retryMs_ > 0), a full batch does not flush early. It waits for the
    // retry timer, so the store is not hammered.
    if (static_cast<int>(batch_.size()) >= config_.batchMax && retryMs_ == 0)
        Flush();
    else if (!flushTimer_.isActive())
        flushTimer_.start(retryMs_ > 0 ? retryMs_ : config_.batchWaitMs);
}

void TCollector::Reject(const QString& station, const std::string& changeId,
                        const std::string& reason, const QByteArray& payload)
{
    ++counts_.rejected;
    Log(QStringLiteral("rejected a message of %1%2: %3: %4")
            .arg(station.isEmpty() ? QStringLiteral("an unknown station") : station,
                 changeId.empty()
                     ? QString()
                     : QStringLiteral(" (") + QString::fromStdString(changeId) + QLatin1Char(')'),
                 QString::fromStdString(reason), QString::fromUtf8(payload.left(200))));
    // The rejection is still logged and acknowledged when the store is closed. It is only not
    // kept.
    if (store_->IsOpen())
        if (auto error = store_->KeepRejected(station, changeId, reason, payload))
            Log(*error);
    // Told to the station, so that it stops offering it; without a station or an id there
    // is nobody to tell.
    if (!station.isEmpty() && !changeId.empty()) {
        TAccountingAck& ack = acks_[station];
        ack.rejected.push_back({changeId, reason});
        Acknowledge();
    }
}

void TCollector::Flush()
{
    flushTimer_.stop();
    if (batch_.empty())
        return;
    // At most batchMax changes go per transaction; the rest are flushed right after a success.
    const size_t n = std::min(batch_.size(), static_cast<size_t>(config_.batchMax));
    const std::vector<TBooking> take(batch_.begin(), batch_.begin() + static_cast<long>(n));
    const std::vector<QByteArray> payloads(payloads_.begin(),
                                           payloads_.begin() + static_cast<long>(n));
    std::vector<TTakeResult> results;
    std::optional<QString> error = store_->IsOpen()
        ? store_->Take(take, payloads, results)
        : std::optional<QString>(QStringLiteral("not open"));
    if (error) {
        // Kept and tried again: nothing is acknowledged that is not stored.
        if (*error != lastError_)
            Log(QStringLiteral("the store did not take %1 changes, trying again: %2")
                    .arg(n)
                    .arg(*error));
        lastError_ = *error;
        // Retry trace: retryMs_ goes 0, 250, 500, 1000 and so on, capped at 10000. The store is
        // reopened at once when it is closed or the failure is not transient. Otherwise it is
        // reopened from the fourth consecutive failure, when retryMs_ has reached 1000.
        if (!store_->IsOpen() || !store_->LastFailureTransient() || retryMs_ >= kRetryMinMs * 4)
            ReopenStore();
        retryMs_ = std::clamp(retryMs_ * 2, kRetryMinMs, kRetryMaxMs);
        // During Stop no timer is started; Stop's own loop calls Flush again.
        if (!stopping_)
            flushTimer_.start(retryMs_);
        return;
    }
    if (!lastError_.isEmpty()) {
        Log(QStringLiteral("the store takes changes again"));
        lastError_.clear();
    }
    retryMs_ = 0;
    // The batch is removed only after a successful commit, so a failed Take leaves it whole for
    // the retry.
    batch_.erase(batch_.begin(), batch_.begin() + static_cast<long>(n));
    payloads_.erase(payloads_.begin(), payloads_.begin() + static_cast<long>(n));
    for (size_t i = 0; i < n; ++i) {
        const TBooking& b = take[i];
        // results[i] belongs to take[i], because Take returns one result per booking in the given
        // order.
        switch (results[i].taken) {
        case TTaken::Booked:
            ++counts_.booked;
            break;
        case TTaken::Discarded:
            ++counts_.discarded;
            break;
        case TTaken::Repeat:
            ++counts_.repeats;
            break;
        case TTaken::Conflict:
            ++counts_.conflicts;
            Log(QStringLiteral("conflict: station %1, %2: %3; the first stands: %4")
                    .arg(QString::fromStdString(b.station), QString::fromStdString(b.changeId),
                         QString::fromStdString(results[i].conflict),
                         QString::fromUtf8(payloads[i])));
            break;
        }
        // Every outcome is acknowledged: a conflict too, so that the station stops sending
        // it (the first booking stands and the conflict is kept for people to look at).
        TAccountingAck& ack = acks_[QString::fromStdString(b.station)];
        ack.changeIds.push_back(b.changeId);
        // The station's chain head travels back with the acknowledgement: the latest of
        // those acknowledged, so that the station sees accounting holds a copy of it.
        if (ChainPosition(b.chain) > ChainPosition(ack.chain))
            ack.chain = b.chain;
        // Every station with a stored change gets its reconciliation on the next timer tick.
        toReconcile_.insert(b.station);
    }
    stored_ += static_cast<int64_t>(n);
    // This exit comes after the commit but before any acknowledgement, so the station will publish
    // the change again and the store must answer Repeat.
    if (config_.stopBeforeAck > 0 && stored_ >= config_.stopBeforeAck)
        std::_Exit(kTestAidExit);
    Acknowledge();
    if (!batch_.empty() && !stopping_)
        flushTimer_.start(0);
}

bool TCollector::ReopenStore()
{
    // The current store is replaced only when the new one opens. On failure the old one stays and
    // the error is logged once.
    auto store = std::make_unique<TAccountingStore>();
    if (auto error = store->Open(config_.store, config_.consumerId)) {
        if (*error != lastError_)
            Log(*error);
        lastError_ = *error;
        return false;
    }
    store_ = std::move(store);
    return true;
}

void TCollector::Acknowledge()
{
    if (!client_ || !client_->IsConnected())
        return; // kept until the broker is back
    for (auto it = acks_.begin(); it != acks_.end();) {
        TAccountingAck& ack = it->second;
        bool sent = true;
        // Example: 1200 pending ids go out as 500, 500 and 200. Only the first message carries the
        // rejections, because they are cleared after it is sent. A station with only rejections
        // gets one message with no ids.
        while (sent && (!ack.changeIds.empty() || !ack.rejected.empty())) {
            TAccountingAck part;
            part.consumer = config_.consumerId.toStdString();
            const size_t n = std::min(ack.changeIds.size(), static_cast<size_t>(kAckIdsPerMessage));
            part.changeIds.assign(ack.changeIds.begin(),
                                  ack.changeIds.begin() + static_cast<long>(n));
            part.rejected = ack.rejected;
            part.chain = ack.chain;
            sent = client_->Publish(AckTopic(config_.mqtt.topicPrefix, it->first), AckJson(part), 1,
                                    false) >= 0;
            if (sent) {
                ack.changeIds.erase(ack.changeIds.begin(),
                                    ack.changeIds.begin() + static_cast<long>(n));
                ack.rejected.clear();
            }
        }
        // After a failed publish the station's entry stays with what is left, and it is sent on
        // the next call.
        it = sent ? acks_.erase(it) : std::next(it);
    }
}

void TCollector::Reconcile()
{
    if (!client_ || !client_->IsConnected() || !store_->IsOpen())
        return;
    for (auto it = toReconcile_.begin(); it != toReconcile_.end();) {
        TReconciliation r;
        // contiguousTo_ starts at 0 for a station it has not seen. On an error the remaining
        // stations stay queued for the next tick.
        if (auto error = store_->Reconcile(*it, contiguousTo_[*it], r)) {
            Log(*error);
            return;
        }
        contiguousTo_[*it] = r.contiguousTo;
        // The message is retained, so a station that connects later still finds where accounting
        // stands.
        client_->Publish(ReconciliationTopic(config_.mqtt.topicPrefix, QString::fromStdString(*it)),
                         ReconciliationJson(*it, r), 1, true);
        it = toReconcile_.erase(it);
    }
}

void TCollector::Report()
{
    const TCollectorCounts& c = counts_;
    const TCollectorCounts& r = reported_;
    // The counts are running totals, so a log line is written only when one of them changed since
    // the last report.
    if (c.booked == r.booked && c.discarded == r.discarded && c.repeats == r.repeats &&
        c.conflicts == r.conflicts && c.rejected == r.rejected)
        return;
    Log(QStringLiteral("booked %1, discarded %2, repeats %3, conflicts %4, rejected %5")
            .arg(c.booked)
            .arg(c.discarded)
            .arg(c.repeats)
            .arg(c.conflicts)
            .arg(c.rejected));
    reported_ = c;
}

void TCollector::Stop()
{
    stopping_ = true;
    reconcileTimer_.stop();
    reportTimer_.stop();
    // What was received is stored and acknowledged before the collector goes; what the
    // store cannot take now its stations publish again.
    for (int attempt = 0; !batch_.empty() && attempt < 3; ++attempt)
        Flush();
    if (!batch_.empty())
        Log(QStringLiteral("%1 changes not stored: their stations publish them again")
                .arg(batch_.size()));
    Acknowledge();
    Reconcile();
    Report();
    if (client_)
        client_->Stop(ConsumerStatusTopic(config_.mqtt.topicPrefix, config_.consumerId),
                      kStatusOffline);
    emit Finished();
}

} // namespace karvel::collector
