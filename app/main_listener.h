#pragma once
// What the start-up core tells the windows while the program runs.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace karvel {

class TMainListener {
public:
    virtual ~TMainListener() = default;
    // The system state window: rewrite its view with `lines`, show it, bring it up.
    virtual void ShowState(const QStringList& lines) = 0;
    // A message box with the text (an error of start-up or of a reload).
    virtual void ShowMessage(const QString& text) = 0;
    // The accounting status line: the first of what holds now (changes kept in memory,
    // the ledger's disk and chain, a sink's trouble, changes set aside), empty when nothing
    // does. For a status line, not for a message box: polling goes on.
    virtual void AccountingTrouble(const QString& text) { (void)text; }
    // Why the alarm sound stopped on its own; empty once it plays again or is silenced.
    virtual void AlarmTrouble(const QString& text) { (void)text; }
    // Changes were set aside (in order of their sequence numbers), a batch at a time.
    virtual void SetAsideAdded(const std::vector<int64_t>& seqs) { (void)seqs; }
    // The operator answered changes set aside: the list is read again.
    virtual void SetAsideChanged() { }
    // Where accounting stands, per sink and as the accounting collector last said.
    virtual void ShowAccounting(const QStringList& lines) { (void)lines; }
    // When the ledger's chain was last checked and what was found.
    virtual void ShowChainCheck(const QString& text) { (void)text; }
};

} // namespace karvel
