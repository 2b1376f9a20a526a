/*
 * Runs the simulator's event loop. Each pass applies pending signal flags, advances the line
 * model, queues a talker frame when one is due, writes due answer bytes and rewrites the record
 * file. It then waits in ppoll on the line, the control pipe and the close-watch descriptor until
 * the nearest deadline. Requests read from the line become answers stored as timed bytes in out_,
 * which Flush later drains in time order. InstallSignals fills the mask that ppoll waits with, so
 * it belongs before Run.
 */
#include "sim/sim_runner.h"

#include "sim/sim_faults.h"
#include "sim/sim_port.h"
#include "sim/sim_record.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace karvel::sim {

namespace {

// Set by OnSignal and consumed by the loop; the signals can arrive only inside ppoll, so the
// loop's reads and clears do not race the handler.
volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_silence = 0;
volatile sig_atomic_t g_unsilence = 0;

// SIGUSR1 asks for silence and SIGUSR2 for answering again; every other installed signal asks the
// loop to stop.
void OnSignal(int sig)
{
    if (sig == SIGUSR1)
        g_silence = 1;
    else if (sig == SIGUSR2)
        g_unsilence = 1;
    else
        g_stop = 1;
}

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2};
// The loop wakes at least every 100 ms, even with nothing due, so the line model keeps advancing.
constexpr int64_t kIdleWakeUs = 100'000;
// Limit on bytes waiting in out_, beyond which Schedule drops new answers.
constexpr size_t kMaxQueuedBytes = 64 * 1024;
// The mask in force before InstallSignals, minus the handled signals; ppoll waits with it, so
// those signals are unblocked only during the wait.
sigset_t g_waitMask;

TLineSetup SetupOf(const TSimOptions& o)
{
    TLineSetup setup;
    setup.terminals = o.terminals;
    setup.cycleMs = o.cycleMs;
    setup.seed = o.seed;
    setup.faults = o.faults;
    setup.errorRate = o.errorRate;
    setup.outletRate = o.outletRate;
    return setup;
}

// Writes a temporary file beside path and renames it over path, so a reader sees the old file or
// the whole new one. Short writes are continued, EINTR is retried, and on a write error the
// temporary file is removed.
bool WriteFileAtomically(const std::string& path, const std::string& text)
{
    const std::string temp = path + ".tmp";
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            close(fd);
            unlink(temp.c_str());
            return false;
        }
        done += static_cast<size_t>(n);
    }
    close(fd);
    return rename(temp.c_str(), path.c_str()) == 0;
}

} // namespace

void TSimRunner::InstallSignals()
{
    struct sigaction action { };
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int sig : kSignals) {
        sigaction(sig, &action, nullptr);
        sigaddset(&blocked, sig);
    }
    // With SIGPIPE ignored, writing to a closed peer returns EPIPE instead of ending the process,
    // and Flush then logs and fails.
    signal(SIGPIPE, SIG_IGN);
    // Signals are only taken inside ppoll, so a flag set just before the wait is never lost.
    sigprocmask(SIG_BLOCK, &blocked, &g_waitMask);
    // Removed after saving, so g_waitMask is the old mask with exactly these signals unblocked.
    for (const int sig : kSignals)
        sigdelset(&g_waitMask, sig);
}

TSimRunner::TSimRunner(const TSimOptions& options, const TRunnerFds& fds, bool pace)
    : options_(options), fds_(fds), lineFd_(fds.line), controlFd_(fds.control), pace_(pace),
      byteUs_(10'000'000 / options.baud), // start bit, 8 data bits, stop bit
      startUs_(NowUs()), line_(SetupOf(options), 0)
{
    // Terminals listed as silent in the options start silenced.
    for (const uint8_t net : options.silent)
        line_.SetSilent(net, true);
    if (options.verbose)
        line_.OnTrace = [this](const std::string& text) { Log(text); };
}

int64_t TSimRunner::NowUs()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t {ts.tv_sec} * 1'000'000 + ts.tv_nsec / 1000;
}

void TSimRunner::Log(const std::string& text) const
{
    // Prefixes seconds and milliseconds since start; 12345 ms prints as "12.345" right-aligned.
    const int64_t ms = SinceStartMs(NowUs());
    std::fprintf(stderr, "%7lld.%03lld %s\n", static_cast<long long>(ms / 1000),
                 static_cast<long long>(ms % 1000), text.c_str());
}

