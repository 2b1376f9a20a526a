/*
 * Builds a period's reconciliation from two ledger reads made under one TLedgerReader::TScope.
 * TerminalEnds supplies each terminal's first and last totals, which give one row each. ScanBreaks
 * then collects the changes booked after polling breaks. If either read fails, the result is
 * nullopt. BreakKindText gives the display text of a break kind.
 */
#include "report/reconcile.h"

#include "report/report_query.h"

#include <algorithm>

namespace karvel::report {

std::optional<TReconciliation> Reconcile(TLedgerReader& ledger, const TReportPeriod& period)
{
    TReconciliation result;
    TLedgerReader::TScope scope(ledger); // the terminals and the breaks of one moment
    const auto ends = ledger.TerminalEnds(RangeOf(period));
    if (!ends)
        return std::nullopt;
    result.rows.reserve(ends->size());
    for (const TTerminalEnds& end : *ends) {
        TReconcileRow row;
        row.line = end.line;
        row.netNum = end.netNum;
        row.product = end.lastProduct;
        row.firstC = end.firstC;
        row.lastC = end.lastC;
        // firstD is subtracted because the first booking's change is already inside firstC. For
        // example, firstC 100, lastC 150, sumD 55 and firstD 5 give 50 after the first, and
        // unexplained 0.
        row.sumAfterFirst = end.sumD - end.firstD;
        row.unexplained = row.lastC - row.firstC - row.sumAfterFirst;
        if (row.Flagged())
            ++result.flagged;
        result.rows.push_back(std::move(row));
    }
    const bool read = ledger.ScanBreaks(RangeOf(period), [&](const TBreakChange& change) {
        ++result.breakCount;
        // breakCount counts every break change, while the stored rows stop at kMaxBreakRows.
        // Returning true keeps the scan going.
        if (result.breaks.size() < kMaxBreakRows)
            result.breaks.push_back({change.bookedAtMs, change.place.line, change.place.netNum,
                                     std::string(change.place.product), change.countD, change.kind,
                                     change.fromMs, change.toMs});
        return true;
    });
    if (!read)
        return std::nullopt;
    return result;
}

const char* BreakKindText(ledger::TBreakKind kind)
{
    switch (kind) {
    case ledger::TBreakKind::Grown:
        return "прирост объяснён порциями";
    case ledger::TBreakKind::Zeroed:
        return "счётчики обнулены";
    case ledger::TBreakKind::Held:
        return "отложено до решения администратора";
    case ledger::TBreakKind::None:
        break;
    }
    return "";
}

} // namespace karvel::report
