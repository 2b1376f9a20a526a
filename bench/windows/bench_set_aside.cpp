// The state window's list of changes set aside during a long run of refusals: books
// 10 000 changes set aside one at a time into a real ledger file, and after each hands the
// new change to the list with the window shown and repainted, as the window thread does.
// Prints the window thread's time per refusal, with a repaint of the whole window after each
// (median, 99th percentile, largest; the first tenth of the run beside the last, which
// would grow with the list's length were the list rebuilt; the ledger's own write beside), the
// pages of rows read, and the time of a reload of the whole list (what follows an operator's
// answer).
//   QT_QPA_PLATFORM=offscreen build/bench/windows/bench_set_aside [refusals]
#include "app/set_aside_model.h"
#include "app/state_window.h"
#include "ledger/ledger.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTableView>
#include <QTemporaryDir>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using namespace karvel;

int64_t BookRefused(TLedger& ledger, int n)
{
    TLedgerChange change;
    change.bookedAtMs = 1'700'000'000'000 + n * 1000LL;
    change.line = 1 + n % 4;
    change.netNum = 1 + n % 30;
    change.product = n % 2 ? "Пшеница" : "Овес";
    change.countC = n;
    change.holdReason = "Несоответствие типа (80020005h)";
    return ledger.Append(change) ? change.seq : 0;
}

double Percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int refusals = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10'000;
    QTemporaryDir dir;
    TLedger ledger;
    if (!dir.isValid() ||
        !ledger.Open(dir.filePath(QString::fromLatin1(ledger::kFileName)).toStdString(), "b")) {
        std::fprintf(stderr, "cannot open a ledger in a temporary folder\n");
        return 1;
    }
    ledger.SetSinks({ledger::TSink::Dbus});
    int pagesRead = 0;
    TSetAsideModel model([&] { return ledger.SetAsideSeqs(); },
                         [&](int64_t fromSeq, int limit) {
                             ++pagesRead;
                             return ledger.SetAsidePage(fromSeq, limit);
                         });
    model.Reload();
    TLogFrm window;
    window.ShowSetAside(&model);
    window.show();
    // Painted only once its window is on the screen.
    while (!window.windowHandle() || !window.windowHandle()->isExposed())
        QApplication::processEvents(QEventLoop::AllEvents, 20);

    std::vector<double> listMs, ledgerMs;
    QElapsedTimer clock;
    for (int n = 0; n < refusals; ++n) {
        clock.start();
        const int64_t seq = BookRefused(ledger, n);
        ledgerMs.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        clock.start();
        model.Add({seq});
        window.repaint();
        listMs.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    std::printf("refusals: %d, rows listed: %d, pages of rows read: %d\n", refusals,
                model.rowCount(), pagesRead);
    std::printf("list, per refusal: median %.3f ms, p99 %.3f ms, largest %.3f ms\n",
                Percentile(listMs, 0.5), Percentile(listMs, 0.99), Percentile(listMs, 1.0));
    const size_t tenth = listMs.size() / 10;
    if (tenth > 0)
        std::printf(
            "list, per refusal: median of the first tenth %.3f ms, of the last %.3f ms\n",
            Percentile({listMs.begin(), listMs.begin() + static_cast<ptrdiff_t>(tenth)}, 0.5),
            Percentile({listMs.end() - static_cast<ptrdiff_t>(tenth), listMs.end()}, 0.5));
    std::printf("ledger write, per refusal: median %.3f ms, p99 %.3f ms\n",
                Percentile(ledgerMs, 0.5), Percentile(ledgerMs, 0.99));
    clock.start();
    model.Reload();
    window.repaint();
    std::printf("reload of the whole list: %.1f ms\n",
                static_cast<double>(clock.nsecsElapsed()) / 1e6);
    return 0;
}
