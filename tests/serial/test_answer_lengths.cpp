// The port's memory of how long the answers to recent requests were.
#include "device_link/answer_lengths.h"

#include <gtest/gtest.h>

#include <vector>

namespace karvel {
namespace {

std::vector<uint8_t> Request(int terminal, int code)
{
    return {0xFF, static_cast<uint8_t>(terminal), static_cast<uint8_t>(code), 0x5A, 0xFF, 0xFF};
}

TEST(AnswerLengths, EachRequestGetsTheLengthItsOwnAnswerHadLastTime)
{
    TAnswerLengths lengths;
    const auto weight = Request(5, 0xC3);
    const auto counter = Request(5, 0xC8);
    EXPECT_EQ(lengths.Sent(weight.data(), weight.size()), 0u) << "never sent";
    lengths.Answered(12);
    EXPECT_EQ(lengths.Sent(counter.data(), counter.size()), 0u);
    lengths.Answered(8);
    EXPECT_EQ(lengths.Sent(weight.data(), weight.size()), 12u);
    lengths.Answered(0); // silence, or no whole answer seen: the length stays
    EXPECT_EQ(lengths.Sent(counter.data(), counter.size()), 8u);
    lengths.Answered(9); // the answer grew (a stuffed byte)
    EXPECT_EQ(lengths.Sent(counter.data(), counter.size()), 9u);
    EXPECT_EQ(lengths.Sent(weight.data(), weight.size() - 1), 0u) << "another request";
}

// A full line of thirty-one terminals with a dozen requests each: every one is known from
// the second round on.
TEST(AnswerLengths, AFullLineIsRememberedWhole)
{
    TAnswerLengths lengths;
    for (int round = 0; round < 3; ++round) {
        int known = 0;
        for (int terminal = 1; terminal <= 31; ++terminal)
            for (int code = 0xB8; code < 0xB8 + 12; ++code) {
                const auto request = Request(terminal, code);
                const uint32_t expected = lengths.Sent(request.data(), request.size());
                const uint32_t length = 7 + static_cast<uint32_t>((terminal + code) % 6);
                known += expected == length;
                lengths.Answered(length);
            }
        EXPECT_EQ(known, round == 0 ? 0 : 31 * 12) << "round " << round;
    }
}

// More requests than slots: older ones give way, and a request that lost its place is
// simply not known any more.
TEST(AnswerLengths, MoreRequestsThanRoomForgetButNeverMixUp)
{
    TAnswerLengths lengths;
    const int requests = static_cast<int>(TAnswerLengths::kSlots) * 3;
    for (int i = 0; i < requests; ++i) {
        const std::vector<uint8_t> request {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)};
        lengths.Sent(request.data(), request.size());
        lengths.Answered(1 + static_cast<uint32_t>(i % 200));
    }
    for (int i = 0; i < requests; ++i) {
        const std::vector<uint8_t> request {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)};
        const uint32_t expected = lengths.Sent(request.data(), request.size());
        EXPECT_TRUE(expected == 0 || expected == 1 + static_cast<uint32_t>(i % 200)) << i;
    }
}

} // namespace
} // namespace karvel
