#include "report_scan.h"

#include "group_index.h"
#include "ledger_schema.h"
#include "sqlite_db.h"

#include <algorithm>

namespace karvel::report {

namespace {

constexpr const char* kChangesSql =
    "SELECT seq, booked_at_ms, line, net_num, product, count_d FROM changes"
    " WHERE booked_at_ms >= ?1 AND booked_at_ms < ?2 ORDER BY booked_at_ms";
// The changes of the period in one delivery state to the sink, found from the delivery
// index (sink, state, seq): few rows for any state but "delivered".
constexpr const char* kInStateSql =
    "SELECT c.line, c.net_num, c.product FROM deliveries d JOIN changes c ON c.seq = d.seq"
    " WHERE d.sink = ?1 AND d.state = ?2 AND d.seq BETWEEN ?3 AND ?4"
    " AND c.booked_at_ms >= ?5 AND c.booked_at_ms < ?6";
constexpr const char* kCountInStateSql =
    "SELECT count(*) FROM deliveries WHERE sink = ?1 AND state = ?2 AND seq BETWEEN ?3 AND ?4";

// The hourly sums of a range of slots, with the number of changes that have a delivery
// row for each sink the sums know.
constexpr const char* kSumsSql =
    "SELECT slot_ms, line, net_num, product, weight, bookings, to_dbus, to_mqtt"
    " FROM change_sums WHERE slot_ms >= ?1 AND slot_ms < ?2";
// The changes of a part of an hour that have a delivery row for the sink.
constexpr const char* kDeliveryRowsSql =
    "SELECT c.line, c.net_num, c.product FROM changes c JOIN deliveries d ON d.seq = c.seq"
    " WHERE d.sink = ?1 AND c.booked_at_ms >= ?2 AND c.booked_at_ms < ?3";

constexpr size_t kDelivered = static_cast<size_t>(1);

bool HasSums(TSqliteDb& db)
{
    return db.QueryInt("SELECT count(*) FROM sqlite_master WHERE type = 'table'"
                       " AND name = 'change_sums'") == 1;
}

// The column of kSumsSql that counts the delivery rows of `sink`; -1 when the sums do not
// count them (no sink asked for: 0, which is never read).
int DeliveryColumnOf(const std::string& sink)
{
    if (sink.empty())
        return 0;
    if (sink == ledger::TSink::Dbus)
        return 6;
    if (sink == ledger::TSink::Mqtt)
        return 7;
    return -1;
}

// The whole hours inside a period, which are read from the sums.
struct TSlotRange {
    int64_t fromMs = 0;
    int64_t toMs = 0;
};

// The hours of the period when the sums can stand for its changes: the file has them, they
// count the sink's deliveries, the period holds at least one whole hour and every edge of
// the chart inside it falls on a whole UTC hour (true in every zone whose offset is whole
// hours). The parts of an hour at either end are read change by change.
std::optional<TSlotRange> SlotsFor(TSqliteDb& db, const TReportPeriod& period,
                                   const std::vector<int64_t>& edges, const std::string& sink)
{
    if (DeliveryColumnOf(sink) < 0)
        return std::nullopt;
    const int64_t from = ledger::SumSlotOf(period.fromMs + ledger::kSumSlotMs - 1);
    const int64_t to = ledger::SumSlotOf(period.toMs);
    if (from >= to)
        return std::nullopt;
    for (const int64_t edge : edges) {
        if (edge > period.fromMs && edge < period.toMs && ledger::SumSlotOf(edge) != edge)
            return std::nullopt;
    }
    if (!HasSums(db))
        return std::nullopt;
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
bool ScanChanges(TSqliteDb& db, TScan& scan, TBucketIndex& bucketOf, int64_t fromMs, int64_t toMs)
{
    if (fromMs >= toMs)
        return true;
    TSqliteStatement changes(db, kChangesSql);
    if (!changes.Valid())
        return false;
    changes.Bind(1, fromMs).Bind(2, toMs);
    while (changes.Step()) {
        const int64_t seq = changes.Int(0);
        scan.Add(static_cast<int>(changes.Int(2)), static_cast<int>(changes.Int(3)),
                 changes.TextView(4), bucketOf.Of(changes.Int(1)), changes.Double(5), 1);
        scan.minSeq = std::min(scan.minSeq, seq);
        scan.maxSeq = std::max(scan.maxSeq, seq);
    }
    return !changes.Failed();
}

// The hourly sums of the slots that start in [fromMs, toMs), with the changes that have a
// delivery row in the sink's column (`deliveryColumn`).
bool ScanSums(TSqliteDb& db, TScan& scan, TBucketIndex& bucketOf, int64_t fromMs, int64_t toMs,
              int deliveryColumn)
{
    TSqliteStatement sums(db, kSumsSql);
    if (!sums.Valid())
        return false;
    sums.Bind(1, fromMs).Bind(2, toMs);
    while (sums.Step()) {
        const size_t row =
            scan.Add(static_cast<int>(sums.Int(1)), static_cast<int>(sums.Int(2)), sums.TextView(3),
                     bucketOf.Of(sums.Int(0)), sums.Double(4), sums.Int(5));
        if (deliveryColumn > 0)
            scan.deliveryRows[row] += sums.Int(deliveryColumn);
    }
    return !sums.Failed();
}

// Counts the changes of the period in `state` per row; the total of them. The sequence
// range narrows the look-up when it is known; INT64_MIN..INT64_MAX when it is not.
std::optional<int64_t> CountState(TSqliteDb& db, TScan& scan, const TReportPeriod& period,
                                  const std::string& sink, int state, int64_t minSeq,
                                  int64_t maxSeq)
{
    TSqliteStatement query(db, kInStateSql);
    if (!query.Valid())
        return std::nullopt;
    query.Bind(1, std::string_view(sink))
        .Bind(2, static_cast<int64_t>(state))
        .Bind(3, minSeq)
        .Bind(4, maxSeq)
        .Bind(5, period.fromMs)
        .Bind(6, period.toMs);
    int64_t count = 0;
    while (query.Step()) {
        const size_t row = scan.RowOf(static_cast<int>(query.Int(0)),
                                      static_cast<int>(query.Int(1)), query.TextView(2));
        ++scan.rows[row].states[static_cast<size_t>(state)];
        ++count;
    }
    if (query.Failed())
        return std::nullopt;
    return count;
}

bool CountStates(TSqliteDb& db, TScan& scan, const TReportPeriod& period, const std::string& sink)
{
    if (scan.bookings == 0)
        return true;
    int64_t notDelivered = 0;
    for (int state : {0, 2, 3}) {
        const auto count = CountState(db, scan, period, sink, state, scan.minSeq, scan.maxSeq);
        if (!count)
            return false;
        notDelivered += *count;
    }
    // Mostly every change of the period is all of its sequence range and has a delivery
    // row: then the delivered ones are the rest, and counting them takes no lookups.
    TSqliteStatement count(db, kCountInStateSql);
    count.Bind(1, std::string_view(sink))
        .Bind(2, static_cast<int64_t>(kDelivered))
        .Bind(3, scan.minSeq)
        .Bind(4, scan.maxSeq);
    if (!count.Step())
        return false;
    const int64_t delivered = count.Int(0);
    const bool wholeRange = scan.maxSeq - scan.minSeq + 1 == scan.bookings;
    if (wholeRange && delivered + notDelivered == scan.bookings) {
        for (TReportRow& row : scan.rows) {
            const TStateCounts& s = row.states;
            row.states[kDelivered] = row.bookings - s[0] - s[2] - s[3];
        }
        return true;
    }
    // Changes booked without the sink, or a clock set back: count them one by one.
    return CountState(db, scan, period, sink, static_cast<int>(kDelivered), scan.minSeq,
                      scan.maxSeq)
        .has_value();
}

// The number of delivery rows to the sink of the changes in [fromMs, toMs), per row.
bool CountDeliveryRows(TSqliteDb& db, TScan& scan, const std::string& sink, int64_t fromMs,
                       int64_t toMs)
{
    if (fromMs >= toMs)
        return true;
    TSqliteStatement query(db, kDeliveryRowsSql);
    if (!query.Valid())
        return false;
    query.Bind(1, std::string_view(sink)).Bind(2, fromMs).Bind(3, toMs);
    while (query.Step())
        ++scan.deliveryRows[scan.RowOf(static_cast<int>(query.Int(0)),
                                       static_cast<int>(query.Int(1)), query.TextView(2))];
    return !query.Failed();
}

// The states when the period was read from the sums: the few changes not delivered are
// looked up by state; the delivered ones are the rest of those with a delivery row.
bool CountStatesFromSums(TSqliteDb& db, TScan& scan, const TReportPeriod& period,
                         const std::string& sink, const TSlotRange& hours)
{
    if (scan.bookings == 0)
        return true;
    for (int state : {0, 2, 3}) {
        if (!CountState(db, scan, period, sink, state, INT64_MIN, INT64_MAX))
            return false;
    }
    if (!CountDeliveryRows(db, scan, sink, period.fromMs, hours.fromMs) ||
        !CountDeliveryRows(db, scan, sink, hours.toMs, period.toMs))
        return false;
    for (size_t i = 0; i < scan.rows.size(); ++i) {
        TStateCounts& s = scan.rows[i].states;
        s[kDelivered] = scan.deliveryRows[i] - s[0] - s[2] - s[3];
    }
    return true;
}

} // namespace

std::optional<TReportAndChart> QueryReportAndChart(TSqliteDb& db, const TReportPeriod& period,
                                                   TGrouping grouping, const std::string& sink,
                                                   const QTimeZone& zone)
{
    TReportAndChart result;
    TChartData& chart = result.chart;
    chart.bucketSize = BucketSizeFor(period);
    chart.edges = BucketEdges(period, chart.bucketSize, zone);
    TScan scan(grouping, chart.edges.size() - 1);
    TBucketIndex bucketOf(chart.edges);

    bool read = false;
    if (const auto hours = SlotsFor(db, period, chart.edges, sink)) {
        read = ScanChanges(db, scan, bucketOf, period.fromMs, hours->fromMs) &&
            ScanSums(db, scan, bucketOf, hours->fromMs, hours->toMs, DeliveryColumnOf(sink)) &&
            ScanChanges(db, scan, bucketOf, hours->toMs, period.toMs) &&
            (sink.empty() || CountStatesFromSums(db, scan, period, sink, *hours));
    } else {
        read = ScanChanges(db, scan, bucketOf, period.fromMs, period.toMs) &&
            (sink.empty() || CountStates(db, scan, period, sink));
    }
    if (!read)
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
