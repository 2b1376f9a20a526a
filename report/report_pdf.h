#pragma once
// The report of a period as a PDF page set (A4) that people print, file or mail: the
// station, the period and when it was made; the totals per product, line and terminal;
// the delivery to each sink; the changes booked after a break in polling; the terminals'
// totals against the bookings; the weight per hour (per day beyond three days) as stacked
// bars. Drawn with QPdfWriter: needs a QGuiApplication (any platform, offscreen too, for
// the fonts) and no display; may run on any thread.

#include "report/reconcile.h"
#include "report/report_chart.h"
#include "report/report_query.h"

#include <QColor>
#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QTimeZone>

#include <array>
#include <atomic>
#include <optional>

namespace karvel {
class TLedgerReader;
}

namespace karvel::report {

struct TPdfHeader {
    QString title; // "Отчёт за смену", "Отчёт за период"
    QString station; // the computer's name and the station's identity
    TReportPeriod period;
    QTimeZone zone = QTimeZone::systemTimeZone();
    QDateTime madeAt;
    QString clockState; // "синхронизированы", "не синхронизированы", "неизвестно"
};

// Everything the pages show, read in one snapshot of the ledger.
struct TPdfFigures {
    TReportTable byProduct; // with the delivery states to the bus sink
    TReportTable byLine; // with the delivery states to the broker
    TReportTable byTerminal;
    TChartData chart; // a series per product
    TBreakSummary breaks;
    TReconciliation reconciliation;
};

// nullopt on a failure of the ledger (ledger.LastError()).
std::optional<TPdfFigures> GatherPdfFigures(TLedgerReader& ledger, const TReportPeriod& period,
                                            const QTimeZone& zone);

struct TPdfResult {
    bool ok = false;
    QString path;
    QString error;
    int pages = 0;
    qint64 gatherMs = 0; // reading the ledger
    qint64 drawMs = 0; // drawing and writing the file
};

// Draws the pages into `path`, written under a temporary name and renamed into place only
// when complete.
TPdfResult DrawPdf(const TPdfFigures& figures, const TPdfHeader& header, const QString& path);

// Reads the ledger (its own read-only connections) and draws. `cancel` ends the read early.
TPdfResult WriteReportPdf(const QString& ledgerPath, const TPdfHeader& header, const QString& path);
TPdfResult WriteReportPdf(TLedgerReader& ledger, const TPdfHeader& header, const QString& path);

// The station as the header names it: the computer's name and the identity kept in the
// store (none when the store has none yet).
QString StationText(const QString& storePath);

// The colour of the i-th series of a chart: neighbours differ clearly, for many series.
QColor SeriesColor(size_t index);

} // namespace karvel::report

Q_DECLARE_METATYPE(karvel::report::TPdfResult)
