/*
 * Runs the restart soak across two processes built from this one binary. Started with --station,
 * it is the child: RunStation builds the core over a work folder and turns SIGTERM and SIGUSR1
 * into a quit or a reload through a socket pair read in the Qt event loop. The parent,
 * TRestartSoak, writes the config store, starts one simulator per line and the accounting server,
 * starts the child, and waits until the ledger knows every terminal. It then lets the weighers run
 * while Timeline kills, stops and reloads the child. After the weighers stop it waits for the
 * ledger to settle, and Report compares simulator totals, ledger changes and the server's memo log
 * per terminal.
 */
#include "bench/soak/soak_restarts.h"

#include "app/main_core.h"
#include "tests/support/soak_ledger.h"
#include "tests/support/soak_server.h"
#include "tests/support/soak_store.h"

#include "ledger/ledger_schema.h"
#include "ledger/sqlite_db.h"
#include "tests/support/sim_process.h"
#include "tests/support/wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>

#include <array>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace karvel::soak {

namespace {

using test::RunFor;
using test::SimProcess;
using test::WaitUntil;

// Started by RunRestartSoak; Say prints the seconds since then, so every line of the parent's log
// shares one time base.
QElapsedTimer gClock;

void Say(const QString& text)
{
    std::printf("[%7.1f s] %s\n", gClock.elapsed() / 1000.0, qPrintable(text));
    // Flushed at once so each line appears in order even when stdout is a pipe or a file and
    // therefore fully buffered.
    std::fflush(stdout);
}

// Parent and child derive their paths from the same work folder through these two functions, so
// the child opens the store and ledger the parent prepared.
QString ProgramDir(const QString& dir)
{
    return dir + QStringLiteral("/program");
}

QString StorePath(const QString& dir)
{
    return dir + QStringLiteral("/config/Vistam/Karvel_net.reg");
}

// --- the station child ------------------------------------------------------------------

int gSignalPipe[2] = {-1, -1};

// The handler only writes the signal number as one byte into the socket pair; the reload or quit
// runs later in the event loop when the notifier reads that byte.
void OnSignal(int number)
{
    const char byte = static_cast<char>(number);
    [[maybe_unused]] const ssize_t written = write(gSignalPipe[1], &byte, 1);
}

// Owns the core inside the child. Start builds it with a one-second retry period and no waits for
// free terminals or line stops; Reload and Stop need Start first, since core_ is null until then.
class TStation {
public:
    explicit TStation(const QString& dir) : dir_(dir) { }

    void Start()
    {
        TCoreOptions options;
        options.programDir = ProgramDir(dir_);
        options.storePath = StorePath(dir_);
        options.retryPeriodMs = 1000;
        options.freeTerminalsWait = std::chrono::milliseconds(0);
        options.lineStopWait = std::chrono::milliseconds(0);
        core_ = std::make_unique<TMainCore>(options);
        core_->StartUp(); // the slot objects, then the four lines polling
    }
    void Reload() { core_->Reload(); }
    void Stop() { core_->FormDestroy(); }

private:
    QString dir_;
    std::unique_ptr<TMainCore> core_;
};

// --- the parent -------------------------------------------------------------------------

struct TTally {
    // All amounts are integers in hundredths of a kilogram, so sums and the final equality checks
    // are exact. weighed is the simulator's gain since the baseline, booked the ledger's count_d
    // sum, received the memo log's sum, twice the part received again for a total already seen,
    // and held the booked part whose delivery has state 2.
    int64_t weighed = 0, booked = 0, received = 0, twice = 0, held = 0; // hundredths of kg
    // changes counts ledger rows for the terminal, breaks those rows with a nonzero break_kind.
    int changes = 0, breaks = 0;
};

int64_t Raw(double kg)
{
    // Rounds to whole hundredths, half away from zero: 12.34 kg gives 1234, 0.125 kg gives 13.
    return std::llround(kg * 100);
}

class TRestartSoak {
public:
    // The accounting server is given memo.log and server-data in the work folder; Report reads
    // memo.log back.
    TRestartSoak(const TRestartOptions& o, const QString& dir)
        : o_(o), dir_(dir), lines_(SoakLines(o.soak.perLine)),
          server_(dir + "/memo.log", dir + "/server-data")
    { }

    bool Run();

private:
    bool StartSims();
    void ControlAll(const QString& command);
    std::map<TTerminalKey, QJsonObject> Records() const;
    bool StartStation();
    void EndStation(bool kill);
    int64_t LedgerInt(const std::string& sql) const;
    bool AllKnown() const;
    bool Settled() const;
    void Timeline();
    bool Report(const std::map<TTerminalKey, int64_t>& start);

