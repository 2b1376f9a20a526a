/*
 * Checks the ledger's tamper-evident chain. Changes, trail rows and gap rows, which stand for runs
 * of positions that left the ledger, each carry a position and a SHA-256 hash. That hash covers
 * the previous row's hash and the row's content, written as length-prefixed fields.
 * VerifyLedgerChain reads the three tables inside one read transaction, each ordered by its own
 * key, and merges them by position. It requires every position to follow the last without a hole
 * or repeat and recomputes each hash. At the end it compares where the chain ends with the head
 * stored in `chain_head` and with a head kept elsewhere, if one is given. VerdictText turns the
 * result into one line.
 */
#include "ledger/ledger_chain.h"

#include "ledger/ledger.h"
#include "ledger/sqlite_db.h"

#include <cmath>
#include <cstring>
#include <map>
#include <optional>

namespace karvel {

namespace {

// Each field is its byte length, a colon, the text and a semicolon, so "abc" gives "3:abc;". Text
// that holds ':' or ';' cannot move the boundary to the next field, and two different rows cannot
// encode to the same content.
void Field(std::string& out, std::string_view text)
{
    out += std::to_string(text.size());
    out += ':';
    out += text;
    out += ';';
}

// Integers are written as decimal text, so 17 gives "2:17;".
void Field(std::string& out, int64_t value)
{
    Field(out, std::string_view(std::to_string(value)));
}

} // namespace

// Reads the columns in the order id, chain_no, at_ms, utc_offset_s, login, admin, action, line,
// net_num, product, before, after, outcome, refers. The query must select them in exactly that
// order.
TTrailRow TrailRowAt(const TSqliteStatement& query)
{
    TTrailRow t;
    t.id = query.Int(0);
    t.chainNo = query.Int(1);
    t.atMs = query.Int(2);
    t.utcOffsetS = static_cast<int>(query.Int(3));
    t.login = query.Text(4);
    t.admin = query.Int(5) != 0;
    t.action = query.Text(6);
    t.line = static_cast<int>(query.Int(7));
    t.netNum = static_cast<int>(query.Int(8));
    t.product = query.Text(9);
    t.before = query.Text(10);
    t.after = query.Text(11);
    t.outcome = query.Text(12);
    t.refers = query.Int(13);
    return t;
}

// The text does not depend on the locale or on how doubles are printed. The value is rounded to
// thousandths first: 2.5 gives 2500 and "2.500", -1.25 gives "-1.250", and -0.0004 rounds to 0 and
// gives "0.000". The magnitude of a negative value is taken as -(t+1)+1, which stays in range even
// for the smallest long long.
std::string FixedText(double value)
{
    const long long thousandths = std::llround(value * 1000.0);
    const unsigned long long magnitude = thousandths < 0
        ? static_cast<unsigned long long>(-(thousandths + 1)) + 1
        : static_cast<unsigned long long>(thousandths);
    std::string fraction = std::to_string(magnitude % 1000);
    fraction.insert(0, 3 - fraction.size(), '0');
    return (thousandths < 0 ? "-" : "") + std::to_string(magnitude / 1000) + "." + fraction;
}

// The leading "change" tag keeps a change's content distinct from a trail row's. Any change to the
// field order or formatting changes every hash, and existing ledgers then fail the check. A
// negative countN becomes an empty field. The break times enter only when there is a break, so
// their stored values do not matter otherwise.
std::string ChangeContent(int64_t chainNo, const std::string& changeId, const TLedgerChange& c)
{
    std::string out;
    out.reserve(160);
    Field(out, "change");
    Field(out, chainNo);
    Field(out, changeId);
    Field(out, c.bookedAtMs);
    Field(out, int64_t {c.utcOffsetS});
    Field(out, int64_t {c.line});
    Field(out, int64_t {c.netNum});
    Field(out, c.product);
    Field(out, FixedText(c.countC));
    Field(out, FixedText(c.countD));
    Field(out, c.countN >= 0 ? std::to_string(c.countN) : std::string());
    Field(out, static_cast<int64_t>(c.breakKind));
    const bool afterBreak = c.breakKind != ledger::TBreakKind::None;
    Field(out, afterBreak ? std::to_string(c.breakFromMs) : std::string());
    Field(out, afterBreak ? std::to_string(c.breakToMs) : std::string());
    return out;
}

// The same encoding as a change, tagged "trail", with the fields in the order they are hashed.
std::string TrailContent(int64_t chainNo, const TTrailRow& row)
{
    std::string out;
    out.reserve(160);
    Field(out, "trail");
    Field(out, chainNo);
    Field(out, row.id);
    Field(out, row.atMs);
    Field(out, int64_t {row.utcOffsetS});
    Field(out, row.login);
    Field(out, int64_t {row.admin ? 1 : 0});
    Field(out, row.action);
    Field(out, int64_t {row.line});
    Field(out, int64_t {row.netNum});
    Field(out, row.product);
    Field(out, row.before);
    Field(out, row.after);
    Field(out, row.outcome);
    Field(out, row.refers);
    return out;
}

// Because the previous row's digest is hashed first, each hash depends on every row before it in
// the chain.
TSha256Digest ChainHash(const TSha256Digest& previous, const std::string& content)
{
    TSha256 sha;
    sha.Add(previous.data(), previous.size());
    sha.Add(content);
    return sha.Finish();
}

// The head as "<position>:<hex digest>", the form ParseHead reads back.
std::string HeadText(int64_t chainNo, const TSha256Digest& hash)
{
    return std::to_string(chainNo) + ":" + HexOf(hash);
}

// Accepts "<position>:<hex>" or the hex digest alone; without a colon, chainNo stays 0, meaning
// the position is not known. The position allows at most 18 digits, so stoll cannot overflow, and
// position 0 is rejected.
bool ParseHead(const std::string& text, int64_t& chainNo, TSha256Digest& hash)
{
    const size_t colon = text.find(':');
    chainNo = 0;
    if (colon != std::string::npos) {
        const std::string digits = text.substr(0, colon);
        if (digits.empty() || digits.size() > 18 ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        chainNo = std::stoll(digits);
        if (chainNo <= 0)
            return false;
    }
    return DigestOfHex(colon == std::string::npos ? text : text.substr(colon + 1), hash);
}

namespace {

// One stream of chained rows, read in its own order (a change's seq, a trail row's id, a
// gap's position), each of which follows the chain's order.
struct TChainRow {
    int64_t no = 0;
    // The flags record whether the position and the hash were present. An absent position makes
    // the row a fault where it stands, and an absent hash is reported as changed content.
    bool noKnown = false; // false: a row outside the chain (no position)
    TSha256Digest hash {};
    bool hashKnown = false;
    std::string content;
    std::string name; // "change st:17", "trail row 5"
    ledger::TChainKind kind = ledger::TChainKind::Change;
    int64_t ref = 0; // the change's seq or the trail row's id
    bool gap = false;
    // For a gap, the run covers positions no..lastNo and must hold exactly lastNo - no + 1 rows.
    int64_t lastNo = 0; // a gap's last position
    int64_t rows = 0; // a gap's rows
    int why = 0;
    std::string station; // a change's station id, to name a missing neighbour
};

// A NULL or wrongly sized blob gives false, which the check reports as a missing hash.
bool ReadDigest(const TSqliteStatement& query, int column, TSha256Digest& digest)
{
    if (query.IsNull(column))
        return false;
    const std::string_view blob = query.BlobView(column);
    if (blob.size() != digest.size())
        return false;
    std::memcpy(digest.data(), blob.data(), digest.size());
    return true;
}

// The maps turn the stored numbers back into the names that were hashed. A change's id comes from
// `change_ids` when present there, otherwise TLedger::ChangeId builds it from the station and the
// seq.
class TChangeStream {
public:
    TChangeStream(TSqliteDb& db, std::map<int64_t, std::string> stations,
                  std::map<int64_t, std::string> products, std::map<int64_t, std::string> ids)
        : query_(db,
                 "SELECT seq, chain_no, hash, station, booked_at_ms, utc_offset_s, line, net_num, "
                 "product, count_c, count_d, count_n, break_kind, break_from_ms, break_to_ms "
                 "FROM changes ORDER BY seq"),
          stations_(std::move(stations)), products_(std::move(products)), ids_(std::move(ids))
    { }
    bool Next(TChainRow& row)
    {
        if (!query_.Step())
            return false;
        TLedgerChange c;
        c.seq = query_.Int(0);
        row = {};
        row.kind = ledger::TChainKind::Change;
        row.ref = c.seq;
        // A NULL chain_no marks a row added outside the chain; its content is still built with
        // position 0 but is never compared.
        row.noKnown = !query_.IsNull(1);
        row.no = row.noKnown ? query_.Int(1) : 0;
        row.hashKnown = ReadDigest(query_, 2, row.hash);
        const auto id = ids_.find(c.seq);
        const auto station = stations_.find(query_.Int(3));
        c.changeId = id != ids_.end()
            ? id->second
            : TLedger::ChangeId(station != stations_.end() ? station->second : std::string(),
                                c.seq);
        c.bookedAtMs = query_.Int(4);
        c.utcOffsetS = static_cast<int>(query_.Int(5));
        c.line = static_cast<int>(query_.Int(6));
        c.netNum = static_cast<int>(query_.Int(7));
        const auto product = products_.find(query_.Int(8));
        c.product = product != products_.end() ? product->second : std::string();
        c.countC = query_.Double(9);
        c.countD = query_.Double(10);
        // NULL count_n becomes -1, which ChangeContent writes as an empty field.
        c.countN = query_.IsNull(11) ? -1 : query_.Int(11);
        c.breakKind = static_cast<ledger::TBreakKind>(query_.Int(12));
        c.breakFromMs = query_.IsNull(13) ? 0 : query_.Int(13);
        c.breakToMs = query_.IsNull(14) ? 0 : query_.Int(14);
        row.content = ChangeContent(row.no, c.changeId, c);
        row.name = "change " + c.changeId;
        row.station = station != stations_.end() ? station->second : std::string();
        return true;
    }
    bool Failed() const { return query_.Failed(); }

private:
    TSqliteStatement query_;
    std::map<int64_t, std::string> stations_;
    std::map<int64_t, std::string> products_;
    std::map<int64_t, std::string> ids_;
};

// Trail rows are read in id order; their position is taken as present.
class TTrailStream {
public:
    explicit TTrailStream(TSqliteDb& db)
        : query_(db,
                 "SELECT id, chain_no, hash, at_ms, utc_offset_s, login, admin, action, line, "
                 "net_num, product, value_before, value_after, outcome, refers FROM trail "
                 "ORDER BY id")
    { }
    bool Next(TChainRow& row)
    {
        if (!query_.Step())
            return false;
        TTrailRow t;
        t.id = query_.Int(0);
        row = {};
        row.kind = ledger::TChainKind::Trail;
        row.ref = t.id;
        row.noKnown = true;
        row.no = query_.Int(1);
        row.hashKnown = ReadDigest(query_, 2, row.hash);
        t.atMs = query_.Int(3);
        t.utcOffsetS = static_cast<int>(query_.Int(4));
        t.login = query_.Text(5);
        t.admin = query_.Int(6) != 0;
        t.action = query_.Text(7);
        t.line = static_cast<int>(query_.Int(8));
        t.netNum = static_cast<int>(query_.Int(9));
        t.product = query_.Text(10);
        t.before = query_.Text(11);
        t.after = query_.Text(12);
        t.outcome = query_.Text(13);
        t.refers = query_.Int(14);
        row.content = TrailContent(row.no, t);
        row.name = "trail row " + std::to_string(t.id);
        return true;
    }
    bool Failed() const { return query_.Failed(); }

private:
    TSqliteStatement query_;
};

// A gap's hash is the chain's hash after the run's last row, carried over so that the row after
// the run can still be checked against it.
class TGapStream {
public:
    explicit TGapStream(TSqliteDb& db)
        : query_(db, "SELECT pos, last_pos, hash, rows, why FROM chain_gaps ORDER BY pos")
    { }
    bool Next(TChainRow& row)
    {
        if (!query_.Step())
            return false;
        row = {};
        row.gap = true;
        row.noKnown = true;
        row.no = query_.Int(0);
        row.lastNo = query_.Int(1);
        row.hashKnown = ReadDigest(query_, 2, row.hash);
        row.rows = query_.Int(3);
        row.why = static_cast<int>(query_.Int(4));
        row.name = "positions " + std::to_string(row.no) + "-" + std::to_string(row.lastNo) +
            (row.why == static_cast<int>(ledger::TGapWhy::Archived) ? " (archived)"
                                                                    : " (forgotten)");
        return true;
    }
    bool Failed() const { return query_.Failed(); }

private:
    TSqliteStatement query_;
};

// The first column is the key and the second the name; a duplicate key keeps the first name read.
std::map<int64_t, std::string> ReadNames(TSqliteDb& db, const char* sql)
{
    std::map<int64_t, std::string> names;
    TSqliteStatement query(db, sql);
    while (query.Step())
        names.emplace(query.Int(0), query.Text(1));
    return names;
}

std::string Setting(TSqliteDb& db, const char* name)
{
    TSqliteStatement query(db, "SELECT value FROM settings WHERE name = ?");
    query.Bind(1, std::string_view(name));
    return query.Step() ? query.Text(0) : std::string();
}

// A missing or non-numeric setting gives 0, which VerdictText treats as "not set".
int64_t SettingInt(TSqliteDb& db, const char* name)
{
    const std::string text = Setting(db, name);
    return text.empty() || text.find_first_not_of("-0123456789") != std::string::npos
        ? 0
        : std::stoll(text);
}

} // namespace

// Fills a verdict rather than returning early with a bool. `error` is set when the check could not
// run, `row` and `fault` when it found a break, and `ok` only when the whole chain and both heads
// agree.
TChainVerdict VerifyLedgerChain(const std::string& path, const std::string& head,
                                const std::atomic<bool>* stop)
{
    TChainVerdict verdict;
    int64_t givenNo = 0;
    TSha256Digest givenHash {};
    // An empty head means no head kept elsewhere is compared.
    if (!head.empty() && !ParseHead(head, givenNo, givenHash)) {
        verdict.error = "the head \"" + head +
            "\" is neither \"<position>:<64 hexadecimal digits>\" nor a hash of 64 digits";
        return verdict;
    }
    TSqliteDb db;
    if (!db.Open(path, true)) {
        verdict.error = path + ": " + db.LastError();
        return verdict;
    }
    // Setting the stop flag interrupts the running query, which ends the streams and is reported
    // as an error.
    db.SetCancelFlag(stop);
    db.SetLockWaitMs(10000);
    // Only the exact schema version has the chain columns this check reads.
    const int64_t version = db.QueryInt("PRAGMA user_version", -1);
    if (version != ledger::kSchemaVersion) {
        verdict.error = path + ": " +
            (version < ledger::kSchemaVersion
                 ? "the ledger has no chain yet (schema " + std::to_string(version) +
                     "); the station upgrades it at its next start"
                 : "written by a newer version of the program (schema " + std::to_string(version) +
                     ")");
        return verdict;
    }
    // One read transaction: the station may book meanwhile; the check sees one moment.
    if (!db.Exec("BEGIN")) {
        verdict.error = path + ": " + db.LastError();
        return verdict;
    }
    verdict.upgradedTo = SettingInt(db, "chain_upgraded_to");
    verdict.upgradedAtMs = SettingInt(db, "chain_upgraded_at_ms");
    // Stays -1 when there is no head row or its digest is unreadable, and the stored-head
    // comparison is then skipped.
    int64_t storedNo = -1;
    TSha256Digest storedHash {};
    {
        TSqliteStatement query(db, "SELECT pos, hash FROM chain_head WHERE one = 1");
        if (query.Step() && ReadDigest(query, 1, storedHash))
            storedNo = query.Int(0);
    }
    TChangeStream changes(db, ReadNames(db, "SELECT num, station_id FROM stations"),
                          ReadNames(db, "SELECT num, name FROM products"),
                          ReadNames(db, "SELECT seq, change_id FROM change_ids"));
    TTrailStream trail(db);
    TGapStream gaps(db);

    // heads[i] holds the next unconsumed row of stream i (0 changes, 1 trail, 2 gaps), and pull(i)
    // advances that stream only.
    std::optional<TChainRow> heads[3];
    TChainRow row;
    auto pull = [&](int i) {
        const bool got = i == 0 ? changes.Next(row) : i == 1 ? trail.Next(row) : gaps.Next(row);
        if (got)
            heads[i] = row;
        else
            heads[i].reset();
    };
    for (int i = 0; i < 3; ++i)
        pull(i);

    TSha256Digest previous {};
    int64_t expected = 1;
    std::string previousName = "the chain's start";
    int64_t lastChangeSeq = 0;
    int64_t lastTrailId = 0;
    bool givenFound = false;
    auto fail = [&](const std::string& name, const std::string& fault) {
        verdict.row = name;
        verdict.fault = fault;
        return verdict;
    };
    while (heads[0] || heads[1] || heads[2]) {
        // A row outside the chain (no position) is a fault where it stands.
        if (heads[0] && !heads[0]->noKnown)
            return fail(heads[0]->name,
                        "outside the chain: the row has no place in it (added "
                        "by something other than the program)");
        // Takes the smallest position. On a tie the lower stream index wins, and the other row
        // with the same position then fails as taken twice on the next round.
        int at = -1;
        for (int i = 0; i < 3; ++i)
            if (heads[i] && (at < 0 || heads[i]->no < heads[at]->no))
                at = i;
        TChainRow& current = *heads[at];
        // firstNo is 0 only before the first row; a chain that does not start at 1 lost its first
        // rows without a gap row.
        if (verdict.firstNo == 0) {
            // The chain begins at position 1, or after the positions that left the file
            // before any gap was kept.
            verdict.firstNo = current.no;
            expected = current.no;
            if (current.no != 1)
                return fail(current.name,
                            "row missing: the chain starts at position " +
                                std::to_string(current.no) + ", not at 1 (" +
                                std::to_string(current.no - 1) + " rows before it removed)");
        }
        if (current.no < expected)
            return fail(current.name,
                        "chain broken: position " + std::to_string(current.no) +
                            " is taken twice or out of order (after " + previousName + ")");
        if (current.no > expected) {
            // With expected 7 and the current row at 10, three rows are missing.
            const int64_t missing = current.no - expected;
            std::string which;
            // Changes and trail rows are numbered without holes of their own: a hole says
            // which rows went.
            if (heads[0] && lastChangeSeq > 0 && heads[0]->ref > lastChangeSeq + 1)
                which += "change " + TLedger::ChangeId(heads[0]->station, lastChangeSeq + 1) +
                    (heads[0]->ref > lastChangeSeq + 2 ? "-" + std::to_string(heads[0]->ref - 1)
                                                       : std::string());
            if (heads[1] && heads[1]->ref > lastTrailId + 1)
                which += (which.empty() ? "" : ", ") + std::string("trail row ") +
                    std::to_string(lastTrailId + 1) +
                    (heads[1]->ref > lastTrailId + 2 ? "-" + std::to_string(heads[1]->ref - 1)
                                                     : std::string());
            return fail(which.empty() ? "position " + std::to_string(expected) : which,
                        "row missing: " + std::to_string(missing) + " row(s) at position " +
                            std::to_string(expected) + " between " + previousName + " and " +
                            current.name);
        }
        if (!current.hashKnown)
            return fail(current.name, "content changed: the row's hash is missing");
        // A gap's hash is not recomputed, since its rows are gone; it is taken as the link to the
        // next row.
        if (!current.gap && ChainHash(previous, current.content) != current.hash)
            return fail(current.name,
                        "content changed: its values do not give its hash "
                        "(after " +
                            previousName + ")");
        previous = current.hash;
        previousName = current.name;
        if (current.gap) {
            // With no 5 and lastNo 9, rows must be 5. Setting expected to lastNo and then
            // incrementing it at the end of the round makes 10 the next expected position.
            if (current.lastNo < current.no || current.rows != current.lastNo - current.no + 1)
                return fail(current.name,
                            "chain broken: the run of rows that left the ledger "
                            "does not hold together");
            expected = current.lastNo; // the run's last position, counted below
            lastChangeSeq = 0; // the seqs after a run are not known from it
        }
        verdict.lastNo = current.gap ? current.lastNo : current.no;
        // A head with a position must match both position and hash; a bare hash matches any row
        // whose hash equals it.
        if (givenNo > 0 ? verdict.lastNo == givenNo && current.hash == givenHash
                        : !head.empty() && current.hash == givenHash)
            givenFound = true;
        if (current.gap) {
            verdict.gaps += current.rows;
        } else if (at == 0) {
            ++verdict.changes;
            lastChangeSeq = current.ref;
        } else {
            ++verdict.trailRows;
            lastTrailId = current.ref;
        }
        ++expected;
        pull(at);
    }
    if (changes.Failed() || trail.Failed() || gaps.Failed()) {
        verdict.error = path + ": " + db.LastError();
        return verdict;
    }
    db.Exec("COMMIT");
    verdict.head = HeadText(verdict.lastNo, previous);
    // The stored head must name exactly the last position and hash reached. A stored position past
    // the end points at the first missing position.
    if (storedNo >= 0 && (storedNo != verdict.lastNo || storedHash != previous))
        return fail(storedNo > verdict.lastNo ? "position " + std::to_string(verdict.lastNo + 1)
                                              : previousName,
                    "row missing: the ledger's head names position " + std::to_string(storedNo) +
                        " but the chain ends at position " + std::to_string(verdict.lastNo) + " (" +
                        previousName + ")");
    // A given head beyond the end means rows were removed at the end. Otherwise the head is not in
    // the chain at all.
    if (!head.empty() && !givenFound) {
        if (givenNo > verdict.lastNo)
            return fail("position " + std::to_string(verdict.lastNo + 1),
                        "row missing: the head kept elsewhere names position " +
                            std::to_string(givenNo) + "; the chain ends at position " +
                            std::to_string(verdict.lastNo) + " (" + previousName +
                            "): " + std::to_string(givenNo - verdict.lastNo) +
                            " row(s) removed at the end");
        return fail(givenNo > 0 ? "position " + std::to_string(givenNo) : previousName,
                    "chain broken: the head kept elsewhere is not in the chain (rows removed at "
                    "the end and others written, or the chain made anew)");
    }
    verdict.ok = true;
    return verdict;
}

// An error takes precedence over a fault. A fault is shown as its row and description. Success
// lists the counts, the rows left as gaps and the head, and notes an upgrade when positions up to
// upgradedTo were chained at that time.
std::string VerdictText(const TChainVerdict& v)
{
    if (!v.error.empty())
        return "error: " + v.error;
    if (!v.ok)
        return v.row + ": " + v.fault;
    std::string text = "OK: " + std::to_string(v.changes) + " changes, " +
        std::to_string(v.trailRows) + " trail rows";
    if (v.gaps > 0)
        text += ", " + std::to_string(v.gaps) + " rows archived or forgotten";
    if (v.lastNo > 0)
        text += "; head " + v.head;
    if (v.upgradedTo > 0)
        text += "; positions 1-" + std::to_string(v.upgradedTo) +
            " were chained when the ledger was upgraded, the chain shows alteration from then on";
    return text;
}

} // namespace karvel
