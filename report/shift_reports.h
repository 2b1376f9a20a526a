#pragma once
// The report of each shift as a PDF, written by itself when the shift ends, into the
// report folder (`ReportFolder`, default "Karvel" in the user's documents), a folder per
// year: "<folder>/2026/shift_2026-12-10_0800.pdf". Shifts that ended while the program was
// closed are written at its next start. Each shift once: the end of the last one written
// is kept in the store (`ReportPdfDone`), and a file already there is never written again.
// The ledger is read and the pages drawn on a thread of their own.

#include "report/report_pdf.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimeZone>

#include <functional>
#include <optional>
#include <vector>

class QThread;
class QTimer;

namespace karvel::report {

// The stored folder, or the default when none is stored or the store cannot be read.
QString DefaultReportFolder();
QString ReadReportFolder(const QString& storePath);
// Empty on success, otherwise the text for the operator.
std::optional<QString> WriteReportFolder(const QString& storePath, const QString& folder);
// Where the report of the shift that began at `fromMs` goes.
QString ShiftReportPath(const QString& folder, int64_t fromMs, const QTimeZone& zone);

class TShiftReports : public QObject {
    Q_OBJECT
public:
    struct TOptions {
        QString ledgerPath;
        QString storePath;
        QTimeZone zone = QTimeZone::systemTimeZone();
        std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };
        std::function<QString()> clockState; // the header's clock line; "неизвестно" unset
        int checkMs = 30'000; // how often the clock is looked at
        int lookBackDays = 31; // older missed shifts are not written
    };

    explicit TShiftReports(TOptions options, QObject* parent = nullptr);
    ~TShiftReports() override;

    // Writes the reports that are due, one after another; called by the timer too.
    void Check();
    bool Busy() const { return worker_ != nullptr || !queue_.empty(); }
    const QString& LastError() const { return lastError_; }

signals:
    void Written(const karvel::report::TPdfResult& result);

private:
    std::vector<TReportPeriod> DueShifts(int64_t doneMs) const;
    void StartNext();
    void Finished(const TReportPeriod& period, const TPdfResult& result);
    std::optional<int64_t> ReadDone() const;
    void WriteDone(int64_t toMs);

    TOptions options_;
    QTimer* timer_ = nullptr;
    QThread* worker_ = nullptr;
    std::vector<TReportPeriod> queue_; // oldest first
    QString lastError_;
};

} // namespace karvel::report
