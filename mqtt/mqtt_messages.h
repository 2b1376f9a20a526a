#pragma once
// What a station publishes: topics and JSON payloads of bookings, live terminal values
// and the station's status. Kept apart from the client so that it is tested without a
// broker.

#include "ledger/ledger.h"
#include "mqtt/accounting_protocol.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace karvel {

class TMain_Karvel;

// What a line window shows of one terminal.
struct TLiveTerminal {
    int line = 0;
    int netNum = 0;
    std::string product;
    std::string weight; // the terminal's own weight text; empty before the first answer
    double total = 0;
    int64_t portions = 0;
    double lastPortion = 0;
    double rate = 0;
    double cycleTime = 0;
    bool link = false;
};

TLiveTerminal LiveTerminalOf(int line, const TMain_Karvel& slot);

// {"changeId","time" (ISO 8601 with the booking's offset),"line","netNum","product",
//  "Count_C","Count_D"}; a change the administrator discarded is told once with
//  "discarded": true.
QByteArray BookingJson(const TLedgerChange& change, bool discarded = false);
// {"product","weight","total","portions","lastPortion","rate","cycleTime","link"}
QByteArray LiveJson(const TLiveTerminal& terminal);

} // namespace karvel
