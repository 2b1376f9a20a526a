/*
 * Runs report queries, CSV exports and PDF writing on the worker's thread, over one ledger reader
 * that is opened on first use and kept. Each outcome is emitted as a signal. Supersede and Stop
 * may be called from other threads: they store the newest request id or the stop flag in atomics,
 * then interrupt the reader under readerMutex_. Compute compares the request's id with latestId_
 * before opening, after Resume and after the queries, and drops an overtaken request without
 * emitting anything.
 */
#include "report/report_worker.h"

#include "report/report_scan.h"

#include <QElapsedTimer>
#include <QFileInfo>

namespace karvel::report {

namespace {

// Registers the request and result types once, at static initialisation, so they can cross queued
// signal and slot connections; the constructor refers to the constant.
const bool kTypesRegistered = [] {
    qRegisterMetaType<TReportRequest>();
    qRegisterMetaType<TReportResult>();
    qRegisterMetaType<TExportResult>();
    qRegisterMetaType<TReportPeriod>();
    qRegisterMetaType<TPdfHeader>();
    qRegisterMetaType<TPdfResult>();
    return true;
}();

} // namespace

QString LedgerErrorText(const QString& ledgerPath, const QString& detail)
{
    return QStringLiteral("Журнал учёта %1 не читается: %2").arg(ledgerPath, detail);
}

TReportWorker::TReportWorker(QString ledgerPath) : ledgerPath_(ledgerPath.toStdString())
{
    (void)kTypesRegistered;
}

TReportWorker::~TReportWorker() = default;

// The id is stored before the interrupt, and Compute reads latestId_ again after Resume, so an
// interrupt that lands before a statement starts is still caught. Example: request 5 is running
// and Supersede(6) comes in; since 5 < 6, Compute for 5 returns without emitting.
void TReportWorker::Supersede(int latestId)
{
    latestId_.store(latestId);
    Interrupt();
}

void TReportWorker::Stop()
{
    stop_.store(true);
    Interrupt();
}

void TReportWorker::Interrupt()
{
    // The lock keeps OpenLedger on the worker thread from replacing reader_ while another thread
    // interrupts it; with no reader yet there is nothing to stop.
    const std::lock_guard lock(readerMutex_);
    if (reader_)
        reader_->Interrupt();
}

// An open reader is reused. A new reader replaces reader_ only once it has opened, so a failed
// open leaves the previous one in place and fills `error` with the window's text.
bool TReportWorker::OpenLedger(QString& error)
{
    const std::lock_guard lock(readerMutex_);
    if (reader_ && reader_->IsOpen())
        return true;
    const QString path = QString::fromStdString(ledgerPath_);
    if (!QFileInfo::exists(path)) {
        // Opening would fail anyway; a missing ledger is the usual case before the
        // first booking, so it gets a plain text.
        error = QStringLiteral("Журнал учёта %1 ещё не создан: учтённых изменений нет").arg(path);
        return false;
    }
    auto reader = std::make_unique<TLedgerReader>();
    if (!reader->Open(ledgerPath_)) {
        error = LedgerErrorText(path, QString::fromStdString(reader->LastError()));
        return false;
    }
    reader_ = std::move(reader);
    return true;
}

void TReportWorker::Compute(const TReportRequest& request)
{
    TReportResult result;
    result.id = request.id;
    result.period = request.period;
    result.grouping = request.grouping;
    if (request.id != latestId_.load() && request.id < latestId_.load())
        return; // a newer request waits behind this one
    QElapsedTimer timer;
    timer.start();
    // A failed open is still emitted with the request's id, period and grouping, so the window can
    // match the error to its request.
    if (!OpenLedger(result.error)) {
        emit Computed(result);
        return;
    }
    // An interrupt for an earlier request ends here; one that came meanwhile for a newer
    // request shows in latestId_, looked at once more.
    reader_->Resume();
    if (request.id < latestId_.load())
        return;
    std::optional<TReportAndChart> both;
    std::optional<TBreakSummary> breaks;
    {
        const TLedgerReader::TScope scope(*reader_); // the table and the breaks alike
        both = QueryReportAndChart(*reader_, request.period, request.grouping, request.sink,
                                   request.zone);
        // Breaks are queried only after the table and chart succeed. A failed reconciliation, when
        // asked for, resets `both`. Any failing step therefore ends in the same error text, built
        // from the reader's last error.
        breaks = both ? QueryBreaks(*reader_, request.period) : std::nullopt;
        if (both && breaks && request.reconcile) {
            result.reconciliation = Reconcile(*reader_, request.period);
            if (!result.reconciliation)
                both.reset();
        }
    }
    if (request.id < latestId_.load())
        return; // superseded: nobody waits for it
    if (!both || !breaks) {
        result.error = LedgerErrorText(QString::fromStdString(ledgerPath_),
                                       QString::fromStdString(reader_->LastError()));
    } else {
        result.ok = true;
        result.table = std::move(both->table);
        result.chart = std::move(both->chart);
        result.breaks = *breaks;
    }
    // The time includes opening the ledger when this call had to open it.
    result.elapsedMs = timer.elapsed();
    emit Computed(result);
}

void TReportWorker::Export(const TReportPeriod& period, const QString& path)
{
    TExportResult result;
    result.path = path;
    // The flag is cleared at the start of each export, so a Stop left over from an earlier one
    // does not end this one. ExportCsvFile gets the flag's address, which Stop sets from another
    // thread.
    stop_.store(false);
    const TCsvResult csv = ExportCsvFile(ledgerPath_, period, path.toStdString(), &stop_);
    result.ok = csv.ok;
    result.rows = csv.rows;
    result.error = QString::fromStdString(csv.error);
    emit Exported(result);
}

void TReportWorker::WritePdf(const TPdfHeader& header, const QString& path)
{
    QString error;
    if (!OpenLedger(error)) {
        TPdfResult result;
        result.path = path;
        result.error = error;
        emit PdfWritten(result);
        return;
    }
    // Clears an interrupt left over from a superseded report before the PDF is drawn from the same
    // reader.
    reader_->Resume();
    emit PdfWritten(WriteReportPdf(*reader_, header, path));
}

} // namespace karvel::report
