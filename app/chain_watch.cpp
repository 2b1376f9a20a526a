/*
 * Formats a chain verdict as a status line and runs the chain check off the window thread. Start
 * and the timer both call Check, which runs at most one worker thread at a time. The thread posts
 * its verdict back to the object's thread, where checking_ is cleared and the report callback is
 * called. stop_ is shared with VerifyLedgerChain and the destructor.
 */
#include "app/chain_watch.h"

#include <QMetaObject>

namespace karvel {

QString ChainCheckText(const TChainCheck& check, const QString& when)
{
    const TChainVerdict& v = check.verdict;
    // An error is reported before the ok flag is looked at, so a check that failed to run is never
    // shown as a broken chain.
    if (!v.error.empty())
        return QStringLiteral("Проверка журнала (%1): не выполнена: %2")
            .arg(when, QString::fromStdString(v.error));
    if (!v.ok)
        return QStringLiteral("Проверка журнала (%1): ЦЕПОЧКА НАРУШЕНА: %2: %3")
            .arg(when, QString::fromStdString(v.row), QString::fromStdString(v.fault));
    return QStringLiteral("Проверка журнала (%1): цепочка цела, изменений %2, действий %3")
        .arg(when)
        .arg(v.changes)
        .arg(v.trailRows);
}

TChainWatch::TChainWatch(QString ledgerPath, TReport report, QObject* parent)
    : QObject(parent), ledgerPath_(ledgerPath.toStdString()), report_(std::move(report))
{
    connect(&timer_, &QTimer::timeout, this, &TChainWatch::Check);
}

TChainWatch::~TChainWatch()
{
    // Set before the join so that both the verifier and the thread see it, and the thread returns
    // without posting anything.
    stop_ = true;
    if (worker_.joinable())
        worker_.join();
}

void TChainWatch::Start(std::chrono::milliseconds interval)
{
    timer_.start(interval);
    Check();
}

void TChainWatch::Check()
{
    // checking_ is cleared only when the result arrives on the object's thread, so a timer tick
    // during a running check is skipped.
    if (checking_)
        return;
    if (worker_.joinable())
        worker_.join(); // the last check's thread, done already
    checking_ = true;
    // The destructor stops and joins the thread before `this` goes; a result still queued
    // then is dropped with the object.
    worker_ = std::thread([this, path = ledgerPath_] {
        TChainCheck check;
        check.verdict = VerifyLedgerChain(path, std::string(), &stop_);
        // A stopped check posts nothing, so checking_ stays true while the object is being
        // destroyed.
        if (stop_)
            return;
        QMetaObject::invokeMethod(
            this,
            [this, check] {
                checking_ = false;
                report_(check);
            },
            Qt::QueuedConnection);
    });
}

} // namespace karvel
