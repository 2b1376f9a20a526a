#include "ledger/ledger_archive.h"

#include "ledger/ledger.h"
#include "ledger/sqlite_db.h"

#include <chrono>
#include <filesystem>
#include <thread>

namespace karvel {

namespace {

namespace fs = std::filesystem;

int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The done changes booked in [?1, ?2): every delivery delivered or discarded (none
// waiting, set aside, at the broker without accounting's word, or with its discard still
// to tell), and not the change a terminal's last total points at.
constexpr int64_t kPagesPerStep = 1024; // 4 MB of 4 KB pages per transaction

constexpr const char* kDoneChangesSql =
    "CREATE TEMP TABLE moving AS SELECT c.seq FROM changes c"
    " WHERE c.booked_at_ms >= ?1 AND c.booked_at_ms < ?2"
    " AND NOT EXISTS (SELECT 1 FROM deliveries d WHERE d.seq = c.seq AND d.state NOT IN (1, 3))"
    " AND c.seq NOT IN (SELECT seq FROM terminals)";

// The hourly sums of the slots that hold [?1, ?2), made again from the changes the ledger
// keeps there (3600000 is kSumSlotMs, 1 and 2 the sinks' numbers).
constexpr const char* kResumSql =
    "INSERT INTO change_sums(slot_ms, line, net_num, product, weight, bookings, to_dbus, to_mqtt)"
    " SELECT c.booked_at_ms - ((c.booked_at_ms % 3600000) + 3600000) % 3600000 AS slot,"
    " c.line, c.net_num, c.product, total(c.count_d), count(*),"
    " count(d.seq), count(m.seq) FROM changes c"
    " LEFT JOIN deliveries d ON d.seq = c.seq AND d.sink = 1"
    " LEFT JOIN deliveries m ON m.seq = c.seq AND m.sink = 2"
    " WHERE c.booked_at_ms >= ?1 AND c.booked_at_ms < ?2"
    " GROUP BY slot, c.line, c.net_num, c.product";

// The slots whose sums the range touches, whole.
std::pair<int64_t, int64_t> SlotsOf(int64_t fromMs, int64_t toMs)
{
    return {ledger::SumSlotOf(fromMs), ledger::SumSlotOf(toMs - 1) + ledger::kSumSlotMs};
}

bool Run(TSqliteDb& db, const char* sql, int64_t a, int64_t b)
{
    TSqliteStatement statement(db, sql);
    return statement.Bind(1, a).Bind(2, b).Run();
}

// Deletes the changes of temp.moving from the ledger and makes the sums of their slots
// again, inside the caller's transaction. Their places in the hash chain stay, with their
// hashes and why they left, so that the chain can be followed past them.
bool DeleteMoving(TSqliteDb& db, int64_t fromMs, int64_t toMs, ledger::TGapWhy why)
{
    const auto [fromSlot, toSlot] = SlotsOf(fromMs, toMs);
    TSqliteStatement gaps(db, ledger::kGapsOfMoving);
    if (!gaps.Bind(1, static_cast<int64_t>(why)).Run())
        return false;
    return db.Exec("DELETE FROM deliveries WHERE seq IN (SELECT seq FROM temp.moving);"
                   "DELETE FROM change_ids WHERE seq IN (SELECT seq FROM temp.moving);"
                   "DELETE FROM changes WHERE seq IN (SELECT seq FROM temp.moving);") &&
        Run(db, "DELETE FROM change_sums WHERE slot_ms >= ?1 AND slot_ms < ?2", fromSlot, toSlot) &&
        Run(db, kResumSql, fromSlot, toSlot);
}

// An archive file of the current schema, without a station of its own: its stations and
// products are the ledger's, copied with their numbers.
bool MakeArchive(const std::string& path, std::string& error)
{
    TLedger archive;
    if (!archive.Open(path, std::string()))
        error = path + ": " + archive.LastError();
    return archive.IsOpen();
}

bool OpenLedger(TSqliteDb& db, const std::string& path, std::string& error,
                const std::atomic<bool>* stop)
{
    if (!db.Open(path) || !db.Exec("PRAGMA foreign_keys=ON") ||
        db.QueryInt("PRAGMA user_version") != ledger::kSchemaVersion) {
        error = path + ": " +
            (db.LastError().empty() ? "not a ledger of this version" : db.LastError());
        return false;
    }
    // The station's bookings are not held up by the steps below for longer than their own
    // transaction; the steps wait for the station's short ones.
    db.SetLockWaitMs(10000);
    db.SetCancelFlag(stop);
    return true;
}

bool CopyIntoArchive(TSqliteDb& db, int64_t& moving, std::string& error)
{
    // Written only in the archive: the station books on meanwhile.
    const bool copied = db.Exec("BEGIN") &&
        db.Exec("DELETE FROM archive.stations; DELETE FROM archive.products;"
                "INSERT INTO archive.stations SELECT * FROM stations;"
                "INSERT INTO archive.products SELECT * FROM products;"
                "INSERT OR IGNORE INTO archive.changes"
                " SELECT * FROM changes WHERE seq IN (SELECT seq FROM temp.moving) ORDER BY seq;"
                "INSERT OR IGNORE INTO archive.change_ids"
                " SELECT * FROM change_ids WHERE seq IN (SELECT seq FROM temp.moving);"
                "INSERT OR IGNORE INTO archive.deliveries"
                " SELECT * FROM deliveries WHERE seq IN (SELECT seq FROM temp.moving);") &&
        db.Exec("COMMIT");
    if (!copied) {
        error = "copying into the archive: " + db.LastError();
        db.Exec("ROLLBACK");
        return false;
    }
    // Counted in the archive before anything leaves the ledger.
    moving = db.QueryInt("SELECT count(*) FROM temp.moving", -1);
    const int64_t inArchive = db.QueryInt(
        "SELECT count(*) FROM archive.changes WHERE seq IN (SELECT seq FROM temp.moving)", -2);
    const int64_t deliveries = db.QueryInt(
        "SELECT count(*) FROM deliveries WHERE seq IN (SELECT seq FROM temp.moving)", -1);
    const int64_t deliveriesInArchive = db.QueryInt(
        "SELECT count(*) FROM archive.deliveries WHERE seq IN (SELECT seq FROM temp.moving)", -2);
    if (moving != inArchive || deliveries != deliveriesInArchive) {
        error = "the archive does not hold every change copied (" + std::to_string(inArchive) +
            " of " + std::to_string(moving) + ")";
        return false;
    }
    return true;
}

int64_t CountBooked(TSqliteDb& db, int64_t fromMs, int64_t toMs)
{
    TSqliteStatement count(db,
                           "SELECT count(*) FROM changes WHERE booked_at_ms >= ?1"
                           " AND booked_at_ms < ?2");
    count.Bind(1, fromMs).Bind(2, toMs);
    return count.Step() ? count.Int(0) : 0;
}

} // namespace

std::string ArchiveFileName(int year)
{
    return "ledger-" + std::to_string(year) + ".db";
}

int64_t ReleaseFreePages(const std::string& ledgerPath, const std::atomic<bool>* stop)
{
    TSqliteDb db;
    std::string error;
    if (!OpenLedger(db, ledgerPath, error, stop))
        return -1;
    const int64_t pageSize = db.QueryInt("PRAGMA page_size");
    int64_t released = 0;
    for (;;) {
        const int64_t free = db.QueryInt("PRAGMA freelist_count", -1);
        if (free <= 0 || db.QueryInt("PRAGMA auto_vacuum") != 2 || (stop && stop->load()))
            return free < 0 ? -1 : released;
        if (!db.Exec("PRAGMA incremental_vacuum(" + std::to_string(kPagesPerStep) + ")"))
            return -1;
        released += std::min(free, kPagesPerStep) * pageSize;
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the station's turn
    }
}

bool ReadLedgerYears(const std::string& ledgerPath, TLedgerYears& years)
{
    TSqliteDb db;
    if (!db.Open(ledgerPath, true) ||
        db.QueryInt("PRAGMA user_version") != ledger::kSchemaVersion) {
        years.error = ledgerPath + ": " +
            (db.LastError().empty() ? "not a ledger of this version" : db.LastError());
        return false;
    }
    years.firstBookedMs = db.QueryInt("SELECT coalesce(min(booked_at_ms), 0) FROM changes");
    TSqliteStatement archived(db, "SELECT year FROM archives ORDER BY year");
    while (archived.Step())
        years.archived.push_back(static_cast<int>(archived.Int(0)));
    return !archived.Failed();
}

TArchiveOutcome ArchiveYear(const std::string& ledgerPath, int year, int64_t fromMs, int64_t toMs,
                            const std::atomic<bool>* stop)
{
    TArchiveOutcome outcome;
    outcome.file = ArchiveFileName(year);
    const std::string archivePath = (fs::path(ledgerPath).parent_path() / outcome.file).string();
    TSqliteDb db;
    if (!OpenLedger(db, ledgerPath, outcome.error, stop))
        return outcome;
    // A year is archived once: later a change of it still waiting stays in the ledger,
    // so that the rows of a listed archive never show up in both files.
    TSqliteStatement listed(db, "SELECT count(*) FROM archives WHERE year = ?");
    if (listed.Bind(1, int64_t {year}).Step() && listed.Int(0) > 0) {
        outcome.error = "the year " + std::to_string(year) + " is archived already";
        return outcome;
    }
    if (!Run(db, kDoneChangesSql, fromMs, toMs)) {
        outcome.error = db.LastError();
        return outcome;
    }
    outcome.kept = CountBooked(db, fromMs, toMs) - db.QueryInt("SELECT count(*) FROM temp.moving");
    if (db.QueryInt("SELECT count(*) FROM temp.moving") == 0) {
        outcome.ok = true; // nothing done yet: looked at again next time
        return outcome;
    }
    TSqliteStatement attach(db, "ATTACH DATABASE ? AS archive");
    if (!MakeArchive(archivePath, outcome.error) ||
        !attach.Bind(1, std::string_view(archivePath)).Run()) {
        if (outcome.error.empty())
            outcome.error = db.LastError();
        return outcome;
    }
    int64_t moving = 0;
    if (!CopyIntoArchive(db, moving, outcome.error))
        return outcome;
    // One transaction: the rows leave the ledger and the archive is listed.
    TSqliteTransaction tx(db);
    TSqliteStatement list(
        db,
        "INSERT INTO archives(year, file, from_ms, to_ms, changes, archived_at_ms)"
        " VALUES(?1, ?2, ?3, ?4, (SELECT count(*) FROM archive.changes), ?5)");
    list.Bind(1, int64_t {year})
        .Bind(2, std::string_view(outcome.file))
        .Bind(3, fromMs)
        .Bind(4, toMs)
        .Bind(5, NowMs());
    if (!tx.Begun() || !DeleteMoving(db, fromMs, toMs, ledger::TGapWhy::Archived) || !list.Run() ||
        !tx.Commit()) {
        outcome.error = "taking the year out of the ledger: " + db.LastError();
        return outcome;
    }
    outcome.moved = moving;
    db.Exec("DETACH DATABASE archive");
    outcome.ok = true;
    return outcome;
}

TForgetOutcome ForgetBefore(const std::string& ledgerPath, int64_t beforeMs,
                            const std::atomic<bool>* stop)
{
    TForgetOutcome outcome;
    TSqliteDb db;
    if (!OpenLedger(db, ledgerPath, outcome.error, stop))
        return outcome;
    const int64_t first = db.QueryInt("SELECT coalesce(min(booked_at_ms), 0) FROM changes");
    if (!Run(db, kDoneChangesSql, std::min(first, beforeMs), beforeMs)) {
        outcome.error = db.LastError();
        return outcome;
    }
    std::vector<std::pair<int64_t, std::string>> oldArchives;
    {
        TSqliteStatement old(db, "SELECT year, file FROM archives WHERE to_ms <= ?");
        old.Bind(1, beforeMs);
        while (old.Step())
            oldArchives.emplace_back(old.Int(0), old.Text(1));
    }
    const int64_t forgetting = db.QueryInt("SELECT count(*) FROM temp.moving");
    TSqliteTransaction tx(db);
    TSqliteStatement unlist(db, "DELETE FROM archives WHERE to_ms <= ?");
    if (!tx.Begun() ||
        !DeleteMoving(db, std::min(first, beforeMs), beforeMs, ledger::TGapWhy::Forgotten) ||
        !unlist.Bind(1, beforeMs).Run() || !tx.Commit()) {
        outcome.error = db.LastError();
        return outcome;
    }
    // No reader opens them once they are not listed.
    for (const auto& [year, file] : oldArchives) {
        std::error_code ignored;
        const fs::path path = fs::path(ledgerPath).parent_path() / file;
        if (fs::remove(path, ignored))
            ++outcome.archivesRemoved;
        fs::remove(path.string() + "-wal", ignored);
        fs::remove(path.string() + "-shm", ignored);
    }
    outcome.forgotten = forgetting;
    outcome.ok = true;
    return outcome;
}

} // namespace karvel
