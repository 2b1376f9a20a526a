// The backup of a large ledger and the disk watch's reading of it: prints the figures.
//
//   bench_ledger_backup LEDGER COPY
//
// LEDGER is only read (e.g. the five-million-change ledger the accounting benchmark
// seeds); COPY is replaced.
#include "ledger/disk_room.h"
#include "ledger/ledger_backup.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: bench_ledger_backup LEDGER COPY\n", stderr);
        return 2;
    }
    auto start = Clock::now();
    const karvel::TLedgerBackup backup = karvel::BackupLedger(argv[1], argv[2]);
    const double backupMs = MsSince(start);
    if (!backup.ok) {
        std::fprintf(stderr, "backup failed: %s\n", backup.error.c_str());
        return 1;
    }
    std::printf("backup: %lld changes, %.1f MB in %.0f ms (%.0f MB/s), copied, checked, synced\n",
                static_cast<long long>(backup.changes), backup.bytes / 1e6, backupMs,
                backup.bytes / 1e3 / backupMs);
    // The disk watch reads the copy as it would read the station's ledger.
    for (int round = 1; round <= 3; ++round) {
        start = Clock::now();
        const auto growth = karvel::ReadLedgerGrowth(argv[2], NowMs());
        const double readMs = MsSince(start);
        if (!growth)
            return 1;
        std::printf("disk watch read %d: %lld changes, %lld in the last 30 days, %.1f ms\n", round,
                    static_cast<long long>(growth->changes),
                    static_cast<long long>(growth->changesInPeriod), readMs);
    }
    return 0;
}
