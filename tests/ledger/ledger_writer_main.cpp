// A station's bookings without its lines, for the backup tests: takes the program folder's
// lock as Karvel_Net does and books changes through TLedger::Append, one transaction each,
// until it is killed. Prints "ready" once the first `prefill` changes are booked.
//
//   karvel_test_ledger_writer DIR PREFILL
#include "app/station_lock.h"
#include "ledger/ledger.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

karvel::TLedgerChange Change(int64_t i)
{
    karvel::TLedgerChange change;
    change.bookedAtMs = NowMs();
    change.line = 1 + static_cast<int>(i % 4);
    change.netNum = 1 + static_cast<int>(i % 30);
    change.product = "Пшеница";
    change.countD = 12.5;
    change.countC = 12.5 * static_cast<double>(i / 120 + 1);
    return change;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: karvel_test_ledger_writer DIR PREFILL\n", stderr);
        return 2;
    }
    const std::string dir = argv[1];
    const long prefill = std::atol(argv[2]);
    karvel::TStationLock lock;
    const QString folder = QString::fromStdString(dir);
    if (const auto busy = lock.Take(folder, folder + QStringLiteral("/Karvel_net.reg"))) {
        std::fprintf(stderr, "%s\n", busy->toLocal8Bit().constData());
        return 3;
    }
    karvel::TLedger ledger;
    if (!ledger.Open(dir + "/" + karvel::ledger::kFileName, "writer-station")) {
        std::fprintf(stderr, "ledger: %s\n", ledger.LastError().c_str());
        return 1;
    }
    ledger.SetSinks({karvel::ledger::TSink::Dbus, karvel::ledger::TSink::Mqtt});
    // Each booking is still its own transaction, only not waited for on the disk: the
    // ledger grows to a size worth copying in a second or two.
    ledger.SetWaitForDisk(false);
    for (int64_t i = 0;; ++i) {
        karvel::TLedgerChange change = Change(i);
        if (!ledger.Append(change)) {
            std::fprintf(stderr, "append: %s\n", ledger.LastError().c_str());
            return 1;
        }
        if (i + 1 == prefill) {
            std::puts("ready");
            std::fflush(stdout);
        }
    }
}
