#pragma once
// The report window "Отчёт": the booked weight, the number of bookings and the delivery
// states per line, terminal or product for a shift, a day or a chosen range, a total row,
// a chart of the weight per hour (per day beyond three days) and an export to CSV. The
// ledger is read on a thread of the window's own; the window only shows the results.

#include "report/clock_sync.h"
#include "report/report_worker.h"

#include <QDateTime>
#include <QThread>
#include <QTimeZone>
#include <QWidget>

#include <functional>

class QBarCategoryAxis;
class QChart;
class QChartView;
class QStackedBarSeries;
class QTabWidget;
class QValueAxis;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QPushButton;
class QTableWidget;
class QTimer;

namespace karvel::report {
class TTrailPage;
}

namespace karvel {

struct TReportFormOptions {
    QString ledgerPath;
    QString storePath; // the shift boundaries are read from it at each report
    // Whose delivery states are counted.
    std::optional<ledger::TSink> sink = ledger::TSink::Dbus;
    QTimeZone zone = QTimeZone::systemTimeZone();
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };
    // A shown report of a shift or day is computed again this often, so that it keeps up
    // with the bookings; 0: only on request.
    int refreshMs = 60'000;
};

class TReportForm : public QWidget {
    Q_OBJECT
public:
    static inline const QString kCaption = QStringLiteral("Отчёт");

    explicit TReportForm(TReportFormOptions options, QWidget* parent = nullptr);
    ~TReportForm() override;

    // Shows the window and computes the chosen report anew.
    void ShowReport();
    // Where accounting stands now, per sink and as the accounting collector said.
    void ShowAccounting(const QStringList& lines);
    // Computes the report of the chosen period and grouping; the result arrives later.
    void Refresh();
    void SetPeriodKind(report::TPeriodKind kind);
    void SetRange(const QDateTime& from, const QDateTime& to);
    void SetGrouping(report::TGrouping grouping);
    // Exports the shown period into `path` (the save dialog asks when empty).
    void ExportCsv(const QString& path = {});
    // The report of the shown period as a PDF into `path` (the save dialog asks when
    // empty), drawn on the window's report thread.
    void WritePdf(const QString& path = {});
    // The folder of the shift reports, kept in the store; a folder dialog asks when empty.
    void ChooseReportFolder(const QString& folder = {});

    // For the tests and the screenshot: the last result shown, and whether work runs.
    const report::TReportResult& Shown() const { return shown_; }
    bool Busy() const { return pending_ || exporting_ || writingPdf_; }
    QString StatusText() const;
    int HighlightedSeries() const { return highlighted_; }

    // Asks for the file of an export; a save dialog unless replaced.
    std::function<QString(const QString& suggested)> AskExportPath;
    std::function<QString(const QString& suggested)> AskPdfPath;
    std::function<QString(const QString& current)> AskReportFolder;

signals:
    void ReportShown();
    void ExportDone(const karvel::report::TExportResult& result);
    void PdfDone(const karvel::report::TPdfResult& result);

private:
    void BuildControls();
    report::TReportPeriod ChosenPeriod(QString& note) const;
    void OnComputed(const report::TReportResult& result);
    void OnExported(const report::TExportResult& result);
    void FillTable();
    void FillChart();
    void FillSeries(const report::TChartData& data);
    void FillHourTable();
    void FillReconciliation();
    void ShowPeriodInFields(const report::TReportPeriod& period);
    void ShowClock(report::TClockState state);
    void HighlightSelectedRow();
    void SetStatus(const QString& text);
    QString ExportFolder() const;

    TReportFormOptions options_;
    QThread thread_;
    report::TReportWorker* worker_ = nullptr;
    int requestId_ = 0;
    bool pending_ = false;
    bool exporting_ = false;
    bool writingPdf_ = false;
    QString periodNote_;
    QString exportFolder_; // of the last export
    report::TReportResult shown_;
    int highlighted_ = -1;

    QComboBox* periodBox_ = nullptr;
    QDateTimeEdit* fromEdit_ = nullptr;
    QDateTimeEdit* toEdit_ = nullptr;
    QComboBox* groupingBox_ = nullptr;
    QPushButton* refreshBtn_ = nullptr;
    QPushButton* exportBtn_ = nullptr;
    QPushButton* pdfBtn_ = nullptr;
    QPushButton* folderBtn_ = nullptr;
    QTableWidget* table_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    report::TTrailPage* trailPage_ = nullptr;
    QChart* chart_ = nullptr;
    QStackedBarSeries* bars_ = nullptr;
    QBarCategoryAxis* timeAxis_ = nullptr;
    QValueAxis* weightAxis_ = nullptr;
    QChartView* chartView_ = nullptr;
    QTableWidget* hourTable_ = nullptr;
    QTableWidget* reconcileTable_ = nullptr;
    QLabel* reconcileNote_ = nullptr;
    QLabel* clockLabel_ = nullptr;
    QLabel* accountingLabel_ = nullptr;
    report::TClockWatch* clockWatch_ = nullptr;
    QLabel* status_ = nullptr;
    QTimer* refreshTimer_ = nullptr;
};

} // namespace karvel
