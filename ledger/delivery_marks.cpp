/*
 * Gathers one sink's delivery outcomes in pending_ and records them all through a single ledger
 * Record call. held_ keeps the seqs of delivered, at-broker and set-aside outcomes until a write
 * succeeds. On success the batch moves to written_, and pending_, held_, failures_ and error_ are
 * cleared.
 */
#include "ledger/delivery_marks.h"

namespace karvel {

void TDeliveryMarks::Delivered(int64_t seq)
{
    pending_.delivered.push_back(seq);
    held_.insert(seq);
}

void TDeliveryMarks::AtBroker(int64_t seq)
{
    pending_.atBroker.push_back(seq);
    held_.insert(seq);
}

void TDeliveryMarks::Failed(int64_t seq, std::string error)
{
    // A failure is not put in held_, so its change may be offered again before the write.
    pending_.failed.emplace_back(seq, std::move(error));
}

void TDeliveryMarks::SetAside(int64_t seq, std::string error)
{
    pending_.setAside.emplace_back(seq, std::move(error));
    held_.insert(seq);
}

size_t TDeliveryMarks::Count() const
{
    return pending_.delivered.size() + pending_.atBroker.size() + pending_.failed.size() +
        pending_.setAside.size();
}

TDeliveryMarks::TResult TDeliveryMarks::Write()
{
    if (pending_.Empty())
        return TResult::Written;
    if (!ledger_.IsOpen() || !ledger_.Record(sink_, pending_)) {
        error_ = ledger_.IsOpen() ? ledger_.LastError() : "the ledger is not open";
        // A locked ledger is not counted in failures_, so it never makes TroubleIsNew true.
        if (ledger_.IsOpen() && ledger_.LastWasBusy())
            return TResult::Busy;
        ++failures_;
        return TResult::Failed;
    }
    written_ = std::move(pending_);
    pending_.Clear();
    held_.clear();
    failures_ = 0;
    error_.clear();
    return TResult::Written;
}

} // namespace karvel
