#include "soak_mqtt.h"

#include "ledger_schema.h"
#include "sqlite_db.h"
#include "wait.h"

#include <QDir>
#include <QFile>

#include <set>
#include <string>

#include <signal.h>
#include <sys/prctl.h>

namespace karvel::soak {

namespace {

int64_t CountLinesStartingWith(const QString& path, const QByteArray& start)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    int64_t count = 0;
    while (!file.atEnd())
        count += file.readLine().startsWith(start) ? 1 : 0;
    return count;
}

// Every change id of the ledger, with whether accounting acknowledged it (its MQTT
// delivery is delivered). An id is the station's id and the seq, or the one kept in
// change_ids where an earlier version gave another.
bool ReadStation(const QString& ledgerPath, std::set<std::string>& ids, TMqttTally& tally)
{
    TSqliteDb db;
    if (!db.Open(ledgerPath.toStdString(), true))
        return false;
    TSqliteStatement q(db,
                       "SELECT COALESCE(i.change_id, s.station_id || ':' || c.seq), "
                       "d.state FROM changes c JOIN stations s ON s.num = c.station "
                       "LEFT JOIN change_ids i ON i.seq = c.seq "
                       "LEFT JOIN deliveries d ON d.seq = c.seq AND d.sink = ?");
    q.Bind(1, int64_t {static_cast<int>(ledger::TSink::Mqtt)});
    while (q.Step()) {
        ids.insert(q.Text(0));
        ++tally.stationBooked;
        if (!q.IsNull(1) && q.Int(1) == static_cast<int>(ledger::TDeliveryState::Delivered))
            ++tally.accounted;
    }
    return !q.Failed();
}

bool ReadConsumer(const QString& dbPath, const std::set<std::string>& station, TMqttTally& tally)
{
    if (!QFile::exists(dbPath))
        return false;
    TSqliteDb db;
    if (!db.Open(dbPath.toStdString(), true))
        return false;
    std::set<std::string> booked;
    TSqliteStatement q(db, "SELECT change_id FROM bookings");
    while (q.Step())
        booked.insert(q.Text(0));
    if (q.Failed())
        return false;
    tally.consumerBooked = static_cast<int64_t>(booked.size());
    for (const std::string& id : station)
        tally.lost += booked.contains(id) ? 0 : 1;
    for (const std::string& id : booked)
        tally.strangers += station.contains(id) ? 0 : 1;
    tally.conflicts = db.QueryInt("SELECT count(*) FROM conflicts", -1);
    return tally.conflicts >= 0;
}

} // namespace

TConsumerProcess::TConsumerProcess(QString script, int port, QString dir)
    : script_(std::move(script)), port_(port), dir_(std::move(dir))
{ }

TConsumerProcess::~TConsumerProcess()
{
    Stop();
}

QString TConsumerProcess::DbPath() const
{
    return QDir(dir_).filePath(QStringLiteral("bookings.sqlite"));
}

QString TConsumerProcess::OutputPath() const
{
    return QDir(dir_).filePath(QStringLiteral("consumer.out"));
}

int TConsumerProcess::Subscriptions() const
{
    return static_cast<int>(CountLinesStartingWith(OutputPath(), "consumer: subscribed"));
}

bool TConsumerProcess::Start(int timeoutMs)
{
    const int before = Subscriptions();
    if (!Launch())
        return false;
    return test::WaitUntil([&] { return Subscriptions() > before || !Running(); }, timeoutMs) &&
        Running();
}

bool TConsumerProcess::Launch()
{
    process_ = std::make_unique<QProcess>();
    // A soak that dies takes its consumer with it.
    process_->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // One line per change: kept in a file, where its repeats are counted at the end.
    process_->setStandardOutputFile(OutputPath(), QIODevice::Append);
    // The same client id every time: the persistent session keeps what came meanwhile.
    process_->start(QStringLiteral("/usr/bin/python3"),
                    {script_, "--port", QString::number(port_), "--db", DbPath(), "--client-id",
                     "soak-accounting"});
    return process_->waitForStarted(5000);
}

void TConsumerProcess::Kill()
{
    if (!Running())
        return;
    process_->kill();
    process_->waitForFinished(10000);
}

void TConsumerProcess::Stop()
{
    if (!Running())
        return;
    process_->terminate();
    if (!process_->waitForFinished(10000)) {
        process_->kill();
        process_->waitForFinished(10000);
    }
}

bool TConsumerProcess::Running() const
{
    return process_ && process_->state() == QProcess::Running;
}

TMqttTally CompareMqtt(const QString& ledgerPath, const TConsumerProcess& consumer)
{
    TMqttTally tally;
    std::set<std::string> station;
    tally.read =
        ReadStation(ledgerPath, station, tally) && ReadConsumer(consumer.DbPath(), station, tally);
    tally.repeats = CountLinesStartingWith(consumer.OutputPath(), "repeat ");
    return tally;
}

} // namespace karvel::soak
