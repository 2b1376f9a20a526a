#include "device_link/tty_control.h"

#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace karvel {

namespace {

TTtyControl kernelLayer;
// Read by the reader threads as well: an atomic pointer keeps the swap in a test orderly.
std::atomic<TTtyControl*> current {&kernelLayer};

} // namespace

int TTtyControl::Ioctl(int fd, unsigned long request, void* arg)
{
    return ::ioctl(fd, request, arg);
}

ssize_t TTtyControl::Write(int fd, const void* buffer, size_t size)
{
    return ::write(fd, buffer, size);
}

ssize_t TTtyControl::Read(int fd, void* buffer, size_t size)
{
    return ::read(fd, buffer, size);
}

int TTtyControl::Poll(pollfd* fds, nfds_t count, const timespec* timeout)
{
    return ::ppoll(fds, count, timeout, nullptr);
}

TTtyControl& TtyControl()
{
    return *current.load(std::memory_order_acquire);
}

TScopedTtyControl::TScopedTtyControl(TTtyControl& layer) : previous_(current.exchange(&layer)) { }

TScopedTtyControl::~TScopedTtyControl()
{
    current.store(previous_);
}

bool DropModemLines(int fd)
{
    int lines = TIOCM_DTR | TIOCM_RTS;
    return TtyControl().Ioctl(fd, TIOCMBIC, &lines) == 0;
}

static_assert(sizeof(serial_rs485) <= sizeof(TRs485Saved::raw));

bool EnableRs485Mode(int fd, const TRs485Delays& delays, TRs485Saved& saved, TRs485Delays& applied)
{
    saved.valid = false;
    applied = {};
    serial_rs485 rs485 {};
    if (TtyControl().Ioctl(fd, TIOCGRS485, &rs485) != 0)
        return false;
    std::memcpy(saved.raw, &rs485, sizeof rs485);
    saved.valid = true;
    rs485.flags |= SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
    // The bus is half duplex: after the frame RTS drops so the terminal can answer, and
    // the port does not hear its own request.
    rs485.flags &= ~static_cast<__u32>(SER_RS485_RTS_AFTER_SEND | SER_RS485_RX_DURING_TX);
    // Explicit delays: whatever the driver or the last program left could otherwise drive
    // the bus over the terminal's answer.
    rs485.delay_rts_before_send = std::min(delays.beforeSend, kMaxRs485DelayMs);
    rs485.delay_rts_after_send = std::min(delays.afterSend, kMaxRs485DelayMs);
    if (TtyControl().Ioctl(fd, TIOCSRS485, &rs485) != 0)
        return false;
    // The driver may cap or zero a delay it cannot make; what it kept is what the line gets.
    serial_rs485 kept {};
    if (TtyControl().Ioctl(fd, TIOCGRS485, &kept) == 0)
        rs485 = kept;
    applied = {rs485.delay_rts_before_send, rs485.delay_rts_after_send};
    return true;
}

void RestoreRs485Mode(int fd, const TRs485Saved& saved)
{
    if (!saved.valid)
        return;
    serial_rs485 rs485 {};
    std::memcpy(&rs485, saved.raw, sizeof rs485);
    TtyControl().Ioctl(fd, TIOCSRS485, &rs485);
}

bool SetLowLatency(int fd, int& previousFlags)
{
    serial_struct serial {};
    if (TtyControl().Ioctl(fd, TIOCGSERIAL, &serial) != 0)
        return false;
    previousFlags = serial.flags;
    if ((serial.flags & ASYNC_LOW_LATENCY) != 0)
        return true;
    serial.flags |= ASYNC_LOW_LATENCY;
    return TtyControl().Ioctl(fd, TIOCSSERIAL, &serial) == 0;
}

void RestoreLowLatency(int fd, int previousFlags)
{
    serial_struct serial {};
    if (TtyControl().Ioctl(fd, TIOCGSERIAL, &serial) != 0 ||
        (serial.flags & ASYNC_LOW_LATENCY) == (previousFlags & ASYNC_LOW_LATENCY))
        return;
    serial.flags = (serial.flags & ~ASYNC_LOW_LATENCY) | (previousFlags & ASYNC_LOW_LATENCY);
    TtyControl().Ioctl(fd, TIOCSSERIAL, &serial);
}

} // namespace karvel
