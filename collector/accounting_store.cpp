/*
 * Keeps a collector's bookings in SQLite or PostgreSQL through Qt SQL, with one schema text for
 * both. Open names a connection of its own, sets it up, then MakeSchema creates or checks the
 * tables under a lock and Prepare readies the two statements Take reuses, so Open must succeed
 * before any other call. Take stores a batch in one transaction: each change id is inserted once,
 * and a repeat is read back and compared, so it ends as a plain repeat or a kept conflict.
 * KeepRejected, Reconcile, Totals and Stations write or read beside it, and every failure passes
 * through Failure, which also records whether a retry may help.
 */
#include "collector/accounting_store.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

#include <algorithm>
#include <numeric>

namespace karvel::collector {

namespace {

// One statement per step; the same text for both databases.
const char* const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS collector_schema(version INTEGER NOT NULL)",
    // Every change id once; a discarded change is recorded here too (discarded = 1) and
    // never counted as booked.
    "CREATE TABLE IF NOT EXISTS bookings("
    " change_id TEXT PRIMARY KEY,"
    " station TEXT NOT NULL,"
    " seq BIGINT," // of "<station>:<seq>"; NULL for an id of another form
    " booked_at TEXT NOT NULL,"
    " line INTEGER NOT NULL,"
    " net_num INTEGER NOT NULL,"
    " product TEXT NOT NULL,"
    " count_c DOUBLE PRECISION NOT NULL,"
    " count_d DOUBLE PRECISION NOT NULL,"
    " discarded INTEGER NOT NULL DEFAULT 0,"
    " collector TEXT NOT NULL,"
    " stored_at TEXT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS bookings_station_seq ON bookings(station, seq)",
    // A repeated id with other values: never booked over the first, kept once each.
    "CREATE TABLE IF NOT EXISTS conflicts("
    " change_id TEXT NOT NULL,"
    " station TEXT NOT NULL,"
    " seen_at TEXT NOT NULL,"
    " what TEXT NOT NULL,"
    " payload TEXT NOT NULL,"
    " collector TEXT NOT NULL,"
    " PRIMARY KEY(change_id, payload))",
    // Messages on a bookings topic that are no booking, each once.
    "CREATE TABLE IF NOT EXISTS rejected("
    " station TEXT NOT NULL,"
    " change_id TEXT NOT NULL,"
    " reason TEXT NOT NULL,"
    " payload TEXT NOT NULL,"
    " seen_at TEXT NOT NULL,"
    " collector TEXT NOT NULL,"
    " PRIMARY KEY(station, change_id, reason))",
};

// Kept payloads are cut here: the key of a PostgreSQL index row has a size limit.
constexpr int kMaxKeptPayload = 2000;

// Time written to stored_at and seen_at: the current UTC time as ISO 8601 text with milliseconds,
// the same text on both databases.
QString NowText()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

// The cut is made on the raw bytes. Because payload is part of the primary key of conflicts and
// rejected, two payloads that first differ after byte 2000 count as one row.
QString Kept(const QByteArray& payload)
{
    return QString::fromUtf8(payload.left(kMaxKeptPayload));
}

} // namespace

// Both prepared queries are released and the connection closed before removeDatabase, because Qt
// wants no query or handle still using a connection when it is removed. db_ is invalid when Open
// never got as far as a driver.
TAccountingStore::~TAccountingStore()
{
    insert_.reset();
    held_.reset();
    if (db_.isValid()) {
        db_.close();
        db_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(connection_);
    }
}

// Runs one statement on a fresh query and gives its error text. Unlike Failure it leaves
// transient_ as it is, so it serves set-up steps only.
bool TAccountingStore::Exec(const QString& sql, QString& error)
{
    QSqlQuery query(db_);
    if (query.exec(sql))
        return true;
    error = query.lastError().text();
    return false;
}

