// karvel-collector as a plant runs it: a real mosquitto, a real PostgreSQL (or a SQLite
// file), stations played by the test (publishing bookings as a station does, and again
// as a station does when accounting did not acknowledge them), collectors killed.

#include "mqtt/accounting_protocol.h"
#include "tests/mqtt/test_broker.h"
#include "tests/mqtt/test_subscriber.h"
#include "tests/support/qstring_print.h"
#include "tests/support/test_postgres.h"
#include "tests/support/wait.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

namespace karvel::collector::test {
namespace {

using karvel::test::TTestBroker;
using karvel::test::TTestPostgres;
using karvel::test::TTestSubscriber;
using karvel::test::WaitUntil;

QByteArray Booking(const QString& station, int64_t seq, double countD = 10, bool discarded = false)
{
    QJsonObject o {
        {QStringLiteral("changeId"), QStringLiteral("%1:%2").arg(station).arg(seq)},
        {QStringLiteral("time"), QStringLiteral("2026-12-13T10:00:00.000+03:00")},
        {QStringLiteral("line"), 1 + static_cast<int>(seq % 4)},
        {QStringLiteral("netNum"), 1 + static_cast<int>(seq % 7)},
        {QStringLiteral("product"), seq % 2 ? QStringLiteral("Сахар") : QStringLiteral("Соль")},
        {QStringLiteral("Count_C"), 1000.0 + static_cast<double>(seq)},
        {QStringLiteral("Count_D"), countD}};
    // The discarded key is written only when it is true.
    if (discarded)
        o.insert(QStringLiteral("discarded"), true);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Wraps one karvel-collector process. Start can be called again after the process ends, and it
// uses the same arguments with the environment as it stands at that moment.
class Collector {
public:
    Collector(QStringList args, QProcessEnvironment env)
        : args_(std::move(args)), env_(std::move(env))
    { }
    ~Collector()
    {
        // A process still running when the object goes away is killed, so a failed assertion
        // leaves no collector behind.
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    void Start()
    {
        process_.setProcessEnvironment(env_);
        // MergedChannels makes stdout and stderr one stream, so Log sees both.
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(QStringLiteral(KARVEL_COLLECTOR_PATH), args_);
        ASSERT_TRUE(process_.waitForStarted(5000));
    }
    bool WaitSubscribed(int timeoutMs = 15000)
    {
        // A booking published before the collector is subscribed would not reach it, so the tests
        // wait for this text in the output.
        return WaitUntil([&] { return Log().contains(QStringLiteral("subscribed to")); },
                         timeoutMs);
    }
    // SIGTERM: the batch in hand is stored and acknowledged.
    int Stop()
    {
        // terminate sends SIGTERM and waits up to 20 s. If the process does not end in that time,
        // exitCode does not reflect a real exit.
        process_.terminate();
        process_.waitForFinished(20000);
        return process_.exitCode();
    }
    int WaitEnd(int timeoutMs = 20000)
    {
        process_.waitForFinished(timeoutMs);
        // -1 means the process was still running after the timeout.
        return process_.state() == QProcess::NotRunning ? process_.exitCode() : -1;
    }
    // SetEnv and RemoveEnv affect only the next Start.
    void SetEnv(const QString& name, const QString& value) { env_.insert(name, value); }
    void RemoveEnv(const QString& name) { env_.remove(name); }
    QString Log()
    {
        // readAll returns only the output that arrived since the last call, so log_ accumulates it
        // and every call returns the whole output so far.
        log_ += QString::fromUtf8(process_.readAll());
        return log_;
    }

private:
    QStringList args_;
    QProcessEnvironment env_;
    QProcess process_;
    QString log_;
};

karvel::test::TBrokerOptions QuickBroker()
{
    karvel::test::TBrokerOptions options;
    // With saveOften off, the broker need not write its state to disk at every message.
    options.saveOften = false;
    return options;
}

class CollectorRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(broker_.Start());
        // The subscriber sees everything under karvel/, so every acknowledgement and
        // reconciliation the collectors publish is recorded for the helpers below.
        watch_ = std::make_unique<TTestSubscriber>(broker_.Port(), QStringLiteral("karvel/#"));
        ASSERT_TRUE(WaitUntil([&] { return watch_->Subscribed(); }, 10000));
    }

    std::unique_ptr<Collector> MakeCollector(
        const QString& id, const QStringList& store,
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment())
    {
        // A 200 ms reconciliation interval makes reconciliations frequent enough for the tests to
        // wait on them.
        QStringList args {QStringLiteral("--port"),         QString::number(broker_.Port()),
                          QStringLiteral("--client-id"),    id,
                          QStringLiteral("--reconcile-ms"), QStringLiteral("200")};
        // The store arguments come last and choose the store, either the SQLite file or
        // PostgreSQL.
        return std::make_unique<Collector>(args + store, env);
    }

    QStringList SqliteStore() const
    {
        // All collectors made in one test share this file, including the restarts in the kill
        // test.
        return {QStringLiteral("--db"), dir_.filePath(QStringLiteral("acc.sqlite"))};
    }

    // Ids acknowledged as booked, and rejected, per station, by any collector.
    std::set<std::string> Acked(const QString& station, bool rejected = false) const
    {
        // Ids are gathered from every acknowledgement on the station's ack topic. The set removes
        // duplicates when two collectors, or one collector twice, acknowledge the same id.
        std::set<std::string> ids;
        for (const auto& m : watch_->On(AckTopic(QStringLiteral("karvel"), station))) {
            const TAccountingAck ack = ParseAck(m.payload);
            if (rejected)
                for (const auto& r : ack.rejected)
                    ids.insert(r.changeId);
            else
                ids.insert(ack.changeIds.begin(), ack.changeIds.end());
        }
        return ids;
    }

    void Publish(const QString& station, int64_t seq, double countD = 10, bool discarded = false)
    {
        ASSERT_TRUE(watch_->Publish(BookingTopic(QStringLiteral("karvel"), station),
                                    Booking(station, seq, countD, discarded)));
    }

    std::optional<TReconciliation> LastReconciliation(const QString& station) const
    {
        const auto messages = watch_->On(ReconciliationTopic(QStringLiteral("karvel"), station));
        // Returns nothing until a first reconciliation arrives. Otherwise it parses the latest
        // one.
        if (messages.empty())
            return std::nullopt;
        return ParseReconciliation(station.toStdString(), messages.back().payload);
    }

    QTemporaryDir dir_;
    // Not killed here: its state need not reach the disk at every message.
    TTestBroker broker_ {QuickBroker()};
    std::unique_ptr<TTestSubscriber> watch_;
};

TEST_F(CollectorRun, TwoCollectorsOnOnePostgresBookABurstOfTwoStationsEachOnce)
{
    TTestPostgres pg;
    // Start returns the reason PostgreSQL could not be started, and empty text on success.
    const QString why = pg.Start();
    if (!why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The password reaches both collectors and the --totals run through the environment, not the
    // command line.
    env.insert(QStringLiteral("PGPASSWORD"), TTestPostgres::Password());
    const QStringList store {QStringLiteral("--pg-host"), TTestPostgres::Host(),
                             QStringLiteral("--pg-port"), QString::number(pg.Port()),
                             QStringLiteral("--pg-user"), TTestPostgres::User(),
                             QStringLiteral("--pg-db"),   TTestPostgres::Database()};
    auto a = MakeCollector(QStringLiteral("acc-a"), store, env);
    auto b = MakeCollector(QStringLiteral("acc-b"), store, env);
    a->Start();
    b->Start();
    ASSERT_TRUE(a->WaitSubscribed()) << a->Log().toStdString();
    ASSERT_TRUE(b->WaitSubscribed()) << b->Log().toStdString();
    // The 5000 bookings of each station are interleaved with those of the other.
    constexpr int64_t kEach = 5000;
    for (int64_t seq = 1; seq <= kEach; ++seq) {
        Publish(QStringLiteral("st-a"), seq);
        Publish(QStringLiteral("st-b"), seq, 2.5);
    }
    // Both collectors get every booking; each is acknowledged by both.
    EXPECT_TRUE(WaitUntil(
        [&] {
            // Because Acked returns a set, an id acknowledged by both collectors counts once.
            return Acked(QStringLiteral("st-a")).size() == kEach &&
                Acked(QStringLiteral("st-b")).size() == kEach;
        },
        120000))
        << Acked(QStringLiteral("st-a")).size() << " " << Acked(QStringLiteral("st-b")).size()
        << "\n"
        << a->Log().toStdString() << b->Log().toStdString();
    EXPECT_EQ(a->Stop(), 0) << a->Log().toStdString();
    EXPECT_EQ(b->Stop(), 0) << b->Log().toStdString();
    // COUNT equal to COUNT(DISTINCT) shows that no id was stored twice. The sums are 5000 × 10 =
    // 50000 and 5000 × 2.5 = 12500.
    EXPECT_EQ(
        pg.Query(QStringLiteral("SELECT station, COUNT(*), COUNT(DISTINCT change_id), SUM(count_d) "
                                "FROM bookings GROUP BY station ORDER BY station"))
            .trimmed(),
        QStringLiteral("st-a\t5000\t5000\t50000\nst-b\t5000\t5000\t12500"));
    // The unique key decided: what one booked, the other found there.
    EXPECT_EQ(pg.Query(QStringLiteral("SELECT COUNT(*) FROM conflicts")).trimmed(),
              QStringLiteral("0"));
    const auto r = LastReconciliation(QStringLiteral("st-a"));
    ASSERT_TRUE(r);
    // No seq of st-a is missing, so the contiguous part runs to the last one.
    EXPECT_EQ(r->contiguousTo, kEach);
    EXPECT_EQ(r->booked, kEach);
    // --totals reads the same store.
    QProcess totals;
    totals.setProcessEnvironment(env);
    totals.start(QStringLiteral(KARVEL_COLLECTOR_PATH),
                 store + QStringList {QStringLiteral("--totals")});
    ASSERT_TRUE(totals.waitForFinished(20000));
    const QString printed = QString::fromUtf8(totals.readAllStandardOutput());
    // Odd seqs are Сахар, so st-b has 2500 of them at 2.5 each, which gives 6250.
    EXPECT_TRUE(printed.contains(QStringLiteral("st-b\tСахар\t2500\t6250.0000")))
        << printed.toStdString();
}

TEST_F(CollectorRun, ACollectorKilledBeforeOrAfterItsCommitLosesNothingAndBooksNothingTwice)
{
    struct TCase {
        const char* aid;
        const char* what;
    };
    // Each case sets an environment variable to 3 so the collector ends at the third booking,
    // either before storing it or after committing it and before its acknowledgement.
    const TCase cases[] = {
        {"KARVEL_COLLECTOR_STOP_AFTER", "killed on receiving the 3rd, before storing it"},
        {"KARVEL_COLLECTOR_STOP_BEFORE_ACK",
         "killed after committing the 3rd, before acknowledging"}};
    int round = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each round uses a new station, because the rounds share one SQLite file and a reused id
        // would be a repeat.
        const QString station = QStringLiteral("st-kill%1").arg(++round);
        auto collector = MakeCollector(QStringLiteral("acc-kill"), SqliteStore());
        collector->SetEnv(QString::fromLatin1(c.aid), QStringLiteral("3"));
        collector->Start();
        ASSERT_TRUE(collector->WaitSubscribed()) << collector->Log().toStdString();
        for (int64_t seq = 1; seq <= 5; ++seq)
            Publish(station, seq);
        // In both cases the collector is expected to end with exit code 75.
        EXPECT_EQ(collector->WaitEnd(), 75) << collector->Log().toStdString();
        // Fewer than five acknowledgements show the process ended before it had acknowledged the
        // whole batch.
        EXPECT_LT(Acked(station).size(), 5u);
        // Back without the aid; the station publishes again what accounting did not
        // acknowledge, as it does after its time-out.
        collector->RemoveEnv(QString::fromLatin1(c.aid));
        collector->Start();
        ASSERT_TRUE(collector->WaitSubscribed()) << collector->Log().toStdString();
        // Only ids without an acknowledgement are published again, which is what a station does.
        for (int64_t seq = 1; seq <= 5; ++seq)
            if (!Acked(station).contains(
                    QStringLiteral("%1:%2").arg(station).arg(seq).toStdString()))
                Publish(station, seq);
        EXPECT_TRUE(WaitUntil([&] { return Acked(station).size() == 5; }, 20000));
        EXPECT_EQ(collector->Stop(), 0);
        // --totals runs with the inherited environment and reads the same SQLite file.
        QProcess totals;
        totals.start(QStringLiteral(KARVEL_COLLECTOR_PATH),
                     SqliteStore() + QStringList {QStringLiteral("--totals")});
        ASSERT_TRUE(totals.waitForFinished(20000));
        const QString printed = QString::fromUtf8(totals.readAllStandardOutput());
        // Seqs 1, 3, 5 are Сахар, 2 and 4 Соль: 3 + 2 changes of 10 kg, each once.
        EXPECT_TRUE(printed.contains(station + QStringLiteral("\tСахар\t3\t30.0000")) &&
                    printed.contains(station + QStringLiteral("\tСоль\t2\t20.0000")))
            << printed.toStdString();
    }
}

TEST_F(CollectorRun, BadInputIsRejectedToItsStationAndTheStreamGoesOn)
{
    auto collector = MakeCollector(QStringLiteral("acc-bad"), SqliteStore());
    collector->Start();
    ASSERT_TRUE(collector->WaitSubscribed()) << collector->Log().toStdString();
    const QString topic = BookingTopic(QStringLiteral("karvel"), QStringLiteral("st-bad"));
    const QByteArray good = Booking(QStringLiteral("st-bad"), 4);
    // This payload is not JSON, so it carries no readable id.
    ASSERT_TRUE(watch_->Publish(topic, "{not json"));
    // Renaming "line" leaves the booking without its line field.
    ASSERT_TRUE(watch_->Publish(
        topic, QByteArray(Booking(QStringLiteral("st-bad"), 1)).replace("\"line\"", "\"lane\"")));
    // The replacement writes a number too large to be finite.
    ASSERT_TRUE(watch_->Publish(
        topic, QByteArray(Booking(QStringLiteral("st-bad"), 2)).replace("10", "1e999")));
    // This topic's station part has an unknown form, so the message cannot be tied to st-bad.
    ASSERT_TRUE(watch_->Publish(QStringLiteral("karvel/st bad!/booking"),
                                Booking(QStringLiteral("st-bad"), 3)));
    ASSERT_TRUE(watch_->Publish(topic, good));
    EXPECT_TRUE(
        WaitUntil([&] { return Acked(QStringLiteral("st-bad")).contains("st-bad:4"); }, 10000));
    // Only ids 1 and 2 come back rejected on st-bad's topic. The non-JSON payload has no id, and
    // the bad topic names no station to answer.
    EXPECT_EQ(Acked(QStringLiteral("st-bad"), true),
              (std::set<std::string> {"st-bad:1", "st-bad:2"}));
    EXPECT_EQ(collector->Stop(), 0) << collector->Log().toStdString();
    const QString log = collector->Log();
    // All four refusals are logged, including the two that cannot be acknowledged.
    EXPECT_EQ(log.count(QStringLiteral("rejected a message")), 4) << log.toStdString();
}

TEST_F(CollectorRun, TheAcknowledgementEchoesTheLatestChainHeadOfTheStation)
{
    auto collector = MakeCollector(QStringLiteral("acc-chain"), SqliteStore());
    collector->Start();
    ASSERT_TRUE(collector->WaitSubscribed()) << collector->Log().toStdString();
    const QString station = QStringLiteral("st-chain");
    // head(n) is "n:" followed by 64 copies of one letter, and each position uses a different
    // letter.
    const auto head = [](int position) {
        return QStringLiteral("%1:").arg(position) + QString(64, QChar(u'a' + position));
    };
    for (int seq = 1; seq <= 3; ++seq) {
        QJsonObject o = QJsonDocument::fromJson(Booking(station, seq)).object();
        o.insert(QStringLiteral("chain"), head(seq));
        ASSERT_TRUE(watch_->Publish(BookingTopic(QStringLiteral("karvel"), station),
                                    QJsonDocument(o).toJson(QJsonDocument::Compact)));
    }
    ASSERT_TRUE(WaitUntil([&] { return Acked(station).size() == 3; }, 10000));
    std::string latest;
    // Only acknowledgements that carry a chain are kept. The last of them must echo the head sent
    // with seq 3.
    for (const auto& m : watch_->On(AckTopic(QStringLiteral("karvel"), station)))
        if (const TAccountingAck ack = ParseAck(m.payload); !ack.chain.empty())
            latest = ack.chain;
    EXPECT_EQ(latest, head(3).toStdString());
    EXPECT_EQ(collector->Stop(), 0) << collector->Log().toStdString();
}

TEST_F(CollectorRun, AConflictingRepeatIsKeptApartAndADiscardClosesItsGap)
{
    auto collector = MakeCollector(QStringLiteral("acc-gap"), SqliteStore());
    collector->Start();
    ASSERT_TRUE(collector->WaitSubscribed()) << collector->Log().toStdString();
    const QString st = QStringLiteral("st-gap");
    // Seq 3 is left out so a gap stays open.
    Publish(st, 1);
    Publish(st, 2);
    Publish(st, 4);
    Publish(st, 1); // a repeat: acknowledged again
    Publish(st, 2, 99); // a cloned station or a restored backup: a conflict
    // Waiting for highest 4 and one conflict shows that all five messages have been handled.
    ASSERT_TRUE(WaitUntil(
        [&] {
            const auto r = LastReconciliation(st);
            return r && r->highest == 4 && r->conflicts == 1;
        },
        10000));
    auto r = LastReconciliation(st);
    // The contiguous part stops at 2 because 3 is missing.
    EXPECT_EQ(r->contiguousTo, 2);
    EXPECT_EQ(r->gaps, (std::vector<TGap> {{3, 3}}));
    EXPECT_EQ(r->conflictIds, std::vector<std::string> {"st-gap:2"});
    // The station's administrator discards change 3: it is recorded as such, never booked.
    Publish(st, 3, 10, true);
    // After the discard of 3, the contiguous part reaches 4.
    ASSERT_TRUE(WaitUntil(
        [&] {
            const auto last = LastReconciliation(st);
            return last && last->contiguousTo == 4;
        },
        10000));
    r = LastReconciliation(st);
    EXPECT_TRUE(r->gaps.empty());
    EXPECT_EQ(r->discardedIds, std::vector<std::string> {"st-gap:3"});
    // booked counts 1, 2 and 4. The discard and the conflicting repeat of 2 are not counted.
    EXPECT_EQ(r->booked, 3);
    // The discarded 3 is acknowledged like a booking.
    EXPECT_EQ(Acked(st), (std::set<std::string> {"st-gap:1", "st-gap:2", "st-gap:3", "st-gap:4"}));
    EXPECT_EQ(collector->Stop(), 0);
    // The conflict is also written to the log with the station and the id.
    EXPECT_TRUE(collector->Log().contains(QStringLiteral("conflict: station st-gap, st-gap:2")))
        << collector->Log().toStdString();
}

} // namespace
} // namespace karvel::collector::test
