// The main program's core with the MQTT side on: a broker that refuses or is not there
// never holds up the D-Bus accounting, and the changes it missed go out once it is back.
#include "app/main_core.h"
#include "ledger/ledger.h"
#include "settings/config_store.h"
#include "settings/crypt_psw.h"
#include "settings/mqtt_settings.h"
#include "tests/app/recorder_process.h"
#include "tests/mqtt/test_broker.h"
#include "tests/mqtt/test_subscriber.h"
#include "tests/support/recording_listener.h"
#include "tests/support/wait.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace karvel {
namespace {

using test::TRecorderProcess;
using test::TTestBroker;
using test::WaitUntil;

const QString kControl = QStringLiteral("Software\\Vistam\\Karvel_net\\Control");

// Fixture that gives each test its own temporary store file and program directory. The listener
// collects the messages the core raises; the first test checks at its end that none came.
class MqttCoreTest : public ::testing::Test {
protected:
    // Both temporary directories must exist before any store or ledger is written into them, so a
    // failure here stops the test at once.
    void SetUp() override { ASSERT_TRUE(config_.isValid() && programDir_.isValid()); }

    void WriteStore(const QString& progId, const TMqttSettings& mqtt)
    {
        TConfigStore store(StorePath());
        store.WriteString(kControl, "Name", progId);
        store.WriteString(kControl, "Password", CryptPsw("secret"));
        for (int n = 1; n <= 4; ++n) {
            const QString key = QStringLiteral("Software\\Vistam\\Karvel_net\\Line%1").arg(n);
            store.WriteBool(key, "TerminalType", false);
            for (int i = 1; i <= 30; ++i) {
                store.WriteInteger(key, QStringLiteral("NetNum%1").arg(i),
                                   n == 1 && i == 1 ? 5 : 0);
                store.WriteString(key, QStringLiteral("NameP%1").arg(i), QStringLiteral("Рожь"));
            }
        }
        store.Flush();
        // A copy, so the caller's settings stay as given and only the stored values lose the
        // accounting acknowledgement.
        TMqttSettings byBroker = mqtt;
        byBroker.accountingAck = false; // the test's subscriber does not acknowledge
        SaveMqttSettings(store, byBroker);
    }

    QString StorePath() const { return config_.filePath("Karvel_net.reg"); }

    // A zero wait for free terminals, a 1 s call timeout and a 50 ms retry period keep each wait
    // in these tests short.
    TCoreOptions Options() const
    {
        TCoreOptions o;
        o.programDir = programDir_.path();
        o.storePath = StorePath();
        o.freeTerminalsWait = std::chrono::milliseconds(0);
        o.callTimeoutMs = 1000;
        o.retryPeriodMs = 50;
        return o;
    }

    // Opens the core's ledger in the program directory through a separate handle and counts the
    // MQTT entries in the given state. It returns -1 when the ledger cannot be opened; no test
    // expects -1, so a failed open fails the check instead of passing it.
    int64_t MqttCount(ledger::TDeliveryState state)
    {
        TLedger ledger;
        if (!ledger.Open(QDir(programDir_.path()).filePath("ledger.db").toStdString(), "x"))
            return -1;
        return ledger.CountInState(ledger::TSink::Mqtt, state);
    }

    QTemporaryDir config_;
    QTemporaryDir programDir_;
    test::TRecordingListener listener_;
};

TEST_F(MqttCoreTest, ABrokerThatIsNotThereNeverHoldsUpTheDbusAccountingAndGetsTheChangesLater)
{
    // The recorder process takes the core's D-Bus calls and records each one as text.
    TRecorderProcess server(test::UniqueName("KarvelT.Mqtt"));
    TTestBroker broker;
    // The subscriber's persistent session is in the broker's store before it goes down,
    // so what the station sends after the restart is kept for the subscriber.
    ASSERT_TRUE(broker.Start());
    test::TTestSubscriber subscriber(broker.Port(), "karvel/+/booking");
    ASSERT_TRUE(WaitUntil([&] { return subscriber.Subscribed(); }, 5000));
    // Stopping the broker before the core starts means the core's first attempt meets a port where
    // nobody listens. That gives the "Connection refused" status awaited below.
    broker.Stop();
    TMqttSettings mqtt;
    mqtt.enabled = true;
    // The stopped broker keeps its port, so the same broker started again later listens where the
    // core keeps retrying.
    mqtt.port = broker.Port();
    WriteStore(server.Name(), mqtt);
    TMainCore core(Options(), &listener_);
    // An empty list from FormCreate is the result expected for a store written as above.
    ASSERT_EQ(core.FormCreate(), QStringList());
    ASSERT_NE(core.Mqtt(), nullptr);
    ASSERT_TRUE(
        WaitUntil([&] { return core.Mqtt()->StatusText().contains("Connection refused"); }, 5000))
        << core.Mqtt()->StatusText().toStdString();

    core.LineList1()[0]->FOnChangeCount(5, 10.5, 100.25, "10.50", "100.25");
    core.LineList1()[0]->FOnChangeCount(5, 11.5, 111.75, "11.50", "111.75");
    ASSERT_TRUE(WaitUntil([&] { return server.MethodCalls().size() == 2; }, 5000))
        << "the bus accounting goes on while the broker is away";
    EXPECT_EQ(server.MethodCalls(),
              (QStringList {QStringLiteral("AddCountLine1(ysdd): 5|Рожь|100.25|10.5"),
                            QStringLiteral("AddCountLine1(ysdd): 5|Рожь|111.75|11.5")}));
    // The bus has already had both changes, yet both still wait in the ledger for the MQTT sink.
    EXPECT_EQ(MqttCount(ledger::TDeliveryState::Waiting), 2);

    ASSERT_TRUE(broker.Start());
    // No further change is made after the restart, so the two waiting changes must go out through
    // the core's own retries.
    ASSERT_TRUE(WaitUntil([&] { return MqttCount(ledger::TDeliveryState::Delivered) == 2; }, 10000))
        << core.Mqtt()->StatusText().toStdString();
    EXPECT_TRUE(WaitUntil([&] { return subscriber.Count() == 2; }, 5000));
    // The core is destroyed before the listener is checked, so messages raised during shutdown are
    // counted too.
    core.FormDestroy();
    EXPECT_TRUE(listener_.messages.isEmpty());
}

// Default settings have enabled false, so the core creates no MQTT side and Mqtt() returns null.
TEST_F(MqttCoreTest, MqttOffByDefaultStartsNothing)
{
    TRecorderProcess server(test::UniqueName("KarvelT.Mqtt"));
    WriteStore(server.Name(), TMqttSettings {});
    TMainCore core(Options(), &listener_);
    ASSERT_EQ(core.FormCreate(), QStringList());
    EXPECT_EQ(core.Mqtt(), nullptr);
    core.LineList1()[0]->FOnChangeCount(5, 10.5, 100.25, "10.50", "100.25");
    EXPECT_TRUE(WaitUntil([&] { return server.MethodCalls().size() == 1; }, 5000));
    // The change is in the ledger for the bus only: nothing waits for a broker.
    EXPECT_EQ(MqttCount(ledger::TDeliveryState::Waiting), 0);
    // Neither state has any MQTT entry, so with MQTT off a change leaves no MQTT entry at all.
    EXPECT_EQ(MqttCount(ledger::TDeliveryState::Delivered), 0);
}

} // namespace
} // namespace karvel