// Always returns a message and never nullopt, so callers can return it directly. Transient covers
// a lost connection, PostgreSQL SQLSTATE 40001, 40P01 and class 08, SQLite codes 5 and 6, and a
// closed server. A caller reads transient_ to decide whether to try the same work again.
std::optional<QString> TAccountingStore::Failure(const QString& what, const QSqlQuery& query)
{
    const QSqlError e = query.lastError();
    const QString code = e.nativeErrorCode();
    // Lost connection, serialization failure, deadlock (PostgreSQL); busy, locked (SQLite).
    transient_ = e.type() == QSqlError::ConnectionError || !db_.isOpen() ||
        code == QLatin1String("40001") || code == QLatin1String("40P01") ||
        code.startsWith(QLatin1String("08")) || code == QLatin1String("5") ||
        code == QLatin1String("6") || e.text().contains(QLatin1String("server closed"));
    return what + QStringLiteral(": ") + e.text().trimmed();
}

std::optional<QString> TAccountingStore::Open(const TStoreConfig& config,
                                              const QString& collectorId)
{
    collectorId_ = collectorId;
    postgres_ = config.postgres;
    // A fresh UUID in the name gives every store its own connection, so several stores can live in
    // one process without taking over each other's connection.
    connection_ =
        QStringLiteral("accounting-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    db_ = QSqlDatabase::addDatabase(postgres_ ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"),
                                    connection_);
    if (!db_.isValid())
        return postgres_ ? QStringLiteral("the PostgreSQL driver of Qt (QPSQL) is not installed")
                         : QStringLiteral("the SQLite driver of Qt (QSQLITE) is not installed");
    if (postgres_) {
        db_.setHostName(config.host);
        db_.setPort(config.port);
        db_.setDatabaseName(config.database);
        db_.setUserName(config.user);
        if (!config.password.isEmpty())
            db_.setPassword(config.password);
        // Gives up on an unreachable PostgreSQL server after 10 s. For SQLite, a locked file is
        // waited on for up to 10 000 ms before the call fails as busy.
        db_.setConnectOptions(QStringLiteral("connect_timeout=10"));
    } else {
        db_.setDatabaseName(config.file);
        db_.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
    }
    if (!db_.open())
        return QStringLiteral("cannot open the accounting store: ") +
            db_.lastError().text().trimmed();
    QString error;
    // WAL lets readers go on while a collector writes. synchronous=FULL syncs at each commit, so a
    // change reported as stored survives a crash.
    if (!postgres_ &&
        (!Exec(QStringLiteral("PRAGMA journal_mode=WAL"), error) ||
         !Exec(QStringLiteral("PRAGMA synchronous=FULL"), error)))
        return QStringLiteral("cannot set up the SQLite file: ") + error;
    return MakeSchema();
}

