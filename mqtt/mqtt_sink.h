#pragma once
// The MQTT sink of the ledger: publishes the ledger's waiting "mqtt" deliveries, oldest
// first, as bookings (QoS 1), and keeps the station's retained status and the last live
// values of the terminals. It owns its ledger connection and its client, so it runs on a
// thread of its own (see TMqttStation) and never holds up the lines or the D-Bus sink.
//
// What counts as delivered is the store's choice. By default accounting's word: the
// broker's acknowledgement only puts the change "at the broker", and accounting consumers,
// which announce themselves on <prefix>/accounting/<id>/status, acknowledge the changes
// they committed on <prefix>/<station>/ack. A change at the broker that no consumer
// acknowledged in time is published again with its id, in order, while a consumer is
// online; while none is, nothing is published again and the status says how many wait.
// Otherwise (a consumer that cannot acknowledge) the broker's acknowledgement counts.
//
// The broker speaks MQTT 5 (or 3.1.1, where it cannot say no): a refusal in its
// acknowledgement (no rights, quota, topic) is never a delivery; the change is offered
// again after a growing pause, and the status names the refusal. A change the
// administrator discarded is told once as discarded.

#include "ledger/delivery_marks.h"
#include "ledger/ledger.h"
#include "mqtt/mqtt_client.h"
#include "settings/mqtt_settings.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace karvel {

struct TMqttSinkConfig {
    TMqttSettings settings;
    QString stationId;
    QString ledgerPath;
    int window = 1000; // bookings published and not yet acknowledged, at most
    int retryMinMs = 500;
    int retryMaxMs = 10000;
    // Acknowledged bookings are marked together, at most this often: few short write
    // transactions, so the ledger's writer on the main thread rarely waits for one.
    int markEveryMs = 100;
    // How often the changes at the broker are looked at (again published when their
    // acknowledgement is late) and the waiting ones counted for the status.
    int lookEveryMs = 2000;
};

class TMqttSink : public QObject {
    Q_OBJECT
public:
    explicit TMqttSink(TMqttSinkConfig config, QObject* parent = nullptr);
    ~TMqttSink() override;

    // Opens the ledger and connects; call on the sink's thread.
    void Start();
    // Says "offline" and disconnects cleanly.
    void Stop();
    // A change was appended to the ledger (or discarded): publish it now.
    void Wake();
    // The last live value of a terminal: retained, sent now or after the next connect.
    void PublishLive(const QString& topic, const QByteArray& payload);

    bool IsConnected() const { return client_ && client_->IsConnected(); }

signals:
    void StatusChanged(const QString& text, bool connected);
    // What the main window's status line should say of the broker side (a refusal,
    // accounting not listening); empty when nothing.
    void TroubleChanged(const QString& text);
    // Changes marked delivered (accounted) in the ledger (the seq of the last one).
    void Delivered(qint64 lastSeq);
    // Accounting rejected changes (set aside now), with the last one's reason.
    void Rejected(int count, const QString& reason);
    // What an accounting collector says it holds of this station (its JSON).
    void Reconciled(const QByteArray& payload);

private:
    void OnConnected();
    void OnDisconnected(const QString& reason);
    void OnPublished(int mid, int reasonCode);
    void OnMessage(const QString& topic, const QByteArray& payload, bool retained);
    void Refused(int64_t seq, int reasonCode);
    void Acknowledged(const QByteArray& payload);
    int64_t SeqOf(const std::string& changeId);
    void TopUp();
    void Republish();
    bool PublishRow(const TLedgerDelivery& row);
    void Look();
    void MarkSoon();
    void MarkAcknowledged();
    void SetStatus(const QString& text, bool connected);
    void ShowStatus();

    TMqttSinkConfig config_;
    TLedger ledger_;
    std::unique_ptr<TMqttClient> client_;
    QString bookingTopic_;
    QString statusTopic_;
    QString ackTopic_;
    QString reconciliationTopic_;
    QString rejectReason_; // the last one accounting gave
    std::map<int, int64_t> inflight_; // message id -> ledger seq
    std::set<int64_t> inflightSeqs_;
    int64_t lastPublished_ = 0; // highest seq published on this connection
    int64_t lastRepublished_ = 0; // where the look for late acknowledgements goes on
    TDeliveryMarks marks_; // outcomes, written in one transaction
    QTimer* markTimer_ = nullptr; // children, so that they move to the sink's thread
    QTimer* lookTimer_ = nullptr;
    QTimer* refusalPause_ = nullptr;
    int refusalPauseMs_ = 0;
    bool topUpQueued_ = false;
    QHash<QString, QByteArray> live_;
    std::set<QString> consumers_; // accounting consumers online
    int64_t waitingForAccounting_ = 0;
    QString link_; // the connection's state
    QString refusal_; // the last refusal of a publish, until one is taken again
    QString notice_; // the broker said nobody subscribes
    QString ledgerError_;
    QString lastStatus_;
    QString lastTrouble_;
};

} // namespace karvel
