/*
 * Runs the accounting collector program as child processes and checks what it stored in Postgres
 * against the station's SQLite ledger. TCollectorProcess launches one collector, sending its
 * merged output to a fresh numbered file per launch, waits for its "subscribed" line, and sums the
 * last "repeats N" from every launch's file. TAccountingCollectors starts the test Postgres, then
 * two collectors that share the broker port and database and differ only in client id. CompareMqtt
 * reads each ledger change id with its MQTT delivery state, then the non-discarded booking ids and
 * the conflict count from Postgres, and fills one tally.
 */
#include "tests/support/soak_mqtt.h"

#include "ledger/ledger_schema.h"
#include "ledger/sqlite_db.h"
#include "tests/support/wait.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <set>
#include <string>

#include <signal.h>
#include <sys/prctl.h>

namespace karvel::soak {

namespace {

int64_t CountLinesStartingWith(const QString& path, const QByteArray& start)
{
    QFile file(path);
    // A missing file counts as 0, so a caller polling before the output exists simply keeps
    // waiting.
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
    // A stored change_ids entry takes precedence over station_id ':' seq. The LEFT JOIN on
    // deliveries keeps changes that have no MQTT delivery row, leaving their state NULL.
    TSqliteStatement q(db,
                       "SELECT COALESCE(i.change_id, s.station_id || ':' || c.seq), "
                       "d.state FROM changes c JOIN stations s ON s.num = c.station "
                       "LEFT JOIN change_ids i ON i.seq = c.seq "
                       "LEFT JOIN deliveries d ON d.seq = c.seq AND d.sink = ?");
    q.Bind(1, int64_t {static_cast<int>(ledger::TSink::Mqtt)});
    while (q.Step()) {
        ids.insert(q.Text(0));
        ++tally.stationBooked;
        // A NULL state means there is no delivery row, so the change is not counted as
        // acknowledged.
        if (!q.IsNull(1) && q.Int(1) == static_cast<int>(ledger::TDeliveryState::Delivered))
            ++tally.accounted;
    }
    // Returns false if stepping failed, even when some rows were already counted.
    return !q.Failed();
}

bool ReadDatabase(const test::TTestPostgres& db, const std::set<std::string>& station,
                  TMqttTally& tally)
{
    bool ok = false;
    const QString rows =
        db.Query(QStringLiteral("SELECT change_id FROM bookings WHERE discarded = 0"), &ok);
    if (!ok)
        return false;
    std::set<std::string> booked;
    // The query answer is one text with one id per line. Empty lines are skipped and ids are
    // trimmed; duplicate ids collapse in the set, so consumerBooked counts distinct ids.
    for (const QString& id : rows.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        booked.insert(id.trimmed().toStdString());
    tally.consumerBooked = static_cast<int64_t>(booked.size());
    // Example: ledger {a,b,c} and bookings {b,c,d} give lost 1 (a) and strangers 1 (d).
    for (const std::string& id : station)
        tally.lost += booked.contains(id) ? 0 : 1;
    for (const std::string& id : booked)
        tally.strangers += station.contains(id) ? 0 : 1;
    const QString conflicts = db.Query(QStringLiteral("SELECT count(*) FROM conflicts"), &ok);
    // -1 marks a conflict count that could not be read, and the function then returns false.
    tally.conflicts = ok ? conflicts.trimmed().toLongLong() : -1;
    return ok;
}

// The last "repeats N" a collector's output says.
int64_t LastRepeats(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    static const QRegularExpression count(QStringLiteral("repeats (\\d+)"));
    int64_t last = 0;
    while (!file.atEnd()) {
        const QRegularExpressionMatch m = count.match(QString::fromUtf8(file.readLine()));
        if (m.hasMatch())
            last = m.captured(1).toLongLong();
    }
    return last;
}

} // namespace

TCollectorProcess::TCollectorProcess(QString name, QStringList args, QString dir)
    : name_(std::move(name)), args_(std::move(args)), dir_(std::move(dir))
{ }

TCollectorProcess::~TCollectorProcess()
{
    Stop();
}

QString TCollectorProcess::OutputPath(int launch) const
{
    return QDir(dir_).filePath(QStringLiteral("%1-%2.out").arg(name_).arg(launch));
}

bool TCollectorProcess::Start(int timeoutMs)
{
    if (!Launch())
        return false;
    // Launch has just incremented launches_, so this is the output file of the launch in progress.
    const QString out = OutputPath(launches_);
    // Waiting ends early if the process exits. The result is true only if it is still running
    // afterwards, so a collector that subscribed and then died fails.
    return test::WaitUntil(
               [&] {
                   return CountLinesStartingWith(out, "karvel-collector: subscribed") > 0 ||
                       !Running();
               },
               timeoutMs) &&
        Running();
}

bool TCollectorProcess::Launch()
{
    process_ = std::make_unique<QProcess>();
    // A soak that dies takes its collectors with it.
    process_->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    process_->setProcessChannelMode(QProcess::MergedChannels);
    // The pre-increment numbers files from 1. Each restart gets its own file, so Repeats can add
    // the counts from every launch.
    process_->setStandardOutputFile(OutputPath(++launches_));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PGPASSWORD"), test::TTestPostgres::Password());
    process_->setProcessEnvironment(env);
    // The same client id every time: the persistent session keeps what came meanwhile.
    process_->start(QStringLiteral(KARVEL_COLLECTOR_PATH), args_);
    // Only confirms that the process started; Start is what waits for the subscription.
    return process_->waitForStarted(5000);
}

// Sends SIGKILL with no grace period. Does nothing if the collector is not running.
void TCollectorProcess::Kill()
{
    if (!Running())
        return;
    process_->kill();
    process_->waitForFinished(10000);
}

void TCollectorProcess::Stop()
{
    if (!Running())
        return;
    // SIGTERM gets 20 seconds before falling back to kill.
    process_->terminate();
    if (!process_->waitForFinished(20000)) {
        process_->kill();
        process_->waitForFinished(10000);
    }
}

bool TCollectorProcess::Running() const
{
    // False before the first launch.
    return process_ && process_->state() == QProcess::Running;
}

int64_t TCollectorProcess::Repeats() const
{
    int64_t sum = 0;
    for (int launch = 1; launch <= launches_; ++launch)
        sum += LastRepeats(OutputPath(launch));
    return sum;
}

TAccountingCollectors::TAccountingCollectors(int brokerPort, QString dir)
    : brokerPort_(brokerPort), dir_(std::move(dir))
{ }

QString TAccountingCollectors::Start()
{
    // If Postgres fails, its reason is returned and no collector is created.
    if (const QString why = postgres_.Start(); !why.isEmpty())
        return why;
    const auto args = [&](const QString& id) {
        return QStringList {QStringLiteral("--port"),      QString::number(brokerPort_),
                            QStringLiteral("--client-id"), id,
                            QStringLiteral("--pg-host"),   test::TTestPostgres::Host(),
                            QStringLiteral("--pg-port"),   QString::number(postgres_.Port()),
                            QStringLiteral("--pg-user"),   test::TTestPostgres::User(),
                            QStringLiteral("--pg-db"),     test::TTestPostgres::Database()};
    };
    first_ = std::make_unique<TCollectorProcess>(QStringLiteral("collector-a"),
                                                 args(QStringLiteral("soak-accounting-a")), dir_);
    second_ = std::make_unique<TCollectorProcess>(QStringLiteral("collector-b"),
                                                  args(QStringLiteral("soak-accounting-b")), dir_);
    // If the first collector fails, the second is never started. An empty string means both are
    // running.
    if (!first_->Start())
        return QStringLiteral("the first accounting collector did not start");
    if (!second_->Start())
        return QStringLiteral("the second accounting collector did not start");
    return {};
}

void TAccountingCollectors::Stop()
{
    // The pointers are null if Start returned early at Postgres or was never called.
    if (first_)
        first_->Stop();
    if (second_)
        second_->Stop();
}

int64_t TAccountingCollectors::Repeats() const
{
    return (first_ ? first_->Repeats() : 0) + (second_ ? second_->Repeats() : 0);
}

TMqttTally CompareMqtt(const QString& ledgerPath, const TAccountingCollectors& accounting)
{
    TMqttTally tally;
    std::set<std::string> station;
    // If the ledger cannot be read, Postgres is not queried and its fields keep their defaults.
    // read is true only if both reads succeed.
    tally.read = ReadStation(ledgerPath, station, tally) &&
        ReadDatabase(accounting.Database(), station, tally);
    // Repeats are collected even when the comparison failed.
    tally.repeats = accounting.Repeats();
    return tally;
}

} // namespace karvel::soak
