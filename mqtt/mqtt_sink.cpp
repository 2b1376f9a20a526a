#include "mqtt/mqtt_sink.h"

#include "mqtt/mqtt_messages.h"

#include <QDateTime>
#include <QMetaObject>

#include <algorithm>

namespace karvel {

namespace {
constexpr ledger::TSink kSink = ledger::TSink::Mqtt;
constexpr int kTroubleRetryMs = 1000; // a ledger that failed is tried again this often
constexpr int kNoMatchingSubscribers = 0x10;
constexpr int kFirstRefusal = 0x80;
} // namespace

TMqttSink::TMqttSink(TMqttSinkConfig config, QObject* parent)
    : QObject(parent), config_(std::move(config)), marks_(ledger_, kSink)
{
    bookingTopic_ = BookingTopic(config_.settings.topicPrefix, config_.stationId);
    statusTopic_ = StatusTopic(config_.settings.topicPrefix, config_.stationId);
    ackTopic_ = AckTopic(config_.settings.topicPrefix, config_.stationId);
    reconciliationTopic_ = ReconciliationTopic(config_.settings.topicPrefix, config_.stationId);
    markTimer_ = new QTimer(this);
    markTimer_->setSingleShot(true);
    connect(markTimer_, &QTimer::timeout, this, &TMqttSink::MarkAcknowledged);
    lookTimer_ = new QTimer(this);
    connect(lookTimer_, &QTimer::timeout, this, &TMqttSink::Look);
    refusalPause_ = new QTimer(this);
    refusalPause_->setSingleShot(true);
    connect(refusalPause_, &QTimer::timeout, this, &TMqttSink::TopUp);
}

TMqttSink::~TMqttSink()
{
    Stop();
}

void TMqttSink::Start()
{
    if (!ledger_.Open(config_.ledgerPath.toStdString(), config_.stationId.toStdString())) {
        ledgerError_ = QString::fromStdString(ledger_.LastError());
        SetStatus(QStringLiteral("MQTT: журнал учета \"%1\" не открыт: %2")
                      .arg(config_.ledgerPath, ledgerError_),
                  false);
        // Live values and the status still go out; bookings wait in the ledger.
    } else {
        // The sink hardly waits for the ledger's lock: a mark that finds the ledger busy
        // is tried again at the next turn, so publishing goes on meanwhile. (Reads never
        // wait for a writer in WAL mode; the few milliseconds cover a checkpoint.)
        ledger_.SetLockWaitMs(5);
    }
    TMqttClientConfig c;
    c.settings = config_.settings;
    c.clientId = QStringLiteral("karvel-") + config_.stationId;
    c.willTopic = statusTopic_;
    c.willPayload = kStatusOffline;
    c.maxInflight = config_.window;
    c.retryMinMs = config_.retryMinMs;
    c.retryMaxMs = config_.retryMaxMs;
    client_ = std::make_unique<TMqttClient>(c);
    connect(client_.get(), &TMqttClient::Connected, this, &TMqttSink::OnConnected);
    connect(client_.get(), &TMqttClient::Disconnected, this, &TMqttSink::OnDisconnected);
    connect(client_.get(), &TMqttClient::Published, this, &TMqttSink::OnPublished);
    connect(client_.get(), &TMqttClient::Message, this, &TMqttSink::OnMessage);
    SetStatus(QStringLiteral("MQTT: подключение к %1:%2...")
                  .arg(config_.settings.host)
                  .arg(config_.settings.port),
              false);
    lookTimer_->start(config_.lookEveryMs);
    client_->Start();
}

void TMqttSink::Stop()
{
    if (!client_)
        return;
    // The last marks may wait for the ledger's lock: they are what this run delivered.
    markTimer_->stop();
    lookTimer_->stop();
    if (ledger_.IsOpen())
        ledger_.SetLockWaitMs(2000);
    MarkAcknowledged();
    client_->Stop(statusTopic_, kStatusOffline);
    client_.reset();
    inflight_.clear();
    inflightSeqs_.clear();
}

void TMqttSink::Wake()
{
    TopUp();
}

void TMqttSink::PublishLive(const QString& topic, const QByteArray& payload)
{
    // An empty payload clears the retained value; nothing is kept to send again.
    if (payload.isEmpty())
        live_.remove(topic);
    else
        live_.insert(topic, payload);
    if (IsConnected())
        client_->Publish(topic, payload, 0, true);
}

void TMqttSink::OnConnected()
{
    link_ = QStringLiteral("MQTT: подключено к %1:%2")
                .arg(config_.settings.host)
                .arg(config_.settings.port);
    if (client_->OldProtocol())
        link_ += QStringLiteral(" (брокер не поддерживает MQTT 5: MQTT 3.1.1, отказы "
                                "брокера не видны)");
    client_->Publish(statusTopic_, kStatusOnline, 1, true);
    // A broker that lost its retained messages gets every terminal's last values again.
    for (auto it = live_.cbegin(); it != live_.cend(); ++it)
        client_->Publish(it.key(), it.value(), 0, true);
    // What an accounting collector holds of this station (retained: told at once).
    client_->Subscribe(reconciliationTopic_, 1);
    if (config_.settings.accountingAck) {
        consumers_.clear(); // told again by their retained status
        client_->Subscribe(ackTopic_, 1);
        client_->Subscribe(ConsumerStatusFilter(config_.settings.topicPrefix), 1);
    }
    inflight_.clear();
    inflightSeqs_.clear();
    lastPublished_ = 0;
    ShowStatus();
    TopUp();
}

void TMqttSink::OnDisconnected(const QString& reason)
{
    // Acknowledged ones are kept; everything else is sent again on the next connection.
    MarkAcknowledged();
    inflight_.clear();
    inflightSeqs_.clear();
    lastPublished_ = 0;
    link_ = QStringLiteral("MQTT: нет связи с брокером ") + reason;
    ShowStatus();
}

bool TMqttSink::PublishRow(const TLedgerDelivery& row)
{
    const bool discarded = row.state == ledger::TDeliveryState::Discarding ||
        row.state == ledger::TDeliveryState::DiscardAtBroker;
    const int mid = client_->Publish(bookingTopic_, BookingJson(row.change, discarded), 1, false);
    if (mid < 0)
        return false; // the link is going; the next connection starts over
    inflight_[mid] = row.change.seq;
    inflightSeqs_.insert(row.change.seq);
    return true;
}

void TMqttSink::TopUp()
{
    if (!IsConnected() || !ledger_.IsOpen() || refusalPause_->isActive())
        return;
    // Nothing under way nor waiting for its mark: read from the start, so that a change the
    // administrator sent again (older than the last one published) is found in its place.
    if (inflight_.empty() && marks_.Empty())
        lastPublished_ = 0;
    while (static_cast<int>(inflight_.size()) < config_.window) {
        const int room = config_.window - static_cast<int>(inflight_.size());
        const auto rows = ledger_.Waiting(kSink, lastPublished_, room);
        if (rows.empty())
            return;
        for (const TLedgerDelivery& row : rows) {
            lastPublished_ = row.change.seq;
            if (marks_.Holds(row.change.seq) || inflightSeqs_.contains(row.change.seq))
                continue; // acknowledged, its mark not yet written; or under way
            if (!PublishRow(row))
                return;
        }
        if (static_cast<int>(rows.size()) < room)
            return;
    }
}

void TMqttSink::Republish()
{
    // Only while accounting listens: a consumer that is away gets what waits from its
    // session or, if the broker dropped it, from here once it is back.
    if (!config_.settings.accountingAck || consumers_.empty() || !IsConnected() ||
        !ledger_.IsOpen() || refusalPause_->isActive())
        return;
    const int room = config_.window - static_cast<int>(inflight_.size());
    if (room <= 0)
        return;
    const int64_t before =
        QDateTime::currentMSecsSinceEpoch() - int64_t {config_.settings.ackTimeoutS} * 1000;
    auto rows = ledger_.Unacknowledged(kSink, before, lastRepublished_, room);
    if (rows.empty()) {
        lastRepublished_ = 0; // round again from the oldest at the next look
        return;
    }
    for (const TLedgerDelivery& row : rows) {
        lastRepublished_ = row.change.seq;
        if (marks_.Holds(row.change.seq) || inflightSeqs_.contains(row.change.seq))
            continue;
        if (!PublishRow(row))
            return;
    }
}

void TMqttSink::OnPublished(int mid, int reasonCode)
{
    const auto it = inflight_.find(mid);
    if (it == inflight_.end())
        return; // a status or live value
    const int64_t seq = it->second;
    inflight_.erase(it);
    inflightSeqs_.erase(seq);
    if (reasonCode >= kFirstRefusal) {
        Refused(seq, reasonCode);
        return;
    }
    const QString notice = reasonCode == kNoMatchingSubscribers
        ? QStringLiteral("брокер сообщил, что никто не подписан на учет")
        : QString();
    if (!refusal_.isEmpty() || notice != notice_) {
        refusal_.clear();
        refusalPauseMs_ = 0;
        notice_ = notice;
        ShowStatus();
    }
    if (config_.settings.accountingAck)
        marks_.AtBroker(seq);
    else
        marks_.Delivered(seq);
    MarkSoon();
    // Refilled by halves: a few large reads of the ledger rather than one per
    // acknowledgement.
    if (!topUpQueued_ && static_cast<int>(inflight_.size()) <= config_.window / 2) {
        topUpQueued_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                topUpQueued_ = false;
                TopUp();
            },
            Qt::QueuedConnection);
    }
}

