#pragma once
// The ledger of booked changes: every change is on the disk, with its identity, before any
// sink is asked to deliver it, and each sink's progress is kept beside it. One object per
// thread (it owns its connection); no Qt.

#include "ledger/ledger_chain.h"
#include "ledger/ledger_schema.h"
#include "ledger/sha256.h"
#include "ledger/sqlite_db.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace karvel {

// What the station last knew of one terminal: the total it booked last (or took as the
// baseline where nothing was booked yet) and where the terminal was then.
struct TTerminalMark {
    int line = 0; // 1..4
    int netNum = 0;
    int slot = 0; // 1..30 in the line's composition; 0 unknown
    std::string product; // UTF-8
    std::string port; // "COM3"; empty unknown
    double countC = 0;
    int64_t countN = -1; // the portions counter; -1 unknown
    double portion = 0; // the last portion, kg; 0 unknown
    int64_t seq = 0; // the change that booked countC; 0 for a baseline
    int64_t knownAtMs = 0; // when countC was booked or taken
    int64_t seenMs = 0; // when the terminal was last seen answering
};

struct TLedgerChange {
    int64_t seq = 0; // given by Append
    std::string changeId; // "<station id>:<seq>", given by Append
    int64_t bookedAtMs = 0;
    int utcOffsetS = 0;
    int line = 0; // 1..4
    int netNum = 0;
    std::string product; // UTF-8
    double countC = 0;
    double countD = 0;
    int64_t countN = -1; // the terminal's portions counter; -1 unknown
    // Booked after a break in polling: how it was judged, and the break's start and end.
    ledger::TBreakKind breakKind = ledger::TBreakKind::None;
    int64_t breakFromMs = 0;
    int64_t breakToMs = 0;
    // Not empty: every sink's delivery starts set aside with this reason, until the
    // administrator sends or discards the change.
    std::string holdReason;
    // Where the terminal is now, kept in `terminals` with the total (not in the change).
    int slot = 0;
    std::string port;
    double portion = 0;
    // The change's place in the hash chain and its hash, given by Append (0: not chained,
    // a change booked before the chain that the upgrade did not reach).
    int64_t chainNo = 0;
    TSha256Digest hash {};
};

// The head of the chain a change leaves ("<position>:<hash>"), what the sinks pass on;
// empty for a change without a place in the chain.
std::string ChainHeadOf(const TLedgerChange& change);

// The mark a change leaves for its terminal: its total, portions counter and place.
TTerminalMark MarkOf(const TLedgerChange& change);

// The set-aside changes an operator's answer is for; a zero or empty field matches any.
struct TChangeFilter {
    int64_t seq = 0;
    int line = 0;
    int netNum = 0; // with line: one terminal
    std::string product; // UTF-8

    static TChangeFilter One(int64_t seq)
    {
        TChangeFilter filter;
        filter.seq = seq;
        return filter;
    }
};

struct TLedgerDelivery {
    TLedgerChange change;
    ledger::TDeliveryState state = ledger::TDeliveryState::Waiting;
    int attempts = 0;
    std::string lastError;
};

// The outcomes of a sink's deliveries, written to the ledger together.
struct TDeliveryOutcomes {
    // Delivered (a discard notice: told); for the broker sink, accounted.
    std::vector<int64_t> delivered;
    // Taken by the broker, not yet acknowledged by accounting (again: its time renewed).
    std::vector<int64_t> atBroker;
    // Failed, offered again later: one more attempt and its error.
    std::vector<std::pair<int64_t, std::string>> failed;
    // Refused for good: set aside with the error until the operator answers.
    std::vector<std::pair<int64_t, std::string>> setAside;

    bool Empty() const
    {
        return delivered.empty() && atBroker.empty() && failed.empty() && setAside.empty();
    }
    void Clear();
};

// What a disk warning and a report of the ledger's size need.
struct TLedgerSize {
    int64_t changes = 0;
    int64_t bytes = 0; // the file, without its write-ahead log
};

class TLedger {
public:
    // Opens the file (creating or migrating it) for the station whose ids it gives.
    bool Open(const std::string& path, const std::string& stationId);
    // A file an earlier version of the program wrote, with rows the newer schema adds to
    // once when the file is opened (seconds for a large plant's ledger). Reads the file
    // without changing it; false for a missing or unreadable file.
    static bool NeedsUpgrade(const std::string& path);
    bool IsOpen() const { return db_.IsOpen(); }
    void Close();
    // The sinks that get a waiting delivery for each change appended from now on.
    void SetSinks(std::vector<ledger::TSink> sinks) { sinks_ = std::move(sinks); }
    // The longest wait for another connection's write lock (2 s unless set); a booking
    // that finds the ledger locked longer fails with LastErrorCode() SQLITE_BUSY.
    void SetLockWaitMs(int ms) { db_.SetLockWaitMs(ms); }

