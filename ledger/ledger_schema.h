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
// Version 2 adds the hourly sums that a long period is read from: change_sums per hour
// (UTC), line, terminal and product, the booked weight, the number of bookings and the
// number of them with a delivery row for each sink. Triggers keep them in the transaction
// that books, whoever inserts. An hour, because local hours and days fall on whole UTC
// hours in every zone whose offset is a whole number of hours (a report in a zone with a
// half or quarter hour offset reads its changes one by one); a finer slot would hold
// hardly more than one change per terminal at a plant of 120 terminals.
//
// Version 3 keeps what a restart needs so that nothing weighed while the program was closed
// is lost: with each change the terminal's portions counter (count_n) and, for a change
// booked after a break in polling, the break's kind and its start and end; and the table
// `terminals`, the last total the station knew of each terminal (line, network number)
// with the slot, product and port it had then, its portions counter, its last portion and
// when it was last seen answering. The station reads this small table at every start and
// reload instead of searching the changes; the upgrade fills it once from each terminal's
// last change. The small index changes_breaks finds the changes booked after a break for
// the reports.
//
// Version 4 makes a change's rows small (about 150 bytes with both sinks instead of 370):
// products are a table of their own and a change keeps the product's number; a change's
// id is not stored but made from its station's id and its seq ("<station id>:<seq>"),
// with the station ids kept once in `stations` (the store's station id can be rewritten;
// the changes booked before keep theirs), and the few ids an earlier version gave in
// another form kept as they were in `change_ids`; a delivery names its sink by number;
// the delivery index holds only the rows still open (waiting, set aside, discarded), not
// the delivered ones, which are nearly all. `archives` lists the years moved out to
// archive files (same tables, products and stations numbered alike); `settings` keeps
// the ledger's own values.
//
// Version 5 makes the ledger show any alteration: the operator trail (`trail`, one row per
// action of an operator, and one more when a terminal command's outcome is known) and a hash
// chain, one sequence over the changes and the trail rows (`chain_no` in both). Each row's
// hash is a SHA-256 over the previous row's hash and the row's logical content, written as
// texts (weights as fixed-point texts with three decimals, the change's id, the product's
// name), not as the columns happen to be stored, so that a later schema need not hash again.
// The deliveries stay outside the chain: their state changes every day. `chain_head` holds
// the last row's position and hash (what the sinks get with every change); `chain_gaps` each
// run of positions whose rows left the ledger on purpose (moved to a year's archive or
// forgotten after the years the plant keeps) with the hash of its last row, so that the
// chain can be followed past it.
// The upgrade from version 4 chains the rows the file holds once, in their order, and keeps
// in `settings` when that was and the last position it chained (chain_upgraded_at_ms,
// chain_upgraded_to): those rows are only shown unaltered since the upgrade.
//
// The schema version is PRAGMA user_version; a newer program migrates an older file step
// by step when it opens it.

#include <cstdint>

