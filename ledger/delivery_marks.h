#pragma once
// How every sink writes the outcomes of its deliveries: they are gathered in memory and
// written together in one short transaction; a write that fails (the ledger locked by
// another program, a full disk) keeps them all and is tried again, and the sink is told
// once until a write succeeds again. While an outcome waits here its change is not
// offered again: a delivered change is never sent twice because its mark was late.

#include "ledger/ledger.h"

#include <cstdint>
#include <set>
#include <string>

namespace karvel {

class TDeliveryMarks {
public:
    TDeliveryMarks(TLedger& ledger, ledger::TSink sink) : ledger_(ledger), sink_(sink) { }

    void Delivered(int64_t seq);
    // The broker took it; accounting has yet to acknowledge it.
    void AtBroker(int64_t seq);
    void Failed(int64_t seq, std::string error);
    void SetAside(int64_t seq, std::string error);

    bool Empty() const { return pending_.Empty(); }
    size_t Count() const;
    // Outcomes that take their changes out of waiting (delivered or set aside).
    size_t Settled() const { return held_.size(); }
    // Whether the change has an outcome not yet written (delivered, at the broker or set
    // aside).
    bool Holds(int64_t seq) const { return held_.contains(seq); }

    enum class TResult {
        Written, // every outcome is in the ledger
        Busy, // the ledger was locked: kept, tried again at the next write
        Failed, // another failure: kept, tried again; Error() tells why
    };
    TResult Write();
    // The outcomes the last successful Write put in the ledger.
    const TDeliveryOutcomes& LastWritten() const { return written_; }
    const std::string& Error() const { return error_; }
    // True once per run of failures: the moment to tell the operator.
    bool TroubleIsNew() const { return failures_ == 1; }

private:
    TLedger& ledger_;
    ledger::TSink sink_;
    TDeliveryOutcomes pending_;
    TDeliveryOutcomes written_;
    std::set<int64_t> held_;
    std::string error_;
    int failures_ = 0; // writes failed in a row (other than a lock)
};

} // namespace karvel
