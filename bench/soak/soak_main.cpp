// bench_soak: the fault soak. Run inside a private session bus (run-soak.sh does that).
// Options: --duration S, --per-line N, --cycle-ms MS, --seed N, --kills N, --down S,
// --silence S, --work-dir DIR (kept). Exit 0 when every goal is met.
// The MQTT side (off with --broker-kills 0): the broker stopped --broker-kills N times, the
// accounting collector A of two killed --consumer-kills N times for --consumer-down S seconds, the
// station's acknowledgement time-out --ack-timeout S.
// --station-restarts: the station runs as a child process and is killed (--station-kills N),
// stopped (--station-stops N) for --away S seconds each and reloaded (--reloads N) while
// the weighers work; lost and doubled kilograms per terminal are reported.
#include "bench/soak/soak_restarts.h"
#include "bench/soak/soak_run.h"

#include <QCoreApplication>

#include <cstdio>

using namespace karvel::soak;

namespace {

TSoakOptions ParseOptions(const QStringList& args, TRestartOptions& restarts, bool& restartMode)
{
    TSoakOptions o;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        const QString value = i + 1 < args.size() ? args[i + 1] : QString();
        auto take = [&](int& field) {
            field = value.toInt();
            ++i;
        };
        if (a == "--duration")
            take(o.durationS);
        else if (a == "--per-line")
            take(o.perLine);
        else if (a == "--cycle-ms")
            take(o.cycleMs);
        else if (a == "--seed")
            take(o.seed);
        else if (a == "--kills")
            take(o.serverKills);
        else if (a == "--down")
            take(o.serverDownS);
        else if (a == "--broker-kills")
            take(o.brokerKills);
        else if (a == "--consumer-kills")
            take(o.consumerKills);
        else if (a == "--consumer-down")
            take(o.consumerDownS);
        else if (a == "--ack-timeout")
            take(o.ackTimeoutS);
        else if (a == "--silence")
            take(o.silenceS);
        else if (a == "--station-restarts")
            restartMode = true;
        else if (a == "--station-kills")
            take(restarts.kills);
        else if (a == "--station-stops")
            take(restarts.restarts);
        else if (a == "--reloads")
            take(restarts.reloads);
        else if (a == "--away")
            take(restarts.awayS);
        else if (a == "--work-dir") {
            o.workDir = value;
            ++i;
        } else {
            std::fprintf(stderr, "bench_soak: unknown option %s\n", qPrintable(a));
            std::exit(2);
        }
    }
    return o;
}

void PrintMqtt(const TSoakOptions& o, const TSoakOutcome& r)
{
    std::printf("mqtt (two accounting collectors on PostgreSQL acknowledge; broker stopped %d "
                "times, collector A killed %d times):\n",
                o.brokerKills, o.consumerKills);
    if (!r.mqttRead) {
        std::printf("mqtt: the ledger or the accounting database could NOT be read\n");
        return;
    }
    std::printf("mqtt: booked by the station %lld, accounted in the ledger %lld, unaccounted "
                "%lld\n",
                static_cast<long long>(r.mqttStation), static_cast<long long>(r.mqttAccounted),
                static_cast<long long>(r.mqttStation - r.mqttAccounted));
    std::printf(
        "mqtt: booked in the accounting database %lld, lost %lld, doubled %lld; received again "
        "(acknowledged again, booked once) %lld\n",
        static_cast<long long>(r.mqttConsumer), static_cast<long long>(r.mqttLost),
        static_cast<long long>(r.mqttDoubled), static_cast<long long>(r.mqttRepeats));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (app.arguments().value(1) == "--station")
        return RunStation(app.arguments().value(2));
    TRestartOptions restarts;
    bool restartMode = false;
    const TSoakOptions options = ParseOptions(app.arguments(), restarts, restartMode);
    if (restartMode) {
        restarts.soak = options;
        std::printf("restart soak: %d s, 4 lines x %d terminals, cycle %d ms, seed %d; the "
                    "station killed %d times, stopped %d times (away %d s each), reloaded %d "
                    "times\n",
                    options.durationS, options.perLine, options.cycleMs, options.seed,
                    restarts.kills, restarts.restarts, restarts.awayS, restarts.reloads);
        const bool passed = RunRestartSoak(restarts);
        std::printf("restart soak: %s\n", passed ? "PASSED" : "FAILED");
        return passed ? 0 : 1;
    }
    std::printf("soak: %d s, 4 lines x %d terminals, cycle %d ms, seed %d, server killed %d times "
                "for %d s, "
                "one terminal silent for %d s\n",
                options.durationS, options.perLine, options.cycleMs, options.seed,
                options.serverKills, options.serverDownS, options.silenceS);
    const TSoakOutcome r = RunSoak(options);
    for (const QString& m : r.messages)
        std::printf("message: %s\n", qPrintable(m));
    std::printf("settled: %s\n", r.settled ? "yes" : "NO");
    std::printf("difference: %+.2f kg\n", r.differenceKg);
    std::printf("wrong product: %d\n", r.wrong);
    std::printf("lost: %d\n", r.lost);
    std::printf("booked twice: %d\n", r.duplicated);
    if (r.mqtt)
        PrintMqtt(options, r);
    std::printf(
        "most changes waiting in the ledger: %zu; failed calls reported to the status line: %d\n",
        r.mostWaiting, r.kept);
    std::printf("memory: start %lld KiB, end %lld KiB (%+lld KiB)\n",
                static_cast<long long>(r.memoryStartKiB), static_cast<long long>(r.memoryEndKiB),
                static_cast<long long>(r.memoryEndKiB - r.memoryStartKiB));
    const bool passed = r.Passed();
    std::printf("soak: %s\n", passed ? "PASSED" : "FAILED");
    return passed ? 0 : 1;
}
