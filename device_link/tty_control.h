#pragma once
// The tty requests the port makes (modem lines, RS-485 mode, low latency, output queue)
// and its writes, reads and waits on the line pass through one replaceable layer, so that
// tests can check them on pseudo-terminals, which have neither modem lines nor an RS-485
// mode, and can make a pseudo-terminal behave like a UART or a USB adapter (a transmitter
// that is busy for the bytes' wire time, received bytes held back for a latency period).

#include <poll.h>
#include <sys/types.h>

#include <cstdint>

struct timespec;

namespace karvel {

class TTtyControl {
public:
    virtual ~TTtyControl() = default;
    // As ioctl(2): 0 on success, -1 with errno set on failure.
    virtual int Ioctl(int fd, unsigned long request, void* arg);
    // As write(2) and read(2) on the port's device.
    virtual ssize_t Write(int fd, const void* buffer, size_t size);
    virtual ssize_t Read(int fd, void* buffer, size_t size);
    // As ppoll(2) without a signal mask, over descriptors one of which may be the port's
    // device (the reader's wait for a byte).
    virtual int Poll(pollfd* fds, nfds_t count, const timespec* timeout);
};

// The layer in use: the kernel's unless a test has put another in place.
TTtyControl& TtyControl();

// Puts `layer` in place for the lifetime of the object (tests only; main thread, with no
// port open).
class TScopedTtyControl {
public:
    explicit TScopedTtyControl(TTtyControl& layer);
    ~TScopedTtyControl();
    TScopedTtyControl(const TScopedTtyControl&) = delete;
    TScopedTtyControl& operator=(const TScopedTtyControl&) = delete;

private:
    TTtyControl* previous_;
};

// Drops DTR and RTS. A tty raises both when it is opened; an RS-485 converter keyed by
// RTS would then hold the bus in transmit.
bool DropModemLines(int fd);

// The driver's RS-485 delays in milliseconds: RTS raised that long before the first bit
// and kept that long after the last one.
struct TRs485Delays {
    uint32_t beforeSend = 0;
    uint32_t afterSend = 0;
    bool operator==(const TRs485Delays&) const = default;
};
// The largest delay the port asks for; the kernel caps the delays at the same value.
constexpr uint32_t kMaxRs485DelayMs = 100;

// The RS-485 settings a device had before the port changed them, to be put back at close.
struct TRs485Saved {
    bool valid = false;
    unsigned char raw[32] {}; // struct serial_rs485
};

// Switches the driver's RS-485 mode on: the driver raises RTS while it sends and drops it
// after the last bit, for converters and UARTs whose direction the driver must switch.
// `saved` receives the settings found, `applied` the delays the driver kept (it caps or
// zeroes what it cannot do). False with errno set when the device has no such mode.
bool EnableRs485Mode(int fd, const TRs485Delays& delays, TRs485Saved& saved, TRs485Delays& applied);
// Puts back what EnableRs485Mode found (nothing when it found nothing).
void RestoreRs485Mode(int fd, const TRs485Saved& saved);

// Asks the driver to hand received bytes over at once (ASYNC_LOW_LATENCY; the common USB
// serial drivers turn it into a latency timer of 1 ms). An ordinary user may set it.
// `previousFlags` receives the driver's flags found, for RestoreLowLatency. False when the
// driver has no such setting (pseudo-terminals, some adapters); the port goes on without.
bool SetLowLatency(int fd, int& previousFlags);
void RestoreLowLatency(int fd, int previousFlags);

} // namespace karvel
