/*
 * Keeps the station's changes, their deliveries to each sink, the terminal marks and the operator
 * trail in one SQLite file. Open migrates the schema and takes the station's number before
 * anything is written. Write and AppendTrail extend one hash chain whose head (headNo_, headHash_)
 * is read from chain_head inside each transaction and written back before its commit. Append,
 * AppendTrail, Record, MarkSeen and SetStateWhere each run in a transaction of their own. Cached
 * statements live in slots that Close drops, so Prepared rebuilds them for a reopened connection.
 */
#include "ledger/ledger.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <limits>

namespace karvel {

namespace {

int64_t NowMs()
{
    using namespace std::chrono;
    // Wall-clock milliseconds since the epoch, used for updated_at_ms, the chain upgrade note and
    // booking-free timestamps.
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Wall-clock microseconds, used only to seed the first seq of a new file.
int64_t NowUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace

bool TLedger::LastWasBusy() const
{
    // Reads the connection's last error code, so it only means something right after a failed call
    // such as Record.
    return db_.LastErrorCode() == SQLITE_BUSY;
}

std::string TLedger::ChangeId(const std::string& stationId, int64_t seq)
{
    // The station id and the seq joined by a colon: "st1" and 42 give "st1:42". SeqOfChangeId
    // splits this form again at the last colon.
    return stationId + ":" + std::to_string(seq);
}

// Returns its argument unchanged: for nowUs = T the first change of a new file gets seq T, because
// SeedSequence stores T - 1 as the counter.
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
    // Every cached statement is dropped before the connection closes, since each was prepared on
    // it.
    insert_.reset();
    deliver_.reset();
    setState_.reset();
    accounted_.reset();
    atBroker_.reset();
    mark_.reset();
    seen_.reset();
    product_.reset();
    head_.reset();
    writeHead_.reset();
    nextSeq_.reset();
    trail_.reset();
    // The product cache and station number belong to this file and would be wrong for another one.
    products_.clear();
    stationNum_ = 0;
    db_.Close();
}

// Returns the statement in the slot, rebuilding it when the slot is empty or its statement did not
// prepare. A failed prepare is therefore tried again on the next call instead of staying broken.
TSqliteStatement& TLedger::Prepared(std::unique_ptr<TSqliteStatement>& slot, const char* sql)
{
    if (!slot || !slot->Valid())
        slot = std::make_unique<TSqliteStatement>(db_, sql);
    return *slot;
}

bool TLedger::Open(const std::string& path, const std::string& stationId)
{
    // Opening again first drops the old connection and all cached state.
    Close();
    path_ = path;
    stationId_ = stationId;
    if (!db_.Open(path))
        return false;
    // WAL keeps readers (the reports) from blocking the writer; FULL makes every commit
    // reach the disk before it returns, so a booked change survives a power cut. The
    // foreign keys are on once the tables have their present form.
    if (!db_.Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=OFF;") ||
        !Migrate() || !db_.Exec("PRAGMA foreign_keys=ON") || !TakeStation()) {
        // Any failure closes the connection again, so a file that was not migrated or has no
        // station number is not left open.
        db_.Close();
        return false;
    }
    return true;
}

bool TLedger::TakeStation()
{
    // A station id the store gives for the first time gets its number here; the changes
    // booked under an earlier id keep that one.
    TSqliteStatement add(db_, "INSERT OR IGNORE INTO stations(station_id) VALUES(?)");
    // INSERT OR IGNORE leaves an existing row, and with it its number, untouched. The select then
    // reads the number whether the row was just added or already there.
    if (!add.Bind(1, std::string_view(stationId_)).Run())
        return false;
    TSqliteStatement find(db_, "SELECT num FROM stations WHERE station_id = ?");
    find.Bind(1, std::string_view(stationId_));
    if (!find.Step())
        return false;
    // stationNum_ is what Write stores in each change's station column.
    stationNum_ = find.Int(0);
    return true;
}

int64_t TLedger::ProductNum(const std::string& name)
{
    // Served from the cache when this name was seen earlier on this connection.
    if (const auto it = products_.find(name); it != products_.end())
        return it->second;
    // The upsert touches the row on a conflict, so RETURNING yields its num for a new and for an
    // existing name alike. DO NOTHING would return no row.
    TSqliteStatement& find =
        Prepared(product_,
                 "INSERT INTO products(name) VALUES(?1) ON CONFLICT(name) DO UPDATE SET "
                 "name = excluded.name RETURNING num");
    find.Bind(1, std::string_view(name));
    const bool found = find.Step();
    // 0 marks failure, which Write refuses, and it is never cached.
    const int64_t num = found ? find.Int(0) : 0;
    find.Reset();
    if (found)
        products_.emplace(name, num);
    return num;
}

bool TLedger::NeedsUpgrade(const std::string& path)
{
    TSqliteDb db;
    // Opened read-only. A file that cannot be opened is not reported as needing an upgrade.
    if (!db.Open(path, true))
        return false;
    const int64_t version = db.QueryInt("PRAGMA user_version", -1);
    // A failed read gives -1, a new file 0 and a newer program's file more than kSchemaVersion.
    // None of these counts: only versions 1 to kSchemaVersion - 1 do.
    return version >= 1 && version < ledger::kSchemaVersion;
}

bool TLedger::Migrate()
{
    const int64_t version = db_.QueryInt("PRAGMA user_version", -1);
    // A negative version means it could not be read, and the file is refused.
    if (version < 0)
        return false;
    if (version > ledger::kSchemaVersion) {
        // Written by a newer program: refuse rather than write rows it may not expect.
        db_.SetLastError("the ledger was written by a newer version of the program (schema " +
                         std::to_string(version) + ")");
        return false;
    }
    // A current file needs no step and no transaction.
    if (version == ledger::kSchemaVersion)
        return true;
    // Pages freed by an archived year go back to the file system a few at a time, without
    // a long lock (set while the file has no tables yet; an upgraded file gets it below).
    if (version == 0 && !db_.Exec("PRAGMA auto_vacuum=INCREMENTAL"))
        return false;
    // An older version from 1 on runs only the steps it lacks. A new file runs them all.
    if (!MigrateSteps(version))
        return false;
    // The old tables' pages are free after the upgrade: the file is made compact once, in
    // the upgrade's time, and frees pages bit by bit from then on.
    if (version >= 1 && version < 4)
        return db_.Exec("PRAGMA auto_vacuum=INCREMENTAL") && db_.Exec("VACUUM");
    return true;
}

bool TLedger::MigrateSteps(int64_t version)
{
    // All steps and the new user_version commit together in this one transaction. Any step that
    // fails returns before Commit.
    TSqliteTransaction tx(db_);
    if (!tx.Begun())
        return false;
    if (version < 1) {
        // Only a new file gets its autoincrement seeded. The fill steps below run only for
        // versions from 1, whose files may hold rows.
        if (!db_.Exec(ledger::kCreateV1) || !SeedSequence())
            return false;
    }
    if (version < 2) {
        // A file of version 1 has its sums made from its rows once (seconds for a year of
        // a busy plant); from then on the triggers keep them.
        if (!db_.Exec(ledger::kCreateV2) || (version == 1 && !db_.Exec(ledger::kFillV2)))
            return false;
    }
    // Version 1 and 2 files have rows to fill the new tables from, so the fill step runs for them.
    if (version < 3) {
        if (!db_.Exec(ledger::kCreateV3) || (version >= 1 && !db_.Exec(ledger::kFillV3)))
            return false;
    }
    // Tables, indexes and triggers of this step are made for every older file, with no fill.
    if (version < 4) {
        if (!db_.Exec(ledger::kCreateV4) || !db_.Exec(ledger::kIndexesV4) ||
            !db_.Exec(ledger::kTriggersV4))
            return false;
    }
    if (version < 5) {
        // The chain: a file that holds rows has them chained once, in their order.
        if (!db_.Exec(ledger::kCreateV5) || (version >= 1 && !ChainExisting()))
            return false;
    }
    // Later versions: one step per version here, each inside this transaction.
    if (!db_.Exec("PRAGMA user_version=" + std::to_string(ledger::kSchemaVersion)))
        return false;
    return tx.Commit();
}

bool TLedger::SeedSequence()
{
    // A file that already holds changes keeps its sequence.
    if (db_.QueryInt("SELECT COUNT(*) FROM changes") > 0)
        return true;
    TSqliteStatement seed(db_,
                          "INSERT OR REPLACE INTO sqlite_sequence(name, seq) VALUES('changes', ?)");
    // The counter is set to FirstSequence - 1, so the first change gets the current microsecond as
    // its seq. Write reads this same counter when it takes a seq.
    return seed.Bind(1, FirstSequence(NowUs()) - 1).Run();
}

bool TLedger::ChainExisting()
{
    // Stations, products and kept ids are read into maps once, so each changed row is resolved
    // without further queries.
    std::map<int64_t, std::string> stations;
    std::map<int64_t, std::string> products;
    // Maps a seq to a change id kept as it was. Rows without one get station:seq.
    std::map<int64_t, std::string> ids;
    {
        TSqliteStatement query(db_, "SELECT num, station_id FROM stations");
        while (query.Step())
            stations.emplace(query.Int(0), query.Text(1));
        TSqliteStatement names(db_, "SELECT num, name FROM products");
        while (names.Step())
            products.emplace(names.Int(0), names.Text(1));
        TSqliteStatement kept(db_, "SELECT seq, change_id FROM change_ids");
        while (kept.Step())
            ids.emplace(kept.Int(0), kept.Text(1));
    }
    // Pages of at most 20000 rows in seq order. Each round starts after the last seq of the round
    // before, beginning below every seq.
    TSqliteStatement read(db_,
                          "SELECT seq, station, booked_at_ms, utc_offset_s, line, net_num, "
                          "product, count_c, count_d, count_n, break_kind, break_from_ms, "
                          "break_to_ms FROM changes WHERE seq > ? ORDER BY seq LIMIT 20000");
    // Each update sets the row's chain position and hash by seq.
    TSqliteStatement write(db_, "UPDATE changes SET chain_no = ?, hash = ? WHERE seq = ?");
    int64_t no = 0;
    TSha256Digest hash {};
    int64_t after = std::numeric_limits<int64_t>::min();
    std::vector<std::pair<int64_t, TSha256Digest>> batch;
    // In batches: the rows are read before any of them is written.
    for (;;) {
        // Each round reads the whole batch and resets the read before any write, so the reader
        // never scans rows it is changing.
        batch.clear();
        read.Bind(1, after);
        while (read.Step()) {
            TLedgerChange c;
            c.seq = read.Int(0);
            const auto id = ids.find(c.seq);
            const auto station = stations.find(read.Int(1));
            c.changeId = id != ids.end()
                ? id->second
                : ChangeId(station != stations.end() ? station->second : std::string(), c.seq);
            c.bookedAtMs = read.Int(2);
            c.utcOffsetS = static_cast<int>(read.Int(3));
            c.line = static_cast<int>(read.Int(4));
            c.netNum = static_cast<int>(read.Int(5));
            const auto product = products.find(read.Int(6));
            c.product = product != products.end() ? product->second : std::string();
            c.countC = read.Double(7);
            c.countD = read.Double(8);
            // NULL columns read back as -1 for count_n and 0 for the break times, the same values
            // Write turns into NULL.
            c.countN = read.IsNull(9) ? -1 : read.Int(9);
            c.breakKind = static_cast<ledger::TBreakKind>(read.Int(10));
            c.breakFromMs = read.IsNull(11) ? 0 : read.Int(11);
            c.breakToMs = read.IsNull(12) ? 0 : read.Int(12);
            // Positions run 1, 2, 3 in seq order, each hash chained on the one before.
            hash = ChainHash(hash, ChangeContent(++no, c.changeId, c));
            batch.emplace_back(c.seq, hash);
        }
        // A failed read ends the upgrade, and the transaction in MigrateSteps is not committed.
        if (read.Failed())
            return false;
        read.Reset();
        if (batch.empty())
            break;
        for (size_t i = 0; i < batch.size(); ++i) {
            // The position is rebuilt from the batch end. With no at 7 and three rows, they get 5,
            // 6 and 7.
            const int64_t at = no - static_cast<int64_t>(batch.size() - 1 - i);
            const auto& [seq, digest] = batch[i];
            if (!write.Bind(1, at).BindBlob(2, digest.data(), digest.size()).Bind(3, seq).Run())
                return false;
        }
        // The next read starts after this batch's last seq. An empty batch ends the loop.
        after = batch.back().first;
    }
    // The in-memory head now matches the last chained row, and WriteHead stores it. An empty table
    // leaves position 0.
    headNo_ = no;
    headHash_ = hash;
    TSqliteStatement note(db_, "INSERT OR REPLACE INTO settings(name, value) VALUES(?, ?)");
    // Two settings rows record how far and when the existing rows were chained.
    return WriteHead() &&
        note.Bind(1, std::string_view("chain_upgraded_to"))
            .Bind(2, std::string_view(std::to_string(no)))
            .Run() &&
        note.Bind(1, std::string_view("chain_upgraded_at_ms"))
            .Bind(2, std::string_view(std::to_string(NowMs())))
            .Run();
}

bool TLedger::ReadHead()
{
    // chain_head holds a single row, keyed by one = 1.
    TSqliteStatement& head = Prepared(head_, "SELECT pos, hash FROM chain_head WHERE one = 1");
    const bool found = head.Step();
    if (found) {
        headNo_ = head.Int(0);
        const std::string_view blob = head.BlobView(1);
        // A blob of the wrong length keeps the position but zeroes the hash.
        if (blob.size() == headHash_.size())
            std::copy(blob.begin(), blob.end(), headHash_.begin());
        else
            headHash_.fill(0);
    }
    head.Reset();
    // A missing row is reported with its own message only when the step itself did not fail. That
    // way an SQLite error is not overwritten.
    if (!found && !head.Failed())
        db_.SetLastError("the ledger has no chain head");
    return found;
}

bool TLedger::WriteHead()
{
    TSqliteStatement& write =
        Prepared(writeHead_, "INSERT OR REPLACE INTO chain_head(one, pos, hash) VALUES(1, ?, ?)");
    // Replaces the single row with the in-memory head, inside whatever transaction the caller
    // holds.
    return write.Bind(1, headNo_).BindBlob(2, headHash_.data(), headHash_.size()).Run();
}

std::string TLedger::ChainHead()
{
    if (!ReadHead())
        return std::string();
    // Empty when the head cannot be read.
    return HeadText(headNo_, headHash_);
}

std::string ChainHeadOf(const TLedgerChange& change)
{
    // A change not on the chain (chainNo 0) has no head text.
    return change.chainNo > 0 ? HeadText(change.chainNo, change.hash) : std::string();
}

bool TLedger::AppendTrail(TTrailRow& row)
{
    TSqliteTransaction tx(db_);
    // The head is read inside the transaction. This way a head left changed in memory by an
    // earlier failed write is replaced by the stored one.
    if (!tx.Begun() || !ReadHead())
        return false;
    // Ids follow the largest one stored. A failed query gives 0 and ends here.
    row.id = db_.QueryInt("SELECT coalesce(max(id), 0) + 1 FROM trail", 0);
    if (row.id <= 0)
        return false;
    row.chainNo = headNo_ + 1;
    // The row's content is hashed over the current head at the next position, so trail rows and
    // changes share one chain.
    const TSha256Digest hash = ChainHash(headHash_, TrailContent(row.chainNo, row));
    TSqliteStatement& insert =
        Prepared(trail_,
                 "INSERT INTO trail(id, chain_no, at_ms, utc_offset_s, login, admin, action, "
                 "line, net_num, product, value_before, value_after, outcome, refers, hash) "
                 "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    insert.Bind(1, row.id)
        .Bind(2, row.chainNo)
        .Bind(3, row.atMs)
        .Bind(4, static_cast<int64_t>(row.utcOffsetS))
        .Bind(5, std::string_view(row.login))
        .Bind(6, int64_t {row.admin ? 1 : 0})
        .Bind(7, std::string_view(row.action))
        .Bind(8, static_cast<int64_t>(row.line))
        .Bind(9, static_cast<int64_t>(row.netNum))
        .Bind(10, std::string_view(row.product))
        .Bind(11, std::string_view(row.before))
        .Bind(12, std::string_view(row.after))
        .Bind(13, std::string_view(row.outcome))
        .Bind(14, row.refers)
        .BindBlob(15, hash.data(), hash.size());
    // The head moves in memory before the insert. If the insert, the head write or the commit
    // fails, the next transaction reads it again from chain_head.
    headNo_ = row.chainNo;
    headHash_ = hash;
    if (!insert.Run() || !WriteHead() || !tx.Commit()) {
        // On failure the row carries no id or chain position.
        row.id = 0;
        row.chainNo = 0;
        return false;
    }
    return true;
}

std::vector<TTrailRow> TLedger::Trail(int64_t fromMs, int64_t toMs)
{
    std::vector<TTrailRow> rows;
    TSqliteStatement query(db_,
                           std::string("SELECT ") + kTrailColumns +
                               " "
                               "FROM trail WHERE at_ms >= ? AND at_ms < ? ORDER BY id");
    query.Bind(1, fromMs).Bind(2, toMs);
    while (query.Step()) {
        rows.push_back(TrailRowAt(query));
    }
    return rows;
}

namespace {

void BindOptional(TSqliteStatement& statement, int index, int64_t value, bool known)
{
    // An unknown value is stored as NULL rather than as a placeholder number.
    if (known)
        statement.Bind(index, value);
    else
        statement.BindNull(index);
}

} // namespace

bool TLedger::Append(TLedgerChange& change)
{
    // A single change goes through the same transaction path as a batch.
    std::vector<TLedgerChange*> one {&change};
    return AppendAll(one);
}

bool TLedger::AppendBatch(std::vector<TLedgerChange>& changes)
{
    std::vector<TLedgerChange*> all;
    all.reserve(changes.size());
    // Pointers into the caller's vector, so seq, chain fields and ids are written back into it.
    for (TLedgerChange& change : changes)
        all.push_back(&change);
    return AppendAll(all);
}

bool TLedger::AppendAll(const std::vector<TLedgerChange*>& changes)
{
    TSqliteTransaction tx(db_);
    // The head is reloaded from chain_head, so each batch continues from what the file holds.
    bool ok = tx.Begun() && ReadHead();
    // Writing stops at the first change that fails.
    for (size_t i = 0; ok && i < changes.size(); ++i)
        ok = Write(*changes[i]);
    // The head is written once per batch, after the last change.
    if (ok && WriteHead() && tx.Commit()) {
        for (TLedgerChange* change : changes)
            change->changeId = ChangeId(stationId_, change->seq);
        return true;
    }
    // The cache is cleared because a number it took from the failed transaction was not committed.
    products_.clear(); // a product added by the rolled back transaction is not there
    // Every change of a failed batch is reset, including those Write already numbered, because
    // none of them was committed.
    for (TLedgerChange* change : changes) {
        change->seq = 0;
        change->chainNo = 0;
    }
    return false;
}

bool TLedger::Write(TLedgerChange& change)
{
    // The product is looked up or added first. Without its number no row is written.
    const int64_t product = ProductNum(change.product);
    if (product == 0)
        return false;
    // The seq is taken here, not by the insert: the change's id is part of its hash.
    TSqliteStatement& next =
        Prepared(nextSeq_,
                 "SELECT max(coalesce((SELECT seq FROM sqlite_sequence WHERE name = 'changes'), "
                 "0), coalesce((SELECT max(seq) FROM changes), 0)) + 1");
    const bool gotSeq = next.Step();
    const int64_t seq = gotSeq ? next.Int(0) : 0;
    next.Reset();
    if (!gotSeq)
        return false;
    // The new change takes the next chain position and is hashed with its own id over the current
    // head.
    const int64_t chainNo = headNo_ + 1;
    const TSha256Digest hash =
        ChainHash(headHash_, ChangeContent(chainNo, ChangeId(stationId_, seq), change));
    TSqliteStatement& insert =
        Prepared(insert_,
                 "INSERT INTO changes(station, booked_at_ms, utc_offset_s, line, net_num, "
                 "product, count_c, count_d, count_n, break_kind, break_from_ms, break_to_ms, "
                 "seq, chain_no, hash) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // Break times are stored only for a change after a break, and are NULL otherwise.
    const bool afterBreak = change.breakKind != ledger::TBreakKind::None;
    insert.Bind(1, stationNum_)
        .Bind(2, change.bookedAtMs)
        .Bind(3, static_cast<int64_t>(change.utcOffsetS))
        .Bind(4, static_cast<int64_t>(change.line))
        .Bind(5, static_cast<int64_t>(change.netNum))
        .Bind(6, product)
        .Bind(7, change.countC)
        .Bind(8, change.countD);
    // A negative countN means unknown and is stored as NULL.
    BindOptional(insert, 9, change.countN, change.countN >= 0);
    insert.Bind(10, static_cast<int64_t>(change.breakKind));
    BindOptional(insert, 11, change.breakFromMs, afterBreak);
    BindOptional(insert, 12, change.breakToMs, afterBreak);
    insert.Bind(13, seq).Bind(14, chainNo).BindBlob(15, hash.data(), hash.size());
    if (!insert.Run())
        return false;
    // The head and the change's chain fields move only after the insert succeeded.
    headNo_ = chainNo;
    headHash_ = hash;
    change.chainNo = chainNo;
    change.hash = hash;
    TSqliteStatement& deliver = Prepared(deliver_,
                                         "INSERT INTO deliveries(seq, sink, state, "
                                         "last_error, updated_at_ms) VALUES(?, ?, ?, ?, ?)");
    const int64_t now = NowMs();
    // A change with a hold reason starts set aside for every sink, with the reason as its last
    // error. Otherwise it waits.
    const auto state = change.holdReason.empty() ? ledger::TDeliveryState::Waiting
                                                 : ledger::TDeliveryState::SetAside;
    // Writes one delivery row per configured sink, all with the same time.
    for (const ledger::TSink sink : sinks_) {
        if (!deliver.Bind(1, seq)
                 .Bind(2, static_cast<int64_t>(sink))
                 .Bind(3, static_cast<int64_t>(state))
                 .Bind(4, std::string_view(change.holdReason))
                 .Bind(5, now)
                 .Run())
            return false;
    }
    // The terminal mark follows every change, with the seq just taken.
    TTerminalMark mark = MarkOf(change);
    mark.seq = seq;
    change.seq = seq;
    // change.seq is set before the mark is written. AppendAll clears it again on any later
    // failure.
    return WriteMark(mark);
}

bool TLedger::WriteMark(const TTerminalMark& m)
{
    TSqliteStatement& write =
        Prepared(mark_,
                 "INSERT OR REPLACE INTO terminals(line, net_num, slot, product, port, count_c, "
                 "count_n, portion, seq, known_at_ms, seen_ms) "
                 "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    write.Bind(1, static_cast<int64_t>(m.line)).Bind(2, static_cast<int64_t>(m.netNum));
    // slot, port, countN and portion are stored as NULL when zero, empty, negative and not
    // positive. Terminals reads them back as 0, empty, -1 and 0.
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
    // INSERT OR REPLACE replaces any row that collides on the table's unique key, so the last mark
    // written wins.
    return write.Bind(9, m.seq).Bind(10, m.knownAtMs).Bind(11, m.seenMs).Run();
}

bool TLedger::KeepMark(const TTerminalMark& mark)
{
    // Writes without a transaction of its own. Each call commits on its own unless the caller
    // holds one.
    return WriteMark(mark);
}

bool TLedger::MarkSeen(const std::vector<std::pair<int, int>>& lineNets, int64_t ms)
{
    // With nothing to mark, no transaction is opened.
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
    // All pairs commit together. A failed update returns before Commit.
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
        // NULL columns become the same unknown values WriteMark turns into NULL.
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
    // A fresh mark is both known and seen at its booking time.
    mark.knownAtMs = change.bookedAtMs;
    mark.seenMs = change.bookedAtMs;
    return mark;
}

namespace {

std::string StateText(ledger::TDeliveryState state)
{
    // States go into the SQL as their numbers.
    return std::to_string(static_cast<int>(state));
}

// The columns DeliveryRow reads, from deliveries d joined with changes c. The open states
// are written into the statements as numbers, so that the indexes of the open deliveries
// serve them.
const std::string kDeliveryRowSql =
    "SELECT c.seq, coalesce(i.change_id, s.station_id || ':' || c.seq), c.booked_at_ms, "
    "c.utc_offset_s, c.line, c.net_num, p.name, c.count_c, c.count_d, d.state, d.attempts, "
    "d.last_error, c.count_n, c.break_kind, c.break_from_ms, c.break_to_ms, c.chain_no, c.hash "
    "FROM deliveries d JOIN changes c ON c.seq = d.seq JOIN products p ON p.num = c.product "
    "LEFT JOIN stations s ON s.num = c.station LEFT JOIN change_ids i ON i.seq = c.seq ";

const std::string kWaiting = StateText(ledger::TDeliveryState::Waiting);
const std::string kSetAside = StateText(ledger::TDeliveryState::SetAside);

// The changes of `filter` among those of c, with its parameters ?2.. (?1 is left free).
constexpr const char* kFilterSql =
    "(?2 = 0 OR c.seq = ?2) AND (?3 = 0 OR c.line = ?3) AND (?4 = 0 OR c.net_num = ?4) AND "
    "(?5 = '' OR c.product = (SELECT num FROM products WHERE name = ?5))";

void BindFilter(TSqliteStatement& statement, const TChangeFilter& filter)
{
    // Binds positions 2 to 5 only. The caller binds ?1 and any later position.
    statement.Bind(2, filter.seq)
        .Bind(3, static_cast<int64_t>(filter.line))
        .Bind(4, static_cast<int64_t>(filter.netNum))
        .Bind(5, std::string_view(filter.product));
}

} // namespace

void TDeliveryOutcomes::Clear()
{
    // Empties all four lists, which makes Empty true again.
    delivered.clear();
    atBroker.clear();
    failed.clear();
    setAside.clear();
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
    // The delivery's own columns come from d, the rest from the change.
    row.state = static_cast<ledger::TDeliveryState>(query.Int(9));
    row.attempts = static_cast<int>(query.Int(10));
    row.lastError = query.Text(11);
    c.countN = query.IsNull(12) ? -1 : query.Int(12);
    c.breakKind = static_cast<ledger::TBreakKind>(query.Int(13));
    c.breakFromMs = query.IsNull(14) ? 0 : query.Int(14);
    c.breakToMs = query.IsNull(15) ? 0 : query.Int(15);
    c.chainNo = query.IsNull(16) ? 0 : query.Int(16);
    // The hash is copied only for a chained row with a 32-byte blob. Anything else reads as
    // unchained (chainNo 0).
    if (const std::string_view blob = query.BlobView(17); c.chainNo > 0 && blob.size() == 32)
        std::copy(blob.begin(), blob.end(), c.hash.begin());
    else
        c.chainNo = 0;
    return row;
}

std::vector<TLedgerDelivery> TLedger::Waiting(ledger::TSink sink, int64_t afterSeq, int limit)
{
    std::vector<TLedgerDelivery> rows;
    TSqliteStatement query(db_,
                           kDeliveryRowSql + "WHERE d.sink = ?1 AND d.state IN (" + kWaiting +
                               ", " + StateText(ledger::TDeliveryState::Discarding) +
                               ") AND d.state != 1 AND d.seq > ?2 ORDER BY d.seq LIMIT ?3");
    query.Bind(1, static_cast<int64_t>(sink)).Bind(2, afterSeq).Bind(3, int64_t {limit});
    while (query.Step())
        rows.push_back(DeliveryRow(query));
    return rows;
}

std::vector<TLedgerDelivery> TLedger::Unacknowledged(ledger::TSink sink, int64_t beforeMs,
                                                     int64_t afterSeq, int limit)
{
    std::vector<TLedgerDelivery> rows;
    TSqliteStatement query(db_,
                           kDeliveryRowSql + "WHERE d.sink = ?1 AND d.state IN (" +
                               StateText(ledger::TDeliveryState::AtBroker) + ", " +
                               StateText(ledger::TDeliveryState::DiscardAtBroker) +
                               ") AND d.state != 1 AND d.seq > ?2 AND d.updated_at_ms < ?3 "
                               "ORDER BY d.seq LIMIT ?4");
    query.Bind(1, static_cast<int64_t>(sink))
        .Bind(2, afterSeq)
        .Bind(3, beforeMs)
        .Bind(4, int64_t {limit});
    while (query.Step())
        rows.push_back(DeliveryRow(query));
    return rows;
}

int64_t TLedger::SeqOfChangeId(const std::string& changeId)
{
    // "<station id>:<seq>" of a station this ledger knows, or an id kept as it was.
    const size_t colon = changeId.rfind(':');
    const std::string digits = colon == std::string::npos ? "" : changeId.substr(colon + 1);
    // Fewer than 19 digits keeps stoll within the int64 range. For example "st1:42" looks up seq
    // 42 under station "st1".
    if (!digits.empty() && digits.size() < 19 &&
        digits.find_first_not_of("0123456789") == std::string::npos) {
        TSqliteStatement find(db_,
                              "SELECT c.seq FROM changes c JOIN stations s ON "
                              "s.num = c.station WHERE c.seq = ?1 AND s.station_id = ?2");
        find.Bind(1, static_cast<int64_t>(std::stoll(digits)))
            .Bind(2, std::string_view(changeId).substr(0, colon));
        if (find.Step())
            return find.Int(0);
    }
    // Anything else, or a station:seq that matches no row, is looked up among the ids kept as they
    // were. The result is 0 when none matches.
    TSqliteStatement kept(db_, "SELECT seq FROM change_ids WHERE change_id = ?");
    kept.Bind(1, std::string_view(changeId));
    return kept.Step() ? kept.Int(0) : 0;
}

int64_t TLedger::CountInState(ledger::TSink sink, ledger::TDeliveryState state)
{
    // The index of the open deliveries serves every state but the delivered one.
    const std::string open = state == ledger::TDeliveryState::Delivered ? "" : " AND state != 1";
    TSqliteStatement query(
        db_,
        "SELECT count(*) FROM deliveries WHERE sink = ? AND state = " + StateText(state) + open);
    query.Bind(1, static_cast<int64_t>(sink));
    // 0 also when the query fails.
    return query.Step() ? query.Int(0) : 0;
}

bool TLedger::SetState(int64_t seq, ledger::TSink sink, ledger::TDeliveryState to,
                       const std::string* error, bool countAttempt)
{
    // Only a waiting delivery takes an outcome: the operator may have answered it meanwhile.
    // One at the broker may be set aside too: accounting rejected it.
    TSqliteStatement& update =
        Prepared(setState_,
                 "UPDATE deliveries SET state = ?1, attempts = attempts + ?2, "
                 "last_error = coalesce(?3, last_error), updated_at_ms = ?4 "
                 "WHERE seq = ?5 AND sink = ?6 AND (state = 0 OR (?1 = 2 AND state = 4))");
    // countAttempt adds one to attempts. A null error keeps the stored last_error through
    // coalesce.
    update.Bind(1, static_cast<int64_t>(to)).Bind(2, int64_t {countAttempt ? 1 : 0});
    if (error)
        update.Bind(3, std::string_view(*error));
    else
        update.BindNull(3);
    // A delivery in any state the WHERE clause does not name is left unchanged.
    return update.Bind(4, NowMs()).Bind(5, seq).Bind(6, static_cast<int64_t>(sink)).Run();
}

bool TLedger::MarkAccounted(int64_t seq, ledger::TSink sink)
{
    // Waiting or at the broker: delivered; a discard notice: told (discarded).
    TSqliteStatement& update =
        Prepared(accounted_,
                 "UPDATE deliveries SET state = CASE WHEN state IN (5, 6) THEN 3 ELSE 1 END, "
                 "attempts = attempts + (state = 0), updated_at_ms = ?1 "
                 "WHERE seq = ?2 AND sink = ?3 AND state IN (0, 4, 5, 6)");
    return update.Bind(1, NowMs()).Bind(2, seq).Bind(3, static_cast<int64_t>(sink)).Run();
}

bool TLedger::MarkAtBroker(int64_t seq, ledger::TSink sink)
{
    // A change or a discard notice the broker took waits for accounting's word.
    TSqliteStatement& update =
        Prepared(atBroker_,
                 "UPDATE deliveries SET state = CASE WHEN state IN (5, 6) THEN 6 ELSE 4 END, "
                 "attempts = attempts + 1, updated_at_ms = ?1 "
                 "WHERE seq = ?2 AND sink = ?3 AND state IN (0, 4, 5, 6)");
    // Every call counts one attempt, whatever state the row was in.
    return update.Bind(1, NowMs()).Bind(2, seq).Bind(3, static_cast<int64_t>(sink)).Run();
}

bool TLedger::Record(ledger::TSink sink, const TDeliveryOutcomes& outcomes)
{
    // An empty batch opens no transaction.
    if (outcomes.Empty())
        return true;
    using S = ledger::TDeliveryState;
    TSqliteTransaction tx(db_);
    if (!tx.Begun())
        return false;
    // All four lists are applied in one transaction, and the first failing update returns before
    // Commit.
    for (const int64_t seq : outcomes.atBroker)
        if (!MarkAtBroker(seq, sink))
            return false;
    for (const int64_t seq : outcomes.delivered)
        if (!MarkAccounted(seq, sink))
            return false;
    for (const auto& [seq, error] : outcomes.failed)
        if (!SetState(seq, sink, S::Waiting, &error, true))
            return false;
    for (const auto& [seq, error] : outcomes.setAside)
        if (!SetState(seq, sink, S::SetAside, &error, true))
            return false;
    return tx.Commit();
}

std::vector<int64_t> TLedger::SetAsideSeqs()
{
    std::vector<int64_t> seqs;
    TSqliteStatement query(
        db_, "SELECT DISTINCT seq FROM deliveries WHERE state = " + kSetAside + " ORDER BY seq");
    while (query.Step())
        seqs.push_back(query.Int(0));
    return seqs;
}

std::vector<TLedgerDelivery> TLedger::SetAsidePage(int64_t fromSeq, int limit)
{
    std::vector<TLedgerDelivery> rows;
    TSqliteStatement query(db_,
                           kDeliveryRowSql + "WHERE d.state = " + kSetAside +
                               " AND d.seq >= ?1 GROUP BY d.seq ORDER BY d.seq LIMIT ?2");
    query.Bind(1, fromSeq).Bind(2, int64_t {limit});
    while (query.Step())
        rows.push_back(DeliveryRow(query));
    return rows;
}

int64_t TLedger::CountSetAside(const TChangeFilter& filter)
{
    TSqliteStatement query(db_,
                           "SELECT count(DISTINCT d.seq) FROM deliveries d JOIN changes c "
                           "ON c.seq = d.seq WHERE d.state = " +
                               kSetAside + " AND " + kFilterSql);
    BindFilter(query, filter);
    // Counts changes, not delivery rows. 0 also when the query fails.
    return query.Step() ? query.Int(0) : 0;
}

bool TLedger::HeldAmong(const TChangeFilter& filter)
{
    TSqliteStatement query(db_,
                           "SELECT EXISTS(SELECT 1 FROM deliveries d JOIN changes c "
                           "ON c.seq = d.seq WHERE d.state = " +
                               kSetAside + " AND c.break_kind = ?1 AND " + kFilterSql + ")");
    // ?1 is the held break kind, and the filter fills ?2 to ?5.
    query.Bind(1, static_cast<int64_t>(ledger::TBreakKind::Held));
    BindFilter(query, filter);
    return query.Step() && query.Int(0) != 0;
}

int64_t TLedger::SetStateWhere(const TChangeFilter& filter, ledger::TDeliveryState to)
{
    TSqliteTransaction tx(db_);
    if (!tx.Begun())
        return -1;
    // The count is taken inside the transaction before the update, so it reports the changes this
    // call moves.
    const int64_t changes = CountSetAside(filter);
    // A delivery given up: the broker sink tells the discard to accounting first.
    const std::string newState = to == ledger::TDeliveryState::Discarded
        ? std::string("CASE sink WHEN 2 THEN 5 ELSE 3 END")
        : StateText(to);
    // The subquery picks changes by the filter, and the outer WHERE moves only their set-aside
    // deliveries. ?6 carries the time.
    TSqliteStatement update(db_,
                            "UPDATE deliveries SET state = " + newState +
                                ", updated_at_ms = ?6 WHERE "
                                "state = " +
                                kSetAside +
                                " AND seq IN (SELECT o.seq FROM deliveries o "
                                "JOIN changes c ON c.seq = o.seq WHERE o.state = " +
                                kSetAside + " AND " + kFilterSql + ")");
    BindFilter(update, filter);
    update.Bind(6, NowMs());
    if (!update.Run() || !tx.Commit())
        return -1;
    // -1 on failure, else the number of changes moved, not of delivery rows.
    return changes;
}

int64_t TLedger::SendAgainWhere(const TChangeFilter& filter)
{
    // Set-aside deliveries matching the filter wait again, so the senders offer them once more.
    return SetStateWhere(filter, ledger::TDeliveryState::Waiting);
}

int64_t TLedger::DiscardWhere(const TChangeFilter& filter)
{
    return SetStateWhere(filter, ledger::TDeliveryState::Discarded);
}

TLedgerSize TLedger::Size()
{
    TLedgerSize size;
    size.changes = db_.QueryInt("SELECT count(*) FROM changes");
    // Bytes are page count times page size, free pages included.
    size.bytes = db_.QueryInt("SELECT page_count * page_size FROM pragma_page_count(), "
                              "pragma_page_size()");
    return size;
}

int64_t TLedger::BookedSince(int64_t ms)
{
    TSqliteStatement query(db_, "SELECT total(bookings) FROM change_sums WHERE slot_ms >= ?");
    // total() gives 0.0 over no rows, where sum() would give NULL.
    query.Bind(1, ledger::SumSlotOf(ms));
    return query.Step() ? static_cast<int64_t>(query.Double(0)) : 0;
}

} // namespace karvel