void TMqttSink::Refused(int64_t seq, int reasonCode)
{
    // Never a delivery: the change waits, and after a growing pause it and the ones after
    // it are offered again in their order.
    const QString why = MqttReasonText(reasonCode);
    marks_.Failed(seq, QStringLiteral("брокер отклонил публикацию: %1").arg(why).toStdString());
    MarkSoon();
    refusal_ = QStringLiteral("брокер отклонил публикацию: ") + why;
    if (!refusalPause_->isActive()) {
        refusalPauseMs_ = std::clamp(refusalPauseMs_ * 2, config_.retryMinMs, config_.retryMaxMs);
        refusalPause_->start(refusalPauseMs_);
    }
    lastPublished_ = 0;
    ShowStatus();
}

void TMqttSink::OnMessage(const QString& topic, const QByteArray& payload, bool retained)
{
    (void)retained;
    if (topic == ackTopic_) {
        Acknowledged(payload);
        return;
    }
    if (topic == reconciliationTopic_) {
        emit Reconciled(payload);
        return;
    }
    const auto consumer = ConsumerOfStatusTopic(config_.settings.topicPrefix, topic);
    if (!consumer)
        return;
    const bool wasListening = !consumers_.empty();
    if (payload == kStatusOnline)
        consumers_.insert(*consumer);
    else
        consumers_.erase(*consumer);
    if (wasListening != !consumers_.empty())
        Look();
}

