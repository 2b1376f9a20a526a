#pragma once
// The ledger's hash chain: what a row's hash is made of, and the check of a whole ledger.
// One sequence of positions runs over the changes and the operator trail; each row's hash
// is SHA-256(previous row's hash, the row's content as texts). The first row follows 32
// zero bytes. No Qt.

#include "ledger/ledger_schema.h"
#include "ledger/sha256.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace karvel {

struct TLedgerChange;

// One operator action, or the outcome of a terminal command given earlier (refers: the
// row of the command). Texts UTF-8.
struct TTrailRow {
    int64_t id = 0; // given by AppendTrail
    int64_t chainNo = 0; // given by AppendTrail
    int64_t atMs = 0;
    int utcOffsetS = 0;
    std::string login; // the desktop user
    bool admin = false; // the administrator password was given
    std::string action; // a stable code ("start", "doz-params", ...); docs/operator.md
    int line = 0; // 1..4; 0 none
    int netNum = 0; // 0 none
    std::string product;
    std::string before; // values before ("name=value; ..."), empty where none
    std::string after;
    std::string outcome; // "given", "acknowledged", "replaced", "dropped", "done", "failed: ..."
    int64_t refers = 0;
};

// The fixed-point text of a weight: three decimals, "-0.000" never written.
// The trail's columns in the order TrailRowAt reads them.
inline constexpr const char* kTrailColumns =
    "id, chain_no, at_ms, utc_offset_s, login, admin, action, line, net_num, product, "
    "value_before, value_after, outcome, refers";
// The trail row at a statement's current row, selected with kTrailColumns first.
TTrailRow TrailRowAt(const class TSqliteStatement& query);

std::string FixedText(double value);

// The content texts the hashes are made over, each field as "<length>:<text>;".
std::string ChangeContent(int64_t chainNo, const std::string& changeId, const TLedgerChange& c);
std::string TrailContent(int64_t chainNo, const TTrailRow& row);
TSha256Digest ChainHash(const TSha256Digest& previous, const std::string& content);

// The head of a chain as it travels to a sink: "<position>:<64 hex digits>".
std::string HeadText(int64_t chainNo, const TSha256Digest& hash);
// Reads "<position>:<hex>" or the hash alone (position 0).
bool ParseHead(const std::string& text, int64_t& chainNo, TSha256Digest& hash);

struct TChainVerdict {
    bool ok = false;
    int64_t changes = 0; // chained changes checked
    int64_t trailRows = 0;
    int64_t gaps = 0; // rows moved to an archive or forgotten, followed by their kept hash
    int64_t firstNo = 0; // the chain's first position in the file; 0: empty
    int64_t lastNo = 0;
    std::string head; // HeadText of the last row
    int64_t upgradedTo = 0; // rows up to this position were chained at the upgrade
    int64_t upgradedAtMs = 0;
    // The first row that does not fit ("change st-1:17", "trail row 5", "position 12") and
    // what is wrong with it; empty when ok (or when the file could not be read: error).
    std::string row;
    std::string fault;
    std::string error;
};

// Checks the whole chain of the ledger at `path`, read-only and in one read transaction
// (beside a running station). `head` (HeadText or a bare hash, empty: none) is a head kept
// elsewhere: it must be in the chain, which is what finds rows removed at the end.
TChainVerdict VerifyLedgerChain(const std::string& path, const std::string& head = {},
                                const std::atomic<bool>* stop = nullptr);

// The verdict as the command line and the work log print it (one line).
std::string VerdictText(const TChainVerdict& verdict);

} // namespace karvel
