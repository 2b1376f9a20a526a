#include "device_link/answer_lengths.h"

namespace karvel {

uint32_t TAnswerLengths::Sent(const uint8_t* request, size_t size)
{
    uint32_t key = 2166136261u; // FNV-1a over the request's bytes
    for (size_t i = 0; i < size; ++i)
        key = (key ^ request[i]) * 16777619u;
    sent_ = key != 0 ? key : 1; // 0 marks a free slot
    const TSlot& known = Place(sent_);
    return known.request == sent_ ? known.bytes : 0;
}

void TAnswerLengths::Answered(uint32_t bytes)
{
    if (sent_ != 0 && bytes > 0)
        Place(sent_) = {sent_, bytes};
}

// A request's place: the first of kProbes slots from its key on that holds it, or else the
// first free one, or else the first one (an older request gives way).
TAnswerLengths::TSlot& TAnswerLengths::Place(uint32_t key)
{
    TSlot* free = nullptr;
    for (size_t i = 0; i < kProbes; ++i) {
        TSlot& slot = slots_[(key + i) % kSlots];
        if (slot.request == key)
            return slot;
        if (slot.request == 0 && free == nullptr)
            free = &slot;
    }
    return free != nullptr ? *free : slots_[key % kSlots];
}

} // namespace karvel
