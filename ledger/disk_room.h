#pragma once
// Whether the disk that holds the ledger has room for another month of bookings. The
// ledger grows by every change and never shrinks; a full disk keeps changes in memory only
// (see the change book), so the administrator is warned while there is time to act. No Qt.

#include <cstdint>
#include <optional>
#include <string>

namespace karvel {

// Fewer changes than this and the file is mostly its fixed tables and pages: the size per
// change is then taken as a typical ledger's (a large one holds about 180 bytes each).
inline constexpr int64_t kFewChangesForSize = 10000;
inline constexpr double kTypicalBytesPerChange = 200;
// The warning comes while the room left lasts less than this.
inline constexpr int kRoomWarnDays = 30;
// The period whose bookings tell how fast the ledger grows.
inline constexpr int kGrowthPeriodDays = 30;

struct TDiskRoom {
    bool warn = false;
    // Whole days the free room lasts at the recent pace; empty when nothing was booked
    // recently (the ledger does not grow).
    std::optional<int64_t> daysLeft;
};

// The ledger's bytes per change: its file size over its changes, or the typical size
// while it holds only a few changes.
double BytesPerChange(int64_t fileBytes, int64_t changes);

// The room left at the pace of the last kGrowthPeriodDays.
TDiskRoom JudgeDiskRoom(int64_t freeBytes, double bytesPerChange, int64_t changesInPeriod);

// The bytes an ordinary user may still write in the folder's file system.
std::optional<int64_t> FreeBytes(const std::string& folder);

// What the ledger tells of its growth.
struct TLedgerGrowth {
    int64_t fileBytes = 0;
    int64_t changes = 0;
    int64_t changesInPeriod = 0; // booked since nowMs - kGrowthPeriodDays
};

// Read through a read-only connection of its own; empty when the file cannot be read.
// The changes are counted in full (tens of milliseconds for five million, more when the
// file is not in the page cache): call it off the window thread.
std::optional<TLedgerGrowth> ReadLedgerGrowth(const std::string& ledgerPath, int64_t nowMs);

} // namespace karvel
