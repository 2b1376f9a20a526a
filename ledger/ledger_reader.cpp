/*
 * Reads a ledger SQLite file and the archive files it lists as if they were one store. Open checks
 * the schema version and reads the archive list. Each query asks SourcesFor for the archives whose
 * range overlaps the period, with the ledger last, and runs one statement per file. It then either
 * merges the rows by time through TMerge or visits and sums them file by file. A TScope holds one
 * read transaction over every file used, so nested calls share the outer snapshot. Product and
 * station numbers become names through a cached TNames per file. Failures go to error_ through
 * Fail and FailFrom, and Interrupt may be called from another thread.
 */
#include "ledger/ledger_reader.h"

#include "ledger/sqlite_db.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <tuple>
#include <unordered_map>

namespace karvel {

namespace {

using ledger::TDeliveryState;
using ledger::TSink;

// The numbers of a small table (products, stations) as names. They are given by SQLite
// from 1 on, so nearly always an index into a vector.
class TNames {
public:
    // Both stores are emptied first, so a failed read leaves no names at all. The result is false
    // when the statement did not prepare or stopped on an error, not when it simply had no rows.
    bool Load(TSqliteDb& db, const char* sql)
    {
        dense_.clear();
        sparse_.clear();
        TSqliteStatement query(db, sql);
        while (query.Step())
            Put(query.Int(0), query.Text(1));
        return !query.Failed() && query.Valid();
    }

    // The dense vector is tried first. Its known_ flag tells an unfilled slot from a stored empty
    // name. A number outside it is looked up in the map, and nullptr means unknown.
    const std::string* Find(int64_t num) const
    {
        if (num >= 0 && num < static_cast<int64_t>(dense_.size()) && known_[size_t(num)])
            return &dense_[static_cast<size_t>(num)];
        const auto it = sparse_.find(num);
        return it == sparse_.end() ? nullptr : &it->second;
    }

