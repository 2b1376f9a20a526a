/*
 * Runs the fault soak in one process. It writes the config store for four simulated lines,
 * optionally starts an MQTT broker and two accounting collectors, then the line simulators and the
 * accounting server, and builds TMainCore with TSoakListener. The listener counts booked changes
 * from the lines' status texts, plus link losses, messages and accounting troubles. Run waits for
 * every terminal's baseline with the weighers still, starts them, and Timeline fires server kills,
 * broker and collector outages and one silenced terminal at set times. After the weighers stop,
 * Settled polls until core, forwarder, memo log and MQTT side agree; Compare and CompareMqtt fill
 * a TSoakOutcome that Passed judges.
 */
#include "bench/soak/soak_run.h"

#include "app/main_core.h"
#include "settings/config_keys.h"
#include "settings/config_store.h"
#include "settings/crypt_psw.h"
#include "settings/mqtt_settings.h"
#include "tests/support/soak_ledger.h"
#include "tests/support/soak_memory.h"
#include "tests/support/soak_mqtt.h"
#include "tests/support/soak_server.h"
#include "tests/support/soak_store.h"

#include "ledger/ledger_schema.h"
#include "tests/mqtt/test_broker.h"
#include "tests/support/sim_process.h"
#include "tests/support/wait.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>

namespace karvel::soak {

namespace {

using test::RunFor;
using test::SimProcess;
using test::WaitUntil;

// The largest growth of resident memory between baseline and end, in KiB, that still passes: 4096
// KiB, that is 4 MiB.
constexpr int64_t kMemoryToleranceKiB = 4096;

QElapsedTimer gClock;

void Say(const QString& text)
{
    // Flushed at once so progress lines appear in order even when stdout is fully buffered.
    std::printf("[%7.1f s] %s\n", gClock.elapsed() / 1000.0, qPrintable(text));
    std::fflush(stdout);
}

// What the program tells its windows: counted and kept for the comparison.
class TSoakListener : public TMainListener {
public:
    // A booked change's status text in line `line`'s status bar.
    void StatusText(int line, const QString& text)
    {
        // Compiled once. It captures the digits after № at the start of a status text as the
        // terminal number, and each match counts one booking for (line, that number); status texts
        // of another form are not counted.
        static const QRegularExpression net(QStringLiteral("^Весы: .*; № (\\d+);"));
        const auto match = net.match(text);
        if (match.hasMatch())
            ++coreBookings[{line, match.captured(1).toInt()}];
    }
    // Ignored while core is null, that is before Run sets it and after Cleanup. Otherwise it scans
    // all four lines on each state update: a terminal still marked connected whose ErrorCount has
    // reached kLinkLostAt adds one link loss for each such update and is logged with its last
    // booked total c_old.
    void ShowState(const QStringList&) override
    {
        // Raised while the lost terminal still counts as connected.
        if (core == nullptr)
            return;
        for (int line = 1; line <= 4; ++line)
            for (const auto& t : core->LineList(line))
                if (t->Connect && t->ErrorCount == TDoz_Karvel::kLinkLostAt) {
                    ++linkLosses[{line, t->NetNum}];
                    Say(QStringLiteral("line %1 terminal %2: link lost (booked total %3 kg)")
                            .arg(line)
                            .arg(t->NetNum)
                            .arg(t->c_old, 0, 'f', 2));
                }
    }
    void ShowMessage(const QString& text) override { messages << text; }
    // kept reaches the outcome and is printed, but the pass rule does not use it.
    void AccountingTrouble(const QString&) override { ++kept; }

    TMainCore* core = nullptr;
    // Bookings per (line, net) taken from StatusText; Settled needs at least their sum in the memo
    // log.
    std::map<TTerminalKey, int> coreBookings;
    // Link losses per (line, net) from ShowState, passed to Compare.
    std::map<TTerminalKey, int> linkLosses;
    QStringList messages;
    int kept = 0;
};

// Carries the line number with its simulator, so Records keys by line without relying on the order
// of sims_.
struct TSimLine {
    std::unique_ptr<SimProcess> process;
    int line = 0;
};

QStringList SimArguments(const TSoakLine& line, const TSoakOptions& o)
{
    QStringList args {"--cycle-ms",  QString::number(o.cycleMs),
                      "--seed",      QString::number(o.seed * 10 + line.number),
                      "--drop",      QString::number(o.drop),
                      "--corrupt",   QString::number(o.corrupt),
                      "--noise",     QString::number(o.noise),
                      "--wrong-net", QString::number(o.wrongNet),
                      "--late",      QString::number(o.late)};
    for (const TSoakTerminal& t : line.terminals)
        args
            << "--terminal"
            << QStringLiteral("%1:%2:%3").arg(t.net).arg(line.kr100 ? "KR100" : "KR200", t.product);
    return args;
}

// Scales kilograms to the simulator's integer unit: 12.34 kg with decimals 2 gives 1234, with
// decimals 3 gives 12340.
int64_t RawOf(double kg, int decimals)
{
    return std::llround(kg * std::pow(10.0, decimals));
}

class TSoak {
public:
    TSoak(const TSoakOptions& options, const QString& dir)
        : o_(options), dir_(dir), lines_(SoakLines(options.perLine)),
          server_(dir + "/memo.log", dir + "/server-data")
    { }