namespace karvel::ledger {

inline constexpr const char* kFileName = "ledger.db";
inline constexpr int kSchemaVersion = 5;

// The length of a slot of change_sums.
inline constexpr int64_t kSumSlotMs = 3600LL * 1000;

// The start of the slot that holds `ms` (also for times before 1970).
constexpr int64_t SumSlotOf(int64_t ms)
{
    return ms - ((ms % kSumSlotMs) + kSumSlotMs) % kSumSlotMs;
}

// The sinks of the ledger, by their stored number (deliveries.sink). Their names are
// those of SinkName, used in texts and in the columns of an export.
enum class TSink : int {
    Dbus = 1, // the accounting server on the bus
    Mqtt = 2, // a broker
};
inline constexpr TSink kSinks[] = {TSink::Dbus, TSink::Mqtt};

constexpr const char* SinkName(TSink sink)
{
    return sink == TSink::Dbus ? "dbus" : "mqtt";
}

// Stored values of deliveries.state.
enum class TDeliveryState : int {
    Waiting = 0,
    Delivered = 1, // for the broker sink: accounted (or taken by the broker where that counts)
    SetAside = 2,
    Discarded = 3,
    AtBroker = 4, // the broker took it; accounting has not acknowledged it yet
    Discarding = 5, // discarded; the sink has yet to tell it (a discard notice)
    DiscardAtBroker = 6, // the discard notice is at the broker, not yet acknowledged
};

// changes.break_kind: how a change booked after a break in polling was judged.
enum class TBreakKind : int {
    None = 0, // an ordinary change
    Grown = 1, // the growth since the break, explained by the portions weighed meanwhile
    Zeroed = 2, // the counters were zeroed meanwhile: the new total is booked
    Held = 3, // does not fit: booked, held from the sinks until the administrator decides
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
// SumSlotOf; 3600000 is kSumSlotMs. to_dbus and to_mqtt count the changes with a
// delivery row for each sink (named by text until version 4).
inline constexpr const char* kCreateV2 = R"sql(
CREATE TABLE IF NOT EXISTS change_sums(
  slot_ms INTEGER NOT NULL,
  line INTEGER NOT NULL,
  net_num INTEGER NOT NULL,
  product TEXT NOT NULL,
  weight REAL NOT NULL,
  bookings INTEGER NOT NULL,
  to_dbus INTEGER NOT NULL DEFAULT 0,
  to_mqtt INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY(slot_ms, line, net_num, product)) WITHOUT ROWID;
CREATE TRIGGER IF NOT EXISTS changes_sum AFTER INSERT ON changes BEGIN
  INSERT INTO change_sums(slot_ms, line, net_num, product, weight, bookings)
  VALUES(NEW.booked_at_ms - ((NEW.booked_at_ms % 3600000) + 3600000) % 3600000, NEW.line,
         NEW.net_num, NEW.product, NEW.count_d, 1)
  ON CONFLICT(slot_ms, line, net_num, product)
  DO UPDATE SET weight = weight + excluded.weight, bookings = bookings + 1;
END;
CREATE TRIGGER IF NOT EXISTS deliveries_sum AFTER INSERT ON deliveries
WHEN NEW.sink IN ('dbus', 'mqtt') BEGIN
  UPDATE change_sums SET to_dbus = to_dbus + (NEW.sink = 'dbus'),
                         to_mqtt = to_mqtt + (NEW.sink = 'mqtt')
  WHERE (slot_ms, line, net_num, product) =
    (SELECT booked_at_ms - ((booked_at_ms % 3600000) + 3600000) % 3600000, line, net_num,
            product FROM changes WHERE seq = NEW.seq);
END;
)sql";

// Fills the sums of version 2 from the rows a file of version 1 already holds.
inline constexpr const char* kFillV2 = R"sql(
INSERT INTO change_sums(slot_ms, line, net_num, product, weight, bookings, to_dbus, to_mqtt)
  SELECT c.booked_at_ms - ((c.booked_at_ms % 3600000) + 3600000) % 3600000 AS slot, c.line,
         c.net_num, c.product, total(c.count_d), count(*), count(d.seq), count(m.seq)
  FROM changes c
  LEFT JOIN deliveries d ON d.seq = c.seq AND d.sink = 'dbus'
  LEFT JOIN deliveries m ON m.seq = c.seq AND m.sink = 'mqtt'
  GROUP BY slot, c.line, c.net_num, c.product;
)sql";

// The statements that take a file of version 2 to version 3, and fill `terminals` from the
// last change of each terminal (its slot, port, portions counter and portion unknown).
inline constexpr const char* kCreateV3 = R"sql(
ALTER TABLE changes ADD COLUMN count_n INTEGER;
ALTER TABLE changes ADD COLUMN break_kind INTEGER NOT NULL DEFAULT 0;
ALTER TABLE changes ADD COLUMN break_from_ms INTEGER;
ALTER TABLE changes ADD COLUMN break_to_ms INTEGER;
CREATE TABLE IF NOT EXISTS terminals(
  line INTEGER NOT NULL,
  net_num INTEGER NOT NULL,
  slot INTEGER,
  product TEXT NOT NULL,
  port TEXT,
  count_c REAL NOT NULL,
  count_n INTEGER,
  portion REAL,
  seq INTEGER NOT NULL DEFAULT 0,
  known_at_ms INTEGER NOT NULL,
  seen_ms INTEGER NOT NULL,
  PRIMARY KEY(line, net_num)) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS changes_breaks ON changes(booked_at_ms) WHERE break_kind != 0;
)sql";

inline constexpr const char* kFillV3 = R"sql(
INSERT OR REPLACE INTO terminals(line, net_num, product, count_c, seq, known_at_ms, seen_ms)
  SELECT c.line, c.net_num, c.product, c.count_c, c.seq, c.booked_at_ms, c.booked_at_ms
  FROM changes c
  JOIN (SELECT max(seq) AS seq FROM changes GROUP BY line, net_num) last ON last.seq = c.seq;
)sql";

// Version 3 to 4: the tables are made anew in their small form and filled from the old
// ones (a minute for a few million changes, under the upgrade window). The foreign keys
// are off meanwhile (set by the caller outside the transaction). A change whose id is
// "<station id>:<seq>" keeps its station by number; any other id is kept as it was.
inline constexpr const char* kCreateV4 = R"sql(
DROP TRIGGER IF EXISTS changes_sum;
DROP TRIGGER IF EXISTS deliveries_sum;
CREATE TABLE stations(num INTEGER PRIMARY KEY, station_id TEXT NOT NULL UNIQUE);
CREATE TABLE products(num INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);
CREATE TABLE settings(name TEXT PRIMARY KEY, value) WITHOUT ROWID;
CREATE TABLE archives(year INTEGER PRIMARY KEY, file TEXT NOT NULL, from_ms INTEGER NOT NULL,
  to_ms INTEGER NOT NULL, changes INTEGER NOT NULL, archived_at_ms INTEGER NOT NULL);
