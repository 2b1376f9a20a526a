#pragma once
// The accounting store: every station's changes, each change id once, in a SQLite file
// or a PostgreSQL database that several collectors share. The database's unique key on
// the change id decides which copy books a change, not the collectors' timing. The
// schema is made and upgraded here; its version is in collector_schema.

#include "collector/booking_message.h"
#include "mqtt/accounting_protocol.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace karvel::collector {

struct TStoreConfig {
    // "sqlite": file; "postgres": host, port, database, user; the password from
    // PGPASSWORD or ~/.pgpass, as every PostgreSQL client reads them.
    bool postgres = false;
    QString file = QStringLiteral("accounting.sqlite");
    QString host;
    int port = 5432;
    QString database = QStringLiteral("karvel");
    QString user;
    QString password;
};

enum class TTaken {
    Booked, // new: booked
    Discarded, // new: recorded as discarded, never booked
    Repeat, // the id is held with the same values: nothing to do
    Conflict, // the id is held with other values: the first stands, this one is kept apart
};

struct TTakeResult {
    TTaken taken = TTaken::Booked;
    std::string conflict; // what contradicts, for Conflict
};

struct TTotal {
    std::string station;
    std::string product;
    int64_t changes = 0;
    double countD = 0;
};

class TAccountingStore {
public:
    static constexpr int kSchemaVersion = 1;

    TAccountingStore() = default;
    ~TAccountingStore();
    TAccountingStore(const TAccountingStore&) = delete;
    TAccountingStore& operator=(const TAccountingStore&) = delete;

    // Connects and makes or upgrades the schema; the text of what went wrong otherwise.
    std::optional<QString> Open(const TStoreConfig& config, const QString& collectorId);
    bool IsOpen() const { return db_.isOpen(); }

    // Stores the bookings in one transaction, in the order of their ids (two collectors
    // never lock each other's rows in opposite orders). On success one result per
    // booking, in the given order; nothing is stored on failure.
    std::optional<QString> Take(const std::vector<TBooking>& bookings,
                                const std::vector<QByteArray>& payloads,
                                std::vector<TTakeResult>& results);
    // Keeps a message that was no booking, with why (each one once).
    std::optional<QString> KeepRejected(const QString& station, const std::string& changeId,
                                        const std::string& reason, const QByteArray& payload);
    // What the store holds of the station; the start of the look may be given (the
    // contiguous part never shrinks: nothing is ever deleted).
    std::optional<QString> Reconcile(const std::string& station, int64_t knownContiguousTo,
                                     TReconciliation& out);
    std::optional<QString> Totals(std::vector<TTotal>& out);
    // The stations the store holds changes of.
    std::optional<QString> Stations(std::vector<std::string>& out);
    // True when the last failure was a lost connection or a lock conflict that a new
    // attempt may not meet.
    bool LastFailureTransient() const { return transient_; }

private:
    std::optional<QString> MakeSchema();
    std::optional<QString> Prepare();
    std::optional<QString> TakeOne(const TBooking& b, const QByteArray& payload, TTakeResult& r);
    std::optional<QString> Failure(const QString& what, const QSqlQuery& query);
    bool Exec(const QString& sql, QString& error);
    std::optional<QSqlQuery> insert_;
    std::optional<QSqlQuery> held_;
    QString connection_;
    QSqlDatabase db_;
    bool postgres_ = false;
    bool transient_ = false;
    QString collectorId_;
};

} // namespace karvel::collector
