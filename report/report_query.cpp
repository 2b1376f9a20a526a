/*
 * Builds the table alone from the combined table-and-chart read, dropping the chart, and reads the
 * break totals of a period, each returning nullopt on a ledger failure.
 */
#include "report/report_query.h"

#include "report/report_scan.h"

namespace karvel::report {

std::optional<TReportTable> QueryReport(TLedgerReader& ledger, const TReportPeriod& period,
                                        TGrouping grouping, std::optional<ledger::TSink> sink)
{
    // In UTC every hour and midnight edge falls on a whole UTC hour, so the hourly sums stay
    // usable for the whole hours; the zone shapes only the discarded chart.
    auto both = QueryReportAndChart(ledger, period, grouping, sink, QTimeZone::utc());
    if (!both)
        return std::nullopt;
    return std::move(both->table);
}

std::optional<TBreakSummary> QueryBreaks(TLedgerReader& ledger, const TReportPeriod& period)
{
    return ledger.Breaks(RangeOf(period));
}

} // namespace karvel::report
