// What the bare exchange costs on this machine, with no work done: the floor under the CPU
// a polled line can take. A child process plays the terminal on the far end of a
// pseudo-terminal: it waits for a one-byte request and answers with one byte 9.3 ms
// later (107 exchanges a second, a paced line at 19200 bit/s), or at once (unpaced). The
// parent polls one to four such lines, each on its own; it writes each request and takes
// each answer
//   - as a serial port of this system does: a reader thread wakes, reads and rings the
//     main thread, which wakes, takes the byte and writes the next request (two wake-ups
//     per exchange);
//   - with one thread only, which wakes, reads and writes (one wake-up per exchange).
// Prints the parent's CPU time per exchange, the exchanges a second and the share of a core
// the parent takes.
// Usage: bench_wakeup [seconds per run] [lines] [answer delay in us, 0 for unpaced]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

long answerDelayNs = 9'300'000;

double ProcessCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
        (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double MonotonicSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

// The terminal: answers each request byte with one byte after `delayNs`.
pid_t StartTerminal(int master, long delayNs)
{
    const pid_t child = fork();
    if (child != 0)
        return child;
    // Only its own end stays open: an earlier line's end held here would keep that line
    // from hanging up when the parent closes it.
    for (int fd = 3; fd < 1024; ++fd)
        if (fd != master)
            close(fd);
    uint8_t byte = 0;
    const timespec delay {delayNs / 1'000'000'000, delayNs % 1'000'000'000};
    while (read(master, &byte, 1) == 1) {
        if (delayNs > 0)
            nanosleep(&delay, nullptr);
        if (write(master, &byte, 1) != 1)
            break;
    }
    _exit(0);
}

// The line's end the parent uses, raw as a serial port is opened.
int OpenLine(int master)
{
    if (grantpt(master) != 0 || unlockpt(master) != 0)
        std::exit(1);
    const int line = open(ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (line < 0)
        std::exit(1);
    termios raw {};
    tcgetattr(line, &raw);
    cfmakeraw(&raw);
    tcsetattr(line, TCSANOW, &raw);
    return line;
}

bool WaitReadable(int fd)
{
    pollfd p {fd, POLLIN, 0};
    return poll(&p, 1, 1000) == 1;
}

struct Line {
    int master = -1;
    int line = -1;
    int doorbell = -1;
    pid_t terminal = 0;
    std::thread reader;
    int Source(bool withReader) const { return withReader ? doorbell : line; }
};

// Lines after the first answer a little slower each, so that their answers do not fall
// together as they would in lock-step.
void StartLine(Line& l, int index, bool withReader, const std::atomic<bool>& stop)
{
    l.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    l.line = OpenLine(l.master);
    l.doorbell = eventfd(0, EFD_NONBLOCK);
    l.terminal = StartTerminal(l.master, answerDelayNs * (10 + 3 * index) / 10);
    if (withReader)
        l.reader = std::thread([&l, &stop] {
            uint8_t byte = 0;
            while (!stop.load() && WaitReadable(l.line) && read(l.line, &byte, 1) == 1) {
                const uint64_t one = 1;
                if (write(l.doorbell, &one, sizeof one) != sizeof one)
                    break;
            }
        });
}

void StopLine(Line& l)
{
    kill(l.terminal, SIGKILL);
    waitpid(l.terminal, nullptr, 0);
    close(l.master); // ends the reader's wait
    if (l.reader.joinable())
        l.reader.join();
    close(l.line);
    close(l.doorbell);
}

bool Request(const Line& l)
{
    const uint8_t request = 0x55;
    return write(l.line, &request, 1) == 1;
}

// Takes the answers that have come and sends the next requests; returns how many.
int TakeAnswers(std::vector<Line>& lines, bool withReader)
{
    std::vector<pollfd> fds;
    for (const Line& l : lines)
        fds.push_back({l.Source(withReader), POLLIN, 0});
    if (poll(fds.data(), fds.size(), 1000) <= 0)
        std::exit(1);
    int taken = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (fds[i].revents == 0)
            continue;
        uint64_t sink = 0;
        if (read(fds[i].fd, &sink, withReader ? sizeof sink : 1) <= 0 || !Request(lines[i]))
            std::exit(1);
        ++taken;
    }
    return taken;
}

struct Figures {
    double cpuPerExchange; // s
    double exchangesPerSecond;
    double coreShare; // CPU seconds per second
};

// The parent's figures over about `exchanges` exchanges.
Figures Run(bool withReader, int lineCount, int exchanges)
{
    std::atomic<bool> stop {false};
    std::vector<Line> lines(static_cast<size_t>(lineCount));
    for (size_t i = 0; i < lines.size(); ++i) {
        Line& l = lines[i];
        StartLine(l, static_cast<int>(i), withReader, stop);
        if (!Request(l))
            std::exit(1);
    }
    for (int done = 0; done < 20 * lineCount;) // every side settles before measuring
        done += TakeAnswers(lines, withReader);
    const double start = ProcessCpuSeconds();
    const double startedAt = MonotonicSeconds();
    int done = 0;
    while (done < exchanges)
        done += TakeAnswers(lines, withReader);
    const double used = ProcessCpuSeconds() - start;
    const double elapsed = MonotonicSeconds() - startedAt;
    stop.store(true);
    for (Line& l : lines)
        StopLine(l);
    return {used / done, done / elapsed, used / elapsed};
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
    const int lineCount = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 4) : 1;
    answerDelayNs = argc > 3 ? std::atol(argv[3]) * 1000 : answerDelayNs;
    // Unpaced, a second's worth is far more than needed: a fixed count will do.
    const int exchanges =
        answerDelayNs > 0 ? static_cast<int>(seconds * 1e9 / answerDelayNs) * lineCount : 20'000;
    std::printf("one-byte exchanges over pseudo-terminals, %d line(s), answers %s\n", lineCount,
                answerDelayNs > 0 ? "paced" : "at once");
    for (const bool withReader : {true, false}) {
        const Figures f = Run(withReader, lineCount, exchanges);
        std::printf("%-46s %6.1f us per exchange, %6.0f exchanges/s, %5.2f %% of one core "
                    "(%5.2f %% per line)\n",
                    withReader ? "reader thread hands to main thread (2 wakes):"
                               : "one thread reads and writes (1 wake):",
                    f.cpuPerExchange * 1e6, f.exchangesPerSecond, f.coreShare * 100,
                    f.coreShare * 100 / lineCount);
    }
    return 0;
}
