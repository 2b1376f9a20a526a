#pragma once
// One connection to an MQTT broker, driven by the Qt event loop of the thread it lives in:
// the socket's read and write readiness call the library's read and write steps, and a
// keep-alive timer its housekeeping. A lost or refused connection is reported with the
// reason and tried again after a growing pause, until Stop. Each attempt uses a fresh
// library client, so that nothing the library queued for an earlier connection is sent
// twice behind the owner's back: the owner resends what was not acknowledged.

#include "settings/mqtt_settings.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>

struct mosquitto;
class QSocketNotifier;

namespace karvel {

// The operator's text of an MQTT 5 reason code ("нет прав", ...).
QString MqttReasonText(int reasonCode);

struct TMqttClientConfig {
    TMqttSettings settings;
    QString clientId;
    QString willTopic; // retained, QoS 1
    QByteArray willPayload;
    int keepAliveS = 30;
    int maxInflight = 1000;
    int connectTimeoutMs = 10000;
    int retryMinMs = 500;
    int retryMaxMs = 10000;
    // The broker keeps the session (subscriptions, messages for it) between connections.
    bool persistentSession = true;
    // How long the broker keeps it after a disconnection, in MQTT 5 (0: the broker ends
    // it at once, as MQTT 5 does unless told). MQTT 3.1.1 keeps a session for ever. Set,
    // it makes the connection attempt wait for the TCP connection (a headless program).
    uint32_t sessionExpiryS = 0;
};

class TMqttClient : public QObject {
    Q_OBJECT
public:
    explicit TMqttClient(TMqttClientConfig config, QObject* parent = nullptr);
    ~TMqttClient() override;

    // Connects, and reconnects after every loss until Stop.
    void Start();
    // Publishes the final message, if any, and closes the connection cleanly (the broker
    // then does not send the last will).
    void Stop(const QString& finalTopic = {}, const QByteArray& finalPayload = {});

    bool IsConnected() const { return connected_; }
    // The broker speaks only MQTT 3.1.1: connected in it, where refusals are not told.
    bool OldProtocol() const { return v311_; }
    // The message id, whose acknowledgement comes as Published (QoS 1) or which is
    // written at once (QoS 0); -1 when it cannot be sent now.
    int Publish(const QString& topic, const QByteArray& payload, int qos, bool retain);
    // Messages of the topic (filter) come as Message; -1 when it cannot be sent now.
    int Subscribe(const QString& topic, int qos);

    // For the library's callbacks.
    void OnConnack(int rc);
    void OnDisconnect(int rc);
    void OnPublish(int mid, int reasonCode);
    void OnMessage(const QString& topic, const QByteArray& payload, bool retained);

signals:
    void Connected();
    // The link is down: the operator's text of why.
    void Disconnected(const QString& reason);
    // The broker's acknowledgement of a QoS 1 message: reason code 0 (or 0x10, nobody
    // subscribed) accepted, 0x80 and above refused (MQTT 5; always 0 in 3.1.1).
    void Published(int mid, int reasonCode);
    void Message(const QString& topic, const QByteArray& payload, bool retained);
    // The broker confirmed the subscription of that message id: messages published from
    // now on reach this client.
    void Subscribed(int mid);

private:
    void Attempt();
    int Connect(const QByteArray& host);
    bool Configure(QString& error);
    void Watch(int fd);
    void Unwatch();
    void ReadReady();
    void WriteReady();
    void Housekeeping();
    void AfterStep(int rc);
    void UpdateWriteInterest();
    void LinkLost(const QString& reason);
    void DestroyClient();
    QString Where() const;

    TMqttClientConfig config_;
    mosquitto* mosq_ = nullptr;
    QSocketNotifier* readNotifier_ = nullptr;
    QSocketNotifier* writeNotifier_ = nullptr;
    QTimer keepAlive_;
    QTimer connectTimeout_;
    QTimer retry_;
    int retryMs_ = 0;
    bool running_ = false;
    bool linkActive_ = false; // an attempt or a connection whose end is not yet handled
    bool connected_ = false;
    bool v311_ = false; // the broker refused MQTT 5
    QString refusal_;
};

} // namespace karvel