int TSimRunner::Run()
{
    int status = 0;
    while (!g_stop) {
        int64_t now = NowUs();
        TakeSignals();
        // The model is brought to the current millisecond before the talker frame and the flush,
        // so both act on current state.
        line_.Advance(SinceStartMs(now));
        Talk(now);
        // Flush returns false only on a write error other than EAGAIN or EINTR; the loop then ends
        // with status 1.
        if (!Flush(now)) {
            status = 1;
            break;
        }
        // nextRecordUs_ starts at 0, so the first pass writes the record at once.
        if (!options_.record.empty() && now >= nextRecordUs_)
            WriteRecord(now);

        // A descriptor of -1 is skipped by ppoll.
        pollfd fds[3] = {{lineFd_, static_cast<short>(POLLIN | (writeBlocked_ ? POLLOUT : 0)), 0},
                         {controlFd_, POLLIN, 0},
                         {fds_.closeWatch, POLLIN, 0}};
        // A deadline already past gives a zero wait, so ppoll returns at once.
        const int64_t waitUs = std::max<int64_t>(0, NextWakeUs(now) - now);
        const timespec timeout {static_cast<time_t>(waitUs / 1'000'000),
                                static_cast<long>(waitUs % 1'000'000) * 1000};
        const int ready = ppoll(fds, 3, &timeout, &g_waitMask);
        if (ready < 0 && errno != EINTR) {
            Log(std::string("poll: ") + std::strerror(errno));
            status = 1;
            break;
        }
        // A timeout or a signal (EINTR) restarts the pass, where g_stop and the signal flags are
        // checked.
        if (ready <= 0)
            continue;
        now = NowUs();
        // POLLOUT is requested only while blocked; seeing it lets the next Flush write again.
        if (fds[0].revents & POLLOUT)
            writeBlocked_ = false;
        // POLLHUP and POLLERR also go to ReadLine, whose read reports the closure or error and
        // ends the loop.
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) && !ReadLine(now)) {
            status = 1;
            break;
        }
        if (fds[1].revents & POLLIN)
            ReadControl(now);
        if (fds[2].revents & POLLIN)
            TakeCloses(fds_.closeWatch, fds_.keep);
    }
    // One last record is written on the way out, after the loop ends.
    if (!options_.record.empty())
        WriteRecord(NowUs());
    return status;
}

void TSimRunner::TakeSignals()
{
    // Both flags are read and cleared together; if both signals came since the last pass,
    // answering again wins.
    const bool silence = g_silence != 0;
    const bool unsilence = g_unsilence != 0;
    g_silence = 0;
    g_unsilence = 0;
    for (const uint8_t net : options_.signalNets) {
        if (silence || unsilence) {
            line_.SetSilent(net, silence && !unsilence);
            Log("signal: terminal " + std::to_string(net) +
                (silence && !unsilence ? " silenced" : " answers again"));
        }
    }
}

bool TSimRunner::ReadLine(int64_t nowUs)
{
    uint8_t buffer[512];
    // One read of at most 512 bytes; EAGAIN and EINTR leave the line open.
    const ssize_t n = read(lineFd_, buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return true;
    if (n <= 0) {
        Log(n == 0 ? "the line closed" : std::string("line read: ") + std::strerror(errno));
        return false;
    }
    const auto answers = line_.Receive(std::span<const uint8_t>(buffer, static_cast<size_t>(n)),
                                       SinceStartMs(nowUs));
    // On the wire the request ends n byte times after its first byte arrived.
    const int64_t requestEndUs = nowUs + (pace_ ? n * byteUs_ : 0);
    for (size_t i = 0; i < answers.size(); ++i)
        Schedule(answers[i], requestEndUs + int64_t {line_.ExtraDelaysMs()[i]} * 1000, nowUs);
    return true;
}

void TSimRunner::Schedule(const std::vector<uint8_t>& wire, int64_t requestUs, int64_t nowUs)
{
    // A master that writes requests but never reads would make the queue grow without end.
    if (out_.size() > kMaxQueuedBytes) {
        Log("the line does not take the answers; answer dropped");
        return;
    }
    // Starts at the latest of request time plus delayMs, the moment the line is free, and now, so
    // answers never overlap. Example: a request ending at 10'000 µs with a 20 ms delay gives
    // 30'000 µs; if the line is busy until 35'000 µs, the answer starts there.
    int64_t at = std::max({requestUs + int64_t {options_.delayMs} * 1000, lineFreeUs_, nowUs});
    for (const uint8_t b : wire) {
        out_.push_back({at, b});
        // Pacing spaces the bytes one byte time apart; without it all bytes share one time.
        if (pace_)
            at += byteUs_;
    }
    // Times in out_ never decrease, because each answer starts at or after lineFreeUs_.
    lineFreeUs_ = at;
}

bool TSimRunner::Flush(int64_t nowUs)
{
    // While blocked, the loop waits for POLLOUT instead of retrying.
    if (writeBlocked_)
        return true;
    std::vector<uint8_t> due;
    // out_ is in time order, so the first byte not yet due ends the scan.
    for (const TimedByte& tb : out_) {
        if (tb.atUs > nowUs)
            break;
        due.push_back(tb.byte);
    }
    if (due.empty())
        return true;
    const ssize_t n = write(lineFd_, due.data(), due.size());
    if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) {
            writeBlocked_ = true;
            return true;
        }
        Log(std::string("line write: ") + std::strerror(errno));
        return false;
    }
    // Only the bytes written are removed; a short write marks the line blocked until POLLOUT.
    out_.erase(out_.begin(), out_.begin() + n);
    writeBlocked_ = static_cast<size_t>(n) < due.size();
    return true;
}

