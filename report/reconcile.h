#pragma once
// What the terminals' own totals say against what was booked: per terminal, the first and
// the last booked total (count_c) of a period, the sum of the changes booked after the
// first (count_d) and what the bookings do not explain (a counter cleared meanwhile,
// growth that was never booked); and the changes of the period booked after a break in
// polling, one by one.

#include "ledger/ledger_reader.h"
#include "report/report_period.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace karvel::report {

// Sums of doubles differ from the totals they add up to in the last places: anything
// smaller than this many kg is no difference.
inline constexpr double kReconcileToleranceKg = 0.005;

struct TReconcileRow {
    int line = 0;
    int netNum = 0;
    std::string product; // of the last booking
    double firstC = 0;
    double lastC = 0;
    double sumAfterFirst = 0; // count_d of every booking but the first
    double unexplained = 0; // lastC - firstC - sumAfterFirst

    bool Flagged() const
    {
        return unexplained > kReconcileToleranceKg || unexplained < -kReconcileToleranceKg;
    }
};

// A change booked after a break in polling.
struct TBreakRow {
    int64_t bookedAtMs = 0;
    int line = 0;
    int netNum = 0;
    std::string product;
    double countD = 0;
    ledger::TBreakKind kind = ledger::TBreakKind::None;
    std::optional<int64_t> breakFromMs;
    std::optional<int64_t> breakToMs;
};

struct TReconciliation {
    std::vector<TReconcileRow> rows; // line and terminal order
    std::vector<TBreakRow> breaks; // time order, at most kMaxBreakRows of them
    int64_t breakCount = 0; // all of them
    int64_t flagged = 0; // rows with a difference
};

inline constexpr size_t kMaxBreakRows = 1000;

// Per terminal from its first and last booking and the sum between (the report index, no
// pass over every change); the breaks from their own index. nullopt on a failure of the ledger
// (ledger.LastError()).
std::optional<TReconciliation> Reconcile(TLedgerReader& ledger, const TReportPeriod& period);

// "после перерыва: прирост по порциям" and the like, for the break kinds.
const char* BreakKindText(ledger::TBreakKind kind);

} // namespace karvel::report