CREATE TABLE changes4(
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  station INTEGER NOT NULL,
  booked_at_ms INTEGER NOT NULL,
  utc_offset_s INTEGER NOT NULL DEFAULT 0,
  line INTEGER NOT NULL CHECK(line BETWEEN 1 AND 4),
  net_num INTEGER NOT NULL,
  product INTEGER NOT NULL,
  count_c REAL NOT NULL,
  count_d REAL NOT NULL,
  count_n INTEGER,
  break_kind INTEGER NOT NULL DEFAULT 0,
  break_from_ms INTEGER,
  break_to_ms INTEGER);
CREATE TABLE change_ids(seq INTEGER PRIMARY KEY, change_id TEXT NOT NULL UNIQUE);
CREATE TABLE deliveries4(
  seq INTEGER NOT NULL REFERENCES changes(seq),
  sink INTEGER NOT NULL,
  state INTEGER NOT NULL DEFAULT 0,
  attempts INTEGER NOT NULL DEFAULT 0,
  last_error TEXT NOT NULL DEFAULT '',
  updated_at_ms INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY(seq, sink)) WITHOUT ROWID;
CREATE TABLE change_sums4(
  slot_ms INTEGER NOT NULL,
  line INTEGER NOT NULL,
  net_num INTEGER NOT NULL,
  product INTEGER NOT NULL,
  weight REAL NOT NULL,
  bookings INTEGER NOT NULL,
  to_dbus INTEGER NOT NULL DEFAULT 0,
  to_mqtt INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY(slot_ms, line, net_num, product)) WITHOUT ROWID;
CREATE TEMP TABLE old_seq AS SELECT seq FROM sqlite_sequence WHERE name = 'changes';
INSERT OR IGNORE INTO products(name) SELECT DISTINCT product FROM changes;
INSERT OR IGNORE INTO products(name) SELECT DISTINCT product FROM change_sums;
CREATE TEMP TABLE id_parts AS
  SELECT seq, change_id, substr(change_id, 1, length(change_id) - length(seq) - 1) AS station_id
  FROM changes;
INSERT OR IGNORE INTO stations(station_id)
  SELECT DISTINCT station_id FROM id_parts WHERE change_id = station_id || ':' || seq;
INSERT INTO change_ids(seq, change_id)
  SELECT seq, change_id FROM id_parts WHERE change_id != station_id || ':' || seq;
INSERT INTO changes4(seq, station, booked_at_ms, utc_offset_s, line, net_num, product, count_c,
                     count_d, count_n, break_kind, break_from_ms, break_to_ms)
  SELECT c.seq, coalesce(s.num, 0), c.booked_at_ms, c.utc_offset_s, c.line, c.net_num, p.num,
         c.count_c, c.count_d, c.count_n, c.break_kind, c.break_from_ms, c.break_to_ms
  FROM changes c JOIN id_parts i ON i.seq = c.seq JOIN products p ON p.name = c.product
  LEFT JOIN stations s ON s.station_id = i.station_id AND i.change_id = s.station_id || ':' || c.seq
  ORDER BY c.seq;
INSERT INTO deliveries4(seq, sink, state, attempts, last_error, updated_at_ms)
  SELECT seq, CASE sink WHEN 'dbus' THEN 1 ELSE 2 END, state, attempts, last_error, updated_at_ms
  FROM deliveries WHERE sink IN ('dbus', 'mqtt');
INSERT INTO change_sums4
  SELECT s.slot_ms, s.line, s.net_num, p.num, s.weight, s.bookings, s.to_dbus, s.to_mqtt
  FROM change_sums s JOIN products p ON p.name = s.product;
DROP TABLE deliveries;
DROP TABLE change_sums;
DROP TABLE changes;
DROP TABLE temp.id_parts;
ALTER TABLE changes4 RENAME TO changes;
ALTER TABLE deliveries4 RENAME TO deliveries;
ALTER TABLE change_sums4 RENAME TO change_sums;
INSERT INTO temp.old_seq SELECT max(seq) FROM changes;
DELETE FROM sqlite_sequence WHERE name IN ('changes', 'changes4');
INSERT INTO sqlite_sequence(name, seq) SELECT 'changes', coalesce(max(seq), 0) FROM temp.old_seq;
DROP TABLE temp.old_seq;
)sql";

