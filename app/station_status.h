#pragma once
// What the main window's status line says, computed in one place from what is true now:
// changes kept in memory, the ledger's disk and chain, each sink's trouble, changes set
// aside, and the alarm sound. Each fact is set when it begins and cleared when it ends;
// the text is never cleared by an event that does not end what it shows.

#include <QString>

#include <array>

namespace karvel {

class TStationStatus {
public:
    // In the order the status line gives them: the first that holds is shown. Changes not
    // yet in the ledger come first (they are lost if the station goes down now), then what
    // endangers the ledger itself, then delivery.
    enum TFact {
        KeptInMemory, // booked changes the ledger has not taken yet
        DiskShort, // the ledger's disk is running out
        ChainBroken, // the ledger's hash chain does not hold
        OutcomesUnwritten, // the D-Bus sink could not write outcomes into the ledger
        DbusOutage, // changes wait for the accounting server on the bus
        DbusSlow, // a call to the accounting server is overdue
        SetAside, // changes wait for the operator's answer in the state window
        MqttTrouble, // the broker side (a refusal, accounting not listening)
        FactCount
    };

    // `text` empty: the fact no longer holds. True when the status line's text changed.
    bool Set(TFact fact, const QString& text);
    bool Holds(TFact fact) const { return !facts_[fact].isEmpty(); }
    // The accounting status line: the first fact that holds, empty when none does.
    QString AccountingText() const;

    // The alarm sound failed while it played; empty once it plays again or is silenced.
    bool SetSoundFailure(const QString& text);
    const QString& SoundText() const { return sound_; }

private:
    std::array<QString, FactCount> facts_;
    QString sound_;
};

} // namespace karvel
