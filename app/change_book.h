#pragma once
// Where every booked change is written before anything is sent: the ledger in the
// program's directory. A change is one short transaction on the window thread; when the
// ledger cannot take it (a full disk, an unwritable folder) the change is kept in memory,
// in order, and written as soon as the ledger takes writes again. The sinks read the
// changes waiting for them from the ledger.

#include "ledger/ledger.h"

#include <QElapsedTimer>
#include <QString>

#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace karvel {

class TChangeBook {
public:
    TChangeBook(QString programDir, QString stationId, std::vector<ledger::TSink> sinks);

    // Opens (creates) the ledger and imports a journal an earlier version left. False
    // with the reason in LastError() when the ledger cannot be opened; changes are then
    // kept in memory and the ledger is tried again with every change.
    bool Open();
    bool IsOpen() const { return open_; }
    // Whether changes booked from now on wait for the sink as well.
    void SetSink(ledger::TSink sink, bool on);
    TLedger& Ledger() { return ledger_; }
    QString Path() const;

    // Writes the change (its time is set here when empty; its seq and id when written).
    // False when it is kept in memory because the ledger did not take it.
    bool Book(TLedgerChange& change);
    // Writes what waits in memory; true when nothing waits there any more.
    bool FlushMemory();
    size_t InMemory() const { return memory_.size(); }

    // The last total known of a terminal (line, network number), booked or taken as a
    // baseline, also where it waits in memory; null when nothing is known of it.
    const TTerminalMark* Mark(int line, int netNum) const;
    // Keeps a baseline taken, or a new place of a terminal whose total did not move. What
    // the ledger does not take now is written with the changes kept in memory.
    void KeepMark(const TTerminalMark& mark);
    // The terminals were seen answering at `ms` (the start of a later break).
    void MarkSeen(const std::vector<std::pair<int, int>>& lineNets, int64_t ms);
    QString LastError() const { return lastError_; }
    // The last write failed only because another connection held the ledger's lock.
    bool Busy() const { return busy_; }
    // The longest wait of a booking for another connection's lock.
    static constexpr int kLockWaitMs = 5;
    // How often a ledger held by another program is asked again.
    static constexpr int kBusyRetryMs = 100;

    // Changes of the old journal ("account.jnl") imported by the last Open.
    int Imported() const { return imported_; }
    static constexpr const char* kImportedJournalName = "account.jnl.imported";

    // A change was written to the ledger (the sinks have something new to send).
    std::function<void()> OnWritten;

private:
    bool OpenLedger();
    void ImportJournal();
    bool Write(TLedgerChange& change);
    void Remember(const TLedgerChange& change);
    bool FlushMarks();

    QString programDir_;
    QString stationId_;
    std::vector<ledger::TSink> sinks_;
    TLedger ledger_;
    bool open_ = false;
    std::deque<TLedgerChange> memory_;
    using TKey = std::pair<int, int>; // line, network number
    std::map<TKey, TTerminalMark> marks_;
    std::set<TKey> unwrittenMarks_; // kept by KeepMark, not yet in the ledger
    QString lastError_;
    bool busy_ = false;
    QElapsedTimer busyTried_; // the last write that found the ledger locked
    int imported_ = 0;
};

} // namespace karvel
