// Prints, for both meanings of "delivered":
//  - catch-up: 100 000 changes waiting in the ledger go through the sink to a local broker;
//    changes per second until the last is marked delivered. "broker acknowledges": a plain
//    subscriber listens and the broker's PUBACK counts; "accounting acknowledges" (the
//    default): a consumer commits each change and acknowledges it on the station's ack
//    topic, and the change counts when that acknowledgement is marked in the ledger;
//  - latency: changes booked at a steady rate (every 5 ms, 2 000 of them). Broker: from the
//    ledger write to the subscriber's receipt. Accounting: from the ledger write to the
//    consumer's acknowledgement reaching the station (a listener on the ack topic gets it
//    from the broker alongside the station), and to its mark in the ledger (median, 99th
//    percentile, worst);
//  - pauses: the main thread's worst timer lateness while changes are booked and the
//    broker is first stopped (SIGSTOP: a broker that no longer reads) and then gone.
// Arguments: [backlog] [steady count].

#include "ledger/ledger.h"
#include "ledger/sqlite_db.h"
#include "mqtt/mqtt_station.h"
#include "tests/mqtt/test_broker.h"
#include "tests/mqtt/test_consumer.h"
#include "tests/mqtt/test_subscriber.h"
#include "tests/support/test_postgres.h"
#include "tests/support/wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <signal.h>
#include <thread>
#include <vector>

using namespace karvel;
using Clock = std::chrono::steady_clock;
using S = ledger::TDeliveryState;

namespace {

const QString kStation = QStringLiteral("bench");

double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

TLedgerChange Change(int i)
{
    TLedgerChange c;
    c.bookedAtMs = QDateTime::currentMSecsSinceEpoch();
    c.utcOffsetS = 3 * 3600;
    c.line = 1 + i % 4;
    c.netNum = 1 + i % 30;
    c.product = "Пшеница";
    c.countC = 100000 + i * 12.5;
    c.countD = 12.5;
    return c;
}

TMqttSinkConfig Config(int port, const QString& ledgerPath, bool accountingAck)
{
    TMqttSinkConfig c;
    c.settings.enabled = true;
    c.settings.port = port;
    c.settings.accountingAck = accountingAck;
    c.stationId = kStation;
    c.ledgerPath = ledgerPath;
    c.retryMinMs = 100;
    c.retryMaxMs = 500;
    return c;
}

// The worst lateness of a 10 ms timer on this thread while `run` goes on.
class TLatenessProbe {
public:
    TLatenessProbe()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const Clock::time_point now = Clock::now();
            worst_ = std::max(worst_, Ms(now - last_) - 10.0);
            last_ = now;
        });
    }
    void Start()
    {
        worst_ = 0;
        last_ = Clock::now();
        timer_.start(10);
    }
    double Stop()
    {
        timer_.stop();
        return worst_;
    }

private:
    QTimer timer_;
    Clock::time_point last_;
    double worst_ = 0;
};

// A ledger of the "mqtt" sink alone, with `backlog` changes waiting.
void OpenLedger(TLedger& ledger, const QString& path, int backlog)
{
    ledger.Open(path.toStdString(), kStation.toStdString());
    ledger.SetSinks({ledger::TSink::Mqtt});
    // Filled in one transaction: the catch-up measures the sending, not the writing.
    std::vector<TLedgerChange> all;
    for (int i = 0; i < backlog; ++i)
        all.push_back(Change(i));
    if (!all.empty())
        ledger.AppendBatch(all);
}

// A broker that does not write its state to the disk after every change (mosquitto's own
// interval): the figures are the sink's and the consumer's, not the broker's disk.
test::TBrokerOptions BenchBroker()
{
    test::TBrokerOptions options;
    options.saveOften = false;
    return options;
}

int64_t DeliveredIn(TLedger& ledger)
{
    return ledger.CountInState(ledger::TSink::Mqtt, S::Delivered);
}

// Steady load: one change every 5 ms, written as the program writes it (a transaction on
// the disk each) and the sink woken; the changes as written, with the moment before each.
class TSteadyLoad {
public:
    TSteadyLoad(TLedger& ledger, TMqttStation& station, int count)
    {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this, &ledger, &station, count] {
            if (static_cast<int>(written.size()) >= count)
                return timer_.stop();
            TLedgerChange c = Change(static_cast<int>(written.size()));
            const Clock::time_point before = Clock::now();
            ledger.Append(c);
            written.emplace_back(c, before);
            station.ChangeAppended();
        });
        timer_.start(5);
    }
    std::vector<std::pair<TLedgerChange, Clock::time_point>> written;

private:
    QTimer timer_;
};

