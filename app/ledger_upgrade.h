#pragma once
// The first start after an upgrade of the program: a ledger written by the earlier version
// gets what the newer schema adds (the hourly sums of the reports) once, which takes
// seconds for a large plant's ledger. It is done on a thread of its own while a small
// window says what the program is doing, instead of a main window that stays undrawn.

#include <QString>

namespace karvel {

// Upgrades the ledger in `programDir` when it needs it, showing the status window
// meanwhile; returns at once otherwise. What goes wrong is left to the ledger's usual
// opening, which tries again and reports it. False when the program was told to end
// meanwhile (the upgrade is still finished first: it is one transaction).
bool UpgradeLedgerShowingProgress(const QString& programDir);

} // namespace karvel