int64_t TSimRunner::NextWakeUs(int64_t nowUs) const
{
    int64_t wake = nowUs + kIdleWakeUs;
    // The front byte is ignored while blocked, because POLLOUT will wake the loop.
    if (!out_.empty() && !writeBlocked_)
        wake = std::min(wake, out_.front().atUs);
    if (!options_.record.empty())
        wake = std::min(wake, nextRecordUs_);
    if (options_.talkerNet != 0)
        wake = std::min(wake, nextTalkUs_);
    return wake;
}

// A frame of the other talker when its time has come: a state answer from its network
// number, queued behind whatever the line is sending.
void TSimRunner::Talk(int64_t nowUs)
{
    if (options_.talkerNet == 0 || nowUs < nextTalkUs_)
        return;
    const uint8_t packet[] = {options_.talkerNet, 0xBF, 0x04};
    // Passing now as the request time still adds delayMs and waits for the line to be free.
    Schedule(FramePacket(packet), nowUs, nowUs);
    if (options_.verbose)
        Log("talker: frame from " + std::to_string(options_.talkerNet));
    // The first frame anchors the period at now, and later frames keep a fixed period from the
    // previous deadline. If the loop fell a whole period behind, the schedule restarts from now to
    // avoid a burst: with talkerMs 500, a deadline of 1'000'000 µs and now at 1'700'000 µs,
    // 1'500'000 is past, so the next frame is due at 2'200'000.
    nextTalkUs_ = (nextTalkUs_ == 0 ? nowUs : nextTalkUs_) + int64_t {options_.talkerMs} * 1000;
    if (nextTalkUs_ <= nowUs)
        nextTalkUs_ = nowUs + int64_t {options_.talkerMs} * 1000;
}

void TSimRunner::ReadControl(int64_t nowUs)
{
    char buffer[512];
    const ssize_t n = read(controlFd_, buffer, sizeof buffer);
    if (n <= 0)
        return;
    // Commands end with a newline; an unfinished tail stays in controlText_ for the next read.
    controlText_.append(buffer, static_cast<size_t>(n));
    size_t end;
    while ((end = controlText_.find('\n')) != std::string::npos) {
        const std::string command = controlText_.substr(0, end);
        controlText_.erase(0, end + 1);
        const std::string result = line_.Control(command, SinceStartMs(nowUs));
        if (!result.empty())
            Log(result);
    }
    if (controlText_.size() > 4096)
        controlText_.clear(); // no line end in sight: not a command writer
}

void TSimRunner::WriteRecord(int64_t nowUs)
{
    const int64_t ms = SinceStartMs(nowUs);
    // The model is advanced first so that the snapshot matches the record's time.
    line_.Advance(ms);
    if (!WriteFileAtomically(options_.record, RecordLines(line_, ms)))
        Log("cannot write the record " + options_.record + ": " + std::strerror(errno));
    // The next record is timed from now, not from the previous deadline.
    nextRecordUs_ = nowUs + int64_t {options_.recordMs} * 1000;
}

} // namespace karvel::sim
