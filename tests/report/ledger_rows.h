#pragma once
// Writes changes into a ledger file in bulk, the way the ledger itself stores them (a
// change and its delivery to the bus sink), for tests and benchmarks that need a ledger of
// known content: of the current schema for the reports, or of an earlier one for the
// benchmarks of the upgrade the station makes when it starts.

#include "ledger/ledger.h"
#include "ledger/ledger_schema.h"
#include "ledger/sqlite_db.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace karvel::report::testing {

struct TRow {
    int64_t bookedAtMs = 0;
    int utcOffsetS = 0;
    int line = 1;
    int netNum = 1;
    std::string product;
    double countC = 0;
    double countD = 0;
    // The delivery to the bus sink; none when the sink was not configured.
    std::optional<ledger::TDeliveryState> state = ledger::TDeliveryState::Delivered;
};

// The schema a file is written in: the current one, or that of an earlier version (with
// the hourly sums; 3 also with the columns of a change after a break).
enum class TSchema { V2, V3, Current };

class TLedgerRows {
public:
    explicit TLedgerRows(const std::string& path, TSchema schema = TSchema::Current,
                         const std::string& stationId = "station")
        : schema_(schema)
    {
        ok_ = schema == TSchema::Current ? OpenCurrent(path, stationId) : OpenEarlier(path);
        ok_ = ok_ && db_.Exec("BEGIN");
        count_ = db_.QueryInt("SELECT count(*) FROM changes");
        if (schema == TSchema::Current)
            PrepareCurrent();
        else
            PrepareEarlier();
    }

    bool Add(const TRow& row)
    {
        const bool current = schema_ == TSchema::Current;
        change_->Reset();
        if (current) {
            const int64_t product = ProductNum(row.product);
            change_->Bind(1, station_).Bind(6, product);
        } else {
            const std::string id = "station:" + std::to_string(++count_);
            change_->Bind(1, std::string_view(id)).Bind(6, std::string_view(row.product));
        }
        change_->Bind(2, row.bookedAtMs)
            .Bind(3, static_cast<int64_t>(row.utcOffsetS))
            .Bind(4, static_cast<int64_t>(row.line))
            .Bind(5, static_cast<int64_t>(row.netNum))
            .Bind(7, row.countC)
            .Bind(8, row.countD);
        if (!change_->Run())
            return ok_ = false;
        if (!row.state)
            return true;
        const bool delivered = *row.state == ledger::TDeliveryState::Delivered;
        delivery_->Reset();
        delivery_->Bind(1, db_.LastInsertRowId())
            .Bind(2, static_cast<int64_t>(*row.state))
            .Bind(3, static_cast<int64_t>(delivered ? 1 : 3))
            .Bind(4, row.bookedAtMs);
        if (current)
            delivery_->Bind(5, static_cast<int64_t>(ledger::TSink::Dbus));
        if (!delivery_->Run())
            return ok_ = false;
        return true;
    }

    // Commits what was added; further rows go into a new transaction.
    bool Commit() { return ok_ && db_.Exec("COMMIT") && db_.Exec("BEGIN"); }
    bool Ok() const { return ok_; }
    const std::string& Error() const { return error_.empty() ? db_.LastError() : error_; }
    TSqliteDb& Db() { return db_; }

    ~TLedgerRows()
    {
        change_.reset();
        delivery_.reset();
        product_.reset();
        db_.Exec("COMMIT");
    }

private:
    // The ledger makes the file (or takes an existing one) and gives the station its
    // number; the rows are then written on a connection of the writer's own.
    bool OpenCurrent(const std::string& path, const std::string& stationId)
    {
        {
            TLedger ledger;
            if (!ledger.Open(path, stationId)) {
                error_ = ledger.LastError();
                return false;
            }
        }
        if (!db_.Open(path))
            return false;
        TSqliteStatement station(db_, "SELECT num FROM stations WHERE station_id = ?");
        station.Bind(1, std::string_view(stationId));
        if (!station.Step())
            return false;
        station_ = station.Int(0);
        return true;
    }

    bool OpenEarlier(const std::string& path)
    {
        const bool v3 = schema_ == TSchema::V3;
        return db_.Open(path) && db_.Exec("PRAGMA journal_mode=WAL") &&
            db_.Exec(ledger::kCreateV1) && db_.Exec(ledger::kCreateV2) &&
            (!v3 || db_.Exec(ledger::kCreateV3)) &&
            db_.Exec(v3 ? "PRAGMA user_version=3" : "PRAGMA user_version=2");
    }

    void PrepareCurrent()
    {
        change_ = std::make_unique<TSqliteStatement>(
            db_,
            "INSERT INTO changes(station, booked_at_ms, utc_offset_s, line, net_num,"
            " product, count_c, count_d) VALUES(?,?,?,?,?,?,?,?)");
        delivery_ = std::make_unique<TSqliteStatement>(
            db_,
            "INSERT INTO deliveries(seq, state, attempts, updated_at_ms, sink)"
            " VALUES(?, ?, ?, ?, ?)");
        product_ = std::make_unique<TSqliteStatement>(
            db_,
            "INSERT INTO products(name) VALUES(?1) ON CONFLICT(name) DO UPDATE SET"
            " name = excluded.name RETURNING num");
    }

    void PrepareEarlier()
    {
        change_ = std::make_unique<TSqliteStatement>(
            db_,
            "INSERT INTO changes(change_id, booked_at_ms, utc_offset_s, line, net_num,"
            " product, count_c, count_d) VALUES(?,?,?,?,?,?,?,?)");
        delivery_ = std::make_unique<TSqliteStatement>(
            db_,
            "INSERT INTO deliveries(seq, state, attempts, updated_at_ms, sink)"
            " VALUES(?, ?, ?, ?, 'dbus')");
    }

    int64_t ProductNum(const std::string& name)
    {
        if (const auto it = products_.find(name); it != products_.end())
            return it->second;
        product_->Reset();
        product_->Bind(1, std::string_view(name));
        const int64_t num = product_->Step() ? product_->Int(0) : 0;
        product_->Reset();
        products_.emplace(name, num);
        return num;
    }

    TSchema schema_;
    TSqliteDb db_;
    std::unique_ptr<TSqliteStatement> change_;
    std::unique_ptr<TSqliteStatement> delivery_;
    std::unique_ptr<TSqliteStatement> product_;
    std::map<std::string, int64_t> products_;
    int64_t station_ = 0;
    int64_t count_ = 0;
    bool ok_ = false;
    std::string error_;
};

} // namespace karvel::report::testing
