#pragma once
// Keeps the ledger small: the changes of a past year move to an archive file beside the
// ledger ("ledger-<year>.db": the same tables, products and stations numbered as in the
// ledger), and changes older than the plant keeps are forgotten. Only changes that are
// done move or go: every delivery delivered or discarded, and not the last total of a
// terminal, which the next start continues from. The reports read the archives with the
// ledger (TLedgerReader), so a report of an archived year is the same as before.
//
// Each step is safe to interrupt: the rows are first copied into the archive and counted
// there, and only then deleted from the ledger, in the same transaction that lists the
// archive in the ledger's `archives`. A reader sees the rows either in the ledger or in the
// listed archive, never in both and never in neither. Run again, a step finishes what an
// interrupted one began. No Qt; runs on a thread of its own with its own connections.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace karvel {

struct TArchiveOutcome {
    bool ok = false;
    int64_t moved = 0; // changes moved into the archive by this run
    int64_t kept = 0; // changes of the year still in the ledger (not done yet)
    std::string file; // the archive's file name, beside the ledger
    std::string error;
};

// Moves the done changes booked in [fromMs, toMs) (the year `year` in local time) into
// the archive of that year.
// `stop`, when given and set, ends the work soon, as if it had been interrupted.
TArchiveOutcome ArchiveYear(const std::string& ledgerPath, int year, int64_t fromMs, int64_t toMs,
                            const std::atomic<bool>* stop = nullptr);

struct TForgetOutcome {
    bool ok = false;
    int64_t forgotten = 0; // changes deleted from the ledger
    int archivesRemoved = 0; // archive files of years wholly before the limit, deleted
    std::string error;
};

// Forgets the done changes booked before `beforeMs`, and the archives whose years end
// before it.
TForgetOutcome ForgetBefore(const std::string& ledgerPath, int64_t beforeMs,
                            const std::atomic<bool>* stop = nullptr);

// Gives the pages the ledger no longer uses back to the file system, a few megabytes per
// short transaction, so that the station's bookings hardly wait. The number of bytes given
// back; -1 on a failure.
int64_t ReleaseFreePages(const std::string& ledgerPath, const std::atomic<bool>* stop = nullptr);

// What the upkeep needs to know of a ledger: its oldest change and the years archived.
struct TLedgerYears {
    int64_t firstBookedMs = 0; // 0: no change
    std::vector<int> archived;
    std::string error;
};
bool ReadLedgerYears(const std::string& ledgerPath, TLedgerYears& years);

// The archive file name of a year.
std::string ArchiveFileName(int year);

} // namespace karvel
