/*
 * Estimates how many days the ledger's disk lasts at its recent pace. ReadLedgerGrowth reads the
 * file size, the total change count and the recent bookings from the hourly sums. BytesPerChange
 * turns these into a size per change, FreeBytes asks the file system for room, and JudgeDiskRoom
 * divides one by the other.
 */
#include "ledger/disk_room.h"

#include "ledger/sqlite_db.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

namespace karvel {

namespace {

constexpr int64_t kDayMs = 24LL * 3600 * 1000;

// The bookings of the hourly sums from `fromMs` on: the sums table is read, not the
// changes, so that a month costs a few thousand rows at a large plant.
std::optional<int64_t> ChangesSince(TSqliteDb& db, int64_t fromMs)
{
    TSqliteStatement query(db,
                           "SELECT coalesce(sum(bookings), 0) FROM change_sums "
                           "WHERE slot_ms >= ?");
    if (!query.Valid() || !query.Bind(1, fromMs).Step())
        return std::nullopt;
    return query.Int(0);
}

} // namespace

double BytesPerChange(int64_t fileBytes, int64_t changes)
{
    // Below kFewChangesForSize the typical size is used: 9000 changes in a 5 MB file count as 200
    // bytes each, not about 555.
    if (changes < kFewChangesForSize || fileBytes <= 0)
        return kTypicalBytesPerChange;
    return static_cast<double>(fileBytes) / static_cast<double>(changes);
}

TDiskRoom JudgeDiskRoom(int64_t freeBytes, double bytesPerChange, int64_t changesInPeriod)
{
    TDiskRoom room;
    if (changesInPeriod <= 0 || bytesPerChange <= 0)
        return room;
    // Example: 300000 changes in 30 days at 200 bytes each grow the file by 2,000,000 bytes a day,
    // so 40,000,000 free bytes last 20 days, and since 20 < 30 the result warns.
    const double bytesPerDay =
        static_cast<double>(changesInPeriod) * bytesPerChange / kGrowthPeriodDays;
    const double free = freeBytes > 0 ? static_cast<double>(freeBytes) : 0;
    room.daysLeft = static_cast<int64_t>(free / bytesPerDay);
    room.warn = *room.daysLeft < kRoomWarnDays;
    return room;
}

std::optional<int64_t> FreeBytes(const std::string& folder)
{
    struct statvfs info { };
    if (::statvfs(folder.c_str(), &info) != 0)
        return std::nullopt;
    // Blocks free to unprivileged users times the fragment size.
    return static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
}

std::optional<TLedgerGrowth> ReadLedgerGrowth(const std::string& ledgerPath, int64_t nowMs)
{
    struct stat file { };
    if (::stat(ledgerPath.c_str(), &file) != 0)
        return std::nullopt;
    TSqliteDb db;
    if (!db.Open(ledgerPath, true))
        return std::nullopt;
    TLedgerGrowth growth;
    growth.fileBytes = file.st_size;
    growth.changes = db.QueryInt("SELECT count(*) FROM changes", -1);
    const auto recent = ChangesSince(db, nowMs - kGrowthPeriodDays * kDayMs);
    if (growth.changes < 0 || !recent)
        return std::nullopt;
    growth.changesInPeriod = *recent;
    return growth;
}

} // namespace karvel
