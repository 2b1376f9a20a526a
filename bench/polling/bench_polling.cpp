// Polls one to four lines of simulated terminals paced at the line's speed and prints, per
// line, the exchanges per second against the wire limit for the same frames, and the
// polling process's CPU time per exchange.
//
// The ports are pseudo-terminals, or pseudo-terminals behind the UART-like tty layer:
// "uart" (an on-board UART: the transmitter busy for the bytes' wire time), "usb16" (a
// USB adapter that hands received bytes over once per 16 ms and ignores the ask for low
// latency) and "usb16-low" (the same adapter honouring low latency: 1 ms).
//
// Usage: bench_polling [seconds per run] [lines] [bit/s] [layer]: without the last three,
// every speed (19200, 9600) with one to four lines on pseudo-terminals, then four lines
// at 19200 on every layer, with each layer's figures against the pseudo-terminals' of the
// same run; with them, that one run.
#include "tests/line/line_fixture.h"
#include "tests/support/sim_process.h"
#include "tests/support/uart_layer.h"
#include "tests/support/wait.h"

#include "device_link/com_vistam.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace karvel;

double ProcessCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
        (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int FrameLength(std::vector<uint8_t> data)
{
    uint8_t out[64];
    return BuildVistamFrame(data.data(), static_cast<int>(data.size()), out, sizeof out);
}

// Bytes on the wire for one exchange, averaged over the terminal's ten-request cycle.
double WireBytesPerExchange()
{
    const uint8_t n = 5;
    int bytes = 0;
    for (uint8_t code : {0xC3, 0xC4, 0xC5, 0xBF})
        bytes += FrameLength({n, code});
    bytes += 6 * FrameLength({n, 0xC8, 1});
    bytes += FrameLength({n, 0xC3, 0x45, 0x23, 0x01, 0x02}); // weight
    bytes += 2 * FrameLength({n, 0xC4, 0x00, 0x00}); // inputs, outputs
    bytes += FrameLength({n, 0xBF, 0x04}); // state
    bytes += 6 * FrameLength({n, 0xC8, 1, 0x89, 0x67, 0x45, 0x23, 0x01});
    return bytes / 10.0;
}

struct Line {
    TLineList list;
    test::FixedSettings settings;
    test::RecordingView view;
    std::unique_ptr<TLinePoller> poller;
    std::unique_ptr<test::SimProcess> sim;
};

struct Layer {
    const char* name;
    std::optional<test::TUartLayer::TOptions> uart;
};

std::optional<test::TUartLayer::TOptions> UartOptions(int baud, int latencyMs, int lowLatencyMs)
{
    test::TUartLayer::TOptions o;
    o.baud = static_cast<uint32_t>(baud);
    o.latencyMs = latencyMs;
    o.lowLatencyMs = lowLatencyMs;
    return o;
}

std::optional<Layer> LayerNamed(const std::string& name, int baud)
{
    if (name == "pty")
        return Layer {"pty", std::nullopt};
    if (name == "uart")
        return Layer {"uart", UartOptions(baud, 0, -1)};
    if (name == "usb16")
        return Layer {"usb16", UartOptions(baud, 16, -1)};
    if (name == "usb16-low")
        return Layer {"usb16-low", UartOptions(baud, 16, 1)};
    return std::nullopt;
}

struct Figures {
    double lowestRatio = 0; // the slowest line's share of the wire limit, %
    double cpuPerExchangeUs = 0;
};

Figures Run(int lineCount, int baud, int terminals, int seconds, const Layer& layer)
{
    Figures figures;
    std::unique_ptr<test::TUartLayer> uart;
    std::unique_ptr<TScopedTtyControl> scoped;
    if (layer.uart) {
        uart = std::make_unique<test::TUartLayer>(*layer.uart);
        scoped = std::make_unique<TScopedTtyControl>(*uart);
    }
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    QDir().mkpath(home.path() + "/Vistam/dosdevices");
    std::vector<std::unique_ptr<Line>> lines;
    for (int l = 1; l <= lineCount; ++l) {
        auto line = std::make_unique<Line>();
        QStringList options {"--baud", QString::number(baud), "--delay-ms",
                             "0",      "--cycle-ms",          "3000"};
        for (int t = 1; t <= terminals; ++t) {
            options << "--terminal" << QString("%1:KR200:P%1").arg(t);
            line->list.push_back(
                std::make_unique<TMain_Karvel>(static_cast<uint8_t>(t), "P", true));
            line->list.back()->ExternNum = static_cast<uint16_t>(t - 1);
        }
        line->sim = std::make_unique<test::SimProcess>();
        const QString link = home.path() + QString("/Vistam/dosdevices/com%1").arg(l);
        const QString work = home.path() + QString("/line%1").arg(l);
        QDir().mkpath(work);
        if (!line->sim->Start(link, work, options)) {
            std::printf("could not start the simulator\n");
            return figures;
        }
        line->settings.port = {true, l - 1, baud == 9600 ? 0 : 1, {}};
        line->poller =
            std::make_unique<TLinePoller>(LineTraits(l), line->list, line->settings, line->view);
        lines.push_back(std::move(line));
    }
    for (auto& line : lines)
        line->poller->Init();
    test::RunFor(500); // let every line settle into its rhythm
    std::vector<uint64_t> start;
    for (auto& line : lines)
        start.push_back(line->poller->Exchanges());
    const double cpu0 = ProcessCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    test::RunFor(seconds * 1000);
    const double elapsed = clock.elapsed() / 1000.0;
    const double cpu = ProcessCpuSeconds() - cpu0;

    const double wireLimit = baud / 10.0 / WireBytesPerExchange();
    uint64_t total = 0;
    figures.lowestRatio = 1e9;
    for (size_t i = 0; i < lines.size(); ++i) {
        const uint64_t n = lines[i]->poller->Exchanges() - start[i];
        total += n;
        const double rate = n / elapsed;
        figures.lowestRatio = std::min(figures.lowestRatio, 100.0 * rate / wireLimit);
        std::printf("  %-9s %d bit/s, %d line(s), line %zu: %7.1f exchanges/s, wire limit %6.1f, "
                    "ratio %5.1f %%\n",
                    layer.name, baud, lineCount, i + 1, rate, wireLimit, 100.0 * rate / wireLimit);
    }
    figures.cpuPerExchangeUs = 1e6 * cpu / static_cast<double>(std::max<uint64_t>(total, 1));
    std::printf("  %-9s %d bit/s, %d line(s): CPU %.1f us per exchange, %.2f %% of one core per "
                "line\n",
                layer.name, baud, lineCount, figures.cpuPerExchangeUs,
                100.0 * cpu / elapsed / lineCount);
    if (uart != nullptr)
        std::printf("  %-9s transmitter asked %d times in the whole run\n", layer.name,
                    uart->TransmitterQueries());
    for (auto& line : lines)
        line->poller->SetStopWaitMs(0);
    for (auto& line : lines)
        line->poller->Stoping();
    lines.clear(); // the ports close before their layer goes
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
    const int onlyLines = argc > 2 ? std::atoi(argv[2]) : 0;
    const int onlyBaud = argc > 3 ? std::atoi(argv[3]) : 0;
    const std::string onlyLayer = argc > 4 ? argv[4] : "";
    const int terminals = 5;
    std::printf("polling: %d terminals per line, answers paced at the line's speed, %d s per run\n",
                terminals, seconds);
    std::printf(
        "  wire limit = speed / 10 bits / %.1f bytes per exchange (request and answer frames)\n",
        WireBytesPerExchange());
    if (!onlyLayer.empty()) {
        const auto layer = LayerNamed(onlyLayer, onlyBaud != 0 ? onlyBaud : 19200);
        if (!layer) {
            std::printf("unknown layer '%s' (pty, uart, usb16, usb16-low)\n", onlyLayer.c_str());
            return 2;
        }
        Run(onlyLines != 0 ? onlyLines : 4, onlyBaud != 0 ? onlyBaud : 19200, terminals, seconds,
            *layer);
        return 0;
    }
    const Layer pty {"pty", std::nullopt};
    for (int baud : {19200, 9600})
        for (int lines = 1; lines <= 4; ++lines)
            if ((onlyLines == 0 || lines == onlyLines) && (onlyBaud == 0 || baud == onlyBaud))
                Run(lines, baud, terminals, seconds, pty);
    if (onlyLines != 0 || onlyBaud != 0)
        return 0;
    // The goals, in one run: four lines at 19200 on the UART-like layer against the same
    // run's pseudo-terminals. The machine's pace drifts from one run to the next, so the
    // two alternate, twice each, and the figures are their means.
    std::printf("layers: four lines at 19200 bit/s\n");
    const Layer uart = *LayerNamed("uart", 19200);
    Figures base, onUart;
    for (int round = 0; round < 2; ++round) {
        for (const Layer* layer : {&pty, &uart}) {
            const Figures f = Run(4, 19200, terminals, seconds, *layer);
            Figures& sum = layer == &pty ? base : onUart;
            sum.lowestRatio = round == 0 ? f.lowestRatio : std::min(sum.lowestRatio, f.lowestRatio);
            sum.cpuPerExchangeUs += f.cpuPerExchangeUs / 2;
        }
    }
    std::printf("  uart      slowest line %5.1f %% of the wire limit (goal >= 95 %%); CPU per "
                "exchange %.1f us against pty %.1f us: x %.2f (goal <= 1.20)\n",
                onUart.lowestRatio, onUart.cpuPerExchangeUs, base.cpuPerExchangeUs,
                onUart.cpuPerExchangeUs / base.cpuPerExchangeUs);
    // What a USB adapter's latency period costs, and what low latency gives back.
    for (const char* name : {"usb16", "usb16-low"}) {
        const Figures f = Run(4, 19200, terminals, seconds, *LayerNamed(name, 19200));
        std::printf("  %-9s slowest line %5.1f %% of the wire limit\n", name, f.lowestRatio);
    }
    return 0;
}
