#include "app/change_book.h"

#include "app/account_journal.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <algorithm>

namespace karvel {

TChangeBook::TChangeBook(QString programDir, QString stationId, std::vector<ledger::TSink> sinks)
    : programDir_(std::move(programDir)), stationId_(std::move(stationId)), sinks_(std::move(sinks))
{ }

QString TChangeBook::Path() const
{
    return QDir(programDir_).filePath(QString::fromLatin1(ledger::kFileName));
}

bool TChangeBook::Open()
{
    return OpenLedger();
}

bool TChangeBook::OpenLedger()
{
    if (open_)
        return true;
    open_ = ledger_.Open(Path().toStdString(), stationId_.toStdString());
    if (!open_) {
        lastError_ = QString::fromStdString(ledger_.LastError());
        return false;
    }
    ledger_.SetSinks(sinks_);
    // The window thread books: another program holding the ledger (a backup, an sqlite3
    // session) must not hold it up. A change that finds the ledger locked waits in memory
    // and is written a moment later.
    ledger_.SetLockWaitMs(kLockWaitMs);
    // What this run learnt while the ledger could not be opened is newer.
    for (TTerminalMark& mark : ledger_.Terminals()) {
        const TKey key {mark.line, mark.netNum};
        marks_.try_emplace(key, std::move(mark));
    }
    // The old journal's changes are older than any booked in this run: they go first.
    ImportJournal();
    return true;
}

// The journal of an earlier version holds the changes it could not deliver. Each goes
// into the ledger and is then marked done in the journal, so a crash during the import
// neither loses one nor, except for the one change between the two writes, takes one
// twice. The journal is kept under another name for reference.
void TChangeBook::ImportJournal()
{
    const QString path =
        QDir(programDir_).filePath(QString::fromLatin1(TAccountJournal::kFileName));
    // Its changes were meant for the accounting server: without one configured they stay
    // in the journal for a start that has one.
    const bool forAccounting =
        std::find(sinks_.begin(), sinks_.end(), ledger::TSink::Dbus) != sinks_.end();
    if (!QFile::exists(path) || !forAccounting)
        return;
    TAccountJournal journal(programDir_);
    while (!journal.Empty()) {
        const TBookedChange& old = journal.Front();
        TLedgerChange change;
        change.line = old.line;
        change.netNum = old.netNum;
        change.product = old.product.toStdString();
        change.countC = old.countC;
        change.countD = old.countD;
        if (!Write(change))
            return; // tried again at the next start; nothing was taken out of the journal
        ++imported_;
        if (journal.Size() == 1)
            break; // the last one: the journal is renamed below instead
        journal.PopFront();
    }
    const QString kept = QDir(programDir_).filePath(QString::fromLatin1(kImportedJournalName));
    QFile::remove(kept);
    if (QFile::rename(path, kept))
        QFile::remove(
            QDir(programDir_).filePath(QString::fromLatin1(TAccountJournal::kDoneFileName)));
}

bool TChangeBook::Write(TLedgerChange& change)
{
    if (change.bookedAtMs == 0) {
        const QDateTime now = QDateTime::currentDateTime();
        change.bookedAtMs = now.toMSecsSinceEpoch();
        change.utcOffsetS = now.offsetFromUtc();
    }
    if (!OpenLedger())
        return false;
    if (ledger_.Append(change)) {
        busy_ = false;
        return true;
    }
    lastError_ = QString::fromStdString(ledger_.LastError());
    busy_ = ledger_.LastWasBusy();
    if (busy_)
        busyTried_.start();
    return false;
}

const TTerminalMark* TChangeBook::Mark(int line, int netNum) const
{
    const auto found = marks_.find({line, netNum});
    return found != marks_.end() ? &found->second : nullptr;
}

void TChangeBook::Remember(const TLedgerChange& change)
{
    marks_[{change.line, change.netNum}] = MarkOf(change);
    // The change itself carries the mark into the ledger.
    unwrittenMarks_.erase({change.line, change.netNum});
}

void TChangeBook::KeepMark(const TTerminalMark& mark)
{
    const TKey key {mark.line, mark.netNum};
    marks_[key] = mark;
    unwrittenMarks_.insert(key);
    FlushMarks();
}

bool TChangeBook::FlushMarks()
{
    // Behind the changes kept in memory: a mark must not be overwritten by an older change.
    if (!memory_.empty() || !open_)
        return unwrittenMarks_.empty();
    for (auto it = unwrittenMarks_.begin(); it != unwrittenMarks_.end();) {
        if (!ledger_.KeepMark(marks_[*it]))
            return false;
        it = unwrittenMarks_.erase(it);
    }
    return true;
}

void TChangeBook::MarkSeen(const std::vector<std::pair<int, int>>& lineNets, int64_t ms)
{
    for (const auto& key : lineNets)
        if (const auto found = marks_.find(key); found != marks_.end())
            found->second.seenMs = std::max(found->second.seenMs, ms);
    // An aid for the break's start: not written now, it is tried with the next one.
    if (open_ && memory_.empty())
        ledger_.MarkSeen(lineNets, ms);
}

bool TChangeBook::Book(TLedgerChange& change)
{
    if (change.bookedAtMs == 0) {
        const QDateTime now = QDateTime::currentDateTime();
        change.bookedAtMs = now.toMSecsSinceEpoch();
        change.utcOffsetS = now.offsetFromUtc();
    }
    Remember(change);
    // While another program holds the ledger, the changes wait in memory without asking
    // it each time: the core's retry writes them, so a booking never waits for the lock
    // more than once per retry.
    if (busy_ && !memory_.empty()) {
        memory_.push_back(change);
        return false;
    }
    // Behind changes that already wait in memory, so that the order holds.
    if (!FlushMemory() || !Write(change)) {
        memory_.push_back(change);
        return false;
    }
    if (OnWritten)
        OnWritten();
    return true;
}

bool TChangeBook::FlushMemory()
{
    // A ledger another program holds is asked again only now and then: every caller (the
    // retry, the sinks' turns) would wait for its lock otherwise.
    if (busy_ && !memory_.empty() && busyTried_.isValid() && busyTried_.elapsed() < kBusyRetryMs)
        return false;
    bool wrote = false;
    while (!memory_.empty()) {
        if (!Write(memory_.front()))
            break;
        memory_.pop_front();
        wrote = true;
    }
    if (wrote && OnWritten)
        OnWritten();
    FlushMarks();
    return memory_.empty();
}

void TChangeBook::SetSink(ledger::TSink sink, bool on)
{
    const auto found = std::find(sinks_.begin(), sinks_.end(), sink);
    if (on && found == sinks_.end())
        sinks_.push_back(sink);
    else if (!on && found != sinks_.end())
        sinks_.erase(found);
    ledger_.SetSinks(sinks_);
}

} // namespace karvel
