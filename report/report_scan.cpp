#include "report/report_scan.h"

#include "ledger/ledger_schema.h"
#include "report/group_index.h"

#include <algorithm>

namespace karvel::report {

namespace {

using ledger::TDeliveryState;
using ledger::TSink;
using TSinkChoice = std::optional<TSink>;

constexpr size_t kDelivered = StateIndex(TDeliveryState::Delivered);

// The whole hours inside a period, which are read from the sums.
struct TSlotRange {
    int64_t fromMs = 0;
    int64_t toMs = 0;
};

// The hours of the period when the sums can stand for its changes: the period holds at
// least one whole hour and every edge of the chart inside it falls on a whole UTC hour
// (true in every zone whose offset is whole hours). The parts of an hour at either end are
// read change by change.
std::optional<TSlotRange> SlotsFor(const TReportPeriod& period, const std::vector<int64_t>& edges,
                                   TSumsUse use)
{
    if (use == TSumsUse::Never)
        return std::nullopt;
    const int64_t from = ledger::SumSlotOf(period.fromMs + ledger::kSumSlotMs - 1);
    const int64_t to = ledger::SumSlotOf(period.toMs);
    if (from >= to)
        return std::nullopt;
    for (const int64_t edge : edges) {
        if (edge > period.fromMs && edge < period.toMs && ledger::SumSlotOf(edge) != edge)
            return std::nullopt;
    }
    return TSlotRange {from, to};
}

// The buckets are summed here, not by the database: a GROUP BY over an expression of the
// time sorts every change of the period, while one pass in time order sorts nothing.
class TBucketIndex {
public:
    explicit TBucketIndex(const std::vector<int64_t>& edges) : edges_(edges) { }
    // Changes come in time order, so the bucket mostly stays or moves by one.
    size_t Of(int64_t ms)
    {
        if (ms >= edges_[current_] && ms < edges_[current_ + 1])
            return current_;
        const auto next = std::upper_bound(edges_.begin(), edges_.end() - 1, ms);
        current_ = static_cast<size_t>(next - edges_.begin()) - 1;
        return current_;
    }

private:
    const std::vector<int64_t>& edges_;
    size_t current_ = 0;
};

struct TScan {
    TGrouping grouping;
    TGroupIndex groups; // the table's rows
    TGroupIndex lines {false}; // the chart's series when they are lines
    std::vector<TReportRow> rows;
    std::vector<int64_t> deliveryRows; // per row: changes with a delivery row for the sink
    std::vector<std::vector<double>> series;
    size_t buckets = 0;
    int64_t minSeq = INT64_MAX;
    int64_t maxSeq = INT64_MIN;
    int64_t bookings = 0;

    TScan(TGrouping g, size_t bucketCount)
        : grouping(g), groups(g == TGrouping::Product), buckets(bucketCount)
    { }

    size_t RowOf(int line, int netNum, std::string_view product)
    {
        const size_t at = groups.Of(grouping == TGrouping::Product ? 0 : line,
                                    grouping == TGrouping::Terminal ? netNum : 0,
                                    grouping == TGrouping::Product ? product : std::string_view());
        if (at == rows.size()) {
            const TGroupId& id = groups.Groups()[at];
            rows.push_back({id.line, id.netNum, id.product, 0, 0, {}});
            deliveryRows.push_back(0);
        }
        return at;
    }

