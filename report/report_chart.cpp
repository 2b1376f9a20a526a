/*
 * Runs QueryReportAndChart with std::nullopt for its fourth argument and returns only the chart
 * part. The result is nullopt when the combined query fails.
 */
#include "report/report_chart.h"

#include "report/report_scan.h"

namespace karvel::report {

std::optional<TChartData> QueryChart(TLedgerReader& ledger, const TReportPeriod& period,
                                     TGrouping grouping, const QTimeZone& zone)
{
    // The delivery states are not needed.
    auto both = QueryReportAndChart(ledger, period, grouping, std::nullopt, zone);
    if (!both)
        return std::nullopt;
    return std::move(both->chart);
}

} // namespace karvel::report
