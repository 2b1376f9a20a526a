#pragma once
// The ledger's file and tables. Every booked change is a row of `changes`; its delivery to
// each sink (the bus accounting server "dbus", a broker "mqtt") is a row of `deliveries`.
// Times are milliseconds since 1970-01-01 UTC; utc_offset_s is the local offset in force
// when the change was booked, so that a time text with its offset can be made again.
//
//   changes(seq INTEGER PRIMARY KEY AUTOINCREMENT, change_id TEXT UNIQUE, booked_at_ms,
//           utc_offset_s, line 1..4, net_num, product TEXT, count_c REAL, count_d REAL)
//   deliveries(seq -> changes.seq, sink TEXT, state, attempts, last_error TEXT,
//              updated_at_ms; PRIMARY KEY(seq, sink))
//
// changes_report holds every column the reports read, so that a month's report or a
// year's chart reads the index alone, in time order (bench/report measures it).
//
// Version 2 adds the quarter-hour sums that a long period is read from: change_sums per
// quarter hour (UTC), line, terminal and product, the booked weight and the number of
// bookings; delivery_sums the number of delivery rows per sink of the same keys. Triggers
// keep them in the transaction that books, whoever inserts. A quarter hour because every
// zone's offset from UTC is a whole number of quarter hours: local hours and days are
// whole quarter hours too.
//
// The schema version is PRAGMA user_version; a newer program migrates an older file step
// by step when it opens it.

#include <cstdint>

namespace karvel::ledger {

inline constexpr const char* kFileName = "ledger.db";
inline constexpr int kSchemaVersion = 2;

// The length of a slot of change_sums and delivery_sums.
inline constexpr int64_t kSumSlotMs = 15LL * 60 * 1000;

// The start of the slot that holds `ms` (also for times before 1970).
constexpr int64_t SumSlotOf(int64_t ms)
{
    return ms - ((ms % kSumSlotMs) + kSumSlotMs) % kSumSlotMs;
}

inline constexpr const char* kSinkDbus = "dbus";
inline constexpr const char* kSinkMqtt = "mqtt";

// Stored values of deliveries.state.
enum class TDeliveryState : int {
    Waiting = 0,
    Delivered = 1,
    SetAside = 2,
    Discarded = 3,
};

// The statements that make a file of version 1 from an empty one.
inline constexpr const char* kCreateV1 = R"sql(
CREATE TABLE IF NOT EXISTS changes(
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  change_id TEXT NOT NULL UNIQUE,
  booked_at_ms INTEGER NOT NULL,
  utc_offset_s INTEGER NOT NULL DEFAULT 0,
  line INTEGER NOT NULL CHECK(line BETWEEN 1 AND 4),
  net_num INTEGER NOT NULL,
  product TEXT NOT NULL,
  count_c REAL NOT NULL,
  count_d REAL NOT NULL);
CREATE TABLE IF NOT EXISTS deliveries(
  seq INTEGER NOT NULL REFERENCES changes(seq),
  sink TEXT NOT NULL,
  state INTEGER NOT NULL DEFAULT 0,
  attempts INTEGER NOT NULL DEFAULT 0,
  last_error TEXT NOT NULL DEFAULT '',
  updated_at_ms INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY(seq, sink)) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS changes_report ON changes(booked_at_ms, product, line, net_num, count_d);
CREATE INDEX IF NOT EXISTS deliveries_pending ON deliveries(sink, state, seq);
)sql";

// The statements that take a file of version 1 to version 2. The slot expression is
// SumSlotOf; 900000 is kSumSlotMs.
inline constexpr const char* kCreateV2 = R"sql(
CREATE TABLE IF NOT EXISTS change_sums(
  slot_ms INTEGER NOT NULL,
  line INTEGER NOT NULL,
  net_num INTEGER NOT NULL,
  product TEXT NOT NULL,
  weight REAL NOT NULL,
  bookings INTEGER NOT NULL,
  PRIMARY KEY(slot_ms, line, net_num, product)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS delivery_sums(
  sink TEXT NOT NULL,
  slot_ms INTEGER NOT NULL,
  line INTEGER NOT NULL,
  net_num INTEGER NOT NULL,
  product TEXT NOT NULL,
  deliveries INTEGER NOT NULL,
  PRIMARY KEY(sink, slot_ms, line, net_num, product)) WITHOUT ROWID;
CREATE TRIGGER IF NOT EXISTS changes_sum AFTER INSERT ON changes BEGIN
  INSERT INTO change_sums(slot_ms, line, net_num, product, weight, bookings)
  VALUES(NEW.booked_at_ms - ((NEW.booked_at_ms % 900000) + 900000) % 900000, NEW.line,
         NEW.net_num, NEW.product, NEW.count_d, 1)
  ON CONFLICT(slot_ms, line, net_num, product)
  DO UPDATE SET weight = weight + excluded.weight, bookings = bookings + 1;
END;
CREATE TRIGGER IF NOT EXISTS deliveries_sum AFTER INSERT ON deliveries BEGIN
  INSERT INTO delivery_sums(sink, slot_ms, line, net_num, product, deliveries)
  SELECT NEW.sink, booked_at_ms - ((booked_at_ms % 900000) + 900000) % 900000, line,
         net_num, product, 1
  FROM changes WHERE seq = NEW.seq
  ON CONFLICT(sink, slot_ms, line, net_num, product)
  DO UPDATE SET deliveries = deliveries + 1;
END;
)sql";

// Fills the sums of version 2 from the rows a file of version 1 already holds.
inline constexpr const char* kFillV2 = R"sql(
INSERT INTO change_sums(slot_ms, line, net_num, product, weight, bookings)
  SELECT booked_at_ms - ((booked_at_ms % 900000) + 900000) % 900000 AS slot, line, net_num,
         product, total(count_d), count(*)
  FROM changes GROUP BY slot, line, net_num, product;
INSERT INTO delivery_sums(sink, slot_ms, line, net_num, product, deliveries)
  SELECT d.sink, c.booked_at_ms - ((c.booked_at_ms % 900000) + 900000) % 900000 AS slot,
         c.line, c.net_num, c.product, count(*)
  FROM deliveries d JOIN changes c ON c.seq = d.seq
  GROUP BY d.sink, slot, c.line, c.net_num, c.product;
)sql";

} // namespace karvel::ledger
