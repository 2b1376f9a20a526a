#pragma once
// SHA-256 (FIPS 180-4) for the ledger's hash chain. The ledger has no Qt, so it carries this
// small one of its own; tests/ledger checks it against the standard's vectors.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace karvel {

using TSha256Digest = std::array<uint8_t, 32>;

class TSha256 {
public:
    TSha256() { Reset(); }
    void Reset();
    void Add(const void* data, size_t size);
    void Add(std::string_view text) { Add(text.data(), text.size()); }
    TSha256Digest Finish();

    static TSha256Digest Of(std::string_view text);

private:
    void Block(const uint8_t* block);

    std::array<uint32_t, 8> state_ {};
    std::array<uint8_t, 64> buffer_ {};
    size_t buffered_ = 0;
    uint64_t length_ = 0; // bytes added
};

// 64 lower-case hexadecimal digits; and back (false for anything else).
std::string HexOf(const TSha256Digest& digest);
bool DigestOfHex(std::string_view hex, TSha256Digest& digest);

} // namespace karvel
