// The screen's tick: everyone subscribed is called in the same tick, the timer runs only
// while someone is subscribed, and callbacks may subscribe and unsubscribe anyone.
#include "line/screen_tick.h"
#include "tests/widgets/widget_probe.h"

#include <gtest/gtest.h>

#include <vector>

namespace karvel {
namespace {

TEST(ScreenTickTest, EveryoneSubscribedIsCalledInTheSameTick)
{
    int a = 0, b = 0;
    std::vector<std::pair<int, int>> seen; // both counters at each call of b's callback
    TScreenTick::Subscribe(&a, [&] { ++a; });
    TScreenTick::Subscribe(&b, [&] {
        ++b;
        seen.push_back({a, b});
    });
    EXPECT_TRUE(TScreenTick::Running());
    ASSERT_TRUE(test::SpinUntil([&] { return b >= 3; }, 20 * TScreenTick::kIntervalMs));
    for (const auto& [atA, atB] : seen)
        EXPECT_EQ(atA, atB) << "a and b are called in the same ticks";
    TScreenTick::Unsubscribe(&a);
    EXPECT_TRUE(TScreenTick::Running());
    TScreenTick::Unsubscribe(&b);
    EXPECT_FALSE(TScreenTick::Running());
    const int stillA = a, stillB = b;
    test::SpinUntil([] { return false; }, 3 * TScreenTick::kIntervalMs);
    EXPECT_EQ(a, stillA);
    EXPECT_EQ(b, stillB);
}

TEST(ScreenTickTest, CallbacksMaySubscribeAndUnsubscribeAnyone)
{
    int once = 0, other = 0, late = 0;
    // One that shows once and leaves, and takes another one off with it.
    TScreenTick::Subscribe(&once, [&] {
        ++once;
        TScreenTick::Unsubscribe(&once);
        TScreenTick::Unsubscribe(&other);
        TScreenTick::Subscribe(&late, [&] {
            ++late;
            TScreenTick::Unsubscribe(&late); // the last one leaves inside the tick
        });
    });
    TScreenTick::Subscribe(&other, [&] { ++other; });
    ASSERT_TRUE(test::SpinUntil([&] { return late == 1; }, 20 * TScreenTick::kIntervalMs));
    EXPECT_EQ(once, 1);
    EXPECT_EQ(other, 0) << "taken off before its turn in the same tick";
    EXPECT_FALSE(TScreenTick::Running());
    test::SpinUntil([] { return false; }, 3 * TScreenTick::kIntervalMs);
    EXPECT_EQ(once, 1);
    EXPECT_EQ(late, 1);

    // And the tick starts again for a new subscriber.
    int again = 0;
    TScreenTick::Subscribe(&again, [&] { ++again; });
    EXPECT_TRUE(test::SpinUntil([&] { return again > 0; }, 20 * TScreenTick::kIntervalMs));
    TScreenTick::Unsubscribe(&again);
}

} // namespace
} // namespace karvel
