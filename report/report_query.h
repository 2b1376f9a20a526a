#pragma once
// The report table: the booked weight (sum of count_d), the number of bookings and the
// delivery states to one sink, per line, per terminal or per product, for one period.

#include "ledger/ledger_reader.h"
#include "report/report_period.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace karvel::report {

enum class TGrouping { Line, Terminal, Product };

// Counts per delivery state, at StateIndex (waiting, delivered, set aside, discarded, at
// the broker, discard not yet told, discard at the broker); changes without a delivery row for the
// sink (booked while it was not configured) are in none.
using TStateCounts = std::array<int64_t, 7>;

constexpr size_t StateIndex(ledger::TDeliveryState state)
{
    return static_cast<size_t>(state);
}

// The states of a delivery not (yet) made: few changes are in them.
inline constexpr ledger::TDeliveryState kOpenStates[] = {
    ledger::TDeliveryState::Waiting,    ledger::TDeliveryState::SetAside,
    ledger::TDeliveryState::Discarded,  ledger::TDeliveryState::AtBroker,
    ledger::TDeliveryState::Discarding, ledger::TDeliveryState::DiscardAtBroker};

// The ledger's range of times of a period.
constexpr TTimeRange RangeOf(const TReportPeriod& period)
{
    return {period.fromMs, period.toMs};
}

struct TReportRow {
    int line = 0; // 0 for a product row
    int netNum = 0; // 0 unless grouped by terminal
    std::string product; // empty unless grouped by product
    double weight = 0; // sum of count_d
    int64_t bookings = 0;
    TStateCounts states {};
};

struct TReportTable {
    std::vector<TReportRow> rows; // line, terminal or product order
    TReportRow total;
};

// The changes of a period booked after a break in polling, and those of them held for
// the administrator.
using TBreakSummary = TBreakTotals;

// nullopt on a failure of the ledger (ledger.LastError()).
std::optional<TBreakSummary> QueryBreaks(TLedgerReader& ledger, const TReportPeriod& period);

// Reads the changes booked in `period`, with the delivery states to `sink` when one is
// given; nullopt on a failure of the ledger (ledger.LastError()).
std::optional<TReportTable> QueryReport(TLedgerReader& ledger, const TReportPeriod& period,
                                        TGrouping grouping, std::optional<ledger::TSink> sink);

} // namespace karvel::report
