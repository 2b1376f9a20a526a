#include "report_query.h"

#include "report_scan.h"
#include "sqlite_db.h"

namespace karvel::report {

std::optional<TReportTable> QueryReport(TSqliteDb& db, const TReportPeriod& period,
                                        TGrouping grouping, const std::string& sink)
{
    auto both = QueryReportAndChart(db, period, grouping, sink, QTimeZone::utc());
    if (!both)
        return std::nullopt;
    return std::move(both->table);
}

std::optional<TBreakSummary> QueryBreaks(TSqliteDb& db, const TReportPeriod& period)
{
    TBreakSummary summary;
    if (db.QueryInt("PRAGMA user_version", 0) < 3)
        return summary;
    TSqliteStatement query(db,
                           "SELECT count(*), total(count_d), total(break_kind = 3)"
                           " FROM changes WHERE break_kind != 0"
                           " AND booked_at_ms >= ?1 AND booked_at_ms < ?2");
    query.Bind(1, period.fromMs).Bind(2, period.toMs);
    if (!query.Step())
        return std::nullopt;
    summary.bookings = query.Int(0);
    summary.weight = query.Double(1);
    summary.held = static_cast<int64_t>(query.Double(2));
    return summary;
}

} // namespace karvel::report
