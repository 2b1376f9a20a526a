// Topics, payloads and the stored settings of the MQTT side, without a broker.
#include "mqtt/mqtt_messages.h"
#include "settings/config_store.h"
#include "settings/control_settings.h"
#include "settings/mqtt_settings.h"
#include "settings/step_error.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace karvel {
namespace {

// The subkey under kControl that holds the MQTT values. The tests write it directly, to stand for
// an older store, and read it to see what is stored.
const QString kMqtt = QStringLiteral("Software\\Vistam\\Karvel_net\\Control\\Mqtt");
const QString kControl = QStringLiteral("Software\\Vistam\\Karvel_net\\Control");

// The expected text gives its keys in sorted order and is compared byte for byte. Key order,
// number formatting and the id string are all part of what is checked.
TEST(MqttMessages, ABookingCarriesItsIdAndItsTimeWithTheLocalOffset)
{
    TLedgerChange c;
    c.changeId = "st-1:1700000000000001";
    c.bookedAtMs = 1772863504250; // 2026-03-07 06:05:04.250 UTC
    // 3 * 3600 = 10800 s. The time field is the UTC instant moved forward three hours with
    // "+03:00" added, so 06:05:04.250 becomes 09:05:04.250.
    c.utcOffsetS = 3 * 3600;
    c.line = 2;
    c.netNum = 12;
    c.product = "Пшеница";
    c.countC = 1234.5;
    c.countD = 10.25;
    EXPECT_EQ(QString::fromUtf8(BookingJson(c)),
              QStringLiteral("{\"Count_C\":1234.5,\"Count_D\":10.25,"
                             "\"changeId\":\"st-1:1700000000000001\","
                             "\"line\":2,\"netNum\":12,\"product\":\"Пшеница\","
                             "\"time\":\"2026-03-07T09:05:04.250+03:00\"}"));
}

// A default change has no chain number and no chain key. Once chainNo is 41, the chain field reads
// "41:" followed by the hash in hex.
TEST(MqttMessages, ABookingCarriesTheChainHeadItsChangeLeft)
{
    TLedgerChange c;
    c.changeId = "st-1:5";
    c.product = "Рожь";
    EXPECT_FALSE(QJsonDocument::fromJson(BookingJson(c)).object().contains("chain"))
        << "a change without a place in the chain";
    c.chainNo = 41;
    // 32 bytes of 0xab give 64 hex characters, "ab" 32 times, which is what the expected string
    // builds.
    c.hash.fill(0xab);
    EXPECT_EQ(QJsonDocument::fromJson(BookingJson(c)).object().value("chain").toString(),
              QStringLiteral("41:") + QStringLiteral("ab").repeated(32));
}

// Each topic is the prefix, the station id and a fixed tail joined with slashes. A prefix that has
// its own slash, as "plant/a", is kept whole.
TEST(MqttMessages, TopicsOfAStation)
{
    EXPECT_EQ(BookingTopic("karvel", "abc"), "karvel/abc/booking");
    EXPECT_EQ(StatusTopic("plant/a", "abc"), "plant/a/abc/status");
    EXPECT_EQ(TerminalStateTopic("karvel", "abc", 3, 17), "karvel/abc/line/3/terminal/17/state");
}

// The lambda rebuilds the object on each call, so every check sees t as it is at that moment.
TEST(MqttMessages, LiveValuesGiveTheWeightAsANumberOnceTheTerminalAnswered)
{
    TLiveTerminal t;
    t.product = "Овес";
    t.total = 10.5;
    t.portions = 3;
    t.link = true;
    auto object = [&] { return QJsonDocument::fromJson(LiveJson(t)).object(); };
    // With no weight text yet, the field is JSON null rather than 0.
    EXPECT_TRUE(object().value("weight").isNull());
    // The weight text has a leading space, and " 12.40" still comes out as the number 12.4.
    t.weight = " 12.40";
    EXPECT_DOUBLE_EQ(object().value("weight").toDouble(), 12.4);
    EXPECT_EQ(object().value("portions").toInt(), 3);
    EXPECT_EQ(object().value("product").toString(), QStringLiteral("Овес"));
    EXPECT_TRUE(object().value("link").toBool());
}

// Each test gets a temporary directory; the store file inside it is created by the first write.
class MqttSettingsTest : public ::testing::Test {
protected:
    QString StorePath() const { return dir_.filePath("Karvel_net.reg"); }
    QTemporaryDir dir_;
};

// The store holds only the control name and no MQTT values. Loading gives settings equal to
// default ones: off, with prefix "karvel".
TEST_F(MqttSettingsTest, AStoreWithoutTheValuesReadsAsOffWithTheDefaults)
{
    {
        TConfigStore store(StorePath());
        store.WriteString(kControl, "Name", "KarvelC.DataControlServ");
        store.Flush();
    }
    TConfigStore store(StorePath());
    EXPECT_EQ(LoadMqttSettings(store), TMqttSettings {});
    EXPECT_FALSE(TMqttSettings {}.enabled);
    EXPECT_EQ(TMqttSettings {}.topicPrefix, "karvel");
}

// Equality over the whole struct shows every field survives a save and a load. The raw Password
// value then differs from the clear text.
TEST_F(MqttSettingsTest, SavedSettingsReadBackAndThePasswordIsNotStoredInTheClear)
{
    TMqttSettings s;
    s.enabled = true;
    s.host = "broker.plant";
    s.port = 8883;
    s.tls = true;
    s.caFile = "/etc/karvel/ca.crt";
    s.user = "station-1";
    s.password = "s3cret";
    s.topicPrefix = "plant/karvel";
    s.accountingAck = false;
    s.ackTimeoutS = 300;
    {
        TConfigStore store(StorePath());
        SaveMqttSettings(store, s);
    }
    TConfigStore store(StorePath());
    EXPECT_EQ(LoadMqttSettings(store), s);
    EXPECT_NE(store.ReadString(kMqtt, "Password"), "s3cret");
}

// Missing Delivered and AckTimeout values load as accountingAck true and a 60 s timeout, while the
// values that were stored still load.
TEST_F(MqttSettingsTest, AStoreWithoutTheAcknowledgementValuesWaitsForAccounting)
{
    // The MQTT values of an earlier version, without Delivered and AckTimeout.
    {
        TConfigStore store(StorePath());
        store.WriteBool(kMqtt, "Enabled", true);
        store.WriteString(kMqtt, "Host", "broker.plant");
        store.Flush();
    }
    TConfigStore store(StorePath());
    const TMqttSettings s = LoadMqttSettings(store);
    EXPECT_TRUE(s.enabled);
    EXPECT_TRUE(s.accountingAck) << "nothing else is safe";
    EXPECT_EQ(s.ackTimeoutS, 60);
}

// Port is stored as a string where an integer is read. Loading throws TStepError instead of
// falling back to the default port.
TEST_F(MqttSettingsTest, AValueOfTheWrongTypeIsAnError)
{
    {
        TConfigStore store(StorePath());
        store.WriteString(kMqtt, "Port", "1883");
        store.Flush();
    }
    TConfigStore store(StorePath());
    EXPECT_THROW(LoadMqttSettings(store), TStepError);
}

// The first call creates an id of 36 characters and stores it. A later store on the same file
// reads the same id back rather than making a new one.
TEST_F(MqttSettingsTest, TheStationIdIsWrittenOnceAndKept)
{
    QString first;
    {
        TConfigStore store(StorePath());
        first = ReadOrCreateStationId(store);
    }
    TConfigStore store(StorePath());
    EXPECT_EQ(first.size(), 36);
    EXPECT_EQ(ReadOrCreateStationId(store), first);
}

// Each case changes one field of default settings. Defaults must pass, as must an ack timeout of
// 86400 s, while 4 s fails. Ports 0 and 65536 fail, as do a prefix with "#" or "+", a trailing
// slash or an empty prefix, TLS with no CA file, and a password with no user.
TEST(MqttSettingsCheck, SettingsThatCannotWorkAreNamed)
{
    struct Case {
        const char* what;
        std::function<void(TMqttSettings&)> change;
        bool ok;
    };
    const Case cases[] = {
        {"defaults", [](TMqttSettings&) {}, true},
        {"empty host", [](TMqttSettings& s) { s.host = " "; }, false},
        {"port 0", [](TMqttSettings& s) { s.port = 0; }, false},
        {"port 65536", [](TMqttSettings& s) { s.port = 65536; }, false},
        {"wildcard prefix", [](TMqttSettings& s) { s.topicPrefix = "a/#"; }, false},
        {"plus prefix", [](TMqttSettings& s) { s.topicPrefix = "a+b"; }, false},
        {"trailing slash", [](TMqttSettings& s) { s.topicPrefix = "a/"; }, false},
        {"empty prefix", [](TMqttSettings& s) { s.topicPrefix.clear(); }, false},
        {"TLS without CA", [](TMqttSettings& s) { s.tls = true; }, false},
        {"password without user", [](TMqttSettings& s) { s.password = "x"; }, false},
        {"nested prefix", [](TMqttSettings& s) { s.topicPrefix = "plant/k"; }, true},
        {"acknowledgement in 4 s", [](TMqttSettings& s) { s.ackTimeoutS = 4; }, false},
        {"acknowledgement in a day", [](TMqttSettings& s) { s.ackTimeoutS = 86400; }, true},
    };
    for (const Case& c : cases) {
        TMqttSettings s;
        c.change(s);
        // A value returned by CheckMqttSettings means a problem was named, so its absence is
        // compared with ok. c.what labels any failing case.
        EXPECT_EQ(!CheckMqttSettings(s).has_value(), c.ok) << c.what;
    }
}

} // namespace
} // namespace karvel
