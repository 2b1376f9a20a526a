#pragma once
// The table and the chart of a period from one pass over its changes. A year of a busy
// plant is millions of changes: they are read once, in time order, from the index that
// holds every column needed, and summed here; the delivery states come from the small
// delivery index.

#include "report/report_chart.h"
#include "report/report_query.h"

#include <optional>
#include <string>

namespace karvel::report {

struct TReportAndChart {
    TReportTable table;
    TChartData chart;
};

// Whether the hourly sums may stand for the changes of the whole hours of a period. Never
// reads every change one by one (to compare, and to measure what the sums save).
enum class TSumsUse { WhereTheyFit, Never };

// The table counts the delivery states to `sink` when one is given; the chart has a
// series per line (by line or terminal) or per product. nullopt on a failure of the
// ledger (ledger.LastError()).
std::optional<TReportAndChart> QueryReportAndChart(TLedgerReader& ledger,
                                                   const TReportPeriod& period, TGrouping grouping,
                                                   std::optional<ledger::TSink> sink,
                                                   const QTimeZone& zone,
                                                   TSumsUse sums = TSumsUse::WhereTheyFit);

} // namespace karvel::report
