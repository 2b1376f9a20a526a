// karvel-collector: the plant's accounting store for every station on an MQTT broker.

#include "collector/collector.h"
#include "collector/collector_options.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

using namespace karvel::collector;

namespace {

// Both ends of the socketpair made in main, -1 until then. The signal handler writes to [1] and
// the event loop watches [0].
int signalPipe[2] = {-1, -1};

// Runs as a signal handler, so it does nothing but write one byte. A failed write is ignored: a
// byte still queued wakes the loop just the same.
void OnSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

// Opens the store without MQTT and prints one tab-separated row per total under a header. Returns
// 1 at the first store error, otherwise 0.
int PrintTotals(const TCollectorConfig& config)
{
    TAccountingStore store;
    if (auto error = store.Open(config.store, config.consumerId)) {
        std::fprintf(stderr, "karvel-collector: %s\n", error->toLocal8Bit().constData());
        return 1;
    }
    std::vector<TTotal> totals;
    if (auto error = store.Totals(totals)) {
        std::fprintf(stderr, "karvel-collector: %s\n", error->toLocal8Bit().constData());
        return 1;
    }
    std::printf("station\tproduct\tchanges\tCount_D\n");
    for (const TTotal& t : totals)
        std::printf("%s\t%s\t%lld\t%.4f\n", t.station.c_str(), t.product.c_str(),
                    static_cast<long long>(t.changes), t.countD);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const TParsedOptions parsed = ParseCollectorOptions(
        app.arguments().mid(1), [](const char* name) { return qEnvironmentVariable(name); });
    if (!parsed.options) {
        std::fprintf(stderr, "karvel-collector: %s (see --help)\n",
                     parsed.error.toLocal8Bit().constData());
        // Exit code 2 for a bad command line, 1 for a failure at run time.
        return 2;
    }
    const TCollectorOptions& options = *parsed.options;
    if (options.help) {
        std::fputs(kCollectorHelp, stdout);
        return 0;
    }
    if (options.version) {
        std::printf("karvel-collector %s\n", KARVEL_PACKAGE_VERSION);
        return 0;
    }
    if (options.totals)
        return PrintTotals(options.config);

    // Set up only after the early exits, so --help, --version and --totals run with the default
    // signal handling.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return 1;
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    TCollector collector(options.config);
    QSocketNotifier stop(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stop, &QSocketNotifier::activated, &collector, [&] {
        // Disabled at the first byte, so a second SIGTERM or SIGINT does not call Stop again.
        stop.setEnabled(false);
        collector.Stop();
    });
    // Queued, so quit runs from the event loop after the code that emitted Finished has returned.
    QObject::connect(&collector, &TCollector::Finished, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    if (auto error = collector.Start()) {
        std::fprintf(stderr, "karvel-collector: %s\n", error->toLocal8Bit().constData());
        return 1;
    }
    return app.exec();
}