// Creates missing tables and checks the version inside one transaction. Every step that fails
// after BEGIN rolls back, so a half-made schema is never committed.
std::optional<QString> TAccountingStore::MakeSchema()
{
    QString error;
    // Collectors started together: one makes the schema, the others wait for it.
    if (!Exec(postgres_ ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE"), error) ||
        (postgres_ && !Exec(QStringLiteral("SELECT pg_advisory_xact_lock(7310541)"), error)))
        return QStringLiteral("cannot make the schema: ") + error;
    for (const char* step : kSchema) {
        if (!Exec(QString::fromLatin1(step), error)) {
            Exec(QStringLiteral("ROLLBACK"), error);
            return QStringLiteral("cannot make the schema: ") + error;
        }
    }
    QSqlQuery version(db_);
    if (!version.exec(QStringLiteral("SELECT MAX(version) FROM collector_schema")) ||
        !version.next()) {
        const QString why = version.lastError().text();
        Exec(QStringLiteral("ROLLBACK"), error);
        return QStringLiteral("cannot read the schema version: ") + why;
    }
    // MAX over an empty table is NULL, read as 0, which means a new store. A version from 1 up to
    // kSchemaVersion needs no step and is left as it is.
    const int found = version.value(0).isNull() ? 0 : version.value(0).toInt();
    // Releases the result set before the next statements run on the same connection.
    version.finish();
    if (found > kSchemaVersion) {
        Exec(QStringLiteral("ROLLBACK"), error);
        return QStringLiteral("the accounting store has schema %1, made by a newer collector "
                              "(this one knows %2): run the newer one")
            .arg(found)
            .arg(kSchemaVersion);
    }
    // Later versions: one step per version here, inside this transaction.
    if (found == 0 &&
        !Exec(
            QStringLiteral("INSERT INTO collector_schema(version) VALUES (%1)").arg(kSchemaVersion),
            error)) {
        Exec(QStringLiteral("ROLLBACK"), error);
        return QStringLiteral("cannot make the schema: ") + error;
    }
    if (!Exec(QStringLiteral("COMMIT"), error))
        return QStringLiteral("cannot make the schema: ") + error;
    return Prepare();
}

// Both statements are prepared once and reused for every booking. Values are bound by position on
// each exec, so their order must match the placeholders. ON CONFLICT DO NOTHING turns a repeated
// id into zero affected rows rather than an error.
std::optional<QString> TAccountingStore::Prepare()
{
    insert_.emplace(db_);
    held_.emplace(db_);
    if (!insert_->prepare(QStringLiteral(
            "INSERT INTO bookings(change_id, station, seq, booked_at, line, net_num, product, "
            "count_c, count_d, discarded, collector, stored_at) VALUES (?,?,?,?,?,?,?,?,?,?,?,?) "
            "ON CONFLICT (change_id) DO NOTHING")) ||
        !held_->prepare(QStringLiteral("SELECT line, net_num, product, count_c, count_d, "
                                       "discarded FROM bookings WHERE change_id = ?")))
        return QStringLiteral("cannot prepare the statements: ") + insert_->lastError().text() +
            held_->lastError().text();
    return std::nullopt;
}

// Results line up with bookings by index, and payloads must have an entry for each booking. Any
// failure rolls the whole batch back, so a batch is stored entirely or not at all, and results may
// then be only partly filled.
std::optional<QString> TAccountingStore::Take(const std::vector<TBooking>& bookings,
                                              const std::vector<QByteArray>& payloads,
                                              std::vector<TTakeResult>& results)
{
    // Cleared first, so transient_ describes only this call's failure.
    transient_ = false;
    results.assign(bookings.size(), {});
    std::vector<size_t> order(bookings.size());
    std::iota(order.begin(), order.end(), size_t {0});
    // Inserts follow ascending change id whatever the input order. Two transactions with
    // overlapping ids then reach those rows in the same order. Input {"s:3", "s:1"} gives order
    // [1, 0], and results[0] still belongs to "s:3".
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return bookings[a].changeId < bookings[b].changeId;
    });
    QSqlQuery begin(db_);
    if (!begin.exec(postgres_ ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE")))
        return Failure(QStringLiteral("cannot begin a transaction"), begin);
    for (size_t i : order) {
        if (auto error = TakeOne(bookings[i], payloads[i], results[i])) {
            QSqlQuery rollback(db_);
            rollback.exec(QStringLiteral("ROLLBACK"));
            return error;
        }
    }
    QSqlQuery commit(db_);
    if (!commit.exec(QStringLiteral("COMMIT"))) {
        auto error = Failure(QStringLiteral("cannot commit"), commit);
        QSqlQuery rollback(db_);
        rollback.exec(QStringLiteral("ROLLBACK"));
        return error;
    }
    return std::nullopt;
}

std::optional<QString> TAccountingStore::TakeOne(const TBooking& b, const QByteArray& payload,
                                                 TTakeResult& r)
{
    QSqlQuery& insert = *insert_;
    insert.addBindValue(QString::fromStdString(b.changeId));
    insert.addBindValue(QString::fromStdString(b.station));
    // A seq that is not positive is bound as a typed NULL, so the column holds NULL for ids that
    // carry no sequence number.
    insert.addBindValue(b.seq > 0 ? QVariant(static_cast<qlonglong>(b.seq))
                                  : QVariant(QMetaType::fromType<qlonglong>()));
    insert.addBindValue(QString::fromStdString(b.time));
    insert.addBindValue(b.line);
    insert.addBindValue(b.netNum);
    insert.addBindValue(QString::fromStdString(b.product));
    insert.addBindValue(b.countC);
    insert.addBindValue(b.countD);
    insert.addBindValue(b.discarded ? 1 : 0);
    insert.addBindValue(collectorId_);
    insert.addBindValue(NowText());
    if (!insert.exec())
        return Failure(QStringLiteral("cannot store ") + QString::fromStdString(b.changeId),
                       insert);
    // One affected row means the id was new. Zero means a row with this id is already there, and
    // it is read back below inside the same transaction.
    if (insert.numRowsAffected() == 1) {
        r.taken = b.discarded ? TTaken::Discarded : TTaken::Booked;
        return std::nullopt;
    }
    QSqlQuery& held = *held_;
    held.addBindValue(QString::fromStdString(b.changeId));
    if (!held.exec() || !held.next())
        return Failure(QStringLiteral("cannot read ") + QString::fromStdString(b.changeId), held);
    TBooking first;
    first.line = held.value(0).toInt();
    first.netNum = held.value(1).toInt();
    first.product = held.value(2).toString().toStdString();
    first.countC = held.value(3).toDouble();
    first.countD = held.value(4).toDouble();
    first.discarded = held.value(5).toInt() != 0;
    held.finish();
    // Equal values make this a harmless redelivery, and nothing is written.
    if (first.SameValues(b)) {
        r.taken = TTaken::Repeat;
        return std::nullopt;
    }
    r.taken = TTaken::Conflict;
    // Stored booked with this one discarded gives "a discard of a booked change". The reverse
    // gives "a booking of a discarded change". Any other difference, including both discarded,
    // gives "other values than the first". The stored row is never changed.
    r.conflict = b.discarded && !first.discarded ? "a discard of a booked change"
        : first.discarded && !b.discarded        ? "a booking of a discarded change"
                                                 : "other values than the first";
    QSqlQuery keep(db_);
    keep.prepare(QStringLiteral("INSERT INTO conflicts(change_id, station, seen_at, what, "
                                "payload, collector) VALUES (?,?,?,?,?,?) "
                                "ON CONFLICT (change_id, payload) DO NOTHING"));
    keep.addBindValue(QString::fromStdString(b.changeId));
    keep.addBindValue(QString::fromStdString(b.station));
    keep.addBindValue(NowText());
    keep.addBindValue(QString::fromStdString(r.conflict));
    keep.addBindValue(Kept(payload));
    keep.addBindValue(collectorId_);
    if (!keep.exec())
        return Failure(QStringLiteral("cannot keep the conflict of ") +
                           QString::fromStdString(b.changeId),
                       keep);
    return std::nullopt;
}

// Stores a message that is not a booking, once for each station, id and reason, so a redelivered
// bad message adds nothing. It runs as its own statement, outside any Take transaction.
std::optional<QString> TAccountingStore::KeepRejected(const QString& station,
                                                      const std::string& changeId,
                                                      const std::string& reason,
                                                      const QByteArray& payload)
{
    transient_ = false;
    QSqlQuery keep(db_);
    keep.prepare(QStringLiteral("INSERT INTO rejected(station, change_id, reason, payload, "
                                "seen_at, collector) VALUES (?,?,?,?,?,?) "
                                "ON CONFLICT (station, change_id, reason) DO NOTHING"));
    keep.addBindValue(station);
    keep.addBindValue(QString::fromStdString(changeId));
    keep.addBindValue(QString::fromStdString(reason));
    keep.addBindValue(Kept(payload));
    keep.addBindValue(NowText());
    keep.addBindValue(collectorId_);
    if (!keep.exec())
        return Failure(QStringLiteral("cannot keep a rejected message"), keep);
    return std::nullopt;
}

// Summarises one station's rows. NULL seqs count in booked and discarded but not in first, highest
// or missing, since MIN, MAX and COUNT(seq) skip NULLs. With no seq at all first is 0, and
// missing, gaps and contiguousTo keep their defaults.
std::optional<QString> TAccountingStore::Reconcile(const std::string& station,
                                                   int64_t knownContiguousTo, TReconciliation& out)
{
    transient_ = false;
    out = TReconciliation {};
    const QString st = QString::fromStdString(station);
    QSqlQuery counts(db_);
    counts.prepare(QStringLiteral(
        "SELECT COUNT(*), COALESCE(SUM(discarded), 0), MIN(seq), MAX(seq), COUNT(seq) "
        "FROM bookings WHERE station = ?"));
    counts.addBindValue(st);
    if (!counts.exec() || !counts.next())
        return Failure(QStringLiteral("cannot count"), counts);
    const int64_t all = counts.value(0).toLongLong();
    out.discarded = counts.value(1).toLongLong();
    out.booked = all - out.discarded;
    out.first = counts.value(2).toLongLong();
    out.highest = counts.value(3).toLongLong();
    const int64_t withSeq = counts.value(4).toLongLong();
    // Example: seqs 1, 2, 3, 5, 8 give first 1, highest 8, withSeq 5 and missing 8 − 1 + 1 − 5 =
    // 3, which are seqs 4, 6 and 7.
    out.missing = out.first > 0 ? out.highest - out.first + 1 - withSeq : 0;
    counts.finish();

    // LEAD pairs each seq with the next one, and a pair further apart than 1 is a gap. The pairs
    // 3→5 and 5→8 give {4, 4} and {6, 7}, and contiguousTo is 4 − 1 = 3. The scan starts at
    // knownContiguousTo to skip a prefix already checked. At most kMaxListed gaps are listed, but
    // contiguousTo depends only on the first.
    if (out.first > 0) {
        QSqlQuery gaps(db_);
        gaps.prepare(
            QStringLiteral("SELECT seq, nxt FROM (SELECT seq, LEAD(seq) OVER (ORDER BY seq) AS nxt "
                           "FROM bookings WHERE station = ? AND seq >= ?) g WHERE nxt > seq + 1 "
                           "ORDER BY seq LIMIT %1")
                .arg(TReconciliation::kMaxListed));
        gaps.addBindValue(st);
        gaps.addBindValue(static_cast<qlonglong>(std::max(out.first, knownContiguousTo)));
        if (!gaps.exec())
            return Failure(QStringLiteral("cannot look for gaps"), gaps);
        while (gaps.next())
            out.gaps.push_back({gaps.value(0).toLongLong() + 1, gaps.value(1).toLongLong() - 1});
        out.contiguousTo = out.gaps.empty() ? out.highest : out.gaps.front().from - 1;
    }

    QSqlQuery discarded(db_);
    discarded.prepare(QStringLiteral("SELECT change_id FROM bookings WHERE station = ? AND "
                                     "discarded = 1 ORDER BY change_id LIMIT %1")
                          .arg(TReconciliation::kMaxListed));
    discarded.addBindValue(st);
    if (!discarded.exec())
        return Failure(QStringLiteral("cannot list the discarded changes"), discarded);
    while (discarded.next())
        out.discardedIds.push_back(discarded.value(0).toString().toStdString());

    // Every distinct conflicting id is counted, but only the first kMaxListed in id order are
    // listed.
    QSqlQuery conflicts(db_);
    conflicts.prepare(QStringLiteral("SELECT DISTINCT change_id FROM conflicts WHERE station = ? "
                                     "ORDER BY change_id"));
    conflicts.addBindValue(st);
    if (!conflicts.exec())
        return Failure(QStringLiteral("cannot list the conflicts"), conflicts);
    while (conflicts.next()) {
        ++out.conflicts;
        if (static_cast<int>(out.conflictIds.size()) < TReconciliation::kMaxListed)
            out.conflictIds.push_back(conflicts.value(0).toString().toStdString());
    }
    out.consumer = collectorId_.toStdString();
    out.atMs = QDateTime::currentMSecsSinceEpoch();
    return std::nullopt;
}

// Per station and product, over rows that are not discarded only: the row count and the sum of
// count_d, in station then product order.
std::optional<QString> TAccountingStore::Totals(std::vector<TTotal>& out)
{
    out.clear();
    QSqlQuery query(db_);
    if (!query.exec(QStringLiteral("SELECT station, product, COUNT(*), SUM(count_d) FROM bookings "
                                   "WHERE discarded = 0 GROUP BY station, product "
                                   "ORDER BY station, product")))
        return Failure(QStringLiteral("cannot sum"), query);
    while (query.next())
        out.push_back({query.value(0).toString().toStdString(),
                       query.value(1).toString().toStdString(), query.value(2).toLongLong(),
                       query.value(3).toDouble()});
    return std::nullopt;
}

// Every station with any row, including one whose rows are all discarded.
std::optional<QString> TAccountingStore::Stations(std::vector<std::string>& out)
{
    out.clear();
    QSqlQuery query(db_);
    if (!query.exec(QStringLiteral("SELECT DISTINCT station FROM bookings ORDER BY station")))
        return Failure(QStringLiteral("cannot list the stations"), query);
    while (query.next())
        out.push_back(query.value(0).toString().toStdString());
    return std::nullopt;
}

} // namespace karvel::collector
