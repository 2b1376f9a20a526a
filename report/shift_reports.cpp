/*
 * Writes one PDF per ended shift, driven by a timer that calls Check every checkMs. Check reads
 * the ReportPdfDone mark. With no mark it only records the current shift's start; otherwise
 * DueShifts lists the shifts that ended after the mark into queue_, oldest first. StartNext runs
 * one QThread at a time, which draws a PDF and queues Finished back onto this object's thread.
 * Finished moves the mark forward and starts the next shift; after a failure it clears the queue,
 * so the next tick tries again from the same mark.
 */
#include "report/shift_reports.h"

#include "report/clock_sync.h"
#include "report/shift_times.h"
#include "settings/config_keys.h"
#include "settings/config_store.h"
#include "settings/step_error.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

namespace karvel::report {

namespace {

const bool kTypesRegistered = [] {
    qRegisterMetaType<TPdfResult>();
    return true;
}();

} // namespace

// Falls back to the home directory when no documents location is known.
QString DefaultReportFolder()
{
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty())
        documents = QDir::homePath();
    return QDir(documents).filePath(QStringLiteral("Karvel"));
}

// A missing store file, a store error and a blank stored value all give the default folder.
QString ReadReportFolder(const QString& storePath)
{
    if (!QFileInfo::exists(storePath))
        return DefaultReportFolder();
    try {
        const TConfigStore store(storePath);
        const QString folder = store.ReadString(kControlKey, kReportFolderValue).trimmed();
        return folder.isEmpty() ? DefaultReportFolder() : folder;
    } catch (const TStepError&) {
        return DefaultReportFolder();
    }
}

std::optional<QString> WriteReportFolder(const QString& storePath, const QString& folder)
{
    try {
        TConfigStore store(storePath);
        store.WriteString(kControlKey, kReportFolderValue, folder);
        store.Flush();
    } catch (const TStepError& error) {
        return error.text();
    }
    return std::nullopt;
}

QString ShiftReportPath(const QString& folder, int64_t fromMs, const QTimeZone& zone)
{
    const QDateTime from = QDateTime::fromMSecsSinceEpoch(fromMs, zone);
    return QDir(folder).filePath(QStringLiteral("%1/shift_%2.pdf")
                                     .arg(from.date().year())
                                     .arg(from.toString(QStringLiteral("yyyy-MM-dd_HHmm"))));
}

TShiftReports::TShiftReports(TOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options))
{
    (void)kTypesRegistered;
    timer_ = new QTimer(this);
    timer_->setInterval(options_.checkMs);
    connect(timer_, &QTimer::timeout, this, &TShiftReports::Check);
    timer_->start();
}

TShiftReports::~TShiftReports()
{
    if (worker_) {
        worker_->wait(); // a report being drawn is finished, not cut
        delete worker_;
    }
}

// Missing, unreadable or unparsable text all read as no mark, which Check treats as the first
// start.
std::optional<int64_t> TShiftReports::ReadDone() const
{
    if (!QFileInfo::exists(options_.storePath))
        return std::nullopt;
    try {
        const TConfigStore store(options_.storePath);
        const QString text = store.ReadString(kControlKey, kReportPdfDoneValue).trimmed();
        const QDateTime done = QDateTime::fromString(text, Qt::ISODate);
        if (done.isValid())
            return done.toMSecsSinceEpoch();
    } catch (const TStepError&) { }
    return std::nullopt;
}

// A failed write is kept only in lastError_ and the mark keeps its old value. The same shift is
// then found due at the next check, and StartNext skips it once its file exists.
void TShiftReports::WriteDone(int64_t toMs)
{
    try {
        TConfigStore store(options_.storePath);
        store.WriteString(
            kControlKey, kReportPdfDoneValue,
            QDateTime::fromMSecsSinceEpoch(toMs, QTimeZone::utc()).toString(Qt::ISODate));
        store.Flush();
    } catch (const TStepError& error) {
        lastError_ = error.text();
    }
}