int CatchUp(int backlog)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("ledger.db");
    TLedger ledger;
    OpenLedger(ledger, path, backlog);
    test::TTestBroker broker(BenchBroker());
    if (!broker.Start())
        return 1;
    test::TSubscriberOptions sub;
    sub.cleanSession = true;
    test::TTestSubscriber subscriber(broker.Port(), "karvel/bench/booking", sub);
    test::WaitUntil([&] { return subscriber.Subscribed(); }, 5000);

    QElapsedTimer clock;
    clock.start();
    TMqttStation station(Config(broker.Port(), path, false));
    const bool done = test::WaitUntil([&] { return DeliveredIn(ledger) == backlog; }, 600000);
    const double seconds = static_cast<double>(clock.elapsed()) / 1000.0;
    test::WaitUntil([&] { return subscriber.Count() >= static_cast<size_t>(backlog); }, 60000);
    std::printf("catch-up, broker acknowledges: %d changes in %.2f s = %.0f changes/s (subscriber "
                "got %zu)%s\n",
                backlog, seconds, backlog / seconds, subscriber.Count(),
                done ? "" : " NOT FINISHED");
    return done ? 0 : 1;
}

int Steady(int count)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("ledger.db");
    TLedger ledger;
    OpenLedger(ledger, path, 0);
    test::TTestBroker broker(BenchBroker());
    if (!broker.Start())
        return 1;
    test::TSubscriberOptions sub;
    sub.cleanSession = true;
    test::TTestSubscriber subscriber(broker.Port(), "karvel/bench/booking", sub);
    test::WaitUntil([&] { return subscriber.Subscribed(); }, 5000);
    TMqttStation station(Config(broker.Port(), path, false));
    test::WaitUntil([&] { return station.IsConnected(); }, 5000);

    TLatenessProbe probe;
    probe.Start();
    TSteadyLoad load(ledger, station, count);
    test::WaitUntil([&] { return subscriber.Count() >= static_cast<size_t>(count); }, 120000);
    const double lateness = probe.Stop();
    std::map<QString, Clock::time_point> written;
    for (const auto& [c, at] : load.written)
        written[QString::fromStdString(c.changeId)] = at;
    std::vector<double> latency;
    for (const test::TReceived& m : subscriber.Messages()) {
        const QString id = QJsonDocument::fromJson(m.payload).object().value("changeId").toString();
        if (const auto it = written.find(id); it != written.end())
            latency.push_back(Ms(m.at - it->second));
    }
    std::printf("steady, broker acknowledges: %zu of %d changes, ledger write -> subscriber: "
                "median %.2f ms, p99 %.2f "
                "ms, worst %.2f ms; main thread worst timer lateness %.1f ms\n",
                latency.size(), count, Percentile(latency, 0.5), Percentile(latency, 0.99),
                Percentile(latency, 1.0), lateness);

    // The broker stops reading (SIGSTOP), then is gone, while changes go on being booked.
    // The same booking without any sink first: what the ledger writes cost by themselves.
    TLatenessProbe stalled;
    const int more = 300;
    {
        TLedger alone;
        alone.Open(dir.filePath("alone.db").toStdString(), kStation.toStdString());
        alone.SetSinks({ledger::TSink::Mqtt});
        QTimer bare;
        int made = 0;
        QObject::connect(&bare, &QTimer::timeout, [&] {
            TLedgerChange c = Change(made);
            if (++made <= more)
                alone.Append(c);
        });
        stalled.Start();
        bare.start(5);
        test::RunFor(1500);
    }
    const double aloneLateness = stalled.Stop();
    stalled.Start();
    ::kill(static_cast<pid_t>(broker.Pid()), SIGSTOP);
    double stoppedLateness = 0;
    {
        TSteadyLoad again(ledger, station, more);
        test::RunFor(1500);
        stoppedLateness = stalled.Stop();
    }
    ::kill(static_cast<pid_t>(broker.Pid()), SIGCONT);
    broker.Stop(true);
    stalled.Start();
    test::RunFor(1500);
    const double goneLateness = stalled.Stop();
    std::printf("pauses: main thread worst timer lateness %.1f ms with the broker stopped, "
                "%.1f ms with it gone, %.1f ms with no sink at all (changes written to the "
                "ledger every 5 ms on the main thread meanwhile)\n",
                stoppedLateness, goneLateness, aloneLateness);
    return 0;
}

// Who acknowledges for accounting: the tests' consumer (commits to nothing but memory), or
// karvel-collector on a SQLite file or on a PostgreSQL database started for the run.
enum class TAccounting { TestConsumer, CollectorSqlite, CollectorPostgres };