    // Whether each commit waits until the disk has it (the station always does). Tests and
    // benchmarks that fill a ledger with thousands of bookings switch it off.
    bool SetWaitForDisk(bool wait)
    {
        return db_.Exec(wait ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF");
    }

    // One transaction: the change, a delivery per sink (waiting, or set aside with the
    // change's hold reason) and the terminal's mark; fills seq and changeId.
    bool Append(TLedgerChange& change);
    // Several changes in one transaction (one write to the disk), in their order.
    bool AppendBatch(std::vector<TLedgerChange>& changes);

    // The last total known of every terminal (what a restart continues from).
    std::vector<TTerminalMark> Terminals();
    // Keeps a terminal's mark: a baseline taken where nothing was booked yet, or a new
    // slot, product or port of a terminal whose total did not move.
    bool KeepMark(const TTerminalMark& mark);
    // The terminals answered at `ms` (one transaction for all of them).
    bool MarkSeen(const std::vector<std::pair<int, int>>& lineNets, int64_t ms);

    // A sink's waiting deliveries after a sequence number, oldest first (with the discard
    // notices it has yet to send: state Discarding).
    std::vector<TLedgerDelivery> Waiting(ledger::TSink sink, int64_t afterSeq, int limit);
    // Deliveries the broker took before `beforeMs` and accounting has not acknowledged,
    // after a sequence number, oldest first.
    std::vector<TLedgerDelivery> Unacknowledged(ledger::TSink sink, int64_t beforeMs,
                                                int64_t afterSeq, int limit);
    // The sequence number of a change id this ledger gave; 0 when it gave none such.
    int64_t SeqOfChangeId(const std::string& changeId);
    int64_t CountInState(ledger::TSink sink, ledger::TDeliveryState state);
    // A sink's outcomes in one transaction. A delivery that is no longer waiting (the
    // operator answered it meanwhile) is left as it is.
    bool Record(ledger::TSink sink, const TDeliveryOutcomes& outcomes);

    // The changes with a delivery set aside, whichever sink: their sequence numbers in
    // order, and a page of them (from `fromSeq` on, oldest first; the state and error are
    // those of the change's first sink set aside).
    std::vector<int64_t> SetAsideSeqs();
    std::vector<TLedgerDelivery> SetAsidePage(int64_t fromSeq, int limit);
    int64_t CountSetAside(const TChangeFilter& filter);
    // Whether a change held after a break in polling is among them.
    bool HeldAmong(const TChangeFilter& filter);
    // The operator's answers, in one transaction for every change the filter matches:
    // every sink's delivery set aside goes back to waiting, or is given up (the rows stay,
    // marked discarded). The number of changes answered; -1 when the ledger failed.
    int64_t SendAgainWhere(const TChangeFilter& filter);
    int64_t DiscardWhere(const TChangeFilter& filter);

    // The operator trail: one row, chained after the last row, in one transaction; fills
    // id and chainNo.
    bool AppendTrail(TTrailRow& row);
    // The trail rows of [fromMs, toMs), oldest first (a test's and a short view's read).
    std::vector<TTrailRow> Trail(int64_t fromMs, int64_t toMs);
    // The chain's head as the sinks get it ("<position>:<hash>"; position 0 when empty).
    std::string ChainHead();

    // The changes the ledger holds and the file's size; the changes booked since `ms`.
    TLedgerSize Size();
    int64_t BookedSince(int64_t ms);

    const std::string& LastError() const { return db_.LastError(); }
    int LastErrorCode() const { return db_.LastErrorCode(); }
    // The last failure was only another connection holding the write lock.
    bool LastWasBusy() const;
    const std::string& StationId() const { return stationId_; }

    static std::string ChangeId(const std::string& stationId, int64_t seq);
    // The first sequence number of a new ledger file.
    static int64_t FirstSequence(int64_t nowUs);

private:
    friend class TLedgerArchive;
    bool Migrate();
    bool MigrateSteps(int64_t version);
    bool SeedSequence();
    bool ChainExisting();
    bool ReadHead();
    bool WriteHead();
    bool TakeStation();
    int64_t ProductNum(const std::string& name);
    bool Write(TLedgerChange& change);
    bool AppendAll(const std::vector<TLedgerChange*>& changes);
    bool WriteMark(const TTerminalMark& mark);
    int64_t SetStateWhere(const TChangeFilter& filter, ledger::TDeliveryState to);
    bool SetState(int64_t seq, ledger::TSink sink, ledger::TDeliveryState to,
                  const std::string* error, bool countAttempt);
    bool MarkAccounted(int64_t seq, ledger::TSink sink);
    bool MarkAtBroker(int64_t seq, ledger::TSink sink);
    static TLedgerDelivery DeliveryRow(const TSqliteStatement& query);
    TSqliteStatement& Prepared(std::unique_ptr<TSqliteStatement>& slot, const char* sql);

    TSqliteDb db_;
    std::string path_;
    std::string stationId_;
    int64_t stationNum_ = 0;
    std::vector<ledger::TSink> sinks_;
    std::map<std::string, int64_t> products_; // name -> number, as far as known
    // The statements of every booking and delivery, prepared once per connection: parsing
    // them anew cost about a tenth of the window thread at four busy lines. After db_, so
    // that they are finalised before the connection closes.
    std::unique_ptr<TSqliteStatement> insert_;
    std::unique_ptr<TSqliteStatement> deliver_;
    std::unique_ptr<TSqliteStatement> setState_;
    std::unique_ptr<TSqliteStatement> accounted_;
    std::unique_ptr<TSqliteStatement> atBroker_;
    std::unique_ptr<TSqliteStatement> mark_;
    std::unique_ptr<TSqliteStatement> seen_;
    std::unique_ptr<TSqliteStatement> product_;
    std::unique_ptr<TSqliteStatement> head_;
    std::unique_ptr<TSqliteStatement> writeHead_;
    std::unique_ptr<TSqliteStatement> nextSeq_;
    std::unique_ptr<TSqliteStatement> trail_;
    // The chain's last position and hash inside a booking's transaction.
    int64_t headNo_ = 0;
    TSha256Digest headHash_ {};
};

} // namespace karvel
