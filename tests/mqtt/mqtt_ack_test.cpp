// A change counts as delivered over MQTT when accounting says so: the station against a
// real mosquitto on a free loopback port and the example consumer of the documents, which
// books each change once and acknowledges it after its commit.
#include "ledger/ledger.h"
#include "ledger/sqlite_db.h"
#include "mqtt/mqtt_station.h"
#include "tests/mqtt/test_broker.h"
#include "tests/mqtt/test_subscriber.h"
#include "tests/support/wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace karvel {
namespace {

using test::TBrokerOptions;
using test::TTestBroker;
using test::TTestSubscriber;
using test::WaitUntil;
using S = ledger::TDeliveryState;

const QString kStation = QStringLiteral("st-ack");
const QString kBookings = QStringLiteral("karvel/st-ack/booking");

// Keeps the event loop turning for a while (the station's looks, the broker's answers).
void RunFor(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

class MqttAckTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(writer_.Open(LedgerPath().toStdString(), kStation.toStdString()));
        writer_.SetSinks({ledger::TSink::Mqtt});
    }
    void TearDown() override { StopConsumer(); }

    QString LedgerPath() const { return dir_.filePath("ledger.db"); }
    QString ConsumerDb() const { return dir_.filePath("bookings.sqlite"); }

    TLedgerChange Append(int i, const std::string& holdReason = {})
    {
        TLedgerChange c;
        c.bookedAtMs = 1772863504250 + i;
        c.utcOffsetS = 3 * 3600;
        c.line = 1 + i % 4;
        c.netNum = 1 + i % 30;
        c.product = "Продукт " + std::to_string(i % 5);
        c.countC = 1000 + i;
        c.countD = 10 + i % 7;
        c.holdReason = holdReason;
        EXPECT_TRUE(writer_.Append(c)) << writer_.LastError();
        return c;
    }
    void AppendMany(int from, int count)
    {
        std::vector<TLedgerChange> all;
        for (int i = from; i < from + count; ++i) {
            TLedgerChange c;
            c.bookedAtMs = 1772863504250 + i;
            c.line = 1 + i % 4;
            c.netNum = 1 + i % 30;
            c.product = "Продукт";
            c.countC = 1000 + i;
            c.countD = 1;
            all.push_back(c);
        }
        ASSERT_TRUE(writer_.AppendBatch(all));
    }

    TMqttSinkConfig Config(int port) const
    {
        TMqttSinkConfig c;
        c.settings.enabled = true;
        c.settings.host = "127.0.0.1";
        c.settings.port = port;
        c.settings.accountingAck = true;
        c.settings.ackTimeoutS = 2;
        c.stationId = kStation;
        c.ledgerPath = LedgerPath();
        c.retryMinMs = 50;
        c.retryMaxMs = 500;
        c.lookEveryMs = 200;
        return c;
    }

    // The example consumer on the broker, with a persistent session of its own.
    void StartConsumer(int port, const QStringList& extra = {})
    {
        StopConsumer();
        consumer_ = std::make_unique<QProcess>();
        consumer_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        consumer_->start(QStringLiteral("/usr/bin/python3"),
                         QStringList {QStringLiteral(KARVEL_MQTT_CONSUMER_PATH), "--port",
                                      QString::number(port), "--db", ConsumerDb(), "--client-id",
                                      "accounting-1"} +
                             extra);
        ASSERT_TRUE(consumer_->waitForStarted());
    }
    void StopConsumer(bool kill = false)
    {
        if (!consumer_)
            return;
        if (kill)
            consumer_->kill();
        else
            consumer_->terminate();
        consumer_->waitForFinished(10000);
        consumer_.reset();
    }

    int64_t Count(S state) { return writer_.CountInState(ledger::TSink::Mqtt, state); }
    int64_t Booked(const char* table = "bookings") const
    {
        TSqliteDb db;
        return db.Open(ConsumerDb().toStdString(), true)
            ? db.QueryInt(std::string("SELECT count(*) FROM ") + table, -1)
            : -1;
    }

