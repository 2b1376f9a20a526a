#pragma once
// The MQTT side of a soak with accounting's acknowledgement: the example consumer of the
// documents as a child process, killed without warning and started again during the run,
// and at the end the station's ledger against the consumer's SQLite file. A change the
// station booked and the consumer did not is lost; a conflict the consumer recorded (the
// same id with other values) or a booking under an id the station never gave is doubled.
// A change the consumer received again is a repeat: acknowledged again, booked once.

#include <QProcess>
#include <QString>

#include <cstdint>
#include <memory>

namespace karvel::soak {

class TConsumerProcess {
public:
    // `script`: the consumer; its file bookings.sqlite and its output consumer.out in `dir`.
    TConsumerProcess(QString script, int port, QString dir);
    ~TConsumerProcess();
    TConsumerProcess(const TConsumerProcess&) = delete;
    TConsumerProcess& operator=(const TConsumerProcess&) = delete;

    // Starts it and waits until it says it subscribed (its session is at the broker).
    bool Start(int timeoutMs = 15000);
    // Starts it and does not wait: the broker may be down meanwhile, and the consumer
    // connects when it is back.
    bool Launch();
    // SIGKILL: no "offline" of its own, the broker's last will says it.
    void Kill();
    // SIGTERM: a clean stop.
    void Stop();
    bool Running() const;

    QString DbPath() const;
    QString OutputPath() const;

private:
    int Subscriptions() const;

    QString script_;
    int port_ = 0;
    QString dir_;
    std::unique_ptr<QProcess> process_;
};

struct TMqttTally {
    bool read = false; // both files could be read
    int64_t stationBooked = 0; // changes in the station's ledger
    int64_t accounted = 0; // their MQTT delivery marked delivered: accounting acknowledged
    int64_t consumerBooked = 0; // rows of the consumer's table bookings
    int64_t lost = 0; // booked by the station, not by the consumer
    int64_t conflicts = 0; // rows of the consumer's table conflicts
    int64_t strangers = 0; // booked by the consumer under an id the station never gave
    int64_t repeats = 0; // "repeat" lines of the consumer: received again, booked once
    int64_t Doubled() const { return conflicts + strangers; }
    int64_t Unaccounted() const { return stationBooked - accounted; }
    bool Clean() const { return read && lost == 0 && Doubled() == 0 && Unaccounted() == 0; }
};

TMqttTally CompareMqtt(const QString& ledgerPath, const TConsumerProcess& consumer);

} // namespace karvel::soak