// Walks backwards from the LastShift period at now. Each step takes the ThisShift period at one
// millisecond before the current period's start. The walk stops at the first period whose end is
// not after the mark, or not after now minus lookBackDays. Inserting at the front leaves the list
// oldest first. Example: with the mark at 20:00, a shift ending at 20:00 stops the walk, while one
// ending at 08:00 the next morning is included.
std::vector<TReportPeriod> TShiftReports::DueShifts(int64_t doneMs) const
{
    const std::vector<QTime> starts = ReadShiftTimes(options_.storePath).starts;
    const QDateTime now = options_.clock();
    const int64_t oldest = now.addDays(-options_.lookBackDays).toMSecsSinceEpoch();
    std::vector<TReportPeriod> due;
    TReportPeriod shift = PeriodFor(TPeriodKind::LastShift, now, starts, options_.zone);
    while (shift.toMs > doneMs && shift.toMs > oldest) {
        due.insert(due.begin(), shift);
        shift = PeriodFor(TPeriodKind::ThisShift,
                          QDateTime::fromMSecsSinceEpoch(shift.fromMs - 1, options_.zone), starts,
                          options_.zone);
    }
    return due;
}

void TShiftReports::Check()
{
    // While a shift is drawn or still queued, the tick does nothing, so no second thread is
    // started.
    if (Busy())
        return;
    const std::optional<int64_t> done = ReadDone();
    if (!done) {
        // The first start with shift reports: from the shift that runs now on.
        const std::vector<QTime> starts = ReadShiftTimes(options_.storePath).starts;
        // Shifts before the current one are never written; the current shift is written once it
        // has ended and a later check finds it due.
        WriteDone(
            PeriodFor(TPeriodKind::ThisShift, options_.clock(), starts, options_.zone).fromMs);
        return;
    }
    queue_ = DueShifts(*done);
    StartNext();
}

// Starts at most one thread per call. The loop goes on only past skipped shifts. The folder is
// read again for each shift, so a changed ReportFolder applies at once.
void TShiftReports::StartNext()
{
    while (!queue_.empty()) {
        const TReportPeriod period = queue_.front();
        const QString path =
            ShiftReportPath(ReadReportFolder(options_.storePath), period.fromMs, options_.zone);
        if (QFileInfo::exists(path) || !QFileInfo::exists(options_.ledgerPath)) {
            // Written before (the mark was lost), or nothing was ever booked.
            queue_.erase(queue_.begin());
            // A skipped shift moves the mark forward as if it had been written.
            WriteDone(period.toMs);
            continue;
        }
        TPdfHeader header;
        header.title = QStringLiteral("Отчёт за смену");
        header.station = StationText(options_.storePath);
        header.period = period;
        header.zone = options_.zone;
        header.madeAt = options_.clock();
        header.clockState =
            options_.clockState ? options_.clockState() : ClockStateText(TClockState::Unknown);
        const QString ledgerPath = options_.ledgerPath;
        // The lambda holds copies of the ledger path, header, path and period. `this` serves only
        // as the target of the queued call, so Finished runs on this object's thread.
        worker_ = QThread::create([this, ledgerPath, header, path, period] {
            TPdfResult result;
            // Makes the year folder when it is missing; a failure comes back like a failed write,
            // with an error and no ok.
            if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
                result.path = path;
                result.error = QStringLiteral("%1: the folder cannot be made").arg(path);
            } else {
                result = WriteReportPdf(ledgerPath, header, path);
            }
            QMetaObject::invokeMethod(
                this, [this, period, result] { Finished(period, result); }, Qt::QueuedConnection);
        });
        worker_->setObjectName(QStringLiteral("shift report"));
        worker_->start();
        return;
    }
}

void TShiftReports::Finished(const TReportPeriod& period, const TPdfResult& result)
{
    // The lambda has already queued this call, but the thread may still be ending, so it is waited
    // for before it is deleted.
    worker_->wait();
    delete worker_;
    worker_ = nullptr;
    // The front of the queue is the shift that just finished.
    if (!queue_.empty())
        queue_.erase(queue_.begin());
    if (result.ok) {
        lastError_.clear();
        WriteDone(period.toMs);
        emit Written(result);
        StartNext();
    } else {
        // Tried again at the next check: a folder on a share may come back.
        lastError_ = result.error;
        queue_.clear();
        emit Written(result);
    }
}

} // namespace karvel::report
