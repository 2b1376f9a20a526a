#pragma once
// The one door through which the reports read the ledger: the ledger file and the archive
// files its `archives` table lists, each on a read-only connection of its own, summed or
// merged in time order as if they were one file. Products and stations are read once per
// file into memory, so that the scans of the changes stay on the report index and hand
// out names from here. Files of an older schema are refused: the station upgrades its
// ledger when it starts, and a reader must not guess at old rows.
//
// One object per thread, like every connection; only Interrupt() may be called from
// another thread. No Qt.

#include "ledger/ledger_chain.h"
#include "ledger/ledger_schema.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace karvel {

// A half-open range of times [fromMs, toMs), UTC milliseconds.
struct TTimeRange {
    int64_t fromMs = 0;
    int64_t toMs = 0;

    bool Overlaps(const TTimeRange& other) const
    {
        return fromMs < other.toMs && other.fromMs < toMs;
    }
};

// An inclusive range of sequence numbers.
struct TSeqRange {
    int64_t first = INT64_MIN;
    int64_t last = INT64_MAX;
};

// What a report reads of one change (every column is in the report index).
struct TChangeRow {
    int64_t seq = 0;
    int64_t bookedAtMs = 0;
    int line = 0;
    int netNum = 0;
    std::string_view product; // valid during the callback
    double countD = 0;
};

// Where a change or a sum belongs in a report.
struct TChangePlace {
    int line = 0;
    int netNum = 0;
    std::string_view product; // valid during the callback
};

// One row of the hourly sums (one slot, line, terminal and product of one file).
struct TSumRow {
    int64_t slotMs = 0;
    TChangePlace place;
    double weight = 0;
    int64_t bookings = 0;
    int64_t toDbus = 0; // of them, with a delivery row to each sink
    int64_t toMqtt = 0;

    int64_t To(ledger::TSink sink) const { return sink == ledger::TSink::Dbus ? toDbus : toMqtt; }
};

// The changes of a period booked after a break in polling, and those held of them.
struct TBreakTotals {
    int64_t bookings = 0;
    double weight = 0;
    int64_t held = 0;
};

// One terminal's bookings of a period: how many, their sum, and the first and the last
// (by time, then sequence) with their totals.
struct TTerminalEnds {
    int line = 0;
    int netNum = 0;
    int64_t bookings = 0;
    double sumD = 0;
    int64_t firstAtMs = 0, firstSeq = 0;
    double firstC = 0, firstD = 0;
    int64_t lastAtMs = 0, lastSeq = 0;
    double lastC = 0;
    std::string lastProduct;
};

// A change booked after a break in polling, with its break.
struct TBreakChange {
    int64_t bookedAtMs = 0;
    TChangePlace place;
    double countC = 0;
    double countD = 0;
    ledger::TBreakKind kind = ledger::TBreakKind::None;
    std::optional<int64_t> fromMs;
    std::optional<int64_t> toMs;
};

// A change's delivery to one sink as the export writes it.
struct TDeliveryCells {
    ledger::TDeliveryState state = ledger::TDeliveryState::Waiting;
    int64_t attempts = 0;
    std::string_view lastError;
    int64_t updatedAtMs = 0;
};

// A change with every column of the export; texts valid during the callback.
struct TExportRow {
    int64_t seq = 0;
    std::string_view changeId;
    int64_t bookedAtMs = 0;
    int utcOffsetS = 0;
    int line = 0;
    int netNum = 0;
    std::string_view product;
    double countC = 0;
    double countD = 0;
    // Per sink in the order of ledger::kSinks; empty without a delivery row.
    std::array<std::optional<TDeliveryCells>, std::size(ledger::kSinks)> deliveries;
    std::optional<int64_t> countN;
    ledger::TBreakKind breakKind = ledger::TBreakKind::None;
    std::optional<int64_t> breakFromMs;
    std::optional<int64_t> breakToMs;
};

// Where one sink stands over the ledger file (the years moved to archives not counted):
// changes accounting holds, those waiting for it (and the oldest one's booking time),
// those set aside.
struct TSinkSummary {
    int64_t accounted = 0;
    int64_t waiting = 0;
    int64_t setAside = 0;
    int64_t oldestWaitingMs = 0; // 0 when nothing waits
};

class TLedgerReader {
public:
    TLedgerReader();
    ~TLedgerReader();
    TLedgerReader(const TLedgerReader&) = delete;
    TLedgerReader& operator=(const TLedgerReader&) = delete;

