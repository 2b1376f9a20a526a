#pragma once
// The restart soak: the station runs as a child process of its own over four simulated
// lines with faults, and is killed (SIGKILL), stopped and started again, and reloaded
// while the weighers keep working. At the end the ledger and the accounting server's memo
// are compared with what each simulated terminal really weighed: kilograms lost, booked
// twice, held for the administrator.

#include "bench/soak/soak_run.h"

namespace karvel::soak {

struct TRestartOptions {
    TSoakOptions soak; // lines, cycle, faults, duration, work folder
    int kills = 3; // the station killed with SIGKILL
    int restarts = 2; // the station stopped as at a logout and started again
    int reloads = 3; // the line composition reloaded while the lines poll
    int awayS = 15; // how long the station stays away after a kill or a stop
};

// True when nothing was lost, booked twice or held.
bool RunRestartSoak(const TRestartOptions& options);

// The station child: the start-up core and four polling cycles without windows on the
// folder `dir`; SIGUSR1 reloads, SIGTERM ends it as a logout would.
int RunStation(const QString& dir);

} // namespace karvel::soak