    QTemporaryDir dir_;
    TLedger writer_;
    std::unique_ptr<QProcess> consumer_;
};

TEST_F(MqttAckTest, EveryChangeIsAccountedOnTheConsumersWordAndBookedOnce)
{
    TTestBroker broker;
    ASSERT_TRUE(broker.Start());
    StartConsumer(broker.Port());
    for (int i = 0; i < 20; ++i)
        Append(i);
    TMqttStation station(Config(broker.Port()));
    ASSERT_TRUE(WaitUntil([&] { return Count(S::Delivered) == 20; }, 20000))
        << station.StatusText().toStdString();
    EXPECT_EQ(Booked(), 20);
    EXPECT_EQ(Count(S::AtBroker), 0);
}

TEST_F(MqttAckTest, WithoutAConsumerNothingIsPublishedAgainAndTheStatusSaysSo)
{
    TTestBroker broker;
    ASSERT_TRUE(broker.Start());
    TTestSubscriber subscriber(broker.Port(), kBookings); // listens, never acknowledges
    ASSERT_TRUE(WaitUntil([&] { return subscriber.Subscribed(); }, 5000));
    for (int i = 0; i < 5; ++i)
        Append(i);
    TMqttStation station(Config(broker.Port()));
    ASSERT_TRUE(WaitUntil([&] { return Count(S::AtBroker) == 5; }, 10000));
    ASSERT_TRUE(WaitUntil(
        [&] { return station.StatusText().contains(QStringLiteral("учет не на связи")); }, 5000))
        << station.StatusText().toStdString();
    EXPECT_TRUE(station.StatusText().contains(QStringLiteral("ждут подтверждения учета: 5")))
        << station.StatusText().toStdString();
    RunFor(3 * 2000); // three times the acknowledgement's time
    EXPECT_EQ(subscriber.Count(), 5u) << "nothing published again while nobody accounts";
    EXPECT_EQ(Count(S::Delivered), 0) << "the broker's word is not accounting's";

    // Accounting comes (a new session: the broker kept nothing for it): what waits is
    // published again and accounted once.
    StartConsumer(broker.Port());
    ASSERT_TRUE(WaitUntil([&] { return Count(S::Delivered) == 5; }, 20000))
        << station.StatusText().toStdString();
    EXPECT_EQ(Booked(), 5);
}

TEST_F(MqttAckTest, ABrokerWithNobodySubscribedTakesTheChangeAndTheStatusWarns)
{
    TTestBroker broker;
    ASSERT_TRUE(broker.Start());
    Append(0);
    TMqttStation station(Config(broker.Port()));
    ASSERT_TRUE(WaitUntil(
        [&] { return station.StatusText().contains(QStringLiteral("никто не подписан")); }, 10000))
        << station.StatusText().toStdString();
    EXPECT_TRUE(WaitUntil([&] { return Count(S::AtBroker) == 1; }, 5000))
        << "taken by the broker, not refused, not accounted";
}

TEST_F(MqttAckTest, APublishTheAclDeniesIsRefusedNamedAndAccountedOnceTheAclIsMended)
{
    // Anonymous clients may read the plant's topics and write acknowledgements and their
    // status, but not the station's bookings.
    // (The broker's own queue limit: with "max_queued_messages 0" mosquitto 2.0.11 drops
    // an MQTT 5 client right after refusing its publish, and no refusal is ever seen.)
    TBrokerOptions options;
    options.brokerDefaults = true;
    options.acl = QStringLiteral("topic read karvel/#\ntopic write karvel/+/ack\n"
                                 "topic write karvel/accounting/#\n");
    TTestBroker broker(options);
    ASSERT_TRUE(broker.Start());
    StartConsumer(broker.Port());
    for (int i = 0; i < 3; ++i)
        Append(i);
    TMqttStation station(Config(broker.Port()));
    ASSERT_TRUE(WaitUntil(
        [&] {
            return station.StatusText().contains(
                QStringLiteral("брокер отклонил публикацию: нет прав"));
        },
        10000))
        << station.StatusText().toStdString();
    EXPECT_EQ(Count(S::Waiting), 3);
    EXPECT_EQ(Count(S::Delivered) + Count(S::AtBroker), 0) << "a refusal is no delivery";

    ASSERT_TRUE(broker.SetAcl(QStringLiteral("topic readwrite karvel/#\n")));
    ASSERT_TRUE(WaitUntil([&] { return Count(S::Delivered) == 3; }, 20000))
        << station.StatusText().toStdString();
    EXPECT_EQ(Booked(), 3);
    EXPECT_FALSE(station.StatusText().contains(QStringLiteral("отклонил")));
}