    // Opens the ledger read-only and reads its list of archives; the archives themselves
    // are opened when a period first reaches them. False for a missing file, a file that
    // is no ledger or one of another schema version (LastError() says which).
    bool Open(const std::string& ledgerPath);
    // From the hourly sums and the few open deliveries: quick on a ledger of any size.
    std::optional<TSinkSummary> SinkSummary(ledger::TSink sink);
    void Close();
    bool IsOpen() const;

    // Makes the read running stop soon with an error, and every read after it until
    // Resume(). Callable from any thread.
    void Interrupt();
    void Resume() { interrupted_.store(false); }

    // The reads inside one scope see the files as they were at its first read (and the
    // archives listed then). Scopes may nest; each public read makes its own otherwise.
    class TScope {
    public:
        explicit TScope(TLedgerReader& reader);
        ~TScope();
        TScope(const TScope&) = delete;
        TScope& operator=(const TScope&) = delete;
        bool Ok() const { return ok_; }

    private:
        TLedgerReader& reader_;
        bool ok_ = false;
    };

    // Every read returns false on a failure of any file (LastError()); the callbacks may
    // have been called for part of the rows by then.

    // The changes booked in `period`, in time order.
    bool ScanChanges(const TTimeRange& period, const std::function<void(const TChangeRow&)>& row);
    // The hourly sums of the slots that start in `slots`, in no particular order.
    bool ScanSums(const TTimeRange& slots, const std::function<void(const TSumRow&)>& row);
    // The changes booked in `period` whose delivery to `sink` is in `state`, among those
    // in `seqs`.
    bool ScanInState(const TTimeRange& period, ledger::TSink sink, ledger::TDeliveryState state,
                     const TSeqRange& seqs, const std::function<void(const TChangePlace&)>& row);
    // The number of deliveries to `sink` in `state` among the changes in `seqs`, of the
    // files that hold changes booked in `period`.
    std::optional<int64_t> CountInState(const TTimeRange& period, ledger::TSink sink,
                                        ledger::TDeliveryState state, const TSeqRange& seqs);
    // The changes booked in `period` that have a delivery row to `sink`, whatever its state.
    bool ScanWithDelivery(const TTimeRange& period, ledger::TSink sink,
                          const std::function<void(const TChangePlace&)>& row);
    std::optional<TBreakTotals> Breaks(const TTimeRange& period);
    // Per terminal (line and network number) its first and last booking of the period:
    // from the report index and two look-ups per terminal, not from every change.
    std::optional<std::vector<TTerminalEnds>> TerminalEnds(const TTimeRange& period);
    // The changes of the period booked after a break, in time order, from their own
    // index; each returns false to stop.
    bool ScanBreaks(const TTimeRange& period, const std::function<bool(const TBreakChange&)>& row);
    // Every column of the changes booked in `period`, in the order of their time and
    // sequence number. `row` returns false to stop (the read then fails with its reason
    // kept by the caller; LastError() is left as it was).
    bool ScanExport(const TTimeRange& period, const std::function<bool(const TExportRow&)>& row);

    // The operator trail of `period` (in the ledger only: the trail is never archived),
    // oldest first, the rows `filter` matches: a zero or empty field matches any.
    struct TTrailFilter {
        int line = 0;
        int netNum = 0;
        std::string action;
        std::string login;
    };
    bool ScanTrail(const TTimeRange& period, const TTrailFilter& filter,
                   const std::function<bool(const TTrailRow&)>& row);

    const std::string& LastError() const { return error_; }

    // One file and its connection; known to the reader's own code only.
    class TSource;

private:
    struct TArchiveEntry {
        int64_t year = 0;
        std::string file;
        TTimeRange range;
    };

    bool OpenSource(TSource& source, const std::string& path);
    bool ReadArchiveList();
    // The files that may hold changes booked in `period`, ledger last; empty on a failure.
    std::optional<std::vector<TSource*>> SourcesFor(const TTimeRange& period);
    TSource* ArchiveSource(const TArchiveEntry& entry);
    bool BeginScope();
    void EndScope();
    bool StillRunning();
    bool Fail(const std::string& error);
    bool FailFrom(const TSource& source);

    std::string ledgerPath_;
    std::string folder_;
    std::unique_ptr<TSource> ledger_;
    std::vector<TArchiveEntry> archiveList_;
    std::vector<std::unique_ptr<TSource>> archives_; // opened so far, by file
    std::mutex sourcesMutex_; // guards the connections' handles against Interrupt()
    std::atomic<bool> interrupted_ {false};
    int scopeDepth_ = 0;
    std::string error_;
};

} // namespace karvel
