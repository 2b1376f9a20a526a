#pragma once
// Moves the changes of a period out of a ledger into an archive file beside it, the way a
// year is archived: the same tables, products and stations numbered as in the ledger, each
// change with its id, its deliveries and its share of the hourly sums in the archive and
// no longer in the ledger, and a row in the ledger's `archives`.

#include "ledger.h"
#include "sqlite_db.h"

#include <cstdint>
#include <string>

namespace karvel::report::testing {

inline std::string SinkNumber(ledger::TSink sink)
{
    return std::to_string(static_cast<int>(sink));
}

inline bool MoveToArchive(const std::string& folder, int year, int64_t fromMs, int64_t toMs,
                          std::string& error)
{
    const std::string file = "archive-" + std::to_string(year) + ".db";
    {
        TLedger archive; // an empty file of the current schema
        if (!archive.Open(folder + "/" + file, "archive")) {
            error = archive.LastError();
            return false;
        }
    }
    TSqliteDb db;
    if (!db.Open(folder + "/ledger.db") ||
        !db.Exec("ATTACH '" + folder + "/" + file + "' AS archive")) {
        error = db.LastError();
        return false;
    }
    const std::string range =
        std::to_string(fromMs) + " AND booked_at_ms < " + std::to_string(toMs);
    const std::string moved = " WHERE seq IN (SELECT seq FROM archive.changes)";
    // The archive's triggers make its share of the sums as its rows come in; the ledger's
    // are made again from the changes it keeps.
    const bool ok = db.Exec("BEGIN") &&
        db.Exec("DELETE FROM archive.stations;"
                "DELETE FROM archive.products;"
                "INSERT INTO archive.stations SELECT * FROM stations;"
                "INSERT INTO archive.products SELECT * FROM products;") &&
        db.Exec("INSERT INTO archive.changes SELECT * FROM changes WHERE booked_at_ms >= " +
                range) &&
        db.Exec("INSERT INTO archive.change_ids SELECT * FROM change_ids" + moved) &&
        db.Exec("INSERT INTO archive.deliveries SELECT * FROM deliveries" + moved) &&
        db.Exec("DELETE FROM deliveries" + moved) && db.Exec("DELETE FROM change_ids" + moved) &&
        db.Exec("DELETE FROM changes" + moved) &&
        db.Exec(
            "DELETE FROM change_sums;"
            "INSERT INTO change_sums(slot_ms, line, net_num, product, weight, bookings, to_dbus,"
            " to_mqtt)"
            " SELECT c.booked_at_ms - ((c.booked_at_ms % 3600000) + 3600000) % 3600000 AS slot,"
            " c.line, c.net_num, c.product, total(c.count_d), count(*), count(d.seq), count(m.seq)"
            " FROM changes c"
            " LEFT JOIN deliveries d ON d.seq = c.seq AND d.sink = " +
            SinkNumber(ledger::TSink::Dbus) +
            " LEFT JOIN deliveries m ON m.seq = c.seq AND m.sink = " +
            SinkNumber(ledger::TSink::Mqtt) + " GROUP BY slot, c.line, c.net_num, c.product") &&
        db.Exec("INSERT INTO archives(year, file, from_ms, to_ms, changes, archived_at_ms)"
                " SELECT " +
                std::to_string(year) + ", '" + file + "', " + std::to_string(fromMs) + ", " +
                std::to_string(toMs) + ", count(*), 0 FROM archive.changes") &&
        db.Exec("COMMIT");
    if (!ok)
        error = db.LastError();
    return ok;
}

} // namespace karvel::report::testing
