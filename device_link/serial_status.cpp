/*
 * Reads a serial line's state through ioctl requests: error counts, how many bytes are queued each
 * way, and the modem lines, which it can also raise or drop. The error flags come from comparing
 * the kernel's running counters with a snapshot the caller keeps, and each successful read
 * replaces that snapshot. So the caller must keep one snapshot per port.
 */
#include "device_link/serial_status.h"

#include "device_link/tty_control.h"

#include <linux/serial.h>
#include <sys/ioctl.h>
#include <termios.h>

namespace karvel {

namespace {

// Gives `flag` whenever the counter moved at all, e.g. frame 7 against 5 sets CE_FRAME; the size
// of the change is lost.
uint32_t Flag(uint32_t now, uint32_t before, uint32_t flag)
{
    return now != before ? flag : 0;
}

} // namespace

// A failed counter read is not reported here: flags stay 0.
uint32_t TakeLineErrors(int fd, TLineErrorCounters& last)
{
    uint32_t flags = 0;
    ReadLineErrors(fd, last, flags);
    return flags;
}

bool ReadLineErrors(int fd, TLineErrorCounters& last, uint32_t& flags)
{
    flags = 0;
    serial_icounter_struct counters {};
    // On failure `last` is untouched, so the next successful read still compares against the older
    // snapshot.
    if (ioctl(fd, TIOCGICOUNT, &counters) != 0)
        return false;
    TLineErrorCounters now;
    now.frame = static_cast<uint32_t>(counters.frame);
    now.overrun = static_cast<uint32_t>(counters.overrun);
    now.parity = static_cast<uint32_t>(counters.parity);
    now.brk = static_cast<uint32_t>(counters.brk);
    now.bufOverrun = static_cast<uint32_t>(counters.buf_overrun);
    flags = Flag(now.frame, last.frame, CE_FRAME) | Flag(now.overrun, last.overrun, CE_OVERRUN) |
        Flag(now.parity, last.parity, CE_RXPARITY) | Flag(now.brk, last.brk, CE_BREAK) |
        Flag(now.bufOverrun, last.bufOverrun, CE_RXOVER);
    last = now;
    return true;
}

uint32_t InputQueueLength(int fd)
{
    int n = 0;
    // A failed request or a negative count reads as 0, the same as an empty queue.
    return ioctl(fd, FIONREAD, &n) == 0 && n > 0 ? static_cast<uint32_t>(n) : 0;
}

uint32_t OutputQueueLength(int fd)
{
    int n = 0;
    return TtyControl().Ioctl(fd, TIOCOUTQ, &n) == 0 && n > 0 ? static_cast<uint32_t>(n) : 0;
}

uint32_t ModemStatus(int fd)
{
    int lines = 0;
    if (TtyControl().Ioctl(fd, TIOCMGET, &lines) != 0)
        return 0;
    // Carrier detect becomes MS_RLSD_ON; a failed request gives 0, the same as all lines low.
    return ((lines & TIOCM_CTS) ? MS_CTS_ON : 0) | ((lines & TIOCM_DSR) ? MS_DSR_ON : 0) |
        ((lines & TIOCM_RI) ? MS_RING_ON : 0) | ((lines & TIOCM_CD) ? MS_RLSD_ON : 0);
}

bool SetModemLine(int fd, int line, bool raised)
{
    // `line` is a TIOCM_* mask; only those bits are set or cleared.
    return TtyControl().Ioctl(fd, raised ? TIOCMBIS : TIOCMBIC, &line) == 0;
}

} // namespace karvel
