#include "ledger.h"

#include <chrono>

namespace karvel {

namespace {

int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t NowUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace

std::string TLedger::ChangeId(const std::string& stationId, int64_t seq)
{
    return stationId + ":" + std::to_string(seq);
}

int64_t TLedger::FirstSequence(int64_t nowUs)
{
    // A ledger made anew (the file was deleted) must not give an id again that an earlier
    // ledger of this station gave. Starting above the current time in microseconds does
    // that without any other record: an earlier ledger would have had to book more than
    // one change per microsecond of its life to reach it.
    return nowUs;
}

void TLedger::Close()
{
    insert_.reset();
    name_.reset();
    deliver_.reset();
    setState_.reset();
    mark_.reset();
    seen_.reset();
    db_.Close();
}

TSqliteStatement& TLedger::Prepared(std::unique_ptr<TSqliteStatement>& slot, const char* sql)
{
    if (!slot || !slot->Valid())
        slot = std::make_unique<TSqliteStatement>(db_, sql);
    return *slot;
}

bool TLedger::Open(const std::string& path, const std::string& stationId)
{
    Close();
    stationId_ = stationId;
    if (!db_.Open(path))
        return false;
    // WAL keeps readers (the reports) from blocking the writer; FULL makes every commit
    // reach the disk before it returns, so a booked change survives a power cut.
    if (!db_.Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;") ||
        !Migrate()) {
        db_.Close();
        return false;
    }
    return true;
}

bool TLedger::NeedsUpgrade(const std::string& path)
{
    TSqliteDb db;
    if (!db.Open(path, true))
        return false;
    const int64_t version = db.QueryInt("PRAGMA user_version", -1);
    return version >= 1 && version < ledger::kSchemaVersion;
}

bool TLedger::Migrate()
{
    const int64_t version = db_.QueryInt("PRAGMA user_version", -1);
    if (version < 0)
        return false;
    if (version > ledger::kSchemaVersion) {
        // Written by a newer program: refuse rather than write rows it may not expect.
        db_.SetLastError("the ledger was written by a newer version of the program (schema " +
                         std::to_string(version) + ")");
        return false;
    }
    if (version == ledger::kSchemaVersion)
        return true;
    TSqliteTransaction tx(db_);
    if (!tx.Begun())
        return false;
    if (version < 1) {
        if (!db_.Exec(ledger::kCreateV1) || !SeedSequence())
            return false;
    }
    if (version < 2) {
        // A file of version 1 has its sums made from its rows once (seconds for a year of
        // a busy plant); from then on the triggers keep them.
        if (!db_.Exec(ledger::kCreateV2) || (version == 1 && !db_.Exec(ledger::kFillV2)))
            return false;
    }
    if (version < 3) {
        if (!db_.Exec(ledger::kCreateV3) || (version >= 1 && !db_.Exec(ledger::kFillV3)))
            return false;
    }
    // Later versions: one step per version here, each inside this transaction.
    if (!db_.Exec("PRAGMA user_version=" + std::to_string(ledger::kSchemaVersion)))
        return false;
    return tx.Commit();
}

bool TLedger::SeedSequence()
{
    if (db_.QueryInt("SELECT COUNT(*) FROM changes") > 0)
        return true;
    TSqliteStatement seed(db_,
                          "INSERT OR REPLACE INTO sqlite_sequence(name, seq) VALUES('changes', ?)");
    return seed.Bind(1, FirstSequence(NowUs()) - 1).Run();
}

namespace {

void BindOptional(TSqliteStatement& statement, int index, int64_t value, bool known)
{
    if (known)
        statement.Bind(index, value);
    else
        statement.BindNull(index);
}

} // namespace

bool TLedger::Append(TLedgerChange& change)
{
    TSqliteTransaction tx(db_);
    if (!tx.Begun())
        return false;
    // The id is made from the sequence number the insert gets, so the row goes in first
    // with a placeholder id that is unique on its own.
    TSqliteStatement& insert =
        Prepared(insert_,
                 "INSERT INTO changes(change_id, booked_at_ms, utc_offset_s, line, net_num, "
                 "product, count_c, count_d, count_n, break_kind, break_from_ms, break_to_ms) "
                 "VALUES(hex(randomblob(16)), ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    const bool afterBreak = change.breakKind != ledger::TBreakKind::None;
    insert.Bind(1, change.bookedAtMs)
        .Bind(2, static_cast<int64_t>(change.utcOffsetS))
        .Bind(3, static_cast<int64_t>(change.line))
        .Bind(4, static_cast<int64_t>(change.netNum))
        .Bind(5, std::string_view(change.product))
        .Bind(6, change.countC)
        .Bind(7, change.countD);
    BindOptional(insert, 8, change.countN, change.countN >= 0);
    insert.Bind(9, static_cast<int64_t>(change.breakKind));
    BindOptional(insert, 10, change.breakFromMs, afterBreak);
    BindOptional(insert, 11, change.breakToMs, afterBreak);
    if (!insert.Run())
        return false;
    const int64_t seq = db_.LastInsertRowId();
    const std::string id = ChangeId(stationId_, seq);
    TSqliteStatement& name = Prepared(name_, "UPDATE changes SET change_id = ? WHERE seq = ?");
    if (!name.Bind(1, std::string_view(id)).Bind(2, seq).Run())
        return false;
    TSqliteStatement& deliver = Prepared(deliver_,
                                         "INSERT INTO deliveries(seq, sink, state, "
                                         "last_error, updated_at_ms) VALUES(?, ?, ?, ?, ?)");
    const int64_t now = NowMs();
    const auto state = change.holdReason.empty() ? ledger::TDeliveryState::Waiting
                                                 : ledger::TDeliveryState::SetAside;
    for (const std::string& sink : sinks_) {
        if (!deliver.Bind(1, seq)
                 .Bind(2, std::string_view(sink))
                 .Bind(3, static_cast<int64_t>(state))
                 .Bind(4, std::string_view(change.holdReason))
                 .Bind(5, now)
                 .Run())
            return false;
    }
    TTerminalMark mark = MarkOf(change);
    mark.seq = seq;
    if (!WriteMark(mark) || !tx.Commit())
        return false;
    change.seq = seq;
    change.changeId = id;
    return true;
}

bool TLedger::WriteMark(const TTerminalMark& m)
{
    TSqliteStatement& write =
        Prepared(mark_,
                 "INSERT OR REPLACE INTO terminals(line, net_num, slot, product, port, count_c, "
                 "count_n, portion, seq, known_at_ms, seen_ms) "
                 "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    write.Bind(1, static_cast<int64_t>(m.line)).Bind(2, static_cast<int64_t>(m.netNum));
    BindOptional(write, 3, m.slot, m.slot > 0);
    write.Bind(4, std::string_view(m.product));
    if (m.port.empty())
        write.BindNull(5);
    else
        write.Bind(5, std::string_view(m.port));
    write.Bind(6, m.countC);
    BindOptional(write, 7, m.countN, m.countN >= 0);
    if (m.portion > 0)
        write.Bind(8, m.portion);
    else
        write.BindNull(8);
    return write.Bind(9, m.seq).Bind(10, m.knownAtMs).Bind(11, m.seenMs).Run();
}

bool TLedger::KeepMark(const TTerminalMark& mark)
{
    return WriteMark(mark);
}

bool TLedger::MarkSeen(const std::vector<std::pair<int, int>>& lineNets, int64_t ms)
{
    if (lineNets.empty())
        return true;
    TSqliteTransaction tx(db_);
    if (!tx.Begun())
        return false;
    TSqliteStatement& seen = Prepared(seen_,
                                      "UPDATE terminals SET seen_ms = max(seen_ms, ?) "
                                      "WHERE line = ? AND net_num = ?");
    for (const auto& [line, net] : lineNets)
        if (!seen.Bind(1, ms)
                 .Bind(2, static_cast<int64_t>(line))
                 .Bind(3, static_cast<int64_t>(net))
                 .Run())
            return false;
    return tx.Commit();
}

std::vector<TTerminalMark> TLedger::Terminals()
{
    std::vector<TTerminalMark> marks;
    TSqliteStatement query(db_,
                           "SELECT line, net_num, slot, product, port, count_c, count_n, "
                           "portion, seq, known_at_ms, seen_ms FROM terminals");
    while (query.Step()) {
        TTerminalMark m;
        m.line = static_cast<int>(query.Int(0));
        m.netNum = static_cast<int>(query.Int(1));
        m.slot = query.IsNull(2) ? 0 : static_cast<int>(query.Int(2));
        m.product = query.Text(3);
        m.port = query.IsNull(4) ? std::string() : query.Text(4);
        m.countC = query.Double(5);
        m.countN = query.IsNull(6) ? -1 : query.Int(6);
        m.portion = query.IsNull(7) ? 0 : query.Double(7);
        m.seq = query.Int(8);
        m.knownAtMs = query.Int(9);
        m.seenMs = query.Int(10);
        marks.push_back(std::move(m));
    }
    return marks;
}

TTerminalMark MarkOf(const TLedgerChange& change)
{
    TTerminalMark mark;
    mark.line = change.line;
    mark.netNum = change.netNum;
    mark.slot = change.slot;
    mark.product = change.product;
    mark.port = change.port;
    mark.countC = change.countC;
    mark.countN = change.countN;
    mark.portion = change.portion;
    mark.seq = change.seq;
    mark.knownAtMs = change.bookedAtMs;
    mark.seenMs = change.bookedAtMs;
    return mark;
}

namespace {

// The columns DeliveryRow reads, from deliveries d joined with changes c.
constexpr const char* kDeliveryRowSql =
    "SELECT c.seq, c.change_id, c.booked_at_ms, c.utc_offset_s, c.line, c.net_num, c.product, "
    "c.count_c, c.count_d, d.state, d.attempts, d.last_error, c.count_n, c.break_kind, "
    "c.break_from_ms, c.break_to_ms FROM deliveries d JOIN changes c ON c.seq = d.seq ";

} // namespace

std::vector<TLedgerDelivery> TLedger::Select(const std::string& sink, int state, int64_t afterSeq,
                                             int limit)
{
    std::vector<TLedgerDelivery> rows;
    TSqliteStatement query(db_,
                           std::string(kDeliveryRowSql) +
                               "WHERE d.sink = ? AND d.state = ? AND d.seq > ? "
                               "ORDER BY d.seq LIMIT ?");
    query.Bind(1, std::string_view(sink))
        .Bind(2, static_cast<int64_t>(state))
        .Bind(3, afterSeq)
        .Bind(4, static_cast<int64_t>(limit));
    while (query.Step())
        rows.push_back(DeliveryRow(query));
    return rows;
}

TLedgerDelivery TLedger::DeliveryRow(const TSqliteStatement& query)
{
    TLedgerDelivery row;
    TLedgerChange& c = row.change;
    c.seq = query.Int(0);
    c.changeId = query.Text(1);
    c.bookedAtMs = query.Int(2);
    c.utcOffsetS = static_cast<int>(query.Int(3));
    c.line = static_cast<int>(query.Int(4));
    c.netNum = static_cast<int>(query.Int(5));
    c.product = query.Text(6);
    c.countC = query.Double(7);
    c.countD = query.Double(8);
    row.state = static_cast<ledger::TDeliveryState>(query.Int(9));
    row.attempts = static_cast<int>(query.Int(10));
    row.lastError = query.Text(11);
    c.countN = query.IsNull(12) ? -1 : query.Int(12);
    c.breakKind = static_cast<ledger::TBreakKind>(query.Int(13));
    c.breakFromMs = query.IsNull(14) ? 0 : query.Int(14);
    c.breakToMs = query.IsNull(15) ? 0 : query.Int(15);
    return row;
}

namespace {

// The changes of `filter` among those of c, with its parameters ?2.. (?1 is left free).
constexpr const char* kFilterSql = "(?2 = 0 OR c.seq = ?2) AND (?3 = 0 OR c.line = ?3) AND "
                                   "(?4 = 0 OR c.net_num = ?4) AND (?5 = '' OR c.product = ?5)";

void BindFilter(TSqliteStatement& statement, const TChangeFilter& filter)
{
    statement.Bind(2, filter.seq)
        .Bind(3, static_cast<int64_t>(filter.line))
        .Bind(4, static_cast<int64_t>(filter.netNum))
        .Bind(5, std::string_view(filter.product));
}

} // namespace

std::vector<int64_t> TLedger::SetAsideSeqs()
{
    std::vector<int64_t> seqs;
    TSqliteStatement query(db_, "SELECT DISTINCT seq FROM deliveries WHERE state = ? ORDER BY seq");
    query.Bind(1, static_cast<int64_t>(ledger::TDeliveryState::SetAside));
    while (query.Step())
        seqs.push_back(query.Int(0));
    return seqs;
}

std::vector<TLedgerDelivery> TLedger::SetAsidePage(int64_t fromSeq, int limit)
{
    std::vector<TLedgerDelivery> rows;
    TSqliteStatement query(db_,
                           std::string(kDeliveryRowSql) +
                               "WHERE d.state = ?1 AND d.seq >= ?2 GROUP BY d.seq "
                               "ORDER BY d.seq LIMIT ?3");
    query.Bind(1, static_cast<int64_t>(ledger::TDeliveryState::SetAside))
        .Bind(2, fromSeq)
        .Bind(3, static_cast<int64_t>(limit));
    while (query.Step())
        rows.push_back(DeliveryRow(query));
    return rows;
}

int64_t TLedger::CountSetAside(const TChangeFilter& filter)
{
    TSqliteStatement query(db_,
                           std::string("SELECT count(DISTINCT d.seq) FROM deliveries d "
                                       "JOIN changes c ON c.seq = d.seq WHERE d.state = ?1 "
                                       "AND ") +
                               kFilterSql);
    query.Bind(1, static_cast<int64_t>(ledger::TDeliveryState::SetAside));
    BindFilter(query, filter);
    return query.Step() ? query.Int(0) : 0;
}

bool TLedger::HeldAmong(const TChangeFilter& filter)
{
    TSqliteStatement query(db_,
                           std::string("SELECT EXISTS(SELECT 1 FROM deliveries d "
                                       "JOIN changes c ON c.seq = d.seq WHERE d.state = ?1 "
                                       "AND c.break_kind = ?6 AND ") +
                               kFilterSql + ")");
    query.Bind(1, static_cast<int64_t>(ledger::TDeliveryState::SetAside));
    BindFilter(query, filter);
    query.Bind(6, static_cast<int64_t>(ledger::TBreakKind::Held));
    return query.Step() && query.Int(0) != 0;
}

int64_t TLedger::SetStateWhere(const TChangeFilter& filter, ledger::TDeliveryState to)
{
    TSqliteTransaction tx(db_);
    if (!tx.Begun())
        return -1;
    const int64_t changes = CountSetAside(filter);
    TSqliteStatement update(db_,
                            std::string("UPDATE deliveries SET state = ?6, updated_at_ms = ?7 "
                                        "WHERE state = ?1 AND seq IN (SELECT o.seq FROM "
                                        "deliveries o JOIN changes c ON c.seq = o.seq "
                                        "WHERE o.state = ?1 AND ") +
                                kFilterSql + ")");
    update.Bind(1, static_cast<int64_t>(ledger::TDeliveryState::SetAside));
    BindFilter(update, filter);
    update.Bind(6, static_cast<int64_t>(to)).Bind(7, NowMs());
    if (!update.Run() || !tx.Commit())
        return -1;
    return changes;
}

int64_t TLedger::SendAgainWhere(const TChangeFilter& filter)
{
    return SetStateWhere(filter, ledger::TDeliveryState::Waiting);
}

int64_t TLedger::DiscardWhere(const TChangeFilter& filter)
{
    return SetStateWhere(filter, ledger::TDeliveryState::Discarded);
}

std::vector<TLedgerDelivery> TLedger::Waiting(const std::string& sink, int64_t afterSeq, int limit)
{
    return Select(sink, static_cast<int>(ledger::TDeliveryState::Waiting), afterSeq, limit);
}

std::vector<TLedgerDelivery> TLedger::SetAsideList(const std::string& sink)
{
    return Select(sink, static_cast<int>(ledger::TDeliveryState::SetAside), 0, -1);
}

int64_t TLedger::CountInState(const std::string& sink, ledger::TDeliveryState state)
{
    TSqliteStatement query(db_, "SELECT COUNT(*) FROM deliveries WHERE sink = ? AND state = ?");
    query.Bind(1, std::string_view(sink)).Bind(2, static_cast<int64_t>(state));
    return query.Step() ? query.Int(0) : 0;
}

bool TLedger::SetState(int64_t seq, const std::string& sink, ledger::TDeliveryState to,
                       ledger::TDeliveryState from, bool onlyFrom, const std::string* error,
                       bool countAttempt)
{
    TSqliteStatement& update = Prepared(setState_,
                                        "UPDATE deliveries SET state = ?, "
                                        "attempts = attempts + ?, "
                                        "last_error = coalesce(?, last_error), updated_at_ms = ? "
                                        "WHERE seq = ? AND sink = ? AND (? = 0 OR state = ?)");
    update.Bind(1, static_cast<int64_t>(to)).Bind(2, int64_t {countAttempt ? 1 : 0});
    if (error)
        update.Bind(3, std::string_view(*error));
    else
        update.BindNull(3);
    update.Bind(4, NowMs())
        .Bind(5, seq)
        .Bind(6, std::string_view(sink))
        .Bind(7, int64_t {onlyFrom ? 1 : 0})
        .Bind(8, static_cast<int64_t>(from));
    return update.Run() && db_.Changes() == 1;
}

bool TLedger::MarkDelivered(int64_t seq, const std::string& sink)
{
    using S = ledger::TDeliveryState;
    return SetState(seq, sink, S::Delivered, S::Waiting, true, nullptr, true);
}

bool TLedger::MarkAttempt(int64_t seq, const std::string& sink, const std::string& error)
{
    using S = ledger::TDeliveryState;
    return SetState(seq, sink, S::Waiting, S::Waiting, true, &error, true);
}

bool TLedger::SetAside(int64_t seq, const std::string& sink, const std::string& error)
{
    using S = ledger::TDeliveryState;
    return SetState(seq, sink, S::SetAside, S::Waiting, true, &error, true);
}

bool TLedger::SendAgain(int64_t seq, const std::string& sink)
{
    using S = ledger::TDeliveryState;
    return SetState(seq, sink, S::Waiting, S::SetAside, true, nullptr, false);
}

bool TLedger::Discard(int64_t seq, const std::string& sink)
{
    using S = ledger::TDeliveryState;
    return SetState(seq, sink, S::Discarded, S::SetAside, true, nullptr, false);
}

} // namespace karvel