    // Numbers 0..65535 go to the dense vector, which grows to num + 1. For example, Put(3, "a") on
    // an empty store gives four slots with known_ false, false, false, true. Negative or larger
    // numbers go to the map, so one odd number cannot force a huge vector.
    void Put(int64_t num, std::string name)
    {
        if (num >= 0 && num < kDenseLimit) {
            const auto at = static_cast<size_t>(num);
            if (at >= dense_.size()) {
                dense_.resize(at + 1);
                known_.resize(at + 1, false);
            }
            dense_[at] = std::move(name);
            known_[at] = true;
            return;
        }
        sparse_[num] = std::move(name);
    }

private:
    // Caps the growth of the vector at 65536 slots.
    static constexpr int64_t kDenseLimit = 1 << 16;
    std::vector<std::string> dense_;
    std::vector<bool> known_;
    std::unordered_map<int64_t, std::string> sparse_;
};

std::string Number(int64_t value)
{
    return std::to_string(value);
}

// The open states are named in the statements as a literal `state != 1`: only then does
// SQLite use the partial index of the open deliveries.
const std::string kOpenTerm = " AND d.state != " + Number(int(TDeliveryState::Delivered));

// Every state other than Delivered counts as open. This matches the literal kOpenTerm below.
bool IsOpenState(TDeliveryState state)
{
    return state != TDeliveryState::Delivered;
}

// The period is half-open, [?1, ?2). Rows come ordered by booked_at_ms, column 1, which is the key
// TMerge compares in ScanChanges.
constexpr const char* kChangesSql =
    "SELECT seq, booked_at_ms, line, net_num, product, count_d FROM changes"
    " WHERE booked_at_ms >= ?1 AND booked_at_ms < ?2 ORDER BY booked_at_ms";

// Not ordered: ScanSums hands the rows on file by file without merging.
constexpr const char* kSumsSql =
    "SELECT slot_ms, line, net_num, product, weight, bookings, to_dbus, to_mqtt"
    " FROM change_sums WHERE slot_ms >= ?1 AND slot_ms < ?2";

// An open state is found from the few open deliveries, the delivered ones from the
// changes of the period (CROSS JOIN keeps SQLite to that order).
std::string InStateSql(TDeliveryState state)
{
    // The parameters are the sink, the state, an inclusive seq range and the half-open period. For
    // an open state kOpenTerm repeats what d.state = ?2 already implies, only so that the partial
    // index is chosen.
    const std::string where = " WHERE d.sink = ?1 AND d.state = ?2 AND d.seq BETWEEN ?3 AND ?4"
                              " AND c.booked_at_ms >= ?5 AND c.booked_at_ms < ?6";
    if (IsOpenState(state))
        return "SELECT c.line, c.net_num, c.product FROM deliveries d CROSS JOIN changes c"
               " ON c.seq = d.seq" +
            where + kOpenTerm;
    return "SELECT c.line, c.net_num, c.product FROM changes c CROSS JOIN deliveries d"
           " ON d.seq = c.seq" +
        where;
}

std::string CountInStateSql(TDeliveryState state)
{
    // Only the seq range limits the count. The period only decides which files SourcesFor opens.
    const std::string sql = "SELECT count(*) FROM deliveries d WHERE d.sink = ?1"
                            " AND d.state = ?2 AND d.seq BETWEEN ?3 AND ?4";
    return IsOpenState(state) ? sql + kOpenTerm : sql;
}

// Every change of the period that has a delivery row for the sink is selected, whatever the row's
// state.
constexpr const char* kWithDeliverySql =
    "SELECT c.line, c.net_num, c.product FROM changes c CROSS JOIN deliveries d"
    " ON d.seq = c.seq AND d.sink = ?1 WHERE c.booked_at_ms >= ?2 AND c.booked_at_ms < ?3";

// `break_kind != 0` written out, so that the small index of those changes serves it.
const std::string kBreaksSql = "SELECT count(*), total(count_d), total(break_kind = ?3)"
                               " FROM changes WHERE break_kind != " +
    Number(int(ledger::TBreakKind::None)) + " AND booked_at_ms >= ?1 AND booked_at_ms < ?2";

// The export's columns: the change, then the four of each sink's delivery.
enum TExportColumn : int {
    // The values are the column positions of ExportSql's select list, 0 to 13, so the two must
    // change together.
    kSeq,
    kChangeId,
    kStation,
    kBookedAt,
    kOffset,
    kLine,
    kNet,
    kProduct,
    kCountC,
    kCountD,
    kCountN,
    kBreakKind,
    kBreakFrom,
    kBreakTo,
    // The position where the first sink's delivery columns begin: 14.
    kFirstDelivery,
};
// Each sink's columns are state, attempts, last_error and updated_at_ms. Sink k starts at 14 + 4k,
// so for k = 1 the state is column 18.
constexpr int kDeliveryColumns = 4;

std::string ExportSql()
{
    // The columns must stay in the order of TExportColumn.
    std::string sql = "SELECT c.seq, i.change_id, c.station, c.booked_at_ms, c.utc_offset_s,"
                      " c.line, c.net_num, c.product, c.count_c, c.count_d, c.count_n,"
                      " c.break_kind, c.break_from_ms, c.break_to_ms";
    std::string joins;
    // Each sink gets one LEFT JOIN, aliased d0, d1 and so on. A change with no delivery to a sink
    // still appears, with NULLs in that sink's four columns.
    for (size_t k = 0; k < std::size(ledger::kSinks); ++k) {
        const std::string d = "d" + Number(int64_t(k));
        sql +=
            ", " + d + ".state, " + d + ".attempts, " + d + ".last_error, " + d + ".updated_at_ms";
        joins += " LEFT JOIN deliveries " + d + " ON " + d + ".seq = c.seq AND " + d +
            ".sink = " + Number(int(ledger::kSinks[k]));
    }
    // change_ids is LEFT JOINed because a change may have no stored id; ChangeIdOf then builds
    // one. Ordering by time and then seq matches TMerge(kBookedAt, kSeq) in ScanExport.
    return sql + " FROM changes c LEFT JOIN change_ids i ON i.seq = c.seq" + joins +
        " WHERE c.booked_at_ms >= ?1 AND c.booked_at_ms < ?2 ORDER BY c.booked_at_ms, c.seq";
}

// A NULL column gives nullopt rather than the 0 that Int would return.
std::optional<int64_t> OptionalInt(const TSqliteStatement& row, int column)
{
    if (row.IsNull(column))
        return std::nullopt;
    return row.Int(column);
}

std::string FolderOf(const std::string& path)
{
    // The folder keeps its trailing slash so that an archive name can be appended to it. A path
    // without a slash gives an empty folder, and archive names then stay relative to the working
    // directory.
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

} // namespace

// One file: its connection and its products and stations by number.
class TLedgerReader::TSource {
public:
    // Prefixes every error of this file and lets ArchiveSource find an archive that is already
    // open.
    std::string path;
    TSqliteDb db;
    // True while this connection holds a BEGIN that EndScope must COMMIT.
    bool inScope = false;

    // The stations are not read if the products fail to load.
    bool LoadNames()
    {
        return products_.Load(db, kProductsSql) && stations_.Load(db, kStationsSql);
    }

    std::string_view Product(int64_t num) { return NameOf(products_, kProductsSql, num); }
    std::string_view Station(int64_t num) { return NameOf(stations_, kStationsSql, num); }

private:
    static constexpr const char* kProductsSql = "SELECT num, name FROM products";
    static constexpr const char* kStationsSql = "SELECT num, station_id FROM stations";

    // A number not known yet was added after the file was opened (a new product booked
    // meanwhile): the table is read again once; a number still missing is given no name.
    std::string_view NameOf(TNames& names, const char* sql, int64_t num)
    {
        // If both lookups miss, an empty name is stored. A later lookup of that number is then
        // answered from the store without reading the table again.
        if (const std::string* name = names.Find(num))
            return *name;
        names.Load(db, sql);
        if (const std::string* name = names.Find(num))
            return *name;
        names.Put(num, std::string());
        return {};
    }

