#pragma once
// A consistent copy of the ledger while the station books into it. The copy is taken with
// SQLite's online backup from a read-only connection: it takes no lock of the station's
// (neither the program folder's nor a write lock of the file) and the station goes on
// booking meanwhile. The copy is written under a temporary name beside the target, checked,
// put on the disk and only then renamed to the target: a failed or interrupted backup never
// leaves a partial file under the target's name. No Qt.

#include <cstdint>
#include <string>

namespace karvel {

struct TLedgerBackupOptions {
    // Pages copied per step: about a megabyte at the ledger's page size.
    int pagesPerStep = 256;
    // The pause after a step that found the file locked, and how long to keep trying.
    int busyPauseMs = 20;
    int busyGiveUpMs = 60000;
};

struct TLedgerBackup {
    bool ok = false;
    std::string error; // why it failed, naming the file; empty on success
    int64_t changes = 0; // rows of `changes`, read from the copy
    int64_t bytes = 0; // the copy's size
};

// Copies the ledger at `source` into `target` (replacing a file there).
TLedgerBackup BackupLedger(const std::string& source, const std::string& target,
                           const TLedgerBackupOptions& options = {});

} // namespace karvel