int64_t TMqttSink::SeqOf(const std::string& id)
{
    // An id of this station's form is read at once; another (an older station id, one kept
    // from an earlier version) is looked up.
    const int64_t seq = SeqOfStationChangeId(config_.stationId.toStdString(), id);
    return seq > 0 ? seq : ledger_.SeqOfChangeId(id);
}

void TMqttSink::Acknowledged(const QByteArray& payload)
{
    if (!ledger_.IsOpen())
        return;
    const TAccountingAck ack = ParseAck(payload);
    for (const std::string& id : ack.changeIds)
        if (const int64_t seq = SeqOf(id); seq > 0)
            marks_.Delivered(seq);
    // Accounting will never book these, however often they come: set aside for the
    // administrator, like a change the bus server refused.
    for (const TRejectedChange& r : ack.rejected) {
        const int64_t seq = SeqOf(r.changeId);
        if (seq <= 0)
            continue;
        rejectReason_ = QString::fromStdString(r.reason);
        marks_.SetAside(
            seq, QStringLiteral("учет отклонил изменение: %1").arg(rejectReason_).toStdString());
    }
    MarkSoon();
}

void TMqttSink::Look()
{
    if (config_.settings.accountingAck && ledger_.IsOpen())
        waitingForAccounting_ = ledger_.CountInState(kSink, ledger::TDeliveryState::AtBroker) +
            ledger_.CountInState(kSink, ledger::TDeliveryState::Waiting);
    Republish();
    ShowStatus();
}

void TMqttSink::MarkSoon()
{
    if (!markTimer_->isActive())
        markTimer_->start(config_.markEveryMs);
}

void TMqttSink::MarkAcknowledged()
{
    if (marks_.Empty() || !ledger_.IsOpen())
        return;
    // A failed write keeps every mark and is tried again; meanwhile those changes are not
    // published again.
    switch (marks_.Write()) {
    case TDeliveryMarks::TResult::Written: {
        const auto& written = marks_.LastWritten().delivered;
        if (!written.empty())
            emit Delivered(*std::max_element(written.begin(), written.end()));
        // Told once they are in the ledger: the set-aside list is read from there.
        if (const size_t aside = marks_.LastWritten().setAside.size(); aside > 0)
            emit Rejected(static_cast<int>(aside), rejectReason_);
        if (!ledgerError_.isEmpty()) {
            ledgerError_.clear();
            ShowStatus();
        }
        return;
    }
    case TDeliveryMarks::TResult::Busy:
        markTimer_->start(config_.markEveryMs);
        return;
    case TDeliveryMarks::TResult::Failed:
        if (marks_.TroubleIsNew()) {
            ledgerError_ = QString::fromStdString(marks_.Error());
            ShowStatus();
        }
        markTimer_->start(kTroubleRetryMs);
        return;
    }
}

void TMqttSink::ShowStatus()
{
    // What the operator must know beside the link: for the main window's status line too.
    QStringList trouble;
    if (!refusal_.isEmpty())
        trouble << refusal_;
    if (!notice_.isEmpty())
        trouble << notice_;
    if (IsConnected() && config_.settings.accountingAck && consumers_.empty() &&
        waitingForAccounting_ > 0)
        trouble << QStringLiteral("учет не на связи: изменений ждут подтверждения учета: %1")
                       .arg(waitingForAccounting_);
    if (!ledgerError_.isEmpty())
        trouble << QStringLiteral("отметка доставки не записана в журнал учета: ") + ledgerError_;
    const QString troubleText = trouble.isEmpty()
        ? QString()
        : QStringLiteral("MQTT: ") + trouble.join(QStringLiteral("; "));
    if (troubleText != lastTrouble_) {
        lastTrouble_ = troubleText;
        emit TroubleChanged(troubleText);
    }
    QString text = link_;
    for (const QString& part : trouble)
        text += QStringLiteral("; ") + part;
    if (!text.isEmpty())
        SetStatus(text, IsConnected());
}

void TMqttSink::SetStatus(const QString& text, bool connected)
{
    if (text == lastStatus_)
        return;
    lastStatus_ = text;
    emit StatusChanged(text, connected);
}

} // namespace karvel
