/*
 * Validates, loads and saves the MQTT link settings kept under kMqttKey. Loading starts from the
 * TMqttSettings defaults and replaces only the values present in the store. Saving writes every
 * field and flushes. Passwords pass through CryptPsw in both directions, and the delivery mode is
 * stored as a word rather than a boolean.
 */
#include "settings/mqtt_settings.h"

#include "settings/config_keys.h"
#include "settings/config_store.h"
#include "settings/crypt_psw.h"

namespace karvel {

namespace {

// The two words kept in Delivered; on load, only the broker word is compared.
const QString kDeliveredByAccounting = QStringLiteral("accounting");
const QString kDeliveredByBroker = QStringLiteral("broker");

// Plus and hash are MQTT wildcards and a NUL character is not allowed in a topic, so a prefix
// holding any of them is refused; slashes are allowed between levels.
bool IsTopicLevelText(const QString& text)
{
    return !text.contains(QLatin1Char('+')) && !text.contains(QLatin1Char('#')) &&
        !text.contains(QChar(0));
}

} // namespace

std::optional<QString> CheckMqttSettings(const TMqttSettings& s)
{
    // Checks run in order and the first failure is returned: an empty host is reported even when
    // the port is 0 too.
    if (s.host.trimmed().isEmpty())
        return QStringLiteral("Не указан адрес брокера MQTT");
    if (s.port < 1 || s.port > 65535)
        return QStringLiteral("Порт брокера MQTT должен быть от 1 до 65535");
    // "karvel/line1" passes, while "/karvel", "karvel/" and an empty prefix are refused.
    if (s.topicPrefix.isEmpty() || !IsTopicLevelText(s.topicPrefix) ||
        s.topicPrefix.startsWith(QLatin1Char('/')) || s.topicPrefix.endsWith(QLatin1Char('/')))
        return QStringLiteral("Префикс тем MQTT не может быть пустым, начинаться или "
                              "кончаться на \"/\" и содержать \"+\" или \"#\"");
    if (s.tls && s.caFile.isEmpty())
        return QStringLiteral("Для TLS укажите файл сертификата центра сертификации");
    if (s.password.isEmpty() == false && s.user.isEmpty())
        return QStringLiteral("Пароль MQTT задан без имени пользователя");
    if (s.ackTimeoutS < 5 || s.ackTimeoutS > 86400)
        return QStringLiteral("Время ожидания подтверждения учета должно быть от 5 до 86400 с");
    return std::nullopt;
}

TMqttSettings LoadMqttSettings(const TConfigStore& store)
{
    TMqttSettings s;
    // A store without the key gives every default, including enabled false.
    if (!store.KeyExists(kMqttKey))
        return s;
    auto has = [&](const char* name) {
        return store.ValueExists(kMqttKey, QString::fromLatin1(name));
    };
    auto text = [&](const char* name, QString& into) {
        if (has(name))
            into = store.ReadString(kMqttKey, QString::fromLatin1(name));
    };
    if (has("Enabled"))
        s.enabled = store.ReadBool(kMqttKey, QStringLiteral("Enabled"));
    text("Host", s.host);
    if (has("Port"))
        s.port = store.ReadInteger(kMqttKey, QStringLiteral("Port"));
    if (has("Tls"))
        s.tls = store.ReadBool(kMqttKey, QStringLiteral("Tls"));
    text("CaFile", s.caFile);
    text("User", s.user);
    if (has("Password"))
        s.password = CryptPsw(store.ReadString(kMqttKey, QStringLiteral("Password")));
    text("TopicPrefix", s.topicPrefix);
    // Any text other than exactly "broker" means accounting's acknowledgement, so "Broker" or an
    // empty string both give true.
    if (has("Delivered"))
        s.accountingAck =
            store.ReadString(kMqttKey, QStringLiteral("Delivered")) != kDeliveredByBroker;
    if (has("AckTimeout"))
        s.ackTimeoutS = store.ReadInteger(kMqttKey, QStringLiteral("AckTimeout"));
    return s;
}

void SaveMqttSettings(TConfigStore& store, const TMqttSettings& s)
{
    // The values are written as given; CheckMqttSettings is not called here.
    store.WriteBool(kMqttKey, QStringLiteral("Enabled"), s.enabled);
    store.WriteString(kMqttKey, QStringLiteral("Host"), s.host);
    store.WriteInteger(kMqttKey, QStringLiteral("Port"), s.port);
    store.WriteBool(kMqttKey, QStringLiteral("Tls"), s.tls);
    store.WriteString(kMqttKey, QStringLiteral("CaFile"), s.caFile);
    store.WriteString(kMqttKey, QStringLiteral("User"), s.user);
    store.WriteString(kMqttKey, QStringLiteral("Password"), CryptPsw(s.password));
    store.WriteString(kMqttKey, QStringLiteral("TopicPrefix"), s.topicPrefix);
    store.WriteString(kMqttKey, QStringLiteral("Delivered"),
                      s.accountingAck ? kDeliveredByAccounting : kDeliveredByBroker);
    store.WriteInteger(kMqttKey, QStringLiteral("AckTimeout"), s.ackTimeoutS);
    store.Flush();
}

} // namespace karvel