// The indexes and triggers of version 4 (also of an archive file). 1 and 2 are the
// stored numbers of TSink::Dbus and TSink::Mqtt; 0, 2 and 3 those of the open states.
inline constexpr const char* kIndexesV4 = R"sql(
CREATE INDEX IF NOT EXISTS changes_report ON changes(booked_at_ms, product, line, net_num, count_d);
CREATE INDEX IF NOT EXISTS changes_breaks ON changes(booked_at_ms) WHERE break_kind != 0;
CREATE INDEX IF NOT EXISTS deliveries_open ON deliveries(sink, state, seq) WHERE state != 1;
CREATE INDEX IF NOT EXISTS deliveries_aside ON deliveries(state, seq) WHERE state = 2;
)sql";

inline constexpr const char* kTriggersV4 = R"sql(
CREATE TRIGGER IF NOT EXISTS changes_sum AFTER INSERT ON changes BEGIN
  INSERT INTO change_sums(slot_ms, line, net_num, product, weight, bookings)
  VALUES(NEW.booked_at_ms - ((NEW.booked_at_ms % 3600000) + 3600000) % 3600000, NEW.line,
         NEW.net_num, NEW.product, NEW.count_d, 1)
  ON CONFLICT(slot_ms, line, net_num, product)
  DO UPDATE SET weight = weight + excluded.weight, bookings = bookings + 1;
END;
CREATE TRIGGER IF NOT EXISTS deliveries_sum AFTER INSERT ON deliveries BEGIN
  UPDATE change_sums SET to_dbus = to_dbus + (NEW.sink = 1), to_mqtt = to_mqtt + (NEW.sink = 2)
  WHERE (slot_ms, line, net_num, product) =
    (SELECT booked_at_ms - ((booked_at_ms % 3600000) + 3600000) % 3600000, line, net_num,
            product FROM changes WHERE seq = NEW.seq);
END;
)sql";

// Version 4 to 5: the chain's columns, the trail, the chain's head and its gaps. The rows a
// file already holds are chained by the program (TLedger::ChainExisting), not here.
inline constexpr const char* kCreateV5 = R"sql(
ALTER TABLE changes ADD COLUMN chain_no INTEGER;
ALTER TABLE changes ADD COLUMN hash BLOB;
CREATE TABLE IF NOT EXISTS trail(
  id INTEGER PRIMARY KEY,
  chain_no INTEGER NOT NULL,
  at_ms INTEGER NOT NULL,
  utc_offset_s INTEGER NOT NULL DEFAULT 0,
  login TEXT NOT NULL,
  admin INTEGER NOT NULL DEFAULT 0,
  action TEXT NOT NULL,
  line INTEGER NOT NULL DEFAULT 0,
  net_num INTEGER NOT NULL DEFAULT 0,
  product TEXT NOT NULL DEFAULT '',
  value_before TEXT NOT NULL DEFAULT '',
  value_after TEXT NOT NULL DEFAULT '',
  outcome TEXT NOT NULL DEFAULT '',
  refers INTEGER NOT NULL DEFAULT 0,
  hash BLOB NOT NULL);
CREATE INDEX IF NOT EXISTS trail_time ON trail(at_ms);
CREATE TABLE IF NOT EXISTS chain_head(
  one INTEGER PRIMARY KEY CHECK(one = 1),
  pos INTEGER NOT NULL,
  hash BLOB NOT NULL);
INSERT OR IGNORE INTO chain_head(one, pos, hash) VALUES(1, 0, zeroblob(32));
CREATE TABLE IF NOT EXISTS chain_gaps(
  pos INTEGER PRIMARY KEY,
  last_pos INTEGER NOT NULL,
  hash BLOB NOT NULL,
  rows INTEGER NOT NULL,
  why INTEGER NOT NULL);
)sql";

// The kinds of rows in the chain, and why rows left it (chain_gaps.why).
enum class TChainKind : int { Change = 1, Trail = 2 };
enum class TGapWhy : int { Archived = 1, Forgotten = 2 };

// Puts the chained changes of temp.moving into chain_gaps before they leave the ledger: one
// row per run of consecutive positions, with the hash of the run's last row, which is all
// that following the chain past the run needs (a year's archive is a few runs, not a row
// per change).
inline constexpr const char* kGapsOfMoving = R"sql(
INSERT OR IGNORE INTO chain_gaps(pos, last_pos, hash, rows, why)
  SELECT first, last, hash, n, ?1 FROM (
    SELECT no, hash, min(no) OVER run AS first, max(no) OVER run AS last, count(*) OVER run AS n
    FROM (SELECT chain_no AS no, hash, chain_no - row_number() OVER (ORDER BY chain_no) AS grp
          FROM changes WHERE seq IN (SELECT seq FROM temp.moving) AND chain_no IS NOT NULL
          AND hash IS NOT NULL)
    WINDOW run AS (PARTITION BY grp))
  WHERE no = last;
)sql";

} // namespace karvel::ledger