const char* AccountingName(TAccounting a)
{
    switch (a) {
    case TAccounting::TestConsumer:
        return "the tests' consumer";
    case TAccounting::CollectorSqlite:
        return "karvel-collector on SQLite";
    case TAccounting::CollectorPostgres:
        return "karvel-collector on PostgreSQL";
    }
    return "?";
}

class TAccountingSide {
public:
    TAccountingSide(TAccounting kind, int port) : kind_(kind)
    {
        if (kind == TAccounting::TestConsumer) {
            consumer_ = std::make_unique<test::TTestConsumer>(port);
            ready_ = test::WaitUntil([&] { return consumer_->Online(); }, 5000);
            return;
        }
        QStringList args {"--port", QString::number(port), "--client-id", "bench-collector"};
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (kind == TAccounting::CollectorSqlite) {
            args << "--db" << dir_.filePath("accounting.sqlite");
        } else {
            if (const QString why = postgres_.Start(); !why.isEmpty()) {
                std::printf("%s: skipped: %s\n", AccountingName(kind), qPrintable(why));
                return;
            }
            args << "--pg-host" << test::TTestPostgres::Host() << "--pg-port"
                 << QString::number(postgres_.Port()) << "--pg-user" << test::TTestPostgres::User()
                 << "--pg-db" << test::TTestPostgres::Database();
            env.insert("PGPASSWORD", test::TTestPostgres::Password());
        }
        collector_.setProcessEnvironment(env);
        collector_.setProcessChannelMode(QProcess::MergedChannels);
        collector_.start(QStringLiteral(KARVEL_COLLECTOR_PATH), args);
        ready_ = collector_.waitForStarted(5000) &&
            test::WaitUntil(
                     [&] {
                         log_ += collector_.readAll();
                         return log_.contains("subscribed to");
                     },
                     15000);
    }
    ~TAccountingSide()
    {
        if (collector_.state() != QProcess::NotRunning) {
            collector_.terminate();
            collector_.waitForFinished(20000);
        }
    }
    bool Ready() const { return ready_; }
    QString Counts() const
    {
        if (consumer_)
            return QStringLiteral("consumer committed %1, received %2 again")
                .arg(consumer_->Committed())
                .arg(consumer_->Repeats());
        // Its own count, as it reports it every 10 s.
        const_cast<QProcess&>(collector_).waitForReadyRead(0);
        log_ += const_cast<QProcess&>(collector_).readAll();
        const qsizetype at = log_.lastIndexOf("booked ");
        return at < 0 ? QStringLiteral("no count reported yet")
                      : QString::fromUtf8(log_.mid(at, log_.indexOf('\n', at) - at));
    }

private:
    TAccounting kind_;
    QTemporaryDir dir_;
    test::TTestPostgres postgres_;
    std::unique_ptr<test::TTestConsumer> consumer_;
    QProcess collector_;
    mutable QByteArray log_;
    bool ready_ = false;
};

// Accounting acknowledges: it commits every change and acknowledges it; the catch-up ends
// when the ledger has the last one accounted.
int CatchUpAccounted(int backlog, TAccounting kind)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("ledger.db");
    TLedger ledger;
    OpenLedger(ledger, path, backlog);
    test::TTestBroker broker(BenchBroker());
    if (!broker.Start())
        return 1;
    TAccountingSide accounting(kind, broker.Port());
    if (!accounting.Ready())
        return kind == TAccounting::CollectorPostgres ? 0 : 1;

    QElapsedTimer clock;
    clock.start();
    TMqttStation station(Config(broker.Port(), path, true));
    const bool done = test::WaitUntil([&] { return DeliveredIn(ledger) == backlog; }, 600000);
    const double seconds = static_cast<double>(clock.elapsed()) / 1000.0;
    std::printf("catch-up, accounting acknowledges (%s): %d changes in %.2f s = %.0f changes/s "
                "until the last is marked delivered in the ledger (%s)%s\n",
                AccountingName(kind), backlog, seconds, backlog / seconds,
                qPrintable(accounting.Counts()), done ? "" : " NOT FINISHED");
    return done ? 0 : 1;
}