    TRestartOptions o_;
    QString dir_;
    std::vector<TSoakLine> lines_;
    TServerProcess server_;
    std::vector<std::unique_ptr<SimProcess>> sims_;
    std::unique_ptr<QProcess> station_;
};

// Starts one simulator per line in lines_ order, so sims_[i] belongs to lines_[i], which Records
// relies on. It stops at the first simulator that fails.
bool TRestartSoak::StartSims()
{
    for (const TSoakLine& line : lines_) {
        const QString work = dir_ + QStringLiteral("/sim%1").arg(line.number);
        QDir().mkpath(work);
        QStringList args {"--cycle-ms",  QString::number(o_.soak.cycleMs),
                          "--seed",      QString::number(o_.soak.seed * 10 + line.number),
                          "--drop",      QString::number(o_.soak.drop),
                          "--corrupt",   QString::number(o_.soak.corrupt),
                          "--noise",     QString::number(o_.soak.noise),
                          "--wrong-net", QString::number(o_.soak.wrongNet)};
        // Each terminal is passed as net:model:product, the model KR100 or KR200 taken from the
        // line.
        for (const TSoakTerminal& t : line.terminals)
            args << "--terminal"
                 << QStringLiteral("%1:%2:%3")
                        .arg(t.net)
                        .arg(line.kr100 ? "KR100" : "KR200", t.product);
        auto sim = std::make_unique<SimProcess>();
        // The simulator is reached at comN under the config's dosdevices folder, N being the line
        // number.
        const QString link =
            dir_ + QStringLiteral("/config/Vistam/dosdevices/com%1").arg(line.number);
        if (!sim->Start(link, work, args))
            return false;
        sim->Control("stop all"); // still until the station has its baselines
        sims_.push_back(std::move(sim));
    }
    return true;
}

void TRestartSoak::ControlAll(const QString& command)
{
    for (auto& sim : sims_)
        sim->Control(command);
}

// Merges the simulators' records keyed by (line number, net), matching sims_[i] to lines_[i].
std::map<TTerminalKey, QJsonObject> TRestartSoak::Records() const
{
    std::map<TTerminalKey, QJsonObject> all;
    for (size_t i = 0; i < sims_.size(); ++i)
        for (const auto& [net, record] : sims_[i]->Record())
            all[{lines_[i].number, net}] = record;
    return all;
}

bool TRestartSoak::StartStation()
{
    // A fresh QProcess on each start. The child inherits XDG_CONFIG_HOME set in Run and gets the
    // work folder as its argument.
    station_ = std::make_unique<QProcess>();
    // Only the child's error output is forwarded to this process's stderr; its standard output
    // stays with the QProcess.
    station_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    station_->start(QCoreApplication::applicationFilePath(), {"--station", dir_});
    return station_->waitForStarted();
}

void TRestartSoak::EndStation(bool kill)
{
    // kill sends SIGKILL, which the child cannot catch; terminate sends SIGTERM, which RunStation
    // turns into a quit followed by FormDestroy.
    if (kill)
        station_->kill();
    else
        station_->terminate();
    // Waits at most 30 s, then destroys the QProcess either way, which kills a child still
    // running.
    station_->waitForFinished(30000);
    station_.reset();
}

int64_t TRestartSoak::LedgerInt(const std::string& sql) const
{
    TSqliteDb db;
    const QString path = ProgramDir(dir_) + "/" + QString::fromLatin1(ledger::kFileName);
    // Gives -1 when the ledger cannot be opened or the query falls back to its default, so a
    // caller comparing with a count never matches on failure.
    return db.Open(path.toStdString(), true) ? db.QueryInt(sql, -1) : -1;
}

bool TRestartSoak::AllKnown() const
{
    // True when the ledger holds one terminals row per simulated terminal, four lines times
    // perLine: with perLine 3 that is 12.
    return LedgerInt("SELECT count(*) FROM terminals") == 4 * o_.soak.perLine;
}

// Every terminal's last total is booked and every change reached the accounting server.
bool TRestartSoak::Settled() const
{
    TSqliteDb db;
    const QString path = ProgramDir(dir_) + "/" + QString::fromLatin1(ledger::kFileName);
    if (!db.Open(path.toStdString(), true))
        return false;
    // For every simulated terminal, the ledger's count_c rounded to hundredths must equal the
    // simulator's C_raw; a missing row also fails.
    for (const auto& [key, record] : Records()) {
        TSqliteStatement q(db, "SELECT count_c FROM terminals WHERE line = ? AND net_num = ?");
        q.Bind(1, int64_t {key.first}).Bind(2, int64_t {key.second});
        if (!q.Step() || Raw(q.Double(0)) != record.value("C_raw").toInteger())
            return false;
    }
    // Then no delivery may be left with state 0.
    return db.QueryInt("SELECT count(*) FROM deliveries WHERE state = 0", -1) == 0;
}

// Spreads the kills, reloads and stops evenly over the run, interleaved per round as kill, reload,
// stop. With 3 kills, 2 stops and 3 reloads the order is k r s k r s k r: 8 events at
// total*(i+1)/9.
void TRestartSoak::Timeline()
{
    const int64_t total = int64_t {o_.soak.durationS} * 1000;
    std::vector<char> kinds;
    for (int i = 0; i < std::max({o_.kills, o_.restarts, o_.reloads}); ++i) {
        if (i < o_.kills)
            kinds.push_back('k');
        if (i < o_.reloads)
            kinds.push_back('r');
        if (i < o_.restarts)
            kinds.push_back('s');
    }
    QElapsedTimer run;
    run.start();
    for (size_t i = 0; i < kinds.size(); ++i) {
        const int64_t at =
            total * static_cast<int64_t>(i + 1) / static_cast<int64_t>(kinds.size() + 1);
        // Times count from the start of Timeline. A kill or stop spends awayS seconds plus the
        // restart, so a later event that is already due runs at once with a wait of 0.
        RunFor(static_cast<int>(std::max<int64_t>(0, at - run.elapsed())));
        if (kinds[i] == 'r') {
            Say("station reloads its lines");
            ::kill(static_cast<pid_t>(station_->processId()), SIGUSR1);
            continue;
        }
        const bool kill = kinds[i] == 'k';
        Say(kill ? "station killed (SIGKILL)" : "station stopped (SIGTERM)");
        EndStation(kill);
        RunFor(o_.awayS * 1000);
        Say(StartStation() ? "station started again" : "station did NOT start again");
    }
    // Fills the rest of the duration; after an overrunning timeline this wait is 0.
    RunFor(static_cast<int>(std::max<int64_t>(0, total - run.elapsed())));
}

bool TRestartSoak::Run()
{
    QDir().mkpath(dir_ + "/config/Vistam/dosdevices");
    QDir().mkpath(ProgramDir(dir_));
    // The child inherits this variable, so both processes read the config under the work folder.
    qputenv("XDG_CONFIG_HOME", (dir_ + "/config").toUtf8());
    WriteStore(StorePath(dir_), lines_);
    // Simulators start first and stand still, then the server, then the station, so the station
    // takes its baselines from weighers that do not move.
    if (!StartSims() || !server_.Start() || !StartStation()) {
        Say("a simulator, the accounting server or the station did not start");
        return false;
    }
    // After 60 s the run goes on even if not every terminal is in the ledger, only saying so.
    if (!WaitUntil([&] { return AllKnown(); }, 60000))
        Say("not every terminal took a baseline in time");
    std::map<TTerminalKey, int64_t> start;
    // The baseline per terminal is passed_raw while the weighers stand; Report subtracts it from
    // the end value.
    for (const auto& [key, r] : Records())
        start[key] = r.value("passed_raw").toInteger();
    Say("baselines taken; weighers start");
    ControlAll("start all");
    Timeline();
    Say("stop all: waiting until every change is booked and delivered");
    ControlAll("stop all");
    // Allows up to 180 s after the weighers stop for the ledger to match the simulators.
    const bool settled = WaitUntil([&] { return Settled(); }, 180000);
    if (!settled)
        Say("NOT SETTLED: a total is not booked or a change waits in the ledger");
    // Report prints the table even when the ledger is not settled; both must hold to pass.
    const bool passed = Report(start) && settled;
    EndStation(false);
    for (auto& sim : sims_)
        sim->Stop();
    return passed;
}

bool TRestartSoak::Report(const std::map<TTerminalKey, int64_t>& start)
{
    std::map<TTerminalKey, TTally> tally;
    for (const auto& [key, r] : Records())
        tally[key].weighed = r.value("passed_raw").toInteger() - start.at(key);
    TSqliteDb db;
    const QString path = ProgramDir(dir_) + "/" + QString::fromLatin1(ledger::kFileName);
    if (db.Open(path.toStdString(), true)) {
        // For each change: its terminal, the booked amount count_d, break_kind, and whether a
        // delivery with its seq has state 2.
        TSqliteStatement q(db,
                           "SELECT c.line, c.net_num, c.count_d, c.break_kind, "
                           "EXISTS(SELECT 1 FROM deliveries d WHERE d.seq = c.seq "
                           "AND d.state = 2) FROM changes c");
        while (q.Step()) {
            // operator[] creates a tally for a terminal the simulators did not report, so its
            // weighed stays 0.
            TTally& t = tally[{static_cast<int>(q.Int(0)), static_cast<int>(q.Int(1))}];
            t.booked += Raw(q.Double(2));
            ++t.changes;
            t.breaks += q.Int(3) != 0 ? 1 : 0;
            if (q.Int(4) != 0)
                t.held += Raw(q.Double(2));
        }
    }
    // The key is the terminal and its total count_c in hundredths; a further booking carrying the
    // same total adds its count_d to twice.
    std::map<std::pair<TTerminalKey, int64_t>, int> seen; // the same total received again
    for (const TMemoBooking& b : ReadMemoLog(dir_ + "/memo.log")) {
        TTally& t = tally[{b.line, b.net}];
        t.received += Raw(b.countD);
        if (++seen[{{b.line, b.net}, Raw(b.countC)}] > 1)
            t.twice += Raw(b.countD);
    }
    std::printf("line net   weighed kg    booked kg  received kg  lost kg  twice kg  held kg  "
                "changes  after a break\n");
    TTally sum;
    int64_t lostAll = 0, twiceAll = 0, bookedOff = 0;
    for (const auto& [key, t] : tally) {
        // Repeats are removed first. Received beyond what was weighed also counts as twice,
        // received short of it as lost. Weighed 10.00 kg, received 12.00 kg with 2.00 repeated:
        // receivedOnce 10.00, lost 0, twice 2.00. Weighed 10.00, received 8.00 with no repeats:
        // lost 2.00.
        const int64_t receivedOnce = t.received - t.twice;
        const int64_t lost = std::max<int64_t>(0, t.weighed - receivedOnce);
        const int64_t twice = t.twice + std::max<int64_t>(0, receivedOnce - t.weighed);
        std::printf("%4d %3d %12.2f %12.2f %12.2f %8.2f %9.2f %8.2f %8d %14d\n", key.first,
                    key.second, t.weighed / 100.0, t.booked / 100.0, t.received / 100.0,
                    lost / 100.0, twice / 100.0, t.held / 100.0, t.changes, t.breaks);
        sum.weighed += t.weighed;
        sum.booked += t.booked;
        sum.received += t.received;
        sum.held += t.held;
        sum.changes += t.changes;
        sum.breaks += t.breaks;
        lostAll += lost;
        twiceAll += twice;
        // Any terminal whose ledger sum differs from what it weighed fails the run, even when its
        // memo balances.
        bookedOff += std::abs(t.booked - t.weighed);
    }
    std::printf("all: weighed %.2f kg, booked %.2f kg, received %.2f kg, lost %.2f kg, "
                "booked twice %.2f kg, held %.2f kg; %d changes, %d after a break\n",
                sum.weighed / 100.0, sum.booked / 100.0, sum.received / 100.0, lostAll / 100.0,
                twiceAll / 100.0, sum.held / 100.0, sum.changes, sum.breaks);
    // Passes only with nothing lost, doubled or held, and the ledger equal to the weighed amounts
    // for every terminal.
    return lostAll == 0 && twiceAll == 0 && sum.held == 0 && bookedOff == 0;
}

} // namespace