    TNames products_;
    TNames stations_;
};

namespace {

using TSource = TLedgerReader::TSource;

// The rows of one statement per file, handed out in the order of their time (and sequence
// number) as if they came from one file: a change may lie in any file whose range covers
// it, and in the ledger whatever its time (a clock set back).
class TMerge {
public:
    // Both arguments are column indices in every statement added. A seqColumn of -1 means rows
    // with equal times are not ordered further.
    TMerge(int timeColumn, int seqColumn) : timeColumn_(timeColumn), seqColumn_(seqColumn) { }

    // The first row is stepped at once so that Next can compare the current rows of all cursors.
    // hasRow is false for a file with no rows or a failed step.
    void Add(TSource& source, std::unique_ptr<TSqliteStatement> statement)
    {
        TCursor cursor {&source, std::move(statement), false};
        cursor.hasRow = cursor.statement->Step();
        cursors_.push_back(std::move(cursor));
    }

    // The failed file, if any.
    TSource* Failed() const
    {
        // The first cursor whose statement reports a failure is returned.
        for (const TCursor& cursor : cursors_)
            if (cursor.statement->Failed())
                return cursor.source;
        return nullptr;
    }

    // Calls each(source, row) in order until the rows end or each returns false.
    template <typename F> bool Run(F&& each)
    {
        // Each pass hands over the earliest current row and then advances only that cursor. The
        // cost per row grows with the number of files. A false result means either that each
        // stopped or that a statement failed, and callers must tell the two apart.
        while (TCursor* next = Next()) {
            if (!each(*next->source, *next->statement))
                return false;
            next->hasRow = next->statement->Step();
        }
        return Failed() == nullptr;
    }

private:
    struct TCursor {
        TSource* source;
        std::unique_ptr<TSqliteStatement> statement;
        bool hasRow;
    };

    // Returns nullptr once every cursor is exhausted. Before is strict, so on a tie the earlier
    // cursor wins. Cursors are added in SourcesFor's order, with archives by from_ms and the
    // ledger last.
    TCursor* Next()
    {
        TCursor* best = nullptr;
        for (TCursor& cursor : cursors_) {
            if (cursor.hasRow && (!best || Before(cursor, *best)))
                best = &cursor;
        }
        return best;
    }

    // Compares by time. Equal times fall back to seq, unless seqColumn_ is negative, in which case
    // they count as not before.
    bool Before(const TCursor& a, const TCursor& b) const
    {
        const int64_t at = a.statement->Int(timeColumn_);
        const int64_t bt = b.statement->Int(timeColumn_);
        if (at != bt || seqColumn_ < 0)
            return at < bt;
        return a.statement->Int(seqColumn_) < b.statement->Int(seqColumn_);
    }

