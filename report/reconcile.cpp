#include "reconcile.h"

#include "report_query.h"

#include <algorithm>
#include <map>
#include <utility>

namespace karvel::report {

std::optional<TReconciliation> Reconcile(TLedgerReader& ledger, const TReportPeriod& period)
{
    TReconciliation result;
    std::map<std::pair<int, int>, TReconcileRow> terminals;
    const bool read = ledger.ScanExport(RangeOf(period), [&](const TExportRow& change) {
        TReconcileRow& row = terminals[{change.line, change.netNum}];
        if (row.bookings == 0) {
            row.line = change.line;
            row.netNum = change.netNum;
            row.firstC = change.countC;
        } else {
            row.sumAfterFirst += change.countD;
        }
        ++row.bookings;
        row.lastC = change.countC;
        if (row.product != change.product)
            row.product.assign(change.product);
        if (change.breakKind != ledger::TBreakKind::None) {
            ++result.breakCount;
            if (result.breaks.size() < kMaxBreakRows) {
                result.breaks.push_back({change.bookedAtMs, change.line, change.netNum,
                                         std::string(change.product), change.countC, change.countD,
                                         change.breakKind, change.breakFromMs, change.breakToMs});
            }
        }
        return true;
    });
    if (!read)
        return std::nullopt;
    result.rows.reserve(terminals.size());
    for (auto& [place, row] : terminals) {
        row.unexplained = row.lastC - row.firstC - row.sumAfterFirst;
        if (row.Flagged())
            ++result.flagged;
        result.rows.push_back(std::move(row));
    }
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
