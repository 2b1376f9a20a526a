/*
 * Maps a bit rate to its termios speed constant. Only the eleven listed rates have a constant; any
 * other rate, 0 included, gives 0.
 */
#include "device_link/serial_speed.h"

namespace karvel {

speed_t TableSpeed(uint32_t bitsPerSecond)
{
    switch (bitsPerSecond) {
    case 110:
        return B110;
    case 300:
        return B300;
    case 600:
        return B600;
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    // Unsupported rates such as 230400 fall through to here.
    default:
        return 0;
    }
}

} // namespace karvel
