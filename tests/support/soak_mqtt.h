#pragma once
// The MQTT side of a soak with accounting's acknowledgement: two accounting collectors
// (karvel-collector) on one PostgreSQL database started for the soak, the first of them
// killed without warning and started again during the run, and at the end the station's
// ledger against the database. A change the station booked and the database does not hold
// is lost; a conflict a collector recorded (the same id with other values) or a booking
// under an id the station never gave is doubled. A change a collector received again
// (the other one booked it, or its station published it again) is a repeat: acknowledged
// again, booked once.

#include "tests/support/test_postgres.h"

#include <QProcess>
#include <QString>

#include <cstdint>
#include <memory>

namespace karvel::soak {

class TCollectorProcess {
public:
    // Its output in `dir`/<name>-<launch>.out.
    TCollectorProcess(QString name, QStringList args, QString dir);
    ~TCollectorProcess();
    TCollectorProcess(const TCollectorProcess&) = delete;
    TCollectorProcess& operator=(const TCollectorProcess&) = delete;

    // Starts it and waits until it says it subscribed (its session is at the broker).
    bool Start(int timeoutMs = 15000);
    // Starts it and does not wait: the broker may be down meanwhile.
    bool Launch();
    // SIGKILL: no "offline" of its own, the broker's last will says it.
    void Kill();
    // SIGTERM: the batch in hand is stored and acknowledged.
    void Stop();
    bool Running() const;
    // Changes received again, over every launch (each launch's last count).
    int64_t Repeats() const;

private:
    QString OutputPath(int launch) const;

    QString name_;
    QStringList args_;
    QString dir_;
    int launches_ = 0;
    std::unique_ptr<QProcess> process_;
};

class TAccountingCollectors {
public:
    TAccountingCollectors(int brokerPort, QString dir);
    // Starts the database and both collectors; empty when they run, else why not.
    QString Start();
    TCollectorProcess& First() { return *first_; }
    void Stop();
    const test::TTestPostgres& Database() const { return postgres_; }
    int64_t Repeats() const;

private:
    int brokerPort_;
    QString dir_;
    test::TTestPostgres postgres_;
    std::unique_ptr<TCollectorProcess> first_;
    std::unique_ptr<TCollectorProcess> second_;
};

struct TMqttTally {
    bool read = false; // the ledger and the database could be read
    int64_t stationBooked = 0; // changes in the station's ledger
    int64_t accounted = 0; // their MQTT delivery marked delivered: accounting acknowledged
    int64_t consumerBooked = 0; // changes booked in the accounting database
    int64_t lost = 0; // booked by the station, not in the database
    int64_t conflicts = 0; // rows of the database's table conflicts
    int64_t strangers = 0; // booked in the database under an id the station never gave
    int64_t repeats = 0; // received again by a collector, booked once
    int64_t Doubled() const { return conflicts + strangers; }
    int64_t Unaccounted() const { return stationBooked - accounted; }
    bool Clean() const { return read && lost == 0 && Doubled() == 0 && Unaccounted() == 0; }
};

TMqttTally CompareMqtt(const QString& ledgerPath, const TAccountingCollectors& accounting);

} // namespace karvel::soak
