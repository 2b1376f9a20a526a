// Packed BCD and the fixed-point number texts.
#include "terminal/bcd.h"
#include "terminal/fixed_text.h"

#include <gtest/gtest.h>

#include <vector>

namespace karvel {
namespace {

using Bytes = std::vector<uint8_t>;

// BCD3B and BCD5B read three or five packed BCD bytes starting at the given offset, lowest byte
// first, with the high nibble of each byte as its tens digit; for {0x45, 0x23, 0x01} that is 45 +
// 23·100 + 1·10000 = 12345.
TEST(Bcd, ThreeAndFiveBytesLeastSignificantFirst)
{
    EXPECT_EQ(BCD3B(Bytes {0x00, 0x00, 0x00}, 0), 0);
    EXPECT_EQ(BCD3B(Bytes {0x99, 0x99, 0x99}, 0), 999999);
    EXPECT_EQ(BCD3B(Bytes {0x45, 0x23, 0x01}, 0), 12345);
    // The low nibble 0xA counts as ten ones, so the byte reads as 0·10 + 10 = 10.
    EXPECT_EQ(BCD3B(Bytes {0x0A, 0x00, 0x00}, 0), 10) << "nibbles are not validated";
    // Offset 1 skips the leading 0xEE, so the same three digit bytes give 12345 again.
    EXPECT_EQ(BCD3B(Bytes {0xEE, 0x45, 0x23, 0x01}, 1), 12345);
    EXPECT_EQ(BCD5B(Bytes {0x89, 0x67, 0x45, 0x23, 0x01}, 0), 123456789);
    // Ten nines exceed the int32 maximum of 2147483647, so the five-byte result is compared as a
    // 64-bit value.
    EXPECT_EQ(BCD5B(Bytes {0x99, 0x99, 0x99, 0x99, 0x99}, 0), 9999999999LL)
        << "ten digits never wrap";
    EXPECT_EQ(BCD3B(Bytes {0x45}, 0), 45) << "bytes past the end read as 0";
}

TEST(Bcd, WordToBcdWritesAllThreeBytes)
{
    const struct {
        uint32_t value;
        std::array<uint8_t, 3> bytes;
    } cases[] = {
        {0, {0x00, 0x00, 0x00}},
        {999999, {0x99, 0x99, 0x99}},
        {100, {0x00, 0x01, 0x00}},
        {12345, {0x45, 0x23, 0x01}},
    };
    for (const auto& c : cases) {
        // Each case fails unless all three prefilled bytes are overwritten, even where the value's
        // upper digits are zero.
        std::array<uint8_t, 3> bcd {0xAA, 0xBB, 0xCC};
        WordToBCD(c.value, bcd);
        EXPECT_EQ(bcd, c.bytes) << c.value;
        // Reading the written bytes back with BCD3B must return the original value.
        EXPECT_EQ(BCD3B(bcd, 0), static_cast<int32_t>(c.value));
    }
}

// Halves round away from zero (12.5 to 13, -12.5 to -13), and a result that rounds to zero prints
// without a minus sign (-0.004 to 0.00).
TEST(FixedText, RoundsHalfAwayFromZeroWithADotAndNoNegativeZero)
{
    // 9.995 is stored just below 9.995 in binary, yet it must print as 10.00; with precision 6,
    // 0.0999999 still keeps all seven decimals.
    const struct {
        double value;
        int decimals;
        int precision;
        const char* text;
    } cases[] = {
        {1234.5, 2, 12, "1234.50"},
        {12.5, 0, 12, "13"},
        {-12.5, 0, 12, "-13"},
        {-0.25, 2, 12, "-0.25"},
        {7, 3, 12, "7.000"},
        {-0.0, 2, 12, "0.00"},
        {-0.004, 2, 12, "0.00"},
        {0.005, 2, 12, "0.01"},
        {9.995, 2, 12, "10.00"},
        {99.96, 1, 12, "100.0"},
        {150.07 - 100.02, 2, 12, "50.05"}, // a difference of two totals is not exact in binary
        {123.45, 2, 6, "123.45"},
        {0.0999999, 7, 6, "0.0999999"},
        {9999999999.0, 0, 12, "9999999999"},
        {99999999.99, 2, 12, "99999999.99"},
        {0.5, 0, 6, "1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FixedText(c.value, c.decimals, c.precision), c.text)
            << c.value << " / " << c.decimals;
}

} // namespace
} // namespace karvel
