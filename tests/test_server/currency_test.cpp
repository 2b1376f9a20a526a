/*
 * Checks the fixed-point currency helpers. ToCurrency scales a double by ten thousand into an
 * integral TCurrency, rounding ties to even, and returns no value for input it cannot hold.
 * CurrencyText turns a scaled value back into text with a caller-chosen decimal separator,
 * dropping trailing zeros and rounding to fifteen significant digits.
 */
#include "test_server/currency.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace karvel::server {
namespace {

TEST(CurrencyTest, ConvertsTimesTenThousandRoundingHalfToEven)
{
    // Each expected value is the input times 10000. For example, 1234.5 gives 12345000, and
    // 0.00025 gives exactly 2.5, which goes to the even 2, while 0.00035 gives 3.5 and goes to 4.
    const std::pair<double, TCurrency> cases[] = {
        {0.0, 0},
        {1234.5, 12345000},
        {12.35, 123500},
        {-7.25, -72500},
        // Ties (the product is exactly half a unit) go to the even neighbour.
        {0.00005, 0},
        {0.00025, 2},
        {0.00035, 4},
        {0.00045, 4},
        {-0.00025, -2},
        {-0.00035, -4},
        {0.12345, 1234},
        {0.12355, 1236},
        // 0.00015 is a little less than that as a double: it rounds down.
        {0.00015, 1},
        {0.000051, 1},
        {100000000000.0, 1000000000000000},
    };
    for (const auto& [value, expected] : cases) {
        const auto converted = ToCurrency(value);
        ASSERT_TRUE(converted.has_value()) << value;
        EXPECT_EQ(*converted, expected) << value;
    }
}

TEST(CurrencyTest, ValuesOutsideCurrencyDoNotConvert)
{
    // NaN and both infinities have no scaled value. 1e15 scaled is 1e19, which is beyond the
    // largest TCurrency, whose text below is about 9.22e14 units.
    const double cases[] = {
        std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
        1e15,
        -1e15,
        std::numeric_limits<double>::max(),
    };
    for (double value : cases)
        EXPECT_FALSE(ToCurrency(value).has_value()) << value;
}

TEST(CurrencyTest, GeneralFormatText)
{
    // Text is the value divided by 10000 with trailing zeros dropped. In the rounding cases,
    // 99999999999999995 is 9999999999999.9995, which has seventeen significant digits. Cut to
    // fifteen it leaves 9999999999999.99 with 95 behind it, so it rounds up through every nine.
    const std::tuple<TCurrency, const char*, const char*> cases[] = {
        {12345000, ",", "1234,5"},
        {123500, ",", "12,35"},
        {120000, ",", "12"},
        {12345000, ".", "1234.5"},
        {0, ",", "0"},
        {1, ",", "0,0001"},
        {-72500, ",", "-7,25"},
        {10000000000000, ",", "1000000000"}, // no thousands separator
        {12345678901234567, ",", "1234567890123,46"}, // 15 significant digits, rounded
        {99999999999999995, ",", "10000000000000"}, // the carry ripples up
        {std::numeric_limits<TCurrency>::max(), ",", "922337203685478"},
        {std::numeric_limits<TCurrency>::min(), ",", "-922337203685478"},
        {123456789012345, ",", "12345678901,2345"}, // exactly 15 digits: kept
    };
    // The separator is passed separately, so the same value prints as 1234,5 or 1234.5.
    for (const auto& [value, point, expected] : cases)
        EXPECT_EQ(CurrencyText(value, QString::fromUtf8(point)), QString::fromUtf8(expected))
            << value;
}

} // namespace
} // namespace karvel::server