TEST_F(MqttAckTest, ABrokerKilledWhileAccountingIsAwayLosesNothing)
{
    // The broker as shipped: at most 1000 messages queued for a consumer that is away,
    // its state on the disk every 30 minutes.
    TBrokerOptions options;
    options.brokerDefaults = true;
    TTestBroker broker(options);
    ASSERT_TRUE(broker.Start());
    StartConsumer(broker.Port());
    ASSERT_TRUE(WaitUntil([&] { return Booked() == 0; }, 10000)) << "the consumer's session";
    RunFor(1000);
    StopConsumer();
    AppendMany(0, 1500);
    {
        TMqttStation station(Config(broker.Port()));
        ASSERT_TRUE(WaitUntil([&] { return Count(S::AtBroker) == 1500; }, 30000))
            << station.StatusText().toStdString();
    }
    broker.Stop(true); // SIGKILL: what it queued is gone
    ASSERT_TRUE(broker.Start());
    StartConsumer(broker.Port());
    TMqttStation station(Config(broker.Port()));
    ASSERT_TRUE(WaitUntil([&] { return Count(S::Delivered) == 1500; }, 60000))
        << station.StatusText().toStdString() << " accounted " << Count(S::Delivered);
    EXPECT_EQ(Booked(), 1500);
}

// The consumer ends (as if killed) on its sixth change: before its commit (the broker
// offers it again), or after its commit and before its acknowledgement (the station
// publishes it again, the consumer knows the id). Either way every change is accounted,
// and booked once.
TEST_F(MqttAckTest, AConsumerKilledAroundItsCommitLosesNothingAndBooksNothingTwice)
{
    struct Case {
        const char* aid; // the consumer's test aid
        int first; // the changes of the case, after those of the one before
    } cases[] = {{"KARVEL_CONSUMER_STOP_AFTER", 0}, {"KARVEL_CONSUMER_STOP_BEFORE_ACK", 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.aid);
        QFile::remove(ConsumerDb());
        TTestBroker broker;
        ASSERT_TRUE(broker.Start());
        qputenv(c.aid, "6");
        StartConsumer(broker.Port());
        qunsetenv(c.aid);
        AppendMany(c.first, 20);
        TMqttStation station(Config(broker.Port()));
        ASSERT_TRUE(consumer_->waitForFinished(20000)) << "the consumer ends on its sixth";
        EXPECT_EQ(consumer_->exitCode(), 75);
        StartConsumer(broker.Port());
        ASSERT_TRUE(WaitUntil([&] { return Count(S::Delivered) == c.first + 20; }, 30000))
            << station.StatusText().toStdString();
        EXPECT_EQ(Booked(), 20);
        StopConsumer();
    }
}

TEST_F(MqttAckTest, ADiscardIsToldAsDiscardedAndNotBooked)
{
    TTestBroker broker;
    ASSERT_TRUE(broker.Start());
    StartConsumer(broker.Port());
    const TLedgerChange held = Append(0, "held after a break");
    Append(1);
    ASSERT_EQ(writer_.DiscardWhere(TChangeFilter::One(held.seq)), 1);
    EXPECT_EQ(Count(S::Discarding), 1);
    TMqttStation station(Config(broker.Port()));
    ASSERT_TRUE(
        WaitUntil([&] { return Count(S::Delivered) == 1 && Count(S::Discarded) == 1; }, 20000))
        << station.StatusText().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return Booked("discards") == 1; }, 10000));
    EXPECT_EQ(Booked(), 1) << "the discarded change is not booked";
}

