/*
 * Simulates the timing of a serial driver on top of a pseudo-terminal by taking over ioctl, write,
 * read and poll. Per descriptor, a TDevice keeps when the last written byte leaves the wire and a
 * ring of received bytes with the time each may be handed over. Write moves the transmit end
 * forward, Ioctl answers queue and line-status questions from it and keeps the driver's settings,
 * and Read and Poll drain the pseudo-terminal into the ring, then release only bytes whose tick
 * has come. One mutex guards this state.
 */
#include "tests/support/uart_layer.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

namespace karvel::test {

namespace {

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t Ns(const timespec& t)
{
    return int64_t {t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

timespec Timespec(int64_t ns)
{
    ns = std::max<int64_t>(ns, 0);
    return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

// A USB adapter sends what it holds at once when its packet is full.
constexpr size_t kPacketBytes = 62;

} // namespace

// Per-descriptor state; received bytes form a ring of kHold entries starting at first, count of
// them held.
struct TUartLayer::TDevice {
    int fd = -1;
    int64_t txEndNs = 0; // when the last written byte has left the wire
    uint32_t stalledBytes = 0; // written while the transmitter is stalled
    // Received bytes the adapter holds, with the time each may be handed over.
    static constexpr size_t kHold = 4096;
    std::array<uint8_t, kHold> held {};
    std::array<int64_t, kHold> releaseNs {};
    size_t first = 0;
    size_t count = 0;
};

// One character's wire time: at 19200 baud and 10 bits, 10e9 / 19200 gives 520833 ns; a baud of 0
// counts as 1. epochNs_ anchors the latency timer's ticks.
TUartLayer::TUartLayer(const TOptions& options)
    : options_(options), characterNs_(1'000'000'000ll * options.bitsPerCharacter /
                                      std::max<uint32_t>(options.baud, 1)),
      epochNs_(NowNs())
{ }

TUartLayer::~TUartLayer() = default;

TUartLayer::TDevice* TUartLayer::Find(int fd) const
{
    for (const auto& device : devices_)
        if (device && device->fd == fd)
            return device.get();
    return nullptr;
}

// Looks the descriptor up, else takes the first slot that is empty or released (fd below zero, as
// after TIOCNXCL) and resets it.
TUartLayer::TDevice& TUartLayer::Device(int fd)
{
    if (TDevice* found = Find(fd))
        return *found;
    for (auto& device : devices_) {
        if (!device)
            device = std::make_unique<TDevice>();
        if (device->fd < 0) {
            *device = TDevice {};
            device->fd = fd;
            return *device;
        }
    }
    // More devices than a test opens at once: the last one is reused.
    *devices_.back() = TDevice {};
    devices_.back()->fd = fd;
    return *devices_.back();
}

int TUartLayer::LatencyMs() const
{
    // The low-latency period applies only once the port set ASYNC_LOW_LATENCY and the driver
    // honours it.
    return lowLatency_ && options_.lowLatencyMs >= 0 ? options_.lowLatencyMs : options_.latencyMs;
}

int TUartLayer::EffectiveLatencyMs() const
{
    std::lock_guard lock(mutex_);
    return LatencyMs();
}

// The adapter's latency timer ticks on its own: a byte goes to the host at the next tick.
int64_t TUartLayer::ReleaseTime(int64_t arrival) const
{
    // Rounds up to the next tick after arrival: with a 16 ms period, bytes arriving 40 ms after
    // the epoch go at 48 ms, and so do those arriving at exactly 32 ms.
    const int64_t period = int64_t {LatencyMs()} * 1'000'000;
    if (period <= 0)
        return arrival;
    const int64_t since = arrival - epochNs_;
    return epochNs_ + (since / period + 1) * period;
}

void TUartLayer::Drain(TDevice& device, int64_t now)
{
    // Reads until the hold is full or the pseudo-terminal gives nothing more, in chunks that stop
    // at the ring's wrap point.
    for (;;) {
        const size_t room = TDevice::kHold - device.count;
        if (room == 0)
            return;
        const size_t end = (device.first + device.count) % TDevice::kHold;
        const size_t chunk = std::min(room, TDevice::kHold - end);
        const ssize_t n = ::read(device.fd, &device.held[end], chunk);
        if (n <= 0)
            return;
        const int64_t release = ReleaseTime(now);
        for (ssize_t i = 0; i < n; ++i)
            device.releaseNs[(end + static_cast<size_t>(i)) % TDevice::kHold] = release;
        device.count += static_cast<size_t>(n);
        // Once 62 or more are held, every held byte, earlier ones too, becomes due now.
        if (device.count >= kPacketBytes) // a full packet goes at once
            for (size_t i = 0; i < device.count; ++i)
                device.releaseNs[(device.first + i) % TDevice::kHold] = now;
    }
}

bool TUartLayer::Released(const TDevice& device, int64_t now) const
{
    // Only the oldest held byte is checked, so handing over stops at the first byte not yet due.
    return device.count > 0 && device.releaseNs[device.first] <= now;
}

int64_t TUartLayer::NextRelease(const TDevice& device) const
{
    return device.count > 0 ? device.releaseNs[device.first] : INT64_MAX;
}

int TUartLayer::Ioctl(int fd, unsigned long request, void* arg)
{
    std::lock_guard lock(mutex_);
    const int64_t now = NowNs();
    // An unknown descriptor gets a slot here, so any ioctl registers the port.
    TDevice& device = Device(fd);
    switch (request) {
    case TIOCOUTQ: {
        ++transmitterQueries_;
        // The driver's queue: what has not yet moved into the FIFO.
        int queued = 0;
        if (stalled_)
            queued = static_cast<int>(device.stalledBytes);
        else if (device.txEndNs > now) {
            // Characters still on the wire, rounded up, less what the FIFO holds: 100 characters
            // just written at 19200 baud leave 100 unsent and 84 in the queue.
            const auto unsent =
                static_cast<uint32_t>((device.txEndNs - now + characterNs_ - 1) / characterNs_);
            queued =
                static_cast<int>(unsent > options_.fifoBytes ? unsent - options_.fifoBytes : 0);
        }
        *static_cast<int*>(arg) = queued;
        return 0;
    }
    case TIOCSERGETLSR:
        ++transmitterQueries_;
        *static_cast<unsigned int*>(arg) = (!stalled_ && device.txEndNs <= now) ? TIOCSER_TEMT : 0u;
        return 0;
    case TCFLSH: {
        const auto what = static_cast<int>(reinterpret_cast<intptr_t>(arg));
        // An output flush ends the current transmission now and drops the stalled bytes; an input
        // flush drops the held bytes.
        if (what == TCOFLUSH || what == TCIOFLUSH) {
            device.txEndNs = std::min(device.txEndNs, now);
            device.stalledBytes = 0;
        }
        if (what == TCIFLUSH || what == TCIOFLUSH)
            device.count = 0;
        break;
    }
    case TIOCNXCL:
        device.fd = -1; // the port lets the device go
        break;
    case TIOCGSERIAL:
    case TIOCSSERIAL: {
        if (!options_.hasSerialInfo) {
            errno = ENOTTY;
            return -1;
        }
        auto* serial = static_cast<serial_struct*>(arg);
        // Reading gives a zeroed structure carrying only the stored flags; writing stores the
        // flags and takes low latency from them.
        if (request == TIOCGSERIAL) {
            *serial = {};
            serial->flags = serialFlags_;
        } else {
            serialFlags_ = serial->flags;
            lowLatency_ = (serialFlags_ & ASYNC_LOW_LATENCY) != 0;
        }
        return 0;
    }
    case TIOCGRS485:
    case TIOCSRS485: {
        if (!options_.hasRs485) {
            errno = ENOTTY;
            return -1;
        }
        auto* rs485 = static_cast<serial_rs485*>(arg);
        if (request == TIOCGRS485) {
            *rs485 = rs485_;
        } else {
            rs485_ = *rs485;
            rs485_.delay_rts_before_send =
                std::min(rs485_.delay_rts_before_send, options_.rs485MaxDelayMs);
            rs485_.delay_rts_after_send = options_.rs485AfterDelay
                ? std::min(rs485_.delay_rts_after_send, options_.rs485MaxDelayMs)
                : 0;
        }
        return 0;
    }
    case TIOCMGET:
        *static_cast<int*>(arg) = modemLines_;
        return 0;
    case TIOCMBIS:
        modemLines_ |= *static_cast<int*>(arg);
        return 0;
    case TIOCMBIC:
        modemLines_ &= ~*static_cast<int*>(arg);
        return 0;
    default:
        break;
    }
    return TTtyControl::Ioctl(fd, request, arg);
}

ssize_t TUartLayer::Write(int fd, const void* buffer, size_t size)
{
    // The bytes reach the far end at once; only their wire time is simulated, and only for bytes
    // actually written.
    const ssize_t n = ::write(fd, buffer, size);
    if (n <= 0)
        return n;
    std::lock_guard lock(mutex_);
    TDevice& device = Device(fd);
    // While stalled, bytes only add to the driver's queue count and never to txEndNs, so they do
    // not count as busy after the stall ends.
    if (stalled_) {
        device.stalledBytes += static_cast<uint32_t>(n);
        return n;
    }
    // Writes queue behind one another: with txEndNs 1 ms ahead, 10 more bytes at 19200 baud end 1
    // ms plus 10 × 520833 ns from now.
    const int64_t start = std::max(NowNs(), device.txEndNs);
    device.txEndNs = start + n * characterNs_;
    return n;
}

ssize_t TUartLayer::Read(int fd, void* buffer, size_t size)
{
    if (options_.latencyMs == 0)
        return ::read(fd, buffer, size); // a UART holds nothing back
    std::unique_lock lock(mutex_);
    // Find, not Device: a descriptor never seen by Write or Ioctl is read directly, and bytes
    // already held still go first when the effective latency is zero.
    TDevice* device = Find(fd);
    if (device == nullptr || (LatencyMs() == 0 && device->count == 0)) {
        lock.unlock();
        return ::read(fd, buffer, size);
    }
    const int64_t now = NowNs();
    Drain(*device, now);
    size_t n = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    while (n < size && Released(*device, now)) {
        out[n++] = device->held[device->first];
        device->first = (device->first + 1) % TDevice::kHold;
        --device->count;
    }
    if (n > 0)
        return static_cast<ssize_t>(n);
    // Nothing to hand over yet; a hung-up line still says so.
    if (device->count == 0) {
        lock.unlock();
        return ::read(fd, buffer, size);
    }
    // Bytes are held but none is due: the caller sees a read with nothing to read yet.
    errno = EAGAIN;
    return -1;
}

int TUartLayer::Poll(pollfd* fds, nfds_t count, const timespec* timeout)
{
    if (options_.latencyMs == 0)
        return ::ppoll(fds, count, timeout, nullptr);
    const int64_t end = timeout != nullptr ? NowNs() + Ns(*timeout) : INT64_MAX;
    for (;;) {
        int64_t now = NowNs();
        nfds_t index = count;
        int64_t wake = end;
        {
            std::lock_guard lock(mutex_);
            // Only the first descriptor with held or delayed input is simulated; the rest keep the
            // kernel's answer.
            for (nfds_t i = 0; i < count && index == count; ++i) {
                TDevice* device = Find(fds[i].fd);
                if (device == nullptr || (LatencyMs() == 0 && device->count == 0))
                    continue;
                index = i;
                Drain(*device, now);
                wake = std::min(wake, NextRelease(*device));
            }
        }
        if (index == count)
            return ::ppoll(fds, count, timeout, nullptr); // nothing held: as the kernel
        // Sleeps until the next held byte is due or the caller's deadline, whichever is sooner.
        const timespec wait = Timespec(std::min(wake, end) - now);
        int ready = ::ppoll(fds, count, &wait, nullptr);
        if (ready < 0)
            return ready;
        now = NowNs();
        // The device reads as readable only when held bytes are due; new arrivals are
        // taken into the hold on the next pass.
        const short arrived = fds[index].revents;
        bool released = false;
        {
            std::lock_guard lock(mutex_);
            if (TDevice* device = Find(fds[index].fd)) {
                Drain(*device, now);
                released = Released(*device, now);
            }
        }
        if ((arrived & POLLIN) != 0)
            --ready;
        // The kernel's POLLIN is replaced by whether held bytes are due; ready is corrected so it
        // still counts descriptors with events, and with none ready the loop polls again until the
        // deadline.
        fds[index].revents = static_cast<short>((arrived & ~POLLIN) | (released ? POLLIN : 0));
        if (fds[index].revents != 0)
            ++ready;
        if (ready > 0 || now >= end)
            return ready;
    }
}

void TUartLayer::SetStalled(bool stalled)
{
    std::lock_guard lock(mutex_);
    stalled_ = stalled;
}

void TUartLayer::SetRs485(const serial_rs485& rs485)
{
    std::lock_guard lock(mutex_);
    rs485_ = rs485;
}

serial_rs485 TUartLayer::Rs485() const
{
    std::lock_guard lock(mutex_);
    return rs485_;
}

int TUartLayer::SerialFlags() const
{
    std::lock_guard lock(mutex_);
    return serialFlags_;
}

int TUartLayer::ModemLines() const
{
    std::lock_guard lock(mutex_);
    return modemLines_;
}

} // namespace karvel::test
