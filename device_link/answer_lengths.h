#pragma once
// How long the answers to recent requests were, by the request's bytes. A line polls the
// same few requests round and round and each gets an answer of the same length, so the
// reader of a port can let the line run until the whole answer can have come instead of
// looking at it every few character times. A wrong guess costs only time.

#include <array>
#include <cstddef>
#include <cstdint>

namespace karvel {

class TAnswerLengths {
public:
    // Room for thirty-one terminals with a dozen requests each and some to spare.
    static constexpr size_t kSlots = 1024;
    static constexpr size_t kProbes = 8;

    // A request goes out: remembers it and returns the length its answer had last time,
    // 0 when it is not known.
    uint32_t Sent(const uint8_t* request, size_t size);
    // The answer to the request sent last was `bytes` long (0: no whole answer seen).
    void Answered(uint32_t bytes);

private:
    struct TSlot {
        uint32_t request = 0; // the request's key, 0 for a free slot
        uint32_t bytes = 0;
    };
    TSlot& Place(uint32_t key);

    std::array<TSlot, kSlots> slots_ {};
    uint32_t sent_ = 0; // the key of the request sent last, 0 for none
};

} // namespace karvel
