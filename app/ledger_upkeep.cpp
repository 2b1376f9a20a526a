/*
 * Keeps the ledger small by archiving past years and, when keepYears_ is above zero, forgetting
 * records older than that, then releasing free pages. All of this is done by Work on a worker
 * thread. A single-shot timer starts the first run after `first`. Each run posts its report lines
 * back to the object's thread and rearms the timer for `interval`, so runs never overlap and each
 * wait counts from the end of the last run. busy_ guards RunNow, and stop_ lets the destructor
 * interrupt forgetting and page release.
 */
#include "app/ledger_upkeep.h"

#include "ledger/ledger_archive.h"

#include <QDate>
#include <QDateTime>
#include <QMetaObject>

#include <algorithm>

namespace karvel {

namespace {

int64_t YearStartMs(int year)
{
    // Midnight of 1 January in local time, so year boundaries follow the plant's clock and not
    // UTC.
    return QDateTime(QDate(year, 1, 1), QTime(0, 0)).toMSecsSinceEpoch();
}

} // namespace

TLedgerUpkeep::TLedgerUpkeep(QString ledgerPath, int keepYears, TReport report, QObject* parent)
    : QObject(parent), ledgerPath_(std::move(ledgerPath)), keepYears_(keepYears),
      report_(std::move(report))
{
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { RunNow(); });
}

TLedgerUpkeep::~TLedgerUpkeep()
{
    stop_ = true;
    if (worker_.joinable())
        worker_.join();
}

void TLedgerUpkeep::Start(std::chrono::milliseconds first, std::chrono::milliseconds interval)
{
    interval_ = interval;
    timer_.start(first);
}

std::vector<int> TLedgerUpkeep::DueYears(int64_t firstBookedMs, int64_t nowMs,
                                         const std::vector<int>& archived)
{
    std::vector<int> due;
    // A ledger with nothing booked (0) has no year due.
    if (firstBookedMs <= 0)
        return due;
    const int first = QDateTime::fromMSecsSinceEpoch(firstBookedMs).date().year();
    const QDate today = QDateTime::fromMSecsSinceEpoch(nowMs).date();
    // A month after the year's end: its last changes have had time to be delivered.
    const int lastDue = today.month() >= 2 ? today.year() - 1 : today.year() - 2;
    // Every year from the first booked one up to lastDue is due unless `archived` already lists
    // it.
    for (int year = first; year <= lastDue; ++year)
        if (std::find(archived.begin(), archived.end(), year) == archived.end())
            due.push_back(year);
    return due;
}

void TLedgerUpkeep::RunNow(std::function<void()> done)
{
    // Only one run at a time: a call while busy is dropped, and its `done` is never called.
    if (busy_)
        return;
    if (worker_.joinable())
        worker_.join();
    busy_ = true;
    worker_ = std::thread([this, done = std::move(done)] {
        const QStringList lines = Work();
        QMetaObject::invokeMethod(
            this,
            [this, lines, done] {
                busy_ = false;
                for (const QString& line : lines)
                    report_(line);
                // An interval of zero leaves the timer stopped after the run, so only the first
                // run happens.
                if (interval_.count() > 0)
                    timer_.start(interval_);
                if (done)
                    done();
            },
            Qt::QueuedConnection);
    });
}

QStringList TLedgerUpkeep::Work() const
{
    QStringList lines;
    const std::string path = ledgerPath_.toStdString();
    TLedgerYears years;
    // A ledger that cannot be read ends the run with one line, and the timer is still rearmed by
    // the posted callback.
    if (!ReadLedgerYears(path, years)) {
        lines << QStringLiteral("Обслуживание журнала учета не выполнено: %1")
                     .arg(QString::fromStdString(years.error));
        return lines;
    }
    const int64_t now = QDateTime::currentMSecsSinceEpoch();
    for (const int year : DueYears(years.firstBookedMs, now, years.archived)) {
        const TArchiveOutcome outcome =
            ArchiveYear(path, year, YearStartMs(year), YearStartMs(year + 1));
        if (!outcome.ok) {
            lines << QStringLiteral("Год %1 не перенесен в архив журнала учета: %2")
                         .arg(year)
                         .arg(QString::fromStdString(outcome.error));
            // Stopping here also leaves the later years for the next run, so years are archived in
            // order.
            break; // tried again at the next look
        }
        // A year that moved nothing adds no line.
        if (outcome.moved == 0)
            continue; // nothing of the year is done yet, or it has no changes
        lines << QStringLiteral("Год %1 перенесен в архив журнала учета \"%2\": изменений %3, "
                                "осталось в журнале (еще не доставлены) %4")
                     .arg(year)
                     .arg(QString::fromStdString(outcome.file))
                     .arg(outcome.moved)
                     .arg(outcome.kept);
    }
    bool moved = !lines.isEmpty();
    if (keepYears_ > 0) {
        // With keepYears_ 3 in year Y, records before 1 January of Y-3 are forgotten.
        const int limitYear = QDate::currentDate().year() - keepYears_;
        const TForgetOutcome outcome = ForgetBefore(path, YearStartMs(limitYear), &stop_);
        if (!outcome.ok)
            lines << QStringLiteral("Старые записи журнала учета не удалены: %1")
                         .arg(QString::fromStdString(outcome.error));
        else if (outcome.forgotten > 0 || outcome.archivesRemoved > 0)
            lines << QStringLiteral("Удалены записи журнала учета до %1 года (хранится лет: %2): "
                                    "изменений %3, архивов %4")
                         .arg(limitYear)
                         .arg(keepYears_)
                         .arg(outcome.forgotten)
                         .arg(outcome.archivesRemoved);
        moved = moved || outcome.forgotten > 0;
    }
    if (moved) {
        // Pages are released only after the archive loop reported something or records were
        // forgotten. The size is shown in whole MB, rounded down, and only from 1 MB, so 3.5 MB
        // shows as 3.
        const int64_t released = ReleaseFreePages(path, &stop_);
        if (released >= 1024 * 1024)
            lines << QStringLiteral("Журнал учета уменьшен на %1 МБ").arg(released / (1024 * 1024));
    }
    return lines;
}

} // namespace karvel
