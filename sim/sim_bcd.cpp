/*
 * Packs numbers into packed BCD, two digits per byte with the lowest digits in the first byte, and
 * checks that bytes hold only decimal nibbles.
 */
#include "sim/sim_bcd.h"

namespace karvel::sim {

void PackBcd(uint64_t value, std::span<uint8_t> out)
{
    for (auto& byte : out) {
        const auto low = static_cast<uint8_t>(value % 10);
        const auto high = static_cast<uint8_t>((value / 10) % 10);
        byte = static_cast<uint8_t>((high << 4) | low);
        // Digits beyond the span are dropped: packing 1234 into one byte gives 0x34.
        value /= 100;
    }
}

bool IsDecimalBcd(std::span<const uint8_t> bytes)
{
    for (const uint8_t b : bytes) {
        if ((b & 0x0F) > 9 || (b >> 4) > 9)
            return false;
    }
    return true;
}

} // namespace karvel::sim