    int timeColumn_;
    int seqColumn_;
    std::vector<TCursor> cursors_;
};

// Reads three adjacent columns starting at lineColumn: line, net_num, and the product number,
// which is turned into a name. For kSumsSql, where column 0 is the slot, lineColumn is 1.
TChangePlace PlaceOf(TSource& source, const TSqliteStatement& row, int lineColumn)
{
    return {static_cast<int>(row.Int(lineColumn)), static_cast<int>(row.Int(lineColumn + 1)),
            source.Product(row.Int(lineColumn + 2))};
}

} // namespace

TLedgerReader::TLedgerReader() = default;

TLedgerReader::~TLedgerReader()
{
    Close();
}

bool TLedgerReader::IsOpen() const
{
    return ledger_ && ledger_->db.IsOpen();
}

// Runs under the mutex so that Interrupt on another thread never walks connections being
// destroyed. The scope depth goes back to 0 with the files.
void TLedgerReader::Close()
{
    const std::lock_guard lock(sourcesMutex_);
    archives_.clear();
    ledger_.reset();
    archiveList_.clear();
    scopeDepth_ = 0;
}

// Stores the message and returns false, so callers can write return Fail(...).
bool TLedgerReader::Fail(const std::string& error)
{
    error_ = error;
    return false;
}

// Prefixes the file's path to the connection's last error.
bool TLedgerReader::FailFrom(const TSource& source)
{
    return Fail(source.path + ": " + source.db.LastError());
}

// Anything open before is closed first. The ledger is published to ledger_ under the lock only
// after it opened. If the archive list cannot be read, everything is closed again and IsOpen is
// false.
bool TLedgerReader::Open(const std::string& ledgerPath)
{
    Close();
    ledgerPath_ = ledgerPath;
    folder_ = FolderOf(ledgerPath);
    auto ledger = std::make_unique<TSource>();
    if (!OpenSource(*ledger, ledgerPath))
        return false;
    {
        const std::lock_guard lock(sourcesMutex_);
        ledger_ = std::move(ledger);
    }
    if (!ReadArchiveList()) {
        Close();
        return false;
    }
    return true;
}

// Reads only the ledger file. change_sums gives the total sent to the sink. The open delivery
// rows, grouped by state, are subtracted from it. For example, a sum of 100 with 3 Waiting and 2
// SetAside gives waiting 3, setAside 2 and accounted 95. Open states of other kinds are subtracted
// but not counted in either field.
std::optional<TSinkSummary> TLedgerReader::SinkSummary(TSink sink)
{
    TScope scope(*this);
    if (!scope.Ok())
        return std::nullopt;
    TSinkSummary summary;
    // Any sink other than Dbus reads the to_mqtt column.
    const char* column = sink == TSink::Dbus ? "to_dbus" : "to_mqtt";
    TSqliteStatement sent(ledger_->db,
                          std::string("SELECT COALESCE(SUM(") + column + "), 0) FROM change_sums");
    if (!sent.Step()) {
        FailFrom(*ledger_);
        return std::nullopt;
    }
    const int64_t withDelivery = sent.Int(0);
    // state != 1: the open deliveries' own index.
    TSqliteStatement open(ledger_->db,
                          "SELECT d.state, COUNT(*), MIN(c.booked_at_ms) FROM deliveries d "
                          "JOIN changes c ON c.seq = d.seq WHERE d.sink = ?1 AND d.state != 1 "
                          "GROUP BY d.state");
    open.Bind(1, int64_t(sink));
    int64_t notAccounted = 0;
    while (open.Step()) {
        const auto state = static_cast<TDeliveryState>(open.Int(0));
        const int64_t count = open.Int(1);
        notAccounted += count;
        if (state == TDeliveryState::Waiting || state == TDeliveryState::AtBroker) {
            summary.waiting += count;
            // A value of 0 means none seen yet. The oldest time is the minimum over the Waiting
            // and AtBroker groups.
            if (summary.oldestWaitingMs == 0 || open.Int(2) < summary.oldestWaitingMs)
                summary.oldestWaitingMs = open.Int(2);
        } else if (state == TDeliveryState::SetAside) {
            summary.setAside += count;
        }
    }
    if (open.Failed() || !open.Valid()) {
        FailFrom(*ledger_);
        return std::nullopt;
    }
    // Clamped so that more open rows than the sum cannot give a negative count.
    summary.accounted = std::max<int64_t>(0, withDelivery - notAccounted);
    return summary;
}

bool TLedgerReader::OpenSource(TSource& source, const std::string& path)
{
    source.path = path;
    if (!source.db.Open(path, true))
        return FailFrom(source);
    const int64_t version = source.db.QueryInt("PRAGMA user_version", -1);
    if (version < 0)
        return FailFrom(source);
    if (version == 0)
        return Fail(path + ": not a ledger (it has no table of changes)");
    if (version < ledger::kSchemaVersion)
        return Fail(path + ": a ledger of schema version " + Number(version) +
                    ", which this program no longer reads; Karvel_Net upgrades it when it "
                    "starts, so start it once on this ledger");
    if (version > ledger::kSchemaVersion)
        return Fail(path + ": written by a newer version of the program (schema " +
                    Number(version) + ")");
    if (!source.LoadNames())
        return FailFrom(source);
    return true;
}

// Ordered by from_ms, which sets the order of the archives in SourcesFor and so the tie order in
// TMerge. The list is replaced only when the whole read succeeded.
bool TLedgerReader::ReadArchiveList()
{
    TSqliteStatement query(ledger_->db,
                           "SELECT year, file, from_ms, to_ms FROM archives"
                           " ORDER BY from_ms");
    std::vector<TArchiveEntry> list;
    while (query.Step())
        list.push_back({query.Int(0), query.Text(1), {query.Int(2), query.Int(3)}});
    if (query.Failed() || !query.Valid())
        return FailFrom(*ledger_);
    archiveList_ = std::move(list);
    return true;
}

// An absolute file name is used as it is, and others are relative to the ledger's folder. A file
// that is already open is reused by path. A new file opened inside a scope begins its own read
// transaction at once, so it is read within that scope. It is added under the lock for Interrupt.
TSource* TLedgerReader::ArchiveSource(const TArchiveEntry& entry)
{
    const std::string path =
        !entry.file.empty() && entry.file[0] == '/' ? entry.file : folder_ + entry.file;
    for (const auto& source : archives_)
        if (source->path == path)
            return source.get();
    auto source = std::make_unique<TSource>();
    if (!OpenSource(*source, path)) {
        error_ = "the archive of " + Number(entry.year) + " (" + error_ + ")";
        return nullptr;
    }
    if (scopeDepth_ > 0) {
        if (!source->db.Exec("BEGIN")) {
            FailFrom(*source);
            return nullptr;
        }
        source->inScope = true;
    }
    const std::lock_guard lock(sourcesMutex_);
    archives_.push_back(std::move(source));
    return archives_.back().get();
}

// Each archive counts as covering from the start of its first change's sum slot. For example, an
// archive whose first change is at 10:20 covers from 10:00, so a sums query for that hour includes
// its share. If any needed archive fails to open, the whole answer is nullopt.
std::optional<std::vector<TSource*>> TLedgerReader::SourcesFor(const TTimeRange& period)
{
    std::vector<TSource*> sources;
    for (const TArchiveEntry& entry : archiveList_) {
        // From the start of the hour of its first change: its share of that hour's sums.
        const TTimeRange covered {ledger::SumSlotOf(entry.range.fromMs), entry.range.toMs};
        if (!covered.Overlaps(period))
            continue;
        TSource* source = ArchiveSource(entry);
        if (!source)
            return std::nullopt;
        sources.push_back(source);
    }
    sources.push_back(ledger_.get());
    return sources;
}

// Sets the flag that StillRunning checks and interrupts whatever statement each open connection is
// running. The lock keeps the list of files from changing meanwhile.
void TLedgerReader::Interrupt()
{
    interrupted_.store(true);
    const std::lock_guard lock(sourcesMutex_);
    if (ledger_)
        ledger_->db.Interrupt();
    for (const auto& source : archives_)
        source->db.Interrupt();
}

// Checked between files or rows. When the flag is set it records "interrupted" as the error.
bool TLedgerReader::StillRunning()
{
    if (interrupted_.load())
        return Fail("interrupted");
    return true;
}

// Only the outermost scope begins a transaction on the ledger and rereads the archive list. Inner
// scopes only count. Every failure path leaves the depth as it was before the call.
bool TLedgerReader::BeginScope()
{
    if (!IsOpen())
        return Fail("the ledger is not open");
    if (scopeDepth_++ > 0)
        return true;
    // The list of archives is read in the same snapshot as the changes, so that a year
    // moved out meanwhile is found in exactly one place.
    if (!ledger_->db.Exec("BEGIN")) {
        --scopeDepth_;
        return FailFrom(*ledger_);
    }
    ledger_->inScope = true;
    if (!ReadArchiveList()) {
        EndScope();
        return false;
    }
    return true;
}

// Only the end of the outermost scope commits, on the ledger and on every archive that joined the
// scope.
void TLedgerReader::EndScope()
{
    if (--scopeDepth_ > 0)
        return;
    // A read transaction: its end cannot fail in a way that matters to what was read.
    const auto end = [](TSource& source) {
        if (source.inScope)
            source.db.Exec("COMMIT");
        source.inScope = false;
    };
    if (ledger_)
        end(*ledger_);
    for (const auto& source : archives_)
        end(*source);
}

// ok_ false means BeginScope failed and has already undone itself, so the destructor must not call
// EndScope.
TLedgerReader::TScope::TScope(TLedgerReader& reader) : reader_(reader)
{
    ok_ = reader_.BeginScope();
}

TLedgerReader::TScope::~TScope()
{
    if (ok_)
        reader_.EndScope();
}

// The rows of all files are merged by booked_at_ms alone. The callback cannot stop the scan, so a
// false result from Run here always means a failed statement.
bool TLedgerReader::ScanChanges(const TTimeRange& period,
                                const std::function<void(const TChangeRow&)>& row)
{
    TScope scope(*this);
    const auto sources = scope.Ok() ? SourcesFor(period) : std::nullopt;
    if (!sources || !StillRunning())
        return false;
    // Column 1 is booked_at_ms; -1 leaves equal times in file order.
    TMerge merge(1, -1);
    for (TSource* source : *sources) {
        auto statement = std::make_unique<TSqliteStatement>(source->db, kChangesSql);
        if (!statement->Valid())
            return FailFrom(*source);
        statement->Bind(1, period.fromMs).Bind(2, period.toMs);
        merge.Add(*source, std::move(statement));
    }
    const bool done = merge.Run([&](TSource& source, const TSqliteStatement& r) {
        // The fields are seq, time, line, net number, product name and count_d.
        row({r.Int(0), r.Int(1), static_cast<int>(r.Int(2)), static_cast<int>(r.Int(3)),
             source.Product(r.Int(4)), r.Double(5)});
        return true;
    });
    return done || FailFrom(*merge.Failed());
}

// No merge: rows of one slot may come from both an archive and the ledger, and they reach the
// callback separately.
bool TLedgerReader::ScanSums(const TTimeRange& slots,
                             const std::function<void(const TSumRow&)>& row)
{
    TScope scope(*this);
    const auto sources = scope.Ok() ? SourcesFor(slots) : std::nullopt;
    if (!sources)
        return false;
    for (TSource* source : *sources) {
        if (!StillRunning())
            return false;
        TSqliteStatement sums(source->db, kSumsSql);
        sums.Bind(1, slots.fromMs).Bind(2, slots.toMs);
        while (sums.Step())
            row({sums.Int(0), PlaceOf(*source, sums, 1), sums.Double(4), sums.Int(5), sums.Int(6),
                 sums.Int(7)});
        if (sums.Failed() || !sums.Valid())
            return FailFrom(*source);
    }
    return true;
}

// Rows come file by file, in no overall time order. The statement text is built once for all
// files.
bool TLedgerReader::ScanInState(const TTimeRange& period, TSink sink, TDeliveryState state,
                                const TSeqRange& seqs,
                                const std::function<void(const TChangePlace&)>& row)
{
    TScope scope(*this);
    const auto sources = scope.Ok() ? SourcesFor(period) : std::nullopt;
    if (!sources)
        return false;
    const std::string sql = InStateSql(state);
    for (TSource* source : *sources) {
        if (!StillRunning())
            return false;
        TSqliteStatement query(source->db, sql);
        query.Bind(1, int64_t(sink))
            .Bind(2, int64_t(state))
            .Bind(3, seqs.first)
            .Bind(4, seqs.last)
            .Bind(5, period.fromMs)
            .Bind(6, period.toMs);
        while (query.Step())
            row(PlaceOf(*source, query, 0));
        if (query.Failed() || !query.Valid())
            return FailFrom(*source);
    }
    return true;
}

// The counts of all files are added. Because the statement has no time condition, the period only
// chooses which files are counted.
std::optional<int64_t> TLedgerReader::CountInState(const TTimeRange& period, TSink sink,
                                                   TDeliveryState state, const TSeqRange& seqs)
{
    TScope scope(*this);
    const auto sources = scope.Ok() ? SourcesFor(period) : std::nullopt;
    if (!sources)
        return std::nullopt;
    const std::string sql = CountInStateSql(state);
    int64_t count = 0;
    for (TSource* source : *sources) {
        if (!StillRunning())
            return std::nullopt;
        TSqliteStatement query(source->db, sql);
        query.Bind(1, int64_t(sink)).Bind(2, int64_t(state)).Bind(3, seqs.first).Bind(4, seqs.last);
        if (!query.Step()) {
            FailFrom(*source);
            return std::nullopt;
        }
        count += query.Int(0);
    }
    return count;
}

// Rows are handed on file by file, unordered.
bool TLedgerReader::ScanWithDelivery(const TTimeRange& period, TSink sink,
                                     const std::function<void(const TChangePlace&)>& row)
{
    TScope scope(*this);
    const auto sources = scope.Ok() ? SourcesFor(period) : std::nullopt;
    if (!sources)
        return false;
    for (TSource* source : *sources) {
        if (!StillRunning())
            return false;
        TSqliteStatement query(source->db, kWithDeliverySql);
        query.Bind(1, int64_t(sink)).Bind(2, period.fromMs).Bind(3, period.toMs);
        while (query.Step())
            row(PlaceOf(*source, query, 0));
        if (query.Failed() || !query.Valid())
            return FailFrom(*source);
    }
    return true;
}

// For each line and net number, the totals and the first and last bookings over the period are
// built across all files. The result is sorted by line and then net number, the key order of the
// map.
std::optional<std::vector<TTerminalEnds>> TLedgerReader::TerminalEnds(const TTimeRange& period)
{
    TScope scope(*this);
    const auto sources = scope.Ok() ? SourcesFor(period) : std::nullopt;
    if (!sources)
        return std::nullopt;
    std::map<std::pair<int, int>, TTerminalEnds> ends;
    for (TSource* source : *sources) {
        if (!StillRunning())
            return std::nullopt;
        // Every column is in the report index: no row of the table is read.
        TSqliteStatement groups(source->db,
                                "SELECT line, net_num, count(*), total(count_d), "
                                "min(booked_at_ms), max(booked_at_ms) FROM changes "
                                "WHERE booked_at_ms >= ?1 AND booked_at_ms < ?2 "
                                "GROUP BY line, net_num");
        groups.Bind(1, period.fromMs).Bind(2, period.toMs);
        // One statement is prepared per file and reset for every lookup.
        TSqliteStatement edge(source->db,
                              "SELECT seq, count_c, count_d, product FROM changes "
                              "WHERE booked_at_ms = ?1 AND line = ?2 AND net_num = ?3 "
                              "ORDER BY seq");
        // Among the bookings of that terminal at that exact time, the lowest seq is kept when last
        // is false and the highest when it is true. Finding no row counts as failure.
        const auto at = [&](int64_t ms, int line, int netNum, bool last, int64_t& seq, double& c,
                            double& d, int64_t& product) {
            edge.Reset();
            edge.Bind(1, ms).Bind(2, int64_t {line}).Bind(3, int64_t {netNum});
            bool found = false;
            while (edge.Step()) {
                found = true;
                seq = edge.Int(0);
                c = edge.Double(1);
                d = edge.Double(2);
                product = edge.Int(3);
                if (!last)
                    break;
            }
            return found && !edge.Failed();
        };
        while (groups.Step()) {
            const int line = static_cast<int>(groups.Int(0));
            const int netNum = static_cast<int>(groups.Int(1));
            TTerminalEnds one;
            one.line = line;
            one.netNum = netNum;
            one.bookings = groups.Int(2);
            one.sumD = groups.Double(3);
            one.firstAtMs = groups.Int(4);
            one.lastAtMs = groups.Int(5);
            int64_t product = 0;
            // The last row's count_d is read into a discarded variable. product is written by both
            // lookups, so it ends as the last booking's product.
            double unused = 0;
            if (!at(one.firstAtMs, line, netNum, false, one.firstSeq, one.firstC, one.firstD,
                    product) ||
                !at(one.lastAtMs, line, netNum, true, one.lastSeq, one.lastC, unused, product)) {
                FailFrom(*source);
                return std::nullopt;
            }
            one.lastProduct = std::string(source->Product(product));
            // The first file that has the terminal supplies its values as they stand.
            auto [it, fresh] = ends.try_emplace({line, netNum}, one);
            if (fresh)
                continue;
            // The same terminal in another file of the period.
            TTerminalEnds& all = it->second;
            all.bookings += one.bookings;
            all.sumD += one.sumD;
            // The earlier booking wins, with seq deciding equal times. For example, (5000, 12)
            // beats (5000, 30).
            if (std::tie(one.firstAtMs, one.firstSeq) < std::tie(all.firstAtMs, all.firstSeq)) {
                all.firstAtMs = one.firstAtMs;
                all.firstSeq = one.firstSeq;
                all.firstC = one.firstC;
                all.firstD = one.firstD;
            }
            if (std::tie(one.lastAtMs, one.lastSeq) > std::tie(all.lastAtMs, all.lastSeq)) {
                all.lastAtMs = one.lastAtMs;
                all.lastSeq = one.lastSeq;
                all.lastC = one.lastC;
                all.lastProduct = one.lastProduct;
            }
        }
        if (groups.Failed() || !groups.Valid()) {
            FailFrom(*source);
            return std::nullopt;
        }
    }
    // Emptied from the map in key order.
    std::vector<TTerminalEnds> out;
    out.reserve(ends.size());
    for (auto& [place, one] : ends)
        out.push_back(std::move(one));
    return out;
}

// Changes with a break are merged across files by time and then seq. The callback may stop the
// scan, and interruption is checked after each row. A false result with no failed statement means
// the callback stopped, or the error is "interrupted".
bool TLedgerReader::ScanBreaks(const TTimeRange& period,
                               const std::function<bool(const TBreakChange&)>& row)
{
    TScope scope(*this);
    const auto sources = scope.Ok() ? SourcesFor(period) : std::nullopt;
    if (!sources)
        return false;
    TMerge merge(0, 1);
    for (TSource* source : *sources) {
        // Uses the same literal break_kind != None term as kBreaksSql, so the same index serves
        // it.
        auto query = std::make_unique<TSqliteStatement>(
            source->db,
            "SELECT booked_at_ms, seq, line, net_num, product, count_c, count_d, break_kind, "
            "break_from_ms, break_to_ms FROM changes WHERE break_kind != " +
                Number(int(ledger::TBreakKind::None)) +
                " AND booked_at_ms >= ?1 AND booked_at_ms < ?2 ORDER BY booked_at_ms, seq");
        query->Bind(1, period.fromMs).Bind(2, period.toMs);
        merge.Add(*source, std::move(query));
    }
    const bool ok = merge.Run([&](TSource& source, const TSqliteStatement& q) {
        TBreakChange change;
        change.bookedAtMs = q.Int(0);
        change.place = PlaceOf(source, q, 2);
        change.countC = q.Double(5);
        change.countD = q.Double(6);
        change.kind = static_cast<ledger::TBreakKind>(q.Int(7));
        // A NULL bound leaves fromMs or toMs at its default.
        if (!q.IsNull(8))
            change.fromMs = q.Int(8);
        if (!q.IsNull(9))
            change.toMs = q.Int(9);
        return row(change) && StillRunning();
    });
    if (!ok && merge.Failed())
        return FailFrom(*merge.Failed());
    return ok;
}

// SQLite's total() returns a floating value, and 0.0 when there are no rows. break_kind = ?3 is 1
// or 0 for each row, so for three breaks of which two are Held, held grows by 2.
std::optional<TBreakTotals> TLedgerReader::Breaks(const TTimeRange& period)
{
    TScope scope(*this);
    const auto sources = scope.Ok() ? SourcesFor(period) : std::nullopt;
    if (!sources)
        return std::nullopt;
    TBreakTotals totals;
    for (TSource* source : *sources) {
        if (!StillRunning())
            return std::nullopt;
        TSqliteStatement query(source->db, kBreaksSql);
        query.Bind(1, period.fromMs)
            .Bind(2, period.toMs)
            .Bind(3, int64_t(ledger::TBreakKind::Held));
        if (!query.Step()) {
            FailFrom(*source);
            return std::nullopt;
        }
        totals.bookings += query.Int(0);
        totals.weight += query.Double(1);
        totals.held += static_cast<int64_t>(query.Double(2));
    }
    return totals;
}

namespace {

// A change's id as the ledger gives it: kept as it was, or "<station id>:<seq>".
std::string_view ChangeIdOf(TSource& source, const TSqliteStatement& row, std::string& buffer)
{
    // A stored id is returned as the row gives it.
    if (!row.IsNull(kChangeId))
        return row.TextView(kChangeId);
    // Otherwise the id is built from the station id and the seq, as in "st-1:17" for station
    // "st-1" and seq 17. It goes into the caller's buffer so that the returned view stays valid
    // after the call.
    const std::string_view station = source.Station(row.Int(kStation));
    buffer.clear();
    if (station.empty())
        return buffer; // as the ledger's own statements make it: no id without a station
    // 24 chars hold any int64 in decimal, which needs at most 20 with the sign.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, row.Int(kSeq)).ptr;
    buffer.append(station).append(":").append(digits, end);
    return buffer;
}

// changeId may point into idBuffer, which the next row overwrites. A row is therefore to be used
// before the next one is made.
TExportRow ExportRowOf(TSource& source, const TSqliteStatement& r, std::string& idBuffer)
{
    TExportRow row;
    row.seq = r.Int(kSeq);
    row.changeId = ChangeIdOf(source, r, idBuffer);
    row.bookedAtMs = r.Int(kBookedAt);
    row.utcOffsetS = static_cast<int>(r.Int(kOffset));
    row.line = static_cast<int>(r.Int(kLine));
    row.netNum = static_cast<int>(r.Int(kNet));
    row.product = source.Product(r.Int(kProduct));
    row.countC = r.Double(kCountC);
    row.countD = r.Double(kCountD);
    row.countN = OptionalInt(r, kCountN);
    row.breakKind = static_cast<ledger::TBreakKind>(r.Int(kBreakKind));
    row.breakFromMs = OptionalInt(r, kBreakFrom);
    row.breakToMs = OptionalInt(r, kBreakTo);
    for (size_t k = 0; k < std::size(ledger::kSinks); ++k) {
        // Sink k's four columns start at kFirstDelivery + 4k.
        const int at = kFirstDelivery + static_cast<int>(k) * kDeliveryColumns;
        // A NULL state means the LEFT JOIN found no delivery row for this sink, and that entry
        // keeps its default.
        if (r.IsNull(at))
            continue;
        row.deliveries[k] = TDeliveryCells {static_cast<TDeliveryState>(r.Int(at)), r.Int(at + 1),
                                            r.TextView(at + 2), r.Int(at + 3)};
    }
    return row;
}

} // namespace

// Rows come merged by time and then seq over all files. When the callback stops the scan, the
// result is false without a new error; any other false comes from a failed statement.
bool TLedgerReader::ScanExport(const TTimeRange& period,
                               const std::function<bool(const TExportRow&)>& row)
{
    TScope scope(*this);
    const auto sources = scope.Ok() ? SourcesFor(period) : std::nullopt;
    if (!sources || !StillRunning())
        return false;
    const std::string sql = ExportSql();
    TMerge merge(kBookedAt, kSeq);
    for (TSource* source : *sources) {
        auto statement = std::make_unique<TSqliteStatement>(source->db, sql);
        if (!statement->Valid())
            return FailFrom(*source);
        statement->Bind(1, period.fromMs).Bind(2, period.toMs);
        merge.Add(*source, std::move(statement));
    }
    std::string idBuffer;
    bool stopped = false;
    const bool done = merge.Run([&](TSource& source, const TSqliteStatement& r) {
        stopped = !row(ExportRowOf(source, r, idBuffer));
        return !stopped;
    });
    if (done || stopped)
        return done;
    return FailFrom(*merge.Failed());
}

// Reads the trail of the ledger file only, in id order. A line or net number of 0, or an empty
// action or login, matches every row. If the callback stops the scan, the result is false and no
// error is recorded.
bool TLedgerReader::ScanTrail(const TTimeRange& period, const TTrailFilter& filter,
                              const std::function<bool(const TTrailRow&)>& row)
{
    TScope scope(*this);
    if (!scope.Ok() || !StillRunning())
        return false;
    TSqliteStatement query(
        ledger_->db,
        std::string("SELECT ") + kTrailColumns +
            " "
            "FROM trail WHERE at_ms >= ?1 AND at_ms < ?2 AND (?3 = 0 OR line = ?3) "
            "AND (?4 = 0 OR net_num = ?4) AND (?5 = '' OR action = ?5) "
            "AND (?6 = '' OR login = ?6) ORDER BY id");
    if (!query.Valid())
        return FailFrom(*ledger_);
    // ?3 to ?6 each appear twice in the statement but are bound once, since a numbered parameter
    // has one value throughout.
    query.Bind(1, period.fromMs)
        .Bind(2, period.toMs)
        .Bind(3, static_cast<int64_t>(filter.line))
        .Bind(4, static_cast<int64_t>(filter.netNum))
        .Bind(5, std::string_view(filter.action))
        .Bind(6, std::string_view(filter.login));
    while (query.Step()) {
        const TTrailRow t = TrailRowAt(query);
        if (!row(t))
            return false;
    }
    return query.Failed() ? FailFrom(*ledger_) : true;
}

} // namespace karvel
