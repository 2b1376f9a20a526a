/*
 * Turns a line-settings record into termios flags and applies it to an open tty, and sets raw
 * mode. DcbToTermios checks data bits, parity and stop bits through three helpers, each false for
 * a value the line cannot take, then replaces only those bits and the table speed on a copy.
 * ApplyDcb applies that result and, for a rate outside the table, sets it through
 * SetArbitraryLineRate, going back to the previous settings if that fails.
 */
#include "device_link/serial_line.h"

#include "device_link/serial_rate.h"
#include "device_link/serial_speed.h"

namespace karvel {

namespace {

bool DataBits(uint8_t byteSize, tcflag_t& flags)
{
    switch (byteSize) {
    case 5:
        flags = CS5;
        return true;
    case 6:
        flags = CS6;
        return true;
    case 7:
        flags = CS7;
        return true;
    case 8:
        flags = CS8;
        return true;
    default:
        return false; // a tty has no 9-bit characters
    }
}

bool ParityBits(uint8_t parity, tcflag_t& flags)
{
    switch (static_cast<TParity>(parity)) {
    case TParity::ptNONE:
        flags = 0;
        return true;
    case TParity::ptODD:
        flags = PARENB | PARODD;
        return true;
    case TParity::ptEVEN:
        flags = PARENB;
        return true;
    case TParity::ptMARK:
        // CMSPAR makes the parity bit fixed: with PARODD always 1 (mark), without it always 0
        // (space).
        flags = PARENB | CMSPAR | PARODD;
        return true;
    case TParity::ptSPACE:
        flags = PARENB | CMSPAR;
        return true;
    }
    // A parity value that is none of the five kinds reaches here and refuses the record.
    return false;
}

bool StopBits(uint8_t stopBits, uint8_t byteSize, tcflag_t& flags)
{
    switch (static_cast<TStopbits>(stopBits)) {
    case TStopbits::sb1BITS:
        flags = 0;
        return true;
    // A UART sends 1.5 stop bits when two are asked for with 5-bit characters; with longer
    // characters 1.5 stop bits do not exist.
    case TStopbits::sb1HALFBITS:
        flags = CSTOPB;
        return byteSize == 5;
    case TStopbits::sb2BITS:
        flags = CSTOPB;
        return true;
    }
    return false;
}

} // namespace

bool ApplyRawMode(int fd)
{
    termios tio {};
    if (tcgetattr(fd, &tio) != 0)
        return false;
    cfmakeraw(&tio);
    // cfmakeraw leaves input flow control and parity checking as they were, so they are cleared
    // here.
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
    tio.c_cflag |= CREAD | CLOCAL;
    tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | HUPCL);
    // With both at 0 a read returns at once with what is queued, 0 bytes when nothing is.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

bool DcbToTermios(const TDCB& dcb, termios& tio, uint32_t& arbitraryRate)
{
    tcflag_t size = 0, parity = 0, stop = 0;
    if (!DataBits(dcb.ByteSize, size) || !ParityBits(dcb.Parity, parity) ||
        !StopBits(dcb.StopBits, dcb.ByteSize, stop))
        return false;
    // Working on a copy keeps `tio` unchanged whenever a later step fails.
    termios result = tio;
    result.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    result.c_cflag |= size | parity | stop;
    const speed_t speed = TableSpeed(dcb.BaudRate);
    if (speed != 0 && cfsetspeed(&result, speed) != 0)
        return false;
    // A rate the table lacks gives speed 0: the speed bits stay as they were and the rate goes out
    // for the kernel's arbitrary-rate interface.
    arbitraryRate = speed == 0 ? dcb.BaudRate : 0;
    tio = result;
    return true;
}

bool ApplyDcb(int fd, const TDCB& dcb)
{
    termios tio {};
    if (tcgetattr(fd, &tio) != 0)
        return false;
    // Kept so that a refused arbitrary rate can undo the settings already applied.
    const termios previous = tio;
    uint32_t arbitraryRate = 0;
    if (!DcbToTermios(dcb, tio, arbitraryRate) || tcsetattr(fd, TCSANOW, &tio) != 0)
        return false;
    if (arbitraryRate != 0 && !SetArbitraryLineRate(fd, arbitraryRate)) {
        tcsetattr(fd, TCSANOW, &previous); // all or nothing, as for a refused record
        return false;
    }
    return true;
}

} // namespace karvel