TEST_F(MqttAckTest, ABrokerOfTheOlderProtocolGetsItAndTheWindowSaysSo)
{
    const int port = TTestBroker::FreePort();
    QProcess broker;
    broker.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(KARVEL_BROKER311_PATH), QString::number(port)});
    ASSERT_TRUE(broker.waitForStarted());
    ASSERT_TRUE(WaitUntil([&] { return test::PortOpen(port); }, 10000));
    Append(0);
    TMqttSinkConfig config = Config(port);
    config.settings.accountingAck = false; // this broker routes nothing to a consumer
    TMqttStation station(config);
    ASSERT_TRUE(WaitUntil([&] { return Count(S::Delivered) == 1; }, 10000))
        << station.StatusText().toStdString();
    EXPECT_TRUE(station.StatusText().contains(QStringLiteral("MQTT 3.1.1")))
        << station.StatusText().toStdString();
    broker.kill();
    broker.waitForFinished();
}

// The project's collector in place of the example: every change accounted on its word,
// its reconciliation reaches the station, and a change it rejects is set aside at once
// instead of being published again for ever.
TEST_F(MqttAckTest, TheCollectorsWordAccountsAndItsRejectionSetsAside)
{
    TTestBroker broker;
    ASSERT_TRUE(broker.Start());
    QProcess collector;
    collector.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    collector.start(QStringLiteral(KARVEL_COLLECTOR_PATH),
                    {"--port", QString::number(broker.Port()), "--db",
                     dir_.filePath("accounting.sqlite"), "--client-id", "acc-c", "--reconcile-ms",
                     "200"});
    ASSERT_TRUE(collector.waitForStarted());
    for (int i = 0; i < 10; ++i)
        Append(i);
    TMqttStation station(Config(broker.Port()));
    std::optional<TReconciliation> stand;
    QObject::connect(&station, &TMqttStation::Reconciled, [&](const QByteArray& payload) {
        stand = ParseReconciliation(kStation.toStdString(), payload);
    });
    int rejected = 0;
    QObject::connect(&station, &TMqttStation::Rejected,
                     [&](int count, const QString&) { rejected += count; });
    ASSERT_TRUE(WaitUntil([&] { return Count(S::Delivered) == 10; }, 20000))
        << station.StatusText().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return stand && stand->booked == 10; }, 10000));
    EXPECT_EQ(stand->missing, 0);
    EXPECT_EQ(stand->contiguousTo, stand->highest);
    collector.terminate();
    ASSERT_TRUE(collector.waitForFinished(10000));
    EXPECT_EQ(collector.exitCode(), 0);

    // The broker takes the next change; accounting answers that it cannot book it.
    const TLedgerChange odd = Append(10);
    station.ChangeAppended();
    ASSERT_TRUE(WaitUntil([&] { return Count(S::AtBroker) == 1; }, 10000));
    TTestSubscriber accounting(broker.Port(), QStringLiteral("karvel/none"));
    ASSERT_TRUE(WaitUntil([&] { return accounting.Subscribed(); }, 10000));
    TAccountingAck ack;
    ack.consumer = "acc-c";
    ack.rejected = {{odd.changeId, "line or netNum missing or out of range"}};
    ASSERT_TRUE(accounting.Publish(QStringLiteral("karvel/st-ack/ack"), AckJson(ack)));
    EXPECT_TRUE(WaitUntil([&] { return Count(S::SetAside) == 1 && rejected == 1; }, 10000));
    EXPECT_EQ(Count(S::AtBroker), 0);
}

} // namespace
} // namespace karvel
