#pragma once
// A UART or a USB serial adapter in front of a pseudo-terminal, for tests and benchmarks.
// A pseudo-terminal hands a write to the far end at once, reports an empty transmitter
// and delivers every received byte at once; a real port does none of that. Put in place
// of the kernel's tty layer (TScopedTtyControl), this layer makes the port's device
// behave like one:
//
// - the transmitter is busy for the bytes' wire time: the driver's queue empties into a
//   FIFO at once, the output queue (TIOCOUTQ) counts what is not yet in the FIFO, and the
//   line status (TIOCSERGETLSR) reports the transmitter busy until the last stop bit;
// - received bytes can be held for a latency period, as a USB adapter hands them over
//   once per latency timer tick (or when its packet is full); low latency
//   (ASYNC_LOW_LATENCY through TIOCSSERIAL) shortens the period when the driver honours it;
// - modem lines, the RS-485 mode with its delays (capped like a driver does) and the
//   serial flags are kept as a driver keeps them;
// - a transmitter can be stalled: what is written never leaves.
//
// The far end of the pseudo-terminal (the simulator) still gets the bytes at once; it
// paces its answers and counts a request's own wire time itself.

#include "device_link/tty_control.h"

#include <linux/serial.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace karvel::test {

class TUartLayer : public TTtyControl {
public:
    struct TOptions {
        uint32_t baud = 19200;
        uint32_t bitsPerCharacter = 10; // start, 8 data bits, stop
        uint32_t fifoBytes = 16;
        // Received bytes are handed over once per this period (0: at once).
        int latencyMs = 0;
        // The period once the port asks for low latency; -1: the driver ignores the ask.
        int lowLatencyMs = -1;
        bool hasSerialInfo = true; // TIOCGSERIAL / TIOCSSERIAL answered
        bool hasRs485 = true;
        uint32_t rs485MaxDelayMs = 100; // the driver caps each delay at this
        bool rs485AfterDelay = true; // false: the driver zeroes the delay after sending
    };

    explicit TUartLayer(const TOptions& options);
    TUartLayer() : TUartLayer(TOptions {}) { }
    ~TUartLayer() override;

    int Ioctl(int fd, unsigned long request, void* arg) override;
    ssize_t Write(int fd, const void* buffer, size_t size) override;
    ssize_t Read(int fd, void* buffer, size_t size) override;
    int Poll(pollfd* fds, nfds_t count, const timespec* timeout) override;

    // The transmitter stops sending (an adapter that stalled) or goes on again.
    void SetStalled(bool stalled);

    // The RS-485 settings the driver holds before the port opens (an earlier user's).
    void SetRs485(const serial_rs485& rs485);
    // What the port asked of the driver, for tests.
    int TransmitterQueries() const { return transmitterQueries_.load(); }
    serial_rs485 Rs485() const;
    int SerialFlags() const;
    int ModemLines() const;
    int EffectiveLatencyMs() const;

private:
    struct TDevice;
    TDevice* Find(int fd) const; // under mutex_
    TDevice& Device(int fd); // under mutex_: found or made
    void Drain(TDevice& device, int64_t now); // under mutex_
    bool Released(const TDevice& device, int64_t now) const; // under mutex_
    int64_t NextRelease(const TDevice& device) const; // under mutex_
    int64_t ReleaseTime(int64_t arrival) const; // under mutex_
    int LatencyMs() const; // under mutex_

    TOptions options_;
    int64_t characterNs_;
    int64_t epochNs_;
    mutable std::mutex mutex_;
    static constexpr size_t kDevices = 8;
    std::array<std::unique_ptr<TDevice>, kDevices> devices_;
    bool stalled_ = false;
    bool lowLatency_ = false;
    serial_rs485 rs485_ {};
    int serialFlags_ = 0;
    int modemLines_ = 0;
    std::atomic<int> transmitterQueries_ {0};
};

} // namespace karvel::test