    TSoakOutcome Run();

private:
    bool StartSims();
    void ControlAll(const QString& command);
    bool SimsStill();
    std::map<TTerminalKey, QJsonObject> Records() const;
    bool AllBaselined() const;
    bool Settled();
    void Timeline();
    void Cleanup();
    TDbusSink* Forwarder() const { return core_ ? core_->AccountServer() : nullptr; }
    bool StartMqtt(const QString& storePath, TSoakOutcome& outcome);
    void MqttEvents(std::vector<std::pair<int64_t, std::function<void()>>>& events);
    QString LedgerPath() const;

    TSoakOptions o_;
    QString dir_;
    std::vector<TSoakLine> lines_;
    TServerProcess server_;
    std::vector<TSimLine> sims_;
    TSoakListener listener_;
    std::unique_ptr<TMainCore> core_;
    std::map<TTerminalKey, int64_t> lastPassed_;
    size_t mostWaiting_ = 0;
    std::unique_ptr<test::TTestBroker> broker_;
    std::unique_ptr<TAccountingCollectors> accounting_;
};

bool TSoak::StartSims()
{
    for (const TSoakLine& line : lines_) {
        const QString work = dir_ + QStringLiteral("/sim%1").arg(line.number);
        QDir().mkpath(work);
        TSimLine sim {std::make_unique<SimProcess>(), line.number};
        const QString link =
            dir_ + QStringLiteral("/config/Vistam/dosdevices/com%1").arg(line.number);
        if (!sim.process->Start(link, work, SimArguments(line, o_)))
            return false;
        sim.process->Control("stop all"); // still until the program has its baselines
        sims_.push_back(std::move(sim));
    }
    return true;
}

void TSoak::ControlAll(const QString& command)
{
    for (TSimLine& sim : sims_)
        sim.process->Control(command);
}

std::map<TTerminalKey, QJsonObject> TSoak::Records() const
{
    std::map<TTerminalKey, QJsonObject> all;
    for (const TSimLine& sim : sims_)
        for (const auto& [net, record] : sim.process->Record())
            all[{sim.line, net}] = record;
    return all;
}

// No weigher works and nothing was weighed since the last look.
bool TSoak::SimsStill()
{
    bool still = true;
    const auto records = Records();
    for (const auto& [key, r] : records) {
        const int64_t passed = r.value("passed_raw").toInteger();
        // Compares with the previous call's passed_raw, so a weigher that just stopped needs two
        // looks. lastPassed_ starts at 0 for a terminal not yet seen, so a nonzero first value
        // reads as a change.
        still = still && !r.value("running").toBool() && lastPassed_[key] == passed;
        lastPassed_[key] = passed;
    }
    // Also false until every one of the 4 × perLine terminals has reported a record.
    return still && records.size() == static_cast<size_t>(4 * o_.perLine);
}

bool TSoak::AllBaselined() const
{
    for (int line = 1; line <= 4; ++line)
        for (const auto& t : core_->LineList(line))
            if (t->FirstReadFlagC)
                return false;
    return true;
}

// Every terminal's last total is booked, nothing waits in the ledger and the server has every
// booking the program made.
bool TSoak::Settled()
{
    const auto records = Records();
    for (int line = 1; line <= 4; ++line)
        for (const auto& t : core_->LineList(line)) {
            const auto r = records.find({line, t->NetNum});
            // Each polled terminal needs a simulator record, a connection and a baseline. Its C,
            // scaled by the simulator's decimals, must equal C_raw (12.34 kg against 1234 with
            // decimals 2), and c_old must equal C, so that total is booked.
            if (r == records.end() || !t->Connect || t->FirstReadFlagC)
                return false;
            const int decimals = r->second.value("decimals").toInt();
            if (RawOf(t->Count.C, decimals) != r->second.value("C_raw").toInteger() ||
                t->c_old != t->Count.C)
                return false;
        }
    TDbusSink* f = Forwarder();
    // The forwarder must exist, hold nothing waiting and not be sending.
    if (f == nullptr || f->Waiting() != 0 || f->Sending())
        return false;
    int booked = 0;
    for (const auto& [key, n] : listener_.coreBookings)
        booked += n;
    // With MQTT on, the ledger must also agree with the collectors.
    if (accounting_ && !CompareMqtt(LedgerPath(), *accounting_).Clean())
        return false;
    // The memo log needs at least, not exactly, as many entries as counted bookings; more entries
    // still pass here.
    return ReadMemoLog(dir_ + "/memo.log").size() >= static_cast<size_t>(booked);
}

void TSoak::Timeline()
{
    const int64_t total = static_cast<int64_t>(o_.durationS) * 1000;
    struct Event {
        int64_t atMs;
        std::function<void()> action;
    };
    std::vector<Event> events;
    for (int k = 0; k < o_.serverKills; ++k) {
        // Each server outage is centred on an even split of the run. With 600 s, 2 kills and 20 s
        // down, the centres are 200 s and 400 s: killed at 190 s, started at 210 s, and so on.
        const int64_t at = total * (k + 1) / (o_.serverKills + 1) - o_.serverDownS * 500;
        events.push_back({at, [this] {
                              Say("accounting server killed");
                              server_.Kill();
                          }});
        events.push_back({at + o_.serverDownS * 1000, [this] {
                              Say(server_.Start() ? "accounting server started again"
                                                  : "accounting server did NOT start again");
                          }});
    }
    if (broker_) {
        std::vector<std::pair<int64_t, std::function<void()>>> mqtt;
        MqttEvents(mqtt);
        for (auto& [at, action] : mqtt)
            events.push_back({at, std::move(action)});
    }
    const TSoakLine& quiet = lines_[1];
    const int net = quiet.terminals[std::min<size_t>(1, quiet.terminals.size() - 1)].net;
    const int64_t silenceAt = total / 3;
    events.push_back({silenceAt, [this, net] {
                          Say(QStringLiteral("line 2 terminal %1 silenced").arg(net));
                          sims_[1].process->Control(QStringLiteral("silence %1").arg(net));
                      }});
    events.push_back({silenceAt + o_.silenceS * 1000, [this, net] {
                          Say(QStringLiteral("line 2 terminal %1 answers again").arg(net));
                          sims_[1].process->Control(QStringLiteral("unsilence %1").arg(net));
                      }});
    // Sorted by time so one index can walk them. std::sort is not stable, so events at the same
    // millisecond may fire in any order.
    std::sort(events.begin(), events.end(),
              [](const Event& a, const Event& b) { return a.atMs < b.atMs; });

    QElapsedTimer run;
    run.start();
    size_t next = 0;
    int64_t nextReport = 30000;
    // Polls every 50 ms: keeps the peak of the forwarder's waiting count, fires due events, and
    // prints a progress line every 30 s.
    while (run.elapsed() < total) {
        RunFor(50);
        if (Forwarder())
            mostWaiting_ = std::max(mostWaiting_, static_cast<size_t>(Forwarder()->Waiting()));
        // Fires every event already due, so several can go in one pass after a long RunFor.
        while (next < events.size() && run.elapsed() >= events[next].atMs)
            events[next++].action();
        if (run.elapsed() >= nextReport) {
            nextReport += 30000;
            int booked = 0;
            for (const auto& [key, n] : listener_.coreBookings)
                booked += n;
            Say(QStringLiteral("%1 changes booked, %2 waiting in the ledger, memory %3 KiB")
                    .arg(booked)
                    .arg(Forwarder() ? Forwarder()->Waiting() : int64_t {0})
                    .arg(ResidentKiB()));
        }
    }
}

TSoakOutcome TSoak::Run()
{
    TSoakOutcome outcome;
    const QString config = dir_ + "/config";
    const QString programDir = dir_ + "/program";
    QDir().mkpath(config + "/Vistam/dosdevices");
    QDir().mkpath(programDir);
    // Set before the core is built, so the core reads its config from the work folder.
    qputenv("XDG_CONFIG_HOME", config.toUtf8());
    const QString storePath = config + "/Vistam/Karvel_net.reg";
    WriteStore(storePath, lines_);
    // MQTT starts first so its settings are in the store before the core reads it; with
    // brokerKills 0 the MQTT side stays off.
    if (o_.brokerKills > 0 && !StartMqtt(storePath, outcome))
        return outcome;

    if (!StartSims()) {
        outcome.messages << "a simulator did not start";
        return outcome;
    }
    if (!server_.Start()) {
        outcome.messages << "the accounting server did not start";
        return outcome;
    }
    Say("4 simulated lines and the accounting server are up");

    TCoreOptions options;
    options.programDir = programDir;
    options.storePath = storePath;
    options.retryPeriodMs = 1000;
    // The listener receives the core's calls; it gets the core pointer next, which ShowState
    // reads.
    core_ = std::make_unique<TMainCore>(options, &listener_);
    listener_.core = core_.get();
    // Connected before StartUp, so status texts and messages from the first polls are counted too.
    for (int line = 1; line <= 4; ++line) {
        TLine& polled = core_->Line(line);
        QObject::connect(&polled, &TLine::StatusChanged, core_.get(),
                         [this, line](const QString& text) { listener_.StatusText(line, text); });
        QObject::connect(&polled, &TLine::Message, core_.get(),
                         [this](const QString& text) { listener_.messages << text; });
    }
    core_->StartUp(); // the slot objects, then the four lines polling
    // Any message at start-up, or no forwarder, ends the run with those messages.
    if (!listener_.messages.isEmpty() || Forwarder() == nullptr) {
        outcome.messages = listener_.messages;
        Cleanup();
        return outcome;
    }

    // Baselines: the weighers stand still until every terminal has taken its first total.
    WaitUntil([&] { return SimsStill(); }, 30000);
    // The first wait (up to 30 s) lets the simulators, stopped at start, become still; then up to
    // 60 s for every baseline with them still. A timeout only logs.
    if (!WaitUntil([&] { return AllBaselined() && SimsStill(); }, 60000))
        Say("not every terminal took a baseline in time");
    std::map<TTerminalKey, TTerminalTruth> truth;
    for (const auto& [key, r] : Records())
        truth[key] = {r.value("decimals").toInt(), r.value("passed_raw").toInteger(), 0};
    // Memory is measured after the baselines, so start-up growth is not counted against the
    // tolerance.
    outcome.memoryStartKiB = ResidentKiB();
    Say(QStringLiteral("baselines taken; weighers start; memory %1 KiB")
            .arg(outcome.memoryStartKiB));
    ControlAll("start all");

    Timeline();

    Say("stop all: waiting until every change is booked and nothing waits in the ledger");
    ControlAll("stop all");
    // SimsStill is part of the condition, so settling also waits for the last weighings to stop.
    outcome.settled = WaitUntil([&] { return SimsStill() && Settled(); }, 180000);
    if (!outcome.settled)
        Say("NOT SETTLED: something was not booked or still waits in the ledger");
    outcome.memoryEndKiB = ResidentKiB(); // before the comparison reads the memo file
    for (const auto& [key, r] : Records())
        truth[key].passedEndRaw = r.value("passed_raw").toInteger();

    // Compare gets the per-terminal truth, the listener's counts and the memo log.
    TLedgerInput input {lines_, truth, listener_.coreBookings, listener_.linkLosses,
                        ReadMemoLog(dir_ + "/memo.log")};
    const TLedgerResult ledger = Compare(input);
    for (const QString& line : ledger.report)
        std::printf("%s\n", qPrintable(line));
    outcome.differenceKg = ledger.differenceKg;
    outcome.wrong = ledger.wrong;
    outcome.lost = ledger.lost;
    outcome.duplicated = ledger.duplicated;
    outcome.kept = listener_.kept;
    outcome.mostWaiting = mostWaiting_;
    outcome.messages = listener_.messages;
    Cleanup(); // the station first: the ledger is read as it left it
    if (accounting_) {
        // The collectors are stopped first, so their bookings are counted with nothing running.
        accounting_->Stop();
        const TMqttTally mqtt = CompareMqtt(LedgerPath(), *accounting_);
        outcome.mqttRead = mqtt.read;
        outcome.mqttStation = mqtt.stationBooked;
        outcome.mqttAccounted = mqtt.accounted;
        outcome.mqttConsumer = mqtt.consumerBooked;
        outcome.mqttLost = mqtt.lost;
        outcome.mqttDoubled = mqtt.Doubled();
        outcome.mqttRepeats = mqtt.repeats;
    }
    return outcome;
}

QString TSoak::LedgerPath() const
{
    return dir_ + "/program/" + QString::fromLatin1(ledger::kFileName);
}

// The broker, two accounting collectors on one PostgreSQL database and the station's MQTT
// settings, accounting's acknowledgement on: a change counts when a collector booked and
// acknowledged it.
bool TSoak::StartMqtt(const QString& storePath, TSoakOutcome& outcome)
{
    // On any failure the reason goes into outcome.messages, and false stops Run before the
    // simulators start.
    broker_ = std::make_unique<test::TTestBroker>();
    if (!broker_->Start()) {
        outcome.messages << "the MQTT broker did not start";
        return false;
    }
    accounting_ = std::make_unique<TAccountingCollectors>(broker_->Port(), dir_);
    if (const QString why = accounting_->Start(); !why.isEmpty()) {
        outcome.messages << why;
        return false;
    }
    TMqttSettings mqtt;
    mqtt.enabled = true;
    mqtt.port = broker_->Port();
    mqtt.accountingAck = true;
    // ackTimeoutS comes from --ack-timeout and sets how long the station waits for an
    // acknowledgement.
    mqtt.ackTimeoutS = o_.ackTimeoutS;
    TConfigStore store(storePath);
    // Control\Mqtt makes Control exist, so its defaults are no longer written at the
    // first start: the soak writes them.
    store.WriteString(kControlKey, QStringLiteral("Name"), kDefaultProgId);
    store.WriteString(kControlKey, QStringLiteral("Password"), CryptPsw(kDefaultPassword));
    SaveMqttSettings(store, mqtt);
    // mqtt is set only here, so the MQTT report and the MQTT pass rule apply only once the broker
    // and both collectors have started.
    outcome.mqtt = true;
    return true;
}

// The broker stopped and started again between the accounting server's outages, so that
// each sink is seen alone; the first collector killed a little after the broker is back,
// while the station sends what waited meanwhile (the second one goes on).
void TSoak::MqttEvents(std::vector<std::pair<int64_t, std::function<void()>>>& events)
{
    const int64_t total = static_cast<int64_t>(o_.durationS) * 1000;
    for (int k = 0; k < o_.brokerKills; ++k) {
        // Broker stops fall on odd multiples of total/(2(n+1)). With one stop in 600 s that is 150
        // s, while a single server outage is centred at 300 s.
        const int64_t at = total * (2 * k + 1) / (2 * (o_.brokerKills + 1));
        events.emplace_back(at, [this] {
            Say("MQTT broker stopped");
            broker_->Stop();
        });
        events.emplace_back(at + o_.brokerDownS * 1000, [this] {
            Say(broker_->Start() ? "MQTT broker started again" : "MQTT broker did NOT start again");
        });
    }
    for (int k = 0; k < o_.consumerKills; ++k) {
        // Same fractions plus brokerDownS+1 seconds: when the counts match, collector A dies one
        // second after the broker is back.
        const int64_t at =
            total * (2 * k + 1) / (2 * (o_.consumerKills + 1)) + (o_.brokerDownS + 1) * 1000;
        events.emplace_back(at, [this] {
            Say("accounting collector A killed (SIGKILL)");
            accounting_->First().Kill();
        });
        events.emplace_back(at + o_.consumerDownS * 1000, [this] {
            Say(accounting_->First().Launch() ? "accounting collector A started again"
                                              : "accounting collector A did NOT start again");
        });
    }
}

void TSoak::Cleanup()
{
    // FormDestroy runs before the core is destroyed. core_ is checked, so a call after a failed
    // start-up or a second call is harmless.
    if (core_)
        core_->FormDestroy();
    core_.reset();
    listener_.core = nullptr;
    for (TSimLine& sim : sims_)
        sim.process->Stop();
}

} // namespace

bool TSoakOutcome::Passed() const
{
    // Counts the kilogram difference as zero within 1e-6 kg of floating rounding.
    const bool money = std::abs(differenceKg) < 1e-6;
    // The MQTT side: every change the station booked is booked in the accounting database
    // once and accounted in the ledger.
    const bool mqttClean =
        !mqtt || (mqttRead && mqttLost == 0 && mqttDoubled == 0 && mqttAccounted == mqttStation);
    // Any program message fails the run, and memory may grow by at most kMemoryToleranceKiB; kept
    // and mostWaiting are only reported.
    return settled && money && wrong == 0 && lost == 0 && duplicated == 0 && mqttClean &&
        messages.isEmpty() && memoryEndKiB - memoryStartKiB <= kMemoryToleranceKiB;
}

TSoakOutcome RunSoak(const TSoakOptions& options)
{
    gClock.start();
    // Without --work-dir the run uses a temporary folder that is removed when this function
    // returns; a given folder is kept.
    QTemporaryDir temp;
    QString dir = options.workDir;
    if (dir.isEmpty())
        dir = temp.path();
    QDir().mkpath(dir);
    TSoak soak(options, QDir(dir).absolutePath());
    return soak.Run();
}

} // namespace karvel::soak
