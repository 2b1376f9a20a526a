#pragma once
// The program waits for the ports to settle: 150 ms after a line's port closes, and as
// long again before the terminals are freed. The devices on a plant's lines need it;
// these tests look at the windows over pseudo-terminals, which need no settling, and
// would spend three quarters of a second per case on it.

#include "app/core_options.h"

#include <chrono>

namespace karvel::test {

inline void SkipSettleWaits(TCoreOptions& options)
{
    options.freeTerminalsWait = std::chrono::milliseconds(0);
    options.lineStopWait = std::chrono::milliseconds(0);
}

} // namespace karvel::test
