#pragma once
// A station's booking as it comes on <prefix>/<station>/booking, checked before anything
// is stored: what accounting books, or why it cannot.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>

namespace karvel::collector {

struct TBooking {
    std::string changeId;
    std::string station;
    int64_t seq = 0; // of "<station>:<seq>"; 0 for an id of another form
    std::string time; // as the station wrote it (ISO 8601 with its offset)
    int line = 0;
    int netNum = 0;
    std::string product;
    double countC = 0;
    double countD = 0;
    bool discarded = false; // the station's administrator discarded it: never booked
    std::string chain; // the station's ledger chain head this change left; empty: none

    // What accounting books; the time is not part of it.
    bool SameValues(const TBooking& other) const
    {
        return line == other.line && netNum == other.netNum && product == other.product &&
            countC == other.countC && countD == other.countD && discarded == other.discarded;
    }
};

struct TReadBooking {
    std::optional<TBooking> booking;
    // Not a booking: why, and the station and change id to tell, where they can be read.
    std::string rejection;
    QString station;
    std::string changeId;
};

TReadBooking ReadBooking(const QString& prefix, const QString& topic, const QByteArray& payload);

} // namespace karvel::collector
