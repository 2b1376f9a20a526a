/*
 * Runs the ledger migration, which TLedger performs when it opens, on a worker thread. Meanwhile a
 * progress dialog with no cancel button is shown and a local event loop keeps it drawn. The thread
 * reports completion through the atomic flag and a queued quit of that loop. The function joins
 * the thread on every path, which keeps `loop` and `done` alive for its references.
 */
#include "app/ledger_upgrade.h"

#include "ledger/ledger.h"
#include "ledger/ledger_schema.h"

#include <QDir>
#include <QEventLoop>
#include <QMetaObject>
#include <QProgressDialog>

#include <atomic>
#include <thread>

namespace karvel {

bool UpgradeLedgerShowingProgress(const QString& programDir)
{
    const std::string path =
        QDir(programDir).filePath(QString::fromLatin1(ledger::kFileName)).toStdString();
    if (!TLedger::NeedsUpgrade(path))
        return true;
    QProgressDialog status(QStringLiteral("Журнал учёта переводится на новую версию программы."
                                          "\nЭто делается один раз и может занять около минуты."),
                           QString(), 0, 0);
    status.setWindowTitle(QStringLiteral("Karvel_Net"));
    status.setCancelButton(nullptr);
    // With a minimum duration of zero the dialog appears at once instead of after Qt's default
    // delay.
    status.setMinimumDuration(0);
    status.show();
    QEventLoop loop;
    std::atomic<bool> done {false};
    std::thread upgrade([path, &loop, &done] {
        TLedger ledger;
        ledger.Open(path, std::string()); // opening migrates; the station's ids are not used
        ledger.Close();
        done.store(true);
        // Queued, so the quit is delivered by the loop itself even when the thread finishes before
        // exec starts.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // The loop also ends when the application is told to quit (a terminate signal).
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    // If the loop ended before the flag was set, something else quit it. The join below still
    // waits for the migration to finish.
    const bool quitAsked = !done.load();
    upgrade.join();
    return !quitAsked;
}

} // namespace karvel