// When each change was first seen accounted in the ledger, read on a thread of its own
// with its own connection, so that the main thread's event loop is not what it measures.
class TAccountedWatch {
public:
    explicit TAccountedWatch(const QString& path)
    {
        db_.Open(path.toStdString(), true);
        thread_ = std::thread([this] { Run(); });
    }
    ~TAccountedWatch()
    {
        stop_ = true;
        thread_.join();
    }
    std::map<int64_t, Clock::time_point> Seen() const
    {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    void Run()
    {
        while (!stop_) {
            Look();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    void Look()
    {
        TSqliteStatement q(db_,
                           "SELECT seq FROM deliveries WHERE sink = ? AND state = ? AND "
                           "seq > ? ORDER BY seq");
        q.Bind(1, int64_t {static_cast<int>(ledger::TSink::Mqtt)})
            .Bind(2, int64_t {static_cast<int>(S::Delivered)})
            .Bind(3, contiguous_);
        const Clock::time_point now = Clock::now();
        std::lock_guard lock(mutex_);
        while (q.Step())
            seen_.try_emplace(q.Int(0), now);
        // Marks come nearly in order: the next look starts after the unbroken run.
        while (seen_.contains(contiguous_ + 1))
            ++contiguous_;
    }

    TSqliteDb db_;
    std::thread thread_;
    std::atomic<bool> stop_ {false};
    mutable std::mutex mutex_;
    std::map<int64_t, Clock::time_point> seen_;
    int64_t contiguous_ = 0;
};

// The first arrival of each change id's acknowledgement on the station's ack topic.
std::map<QString, Clock::time_point> AckArrivals(const test::TTestSubscriber& listener)
{
    std::map<QString, Clock::time_point> first;
    for (const test::TReceived& m : listener.Messages()) {
        const QJsonArray ids =
            QJsonDocument::fromJson(m.payload).object().value("changeIds").toArray();
        for (const QJsonValue& id : ids)
            first.try_emplace(id.toString(), m.at);
    }
    return first;
}

void PrintLatency(TAccounting kind, const char* what, int count, const std::vector<double>& latency)
{
    std::printf("steady, accounting acknowledges (%s): %zu of %d changes, ledger write -> %s: "
                "median %.2f ms, p99 %.2f ms, worst %.2f ms\n",
                AccountingName(kind), latency.size(), count, what, Percentile(latency, 0.5),
                Percentile(latency, 0.99), Percentile(latency, 1.0));
}

int SteadyAccounted(int count, TAccounting kind)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("ledger.db");
    TLedger ledger;
    OpenLedger(ledger, path, 0);
    test::TTestBroker broker(BenchBroker());
    if (!broker.Start())
        return 1;
    TAccountingSide accounting(kind, broker.Port());
    if (!accounting.Ready())
        return kind == TAccounting::CollectorPostgres ? 0 : 1;
    test::TSubscriberOptions sub;
    sub.cleanSession = true;
    test::TTestSubscriber ackListener(broker.Port(), "karvel/bench/ack", sub);
    test::WaitUntil([&] { return ackListener.Subscribed(); }, 5000);
    TMqttStation station(Config(broker.Port(), path, true));
    test::WaitUntil([&] { return station.IsConnected(); }, 5000);
    TAccountedWatch watch(path);

    TLatenessProbe probe;
    probe.Start();
    TSteadyLoad load(ledger, station, count);
    const bool done = test::WaitUntil([&] { return DeliveredIn(ledger) == count; }, 120000);
    const double lateness = probe.Stop();
    test::WaitUntil([&] { return watch.Seen().size() >= static_cast<size_t>(count); }, 5000);

    const auto acks = AckArrivals(ackListener);
    const auto marked = watch.Seen();
    std::vector<double> toAck, toMark;
    for (const auto& [c, at] : load.written) {
        if (const auto ack = acks.find(QString::fromStdString(c.changeId)); ack != acks.end())
            toAck.push_back(Ms(ack->second - at));
        if (const auto mark = marked.find(c.seq); mark != marked.end())
            toMark.push_back(Ms(mark->second - at));
    }
    PrintLatency(kind, "acknowledgement at the station", count, toAck);
    PrintLatency(kind, "marked delivered in the ledger", count, toMark);
    std::printf("steady, accounting acknowledges (%s): main thread worst timer lateness %.1f ms; "
                "%s%s\n",
                AccountingName(kind), lateness, qPrintable(accounting.Counts()),
                done ? "" : "; NOT FINISHED");
    return done ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int backlog = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int steady = argc > 2 ? std::atoi(argv[2]) : 2000;
    int rc = CatchUp(backlog);
    for (const TAccounting kind :
         {TAccounting::TestConsumer, TAccounting::CollectorSqlite, TAccounting::CollectorPostgres})
        rc |= CatchUpAccounted(backlog, kind);
    rc |= Steady(steady);
    for (const TAccounting kind :
         {TAccounting::TestConsumer, TAccounting::CollectorSqlite, TAccounting::CollectorPostgres})
        rc |= SteadyAccounted(steady, kind);
    return rc;
}
