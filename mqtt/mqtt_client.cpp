/*
 * Drives a libmosquitto client from Qt without its own thread. Attempt builds a fresh library
 * client (Configure, Connect), watches its socket with a read and a write notifier, and starts the
 * connect timeout and the housekeeping timer. Notifier and timer slots run the library's read,
 * write and misc steps. The library's callbacks, through the free functions below, come back to
 * OnConnack, OnDisconnect, OnPublish and OnMessage. Every end of a link goes through LinkLost,
 * which handles it once and schedules the next Attempt with a doubling pause; v311_ outlives
 * attempts, so a fall back to MQTT 3.1.1 holds for the rest of this object's life.
 */
#include "mqtt/mqtt_client.h"

#include <QSocketNotifier>

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace karvel {

namespace {

void LibraryInit()
{
    // call_once makes the library's initialisation run once per process, however many clients are
    // built, and before the first mosquitto_new in Configure.
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

TMqttClient* Self(void* obj)
{
    // obj is the this that Configure hands to mosquitto_new as user data, so each callback reaches
    // the client that owns that library handle.
    return static_cast<TMqttClient*>(obj);
}

// Only the MQTT 5 callbacks are set: the library calls the older ones as well when they
// are, and a PUBACK's reason code comes with the newer one only.
void ConnectCallback(mosquitto*, void* obj, int rc, int, const mosquitto_property*)
{
    Self(obj)->OnConnack(rc);
}
void DisconnectCallback(mosquitto*, void* obj, int rc, const mosquitto_property*)
{
    Self(obj)->OnDisconnect(rc);
}
void PublishCallback(mosquitto*, void* obj, int mid, int reasonCode, const mosquitto_property*)
{
    Self(obj)->OnPublish(mid, reasonCode);
}
void SubscribeCallback(mosquitto*, void* obj, int mid, int, const int*, const mosquitto_property*)
{
    // The granted QoS values are ignored: only the message id is passed on.
    emit Self(obj)->Subscribed(mid);
}
void MessageCallback(mosquitto*, void* obj, const mosquitto_message* message,
                     const mosquitto_property*)
{
    // The payload is taken by its length, so binary payloads and embedded zero bytes come through
    // whole; the topic is read as UTF-8.
    Self(obj)->OnMessage(
        QString::fromUtf8(message->topic),
        QByteArray(static_cast<const char*>(message->payload), message->payloadlen),
        message->retain);
}

// The broker's answer to a CONNECT of a protocol version it does not speak: 1 in MQTT
// 3.1.1's CONNACK, 0x84 in MQTT 5's.
bool UnsupportedVersion(int rc)
{
    return rc == 1 || rc == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION;
}

QString RefusalText(int rc)
{
    // MQTT 5 reason codes are 0x80 and above; 3.1.1's CONNACK codes 1 to 5. The two of
    // user name and password read as in 3.1.1.
    if (rc == MQTT_RC_BAD_USERNAME_OR_PASSWORD)
        rc = 4;
    else if (rc == MQTT_RC_NOT_AUTHORIZED)
        rc = 5;
    else if (rc >= 0x80)
        return MqttReasonText(rc);
    // Worked example: an MQTT 5 refusal 0x87 becomes 5 above and gets the text of case 5; 0x9C
    // passes to MqttReasonText instead.
    switch (rc) {
    case 1:
        return QStringLiteral("брокер не поддерживает версию протокола");
    case 2:
        return QStringLiteral("брокер отверг идентификатор клиента");
    case 3:
        return QStringLiteral("брокер недоступен");
    case 4:
        return QStringLiteral("неверное имя пользователя или пароль");
    case 5:
        return QStringLiteral("нет прав на подключение (проверьте имя пользователя и пароль)");
    default:
        // Also reached for codes from 6 up to 0x7F, which fall to the library's own CONNACK text.
        return QString::fromUtf8(mosquitto_connack_string(rc));
    }
}

QString ErrorText(int rc)
{
    // errno is read here, before any other call can overwrite it.
    if (rc == MOSQ_ERR_ERRNO)
        return QString::fromLocal8Bit(std::strerror(errno));
    if (rc == MOSQ_ERR_CONN_LOST)
        return QStringLiteral("соединение потеряно");
    if (rc == MOSQ_ERR_TLS)
        return QStringLiteral("ошибка TLS (сертификат брокера не подтвержден?)");
    if (rc == MOSQ_ERR_KEEPALIVE)
        return QStringLiteral("брокер не отвечает");
    return QString::fromUtf8(mosquitto_strerror(rc));
}

} // namespace

// Codes not listed get the library's name for them plus the hex value, e.g. 0x99 gives that name
// followed by " (0x99)"; the width of 2 pads a single hex digit with a zero.
QString MqttReasonText(int reasonCode)
{
    switch (reasonCode) {
    case MQTT_RC_NO_MATCHING_SUBSCRIBERS:
        return QStringLiteral("никто не подписан на эти сообщения");
    case MQTT_RC_NOT_AUTHORIZED:
        return QStringLiteral("нет прав");
    case MQTT_RC_BAD_USERNAME_OR_PASSWORD:
        return QStringLiteral("неверное имя пользователя или пароль");
    case MQTT_RC_QUOTA_EXCEEDED:
        return QStringLiteral("превышена квота брокера");
    case MQTT_RC_TOPIC_NAME_INVALID:
        return QStringLiteral("недопустимое имя темы");
    case MQTT_RC_PAYLOAD_FORMAT_INVALID:
        return QStringLiteral("недопустимый формат сообщения");
    case MQTT_RC_IMPLEMENTATION_SPECIFIC:
        return QStringLiteral("отказ брокера");
    case MQTT_RC_UNSPECIFIED:
        return QStringLiteral("неуказанная ошибка брокера");
    case MQTT_RC_SERVER_BUSY:
        return QStringLiteral("брокер занят");
    case MQTT_RC_SERVER_UNAVAILABLE:
        return QStringLiteral("брокер недоступен");
    case MQTT_RC_PACKET_TOO_LARGE:
        return QStringLiteral("сообщение слишком велико");
    default:
        return QString::fromUtf8(mosquitto_reason_string(reasonCode)) +
            QStringLiteral(" (0x%1)").arg(reasonCode, 2, 16, QLatin1Char('0'));
    }
}

TMqttClient::TMqttClient(TMqttClientConfig config, QObject* parent)
    : QObject(parent), config_(std::move(config))
{
    LibraryInit();
    // A quarter of the keep-alive, at least one second, so the library's housekeeping runs several
    // times per keep-alive period: keepAliveS 30 gives 30/4 = 7, so 7000 ms; keepAliveS 2 gives 0,
    // raised to 1000 ms.
    keepAlive_.setInterval(std::max(1, config_.keepAliveS / 4) * 1000);
    connect(&keepAlive_, &QTimer::timeout, this, &TMqttClient::Housekeeping);
    connectTimeout_.setSingleShot(true);
    // Only fires if no CONNACK arrives in time, since OnConnack stops it; going through LinkLost
    // means the retry is scheduled as for any other loss.
    connect(&connectTimeout_, &QTimer::timeout, this,
            [this] { LinkLost(QStringLiteral("брокер не ответил на подключение")); });
    retry_.setSingleShot(true);
    // Single-shot: each loss schedules exactly one new Attempt.
    connect(&retry_, &QTimer::timeout, this, &TMqttClient::Attempt);
}

TMqttClient::~TMqttClient()
{
    // Notifiers go first, so that none is left watching the descriptor the library client closes.
    Unwatch();
    DestroyClient();
}

QString TMqttClient::Where() const
{
    // Prefixed to every Disconnected reason.
    return QStringLiteral("%1:%2").arg(config_.settings.host).arg(config_.settings.port);
}

void TMqttClient::Start()
{
    // Back-off starts again from the minimum, and the first attempt runs now rather than through
    // the retry timer.
    running_ = true;
    retryMs_ = config_.retryMinMs;
    Attempt();
}

void TMqttClient::Stop(const QString& finalTopic, const QByteArray& finalPayload)
{
    // Cleared first, so that a LinkLost reached from here on schedules no retry and a late retry
    // timeout finds Attempt returning at once.
    running_ = false;
    retry_.stop();
    connectTimeout_.stop();
    keepAlive_.stop();
    if (mosq_ && connected_) {
        if (!finalTopic.isEmpty())
            Publish(finalTopic, finalPayload, 1, true);
        mosquitto_disconnect(mosq_);
        // Whatever the socket did not take at once goes out now; a broker that does
        // not read it sends the last will instead, which says the same.
        for (int i = 0; i < 10 && mosquitto_want_write(mosq_); ++i)
            if (mosquitto_loop_write(mosq_, 1) != MOSQ_ERR_SUCCESS)
                break;
    }
    connected_ = false;
    // Cleared so that LinkLost ignores anything reported later about this link.
    linkActive_ = false;
    Unwatch();
    DestroyClient();
}

bool TMqttClient::Configure(QString& error)
{
    const TMqttSettings& s = config_.settings;
    // The session is kept by asking the library not to clean it, so clean_session is the inverse
    // of persistentSession.
    mosq_ = mosquitto_new(config_.clientId.toUtf8().constData(), !config_.persistentSession, this);
    if (!mosq_) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // v311_ survives between attempts: once the broker is found to speak only 3.1.1, every later
    // attempt of this object uses it.
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION,
                         v311_ ? MQTT_PROTOCOL_V311 : MQTT_PROTOCOL_V5);
    // Caps the QoS 1 messages awaiting acknowledgement; further ones wait in the library's queue.
    mosquitto_max_inflight_messages_set(mosq_, static_cast<unsigned>(config_.maxInflight));
    mosquitto_connect_v5_callback_set(mosq_, ConnectCallback);
    mosquitto_disconnect_v5_callback_set(mosq_, DisconnectCallback);
    mosquitto_publish_v5_callback_set(mosq_, PublishCallback);
    mosquitto_message_v5_callback_set(mosq_, MessageCallback);
    mosquitto_subscribe_v5_callback_set(mosq_, SubscribeCallback);
    if (!s.user.isEmpty()) {
        const QByteArray user = s.user.toUtf8();
        const QByteArray password = s.password.toUtf8();
        // An empty password is passed as null, so only the user name is sent.
        mosquitto_username_pw_set(mosq_, user.constData(),
                                  s.password.isEmpty() ? nullptr : password.constData());
    }
    if (s.tls) {
        const QByteArray ca = s.caFile.toLocal8Bit();
        // Only a CA file is given: the broker's certificate is checked against it, and no client
        // certificate is presented.
        if (mosquitto_tls_set(mosq_, ca.constData(), nullptr, nullptr, nullptr, nullptr) !=
            MOSQ_ERR_SUCCESS) {
            error = QStringLiteral("не удается прочитать файл сертификата \"%1\"").arg(s.caFile);
            return false;
        }
    }
    // Set before connecting, since the will travels inside the CONNECT packet.
    if (!config_.willTopic.isEmpty()) {
        const QByteArray topic = config_.willTopic.toUtf8();
        mosquitto_will_set(mosq_, topic.constData(), static_cast<int>(config_.willPayload.size()),
                           config_.willPayload.constData(), 1, true);
    }
    return true;
}

void TMqttClient::Attempt()
{
    // Guards a retry timeout that arrives after Stop.
    if (!running_)
        return;
    // The previous attempt's notifiers and library client are dropped here rather than in
    // LinkLost, which may run inside one of that client's callbacks.
    Unwatch();
    DestroyClient();
    // A refusal from an earlier attempt must not label this one.
    refusal_.clear();
    // Set before anything can call LinkLost, which ignores calls while it is false; failures of
    // Configure or Connect would otherwise be lost with no retry.
    linkActive_ = true;
    QString error;
    if (!Configure(error)) {
        LinkLost(error);
        return;
    }
    const QByteArray host = config_.settings.host.toUtf8();
    const int rc = Connect(host);
    if (rc != MOSQ_ERR_SUCCESS) {
        LinkLost(ErrorText(rc));
        return;
    }
    // Without a socket there is nothing to watch and nothing would drive the connection, so it is
    // treated as lost and retried.
    if (mosquitto_socket(mosq_) < 0) {
        LinkLost(ErrorText(MOSQ_ERR_CONN_LOST));
        return;
    }
    Watch(mosquitto_socket(mosq_));
    // The timeout covers TCP, the TLS handshake and the wait for the CONNACK.
    connectTimeout_.start(config_.connectTimeoutMs);
    keepAlive_.start();
    // Enables the write notifier for the CONNECT just queued.
    UpdateWriteInterest();
}

int TMqttClient::Connect(const QByteArray& host)
{
    // After a fall back to 3.1.1 the session expiry is not sent, since 3.1.1 has no properties.
    if (v311_ || config_.sessionExpiryS == 0)
        return mosquitto_connect_async(mosq_, host.constData(), config_.settings.port,
                                       config_.keepAliveS);
    // MQTT 5 properties go only with a connection made at once.
    mosquitto_property* properties = nullptr;
    // E.g. sessionExpiryS 3600 asks the broker to keep the session for an hour after the link
    // drops.
    mosquitto_property_add_int32(&properties, MQTT_PROP_SESSION_EXPIRY_INTERVAL,
                                 config_.sessionExpiryS);
    const int rc = mosquitto_connect_bind_v5(mosq_, host.constData(), config_.settings.port,
                                             config_.keepAliveS, nullptr, properties);
    mosquitto_property_free_all(&properties);
    return rc;
}

void TMqttClient::Watch(int fd)
{
    if (fd < 0)
        return;
    // Both notifiers are children of this and are released by Unwatch; the write one is switched
    // on and off by UpdateWriteInterest.
    readNotifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(readNotifier_, &QSocketNotifier::activated, this, &TMqttClient::ReadReady);
    writeNotifier_ = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    connect(writeNotifier_, &QSocketNotifier::activated, this, &TMqttClient::WriteReady);
}

void TMqttClient::Unwatch()
{
    // Called from inside a notifier's own signal too: it is disabled now, deleted later.
    for (QSocketNotifier** n : {&readNotifier_, &writeNotifier_}) {
        if (*n) {
            (*n)->setEnabled(false);
            (*n)->deleteLater();
            *n = nullptr;
        }
    }
}

void TMqttClient::DestroyClient()
{
    if (mosq_) {
        // mosq_ is nulled so that the slots, Publish and Subscribe see that no client exists.
        mosquitto_destroy(mosq_);
        mosq_ = nullptr;
    }
}

void TMqttClient::ReadReady()
{
    if (mosq_)
        AfterStep(mosquitto_loop_read(mosq_, 1000));
}

void TMqttClient::WriteReady()
{
    if (mosq_)
        AfterStep(mosquitto_loop_write(mosq_, 1000));
}

void TMqttClient::Housekeeping()
{
    // The misc step is where the library sends keep-alive pings and notices a silent broker.
    if (mosq_)
        AfterStep(mosquitto_loop_misc(mosq_));
}

void TMqttClient::AfterStep(int rc)
{
    // Some failures (a TLS handshake the broker's certificate fails) close the socket
    // without the disconnect callback: the closed socket is the sign.
    if (mosq_ && linkActive_ && mosquitto_socket(mosq_) < 0) {
        // A stored refusal explains the closed socket better than the step's result; a step that
        // succeeded on a closed socket is reported as a lost connection. linkActive_ keeps an end
        // already handled by OnDisconnect from being reported twice.
        LinkLost(!refusal_.isEmpty() ? refusal_
                                     : ErrorText(rc == MOSQ_ERR_SUCCESS ? MOSQ_ERR_CONN_LOST : rc));
        return;
    }
    UpdateWriteInterest();
}

void TMqttClient::UpdateWriteInterest()
{
    // A writable socket signals all the time, so the write notifier is on only while the library
    // has something queued to send.
    if (writeNotifier_ && mosq_)
        writeNotifier_->setEnabled(mosquitto_want_write(mosq_));
}

int TMqttClient::Publish(const QString& topic, const QByteArray& payload, int qos, bool retain)
{
    if (!mosq_ || !connected_)
        return -1;
    int mid = 0;
    const QByteArray t = topic.toUtf8();
    const int rc = mosquitto_publish(mosq_, &mid, t.constData(), static_cast<int>(payload.size()),
                                     payload.constData(), qos, retain);
    // The packet was queued, so write interest is switched on.
    UpdateWriteInterest();
    // mid is meaningful only when the library accepted the message; QoS 0 messages get one too.
    return rc == MOSQ_ERR_SUCCESS ? mid : -1;
}

int TMqttClient::Subscribe(const QString& topic, int qos)
{
    if (!mosq_ || !connected_)
        return -1;
    int mid = 0;
    const QByteArray t = topic.toUtf8();
    const int rc = mosquitto_subscribe(mosq_, &mid, t.constData(), qos);
    UpdateWriteInterest();
    return rc == MOSQ_ERR_SUCCESS ? mid : -1;
}

void TMqttClient::OnConnack(int rc)
{
    // Stopped whatever the answer. A refusal is not reported here: it waits in refusal_ until the
    // link ends, through OnDisconnect or AfterStep's closed-socket check.
    connectTimeout_.stop();
    if (rc != 0 && UnsupportedVersion(rc) && !v311_) {
        // A broker of the older protocol: the same connection again in MQTT 3.1.1, where a
        // refused publish cannot be told from an accepted one.
        v311_ = true;
        // With 0 the retry comes on the next turn of the event loop; LinkLost then doubles 0 to 0,
        // which the clamp raises to retryMinMs.
        retryMs_ = 0;
        refusal_ = QStringLiteral("брокер не поддерживает MQTT 5, подключение по MQTT 3.1.1");
        return;
    }
    if (rc != 0) {
        refusal_ = QStringLiteral("брокер отказал в подключении: ") + RefusalText(rc);
        return;
    }
    connected_ = true;
    // A successful connection resets the back-off, so the next loss waits only retryMinMs.
    retryMs_ = config_.retryMinMs;
    emit Connected();
}

void TMqttClient::OnDisconnect(int rc)
{
    // A broker of the older protocol may answer an MQTT 5 CONNECT in its own form, which
    // the library cannot read: tried again in MQTT 3.1.1.
    if (!connected_ && !v311_ && refusal_.isEmpty() &&
        (rc == MOSQ_ERR_PROTOCOL || rc == MOSQ_ERR_MALFORMED_PACKET)) {
        v311_ = true;
        retryMs_ = 0;
        refusal_ = QStringLiteral("брокер не поддерживает MQTT 5, подключение по MQTT 3.1.1");
    }
    // rc MOSQ_ERR_SUCCESS is reported as a lost connection, since an end this client asked for has
    // already cleared linkActive_.
    if (!refusal_.isEmpty())
        LinkLost(refusal_);
    else
        LinkLost(ErrorText(rc == MOSQ_ERR_SUCCESS ? MOSQ_ERR_CONN_LOST : rc));
}

void TMqttClient::OnPublish(int mid, int reasonCode)
{
    emit Published(mid, reasonCode);
}

void TMqttClient::OnMessage(const QString& topic, const QByteArray& payload, bool retained)
{
    emit Message(topic, payload, retained);
}

void TMqttClient::LinkLost(const QString& reason)
{
    // The connect timeout, the disconnect callback and AfterStep may each see the same end; only
    // the first is handled.
    if (!linkActive_)
        return;
    linkActive_ = false;
    connected_ = false;
    connectTimeout_.stop();
    keepAlive_.stop();
    Unwatch();
    // The library client is destroyed by the next attempt, never inside its own callback.
    if (running_) {
        // With 500 and 10000 ms the pauses run 500, 1000, 2000, 4000, 8000, then 10000 (16000
        // clamped) until a connection succeeds.
        retry_.start(retryMs_);
        retryMs_ = std::clamp(retryMs_ * 2, config_.retryMinMs, config_.retryMaxMs);
    }
    emit Disconnected(Where() + QStringLiteral(": ") + reason);
}

} // namespace karvel