    // `bookings` changes of one line, terminal and product that weigh `weight` together.
    // Returns the row they are counted in.
    size_t Add(int line, int netNum, std::string_view product, size_t bucket, double weight,
               int64_t count)
    {
        const bool seriesAreRows = grouping == TGrouping::Product;
        const size_t row = RowOf(line, netNum, product);
        rows[row].weight += weight;
        rows[row].bookings += count;
        bookings += count;
        const size_t at = seriesAreRows ? row : lines.Of(line, 0, {});
        if (at == series.size())
            series.emplace_back(buckets, 0.0);
        series[at][bucket] += weight;
        return row;
    }
};

// The changes booked in [fromMs, toMs), one by one.
bool ScanChanges(TLedgerReader& ledger, TScan& scan, TBucketIndex& bucketOf, int64_t fromMs,
                 int64_t toMs)
{
    if (fromMs >= toMs)
        return true;
    return ledger.ScanChanges({fromMs, toMs}, [&](const TChangeRow& change) {
        scan.Add(change.line, change.netNum, change.product, bucketOf.Of(change.bookedAtMs),
                 change.countD, 1);
        scan.minSeq = std::min(scan.minSeq, change.seq);
        scan.maxSeq = std::max(scan.maxSeq, change.seq);
    });
}

// The hourly sums of the slots that start in [fromMs, toMs), with the changes that have a
// delivery row to the sink.
bool ScanSums(TLedgerReader& ledger, TScan& scan, TBucketIndex& bucketOf, int64_t fromMs,
              int64_t toMs, TSinkChoice sink)
{
    return ledger.ScanSums({fromMs, toMs}, [&](const TSumRow& sum) {
        const TChangePlace& at = sum.place;
        const size_t row = scan.Add(at.line, at.netNum, at.product, bucketOf.Of(sum.slotMs),
                                    sum.weight, sum.bookings);
        if (sink)
            scan.deliveryRows[row] += sum.To(*sink);
    });
}

// Counts the changes of the period in `state` per row; the total of them. The sequence
// range narrows the look-up when it is known; the whole range when it is not.
std::optional<int64_t> CountState(TLedgerReader& ledger, TScan& scan, const TReportPeriod& period,
                                  TSink sink, TDeliveryState state, const TSeqRange& seqs)
{
    int64_t count = 0;
    const bool read =
        ledger.ScanInState(RangeOf(period), sink, state, seqs, [&](const TChangePlace& at) {
            ++scan.rows[scan.RowOf(at.line, at.netNum, at.product)].states[StateIndex(state)];
            ++count;
        });
    if (!read)
        return std::nullopt;
    return count;
}

int64_t OpenCount(const TStateCounts& states)
{
    int64_t open = 0;
    for (const TDeliveryState state : kOpenStates)
        open += states[StateIndex(state)];
    return open;
}

bool CountStates(TLedgerReader& ledger, TScan& scan, const TReportPeriod& period, TSink sink)
{
    if (scan.bookings == 0)
        return true;
    const TSeqRange seqs {scan.minSeq, scan.maxSeq};
    int64_t notDelivered = 0;
    for (const TDeliveryState state : kOpenStates) {
        const auto count = CountState(ledger, scan, period, sink, state, seqs);
        if (!count)
            return false;
        notDelivered += *count;
    }
    // Mostly every change of the period is all of its sequence range and has a delivery
    // row: then the delivered ones are the rest, and counting them takes no lookups.
    const auto delivered =
        ledger.CountInState(RangeOf(period), sink, TDeliveryState::Delivered, seqs);
    if (!delivered)
        return false;
    const bool wholeRange = scan.maxSeq - scan.minSeq + 1 == scan.bookings;
    if (wholeRange && *delivered + notDelivered == scan.bookings) {
        for (TReportRow& row : scan.rows)
            row.states[kDelivered] = row.bookings - OpenCount(row.states);
        return true;
    }
    // Changes booked without the sink, or a clock set back: count them one by one.
    return CountState(ledger, scan, period, sink, TDeliveryState::Delivered, seqs).has_value();
}

// The number of delivery rows to the sink of the changes in [fromMs, toMs), per row.
bool CountDeliveryRows(TLedgerReader& ledger, TScan& scan, TSink sink, int64_t fromMs, int64_t toMs)
{
    if (fromMs >= toMs)
        return true;
    return ledger.ScanWithDelivery({fromMs, toMs}, sink, [&](const TChangePlace& at) {
        ++scan.deliveryRows[scan.RowOf(at.line, at.netNum, at.product)];
    });
}

// The states when the period was read from the sums: the few changes not delivered are
// looked up by state; the delivered ones are the rest of those with a delivery row.
bool CountStatesFromSums(TLedgerReader& ledger, TScan& scan, const TReportPeriod& period,
                         TSink sink, const TSlotRange& hours)
{
    if (scan.bookings == 0)
        return true;
    for (const TDeliveryState state : kOpenStates) {
        if (!CountState(ledger, scan, period, sink, state, TSeqRange {}))
            return false;
    }
    if (!CountDeliveryRows(ledger, scan, sink, period.fromMs, hours.fromMs) ||
        !CountDeliveryRows(ledger, scan, sink, hours.toMs, period.toMs))
        return false;
    for (size_t i = 0; i < scan.rows.size(); ++i) {
        TStateCounts& states = scan.rows[i].states;
        states[kDelivered] = scan.deliveryRows[i] - OpenCount(states);
    }
    return true;
}

// Every change of the period summed into `scan`: the whole hours from the sums when they
// may stand for them, the rest change by change; then the delivery states to the sink.
bool ReadPeriod(TLedgerReader& ledger, TScan& scan, TBucketIndex& bucketOf,
                const TReportPeriod& period, TSinkChoice sink, TSumsUse sums,
                const std::vector<int64_t>& edges)
{
    if (const auto hours = SlotsFor(period, edges, sums)) {
        return ScanChanges(ledger, scan, bucketOf, period.fromMs, hours->fromMs) &&
            ScanSums(ledger, scan, bucketOf, hours->fromMs, hours->toMs, sink) &&
            ScanChanges(ledger, scan, bucketOf, hours->toMs, period.toMs) &&
            (!sink || CountStatesFromSums(ledger, scan, period, *sink, *hours));
    }
    return ScanChanges(ledger, scan, bucketOf, period.fromMs, period.toMs) &&
        (!sink || CountStates(ledger, scan, period, *sink));
}

} // namespace

std::optional<TReportAndChart> QueryReportAndChart(TLedgerReader& ledger,
                                                   const TReportPeriod& period, TGrouping grouping,
                                                   std::optional<ledger::TSink> sink,
                                                   const QTimeZone& zone, TSumsUse sums)
{
    TReportAndChart result;
    TChartData& chart = result.chart;
    chart.bucketSize = BucketSizeFor(period);
    chart.edges = BucketEdges(period, chart.bucketSize, zone);
    TScan scan(grouping, chart.edges.size() - 1);
    TBucketIndex bucketOf(chart.edges);
    // One snapshot of the ledger for every read of the report.
    const TLedgerReader::TScope scope(ledger);
    if (!scope.Ok() || !ReadPeriod(ledger, scan, bucketOf, period, sink, sums, chart.edges))
        return std::nullopt;

    for (const size_t index : scan.groups.Sorted()) {
        TReportRow& row = scan.rows[index];
        result.table.total.weight += row.weight;
        result.table.total.bookings += row.bookings;
        for (size_t i = 0; i < row.states.size(); ++i)
            result.table.total.states[i] += row.states[i];
        result.table.rows.push_back(std::move(row));
    }
    const bool seriesAreRows = grouping == TGrouping::Product;
    const TGroupIndex& seriesIds = seriesAreRows ? scan.groups : scan.lines;
    for (const size_t index : seriesIds.Sorted()) {
        const TGroupId& id = seriesIds.Groups()[index];
        if (index >= scan.series.size()) // a group with delivery rows only: no weight
            scan.series.resize(index + 1, std::vector<double>(scan.buckets, 0.0));
        chart.series.push_back({id.line, id.product, std::move(scan.series[index])});
    }
    return result;
}

} // namespace karvel::report