// The socket pair is created first: the handler writes to its second end and the notifier reads
// the first.
int RunStation(const QString& dir)
{
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, gSignalPipe) != 0)
        return 1;
    TStation station(dir);
    station.Start();
    QSocketNotifier notifier(gSignalPipe[0], QSocketNotifier::Read);
    // Reads one byte per activation: SIGUSR1 reloads, and any other byte quits the event loop;
    // only SIGTERM and SIGUSR1 are routed here.
    QObject::connect(&notifier, &QSocketNotifier::activated, [&station] {
        char number = 0;
        if (read(gSignalPipe[0], &number, 1) != 1)
            return;
        if (number == SIGUSR1)
            station.Reload();
        else
            QCoreApplication::quit();
    });
    // Value initialisation leaves sa_flags at 0; the mask is emptied so no extra signal is blocked
    // while the handler runs.
    struct sigaction action { };
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGUSR1, &action, nullptr);
    const int status = QCoreApplication::exec();
    // After exec returns, Stop runs FormDestroy as at a logout; a SIGKILL never gets here.
    station.Stop();
    return status;
}

// Without --work-dir the run uses a temporary folder that is removed when this function returns; a
// given folder is kept. The path is made absolute before any other path is built from it.
bool RunRestartSoak(const TRestartOptions& options)
{
    gClock.start();
    QTemporaryDir temp;
    QString dir = options.soak.workDir.isEmpty() ? temp.path() : options.soak.workDir;
    QDir().mkpath(dir);
    TRestartSoak soak(options, QDir(dir).absolutePath());
    return soak.Run();
}

} // namespace karvel::soak
