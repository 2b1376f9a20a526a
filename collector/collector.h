#pragma once
// The accounting collector: takes every station's bookings from the broker, books each
// change id once in the accounting store, one transaction per batch, and only then sends
// accounting's acknowledgement to the station. It announces itself online (offline as
// its last will) and publishes, per station, what the store holds of it.

#include "collector/accounting_store.h"
#include "mqtt/mqtt_client.h"
#include "settings/mqtt_settings.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace karvel::collector {

struct TCollectorConfig {
    TMqttSettings mqtt; // broker, user, password, TLS, topic prefix
    QString clientId;
    QString consumerId; // in acknowledgements and the status topic
    QString group; // shared subscription with the copies of this group; empty: none
    TStoreConfig store;
    int batchMax = 500; // changes per transaction at most
    int batchWaitMs = 20; // how long the first change of a batch waits for others
    int reconcileEveryMs = 2000; // a station's reconciliation at most this often
    int maxHeld = 100000; // changes waiting for the store at most; later ones come again
    // Test aids: end at once (exit 75) on receiving the N-th booking, before storing it,
    // or after committing the batch that holds it, before acknowledging.
    int stopAfter = 0;
    int stopBeforeAck = 0;
};

struct TCollectorCounts {
    int64_t booked = 0;
    int64_t discarded = 0;
    int64_t repeats = 0;
    int64_t conflicts = 0;
    int64_t rejected = 0;
};

class TCollector : public QObject {
    Q_OBJECT
public:
    explicit TCollector(TCollectorConfig config, QObject* parent = nullptr);
    ~TCollector() override;

    // Opens the store (the error text when it cannot) and connects to the broker.
    std::optional<QString> Start();
    // Stores what it received, acknowledges it, says offline and disconnects; Finished
    // follows.
    void Stop();

signals:
    void Finished();

private:
    void Connected();
    void SubscriptionConfirmed(int mid);
    void Received(const QString& topic, const QByteArray& payload);
    void Reject(const QString& station, const std::string& changeId, const std::string& reason,
                const QByteArray& payload);
    void Flush();
    bool ReopenStore();
    void Acknowledge();
    void Reconcile();
    void Report();
    QString BookingFilter() const;

    TCollectorConfig config_;
    std::unique_ptr<TAccountingStore> store_;
    std::unique_ptr<TMqttClient> client_;
    std::vector<TBooking> batch_;
    std::vector<QByteArray> payloads_;
    // Per station: ids committed (or rejected) and not yet acknowledged, in order.
    std::map<QString, TAccountingAck> acks_;
    std::set<std::string> toReconcile_;
    std::map<std::string, int64_t> contiguousTo_;
    QTimer flushTimer_;
    QTimer reconcileTimer_;
    QTimer reportTimer_;
    int retryMs_ = 0;
    int subscription_ = -1; // the message id of the bookings' subscription
    int64_t received_ = 0;
    int64_t stored_ = 0;
    QString lastError_;
    TCollectorCounts counts_;
    TCollectorCounts reported_;
    bool stopping_ = false;
};

} // namespace karvel::collector
