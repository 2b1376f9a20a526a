// The weighing cycle and the commands that act on it.

#include "sim/sim_cycle.h"
#include "sim/sim_signals.h"
#include "sim/sim_terminal.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

using namespace karvel::sim;

namespace {

// Every cycle test uses a 1000 ms cycle, so the simulated times below are multiples of it.
constexpr int64_t kCycle = 1000;
// The state bytes StateBits reports are compared with these; the 0x07 seen during a product pass
// holds both the loading and unloading bits plus bit 0.
constexpr uint8_t kLoading = 0x04, kUnloading = 0x02, kStopPause = 0x08;

// Runs the cycle in 10 ms steps and notes which state bytes it showed.
std::set<uint8_t> RunFor(TWeighingCycle& cycle, int64_t& now, int64_t ms)
{
    // A set records which states occurred, not how often or in what order.
    std::set<uint8_t> seen;
    // end is fixed from the starting time, and now is a reference, so the caller's clock carries
    // on from where this run stopped.
    for (const int64_t end = now + ms; now < end;) {
        now += 10;
        // The clock moves before Advance, so the first step seen is the start plus 10 ms, never
        // the start itself.
        cycle.Advance(now);
        seen.insert(cycle.StateBits());
    }
    return seen;
}

TEST(SimCycle, LoadsWeighsAndUnloadsAndCountsEachPortion)
{
    TWeighingCycle cycle(kCycle, 5000, 11, 0);
    int64_t now = 0;
    // -1 means no weight has been read yet, so the first sample cannot count as a rise.
    int64_t lastWeight = -1;
    bool rose = false;
    for (; now < 5 * kCycle; now += 10) {
        cycle.Advance(now);
        // rose latches: one rising step while loading is enough.
        rose = rose ||
            (cycle.CurrentPhase() == Phase::Loading && cycle.WeightRaw() > lastWeight &&
             lastWeight >= 0);
        lastWeight = cycle.WeightRaw();
        // The weight may overshoot the 5000 setting, but by no more than 20 raw units, and it
        // never drops below zero.
        ASSERT_LE(cycle.WeightRaw(), 5020);
        ASSERT_GE(cycle.WeightRaw(), 0);
    }
    EXPECT_TRUE(rose);
    const TCycleCounters& c = cycle.Counters();
    // Five seconds at 1000 ms a cycle fit at most five portions; the one still under way at the
    // end may not be counted yet, hence 4 or 5.
    EXPECT_GE(c.n, 4u);
    EXPECT_LE(c.n, 5u);
    EXPECT_GE(c.d, 4980u);
    EXPECT_LE(c.d, 5020u);
    // Nothing has zeroed the counters, so C and E agree and both equal the raw amount that passed.
    EXPECT_EQ(c.C, c.E);
    EXPECT_EQ(c.C, cycle.PassedRaw());
    EXPECT_EQ(c.t, 10u) << "one second per cycle";
    // With 5000 raw a second the expected P is 5000 * 3.6 = 18000; the 80 of slack absorbs the 10
    // ms stepping.
    EXPECT_NEAR(static_cast<double>(c.P), 5000.0 * 3.6, 80.0) << "50 kg a second is 180 t/h";
}

TEST(SimCycle, StopMakesTheTerminalIdleAndTheTotalStandStill)
{
    TWeighingCycle cycle(kCycle, 5000, 5, 0);
    int64_t now = 0;
    // Two running cycles show only loading and unloading, never the pause state.
    EXPECT_EQ(RunFor(cycle, now, 2 * kCycle), (std::set<uint8_t> {kLoading, kUnloading}));
    cycle.Stop();
    // Taken right after Stop, so the later five cycles must leave both values untouched.
    const uint64_t total = cycle.Counters().C;
    const int64_t weight = cycle.WeightRaw();
    EXPECT_EQ(RunFor(cycle, now, 5 * kCycle), std::set<uint8_t> {kStopPause});
    EXPECT_EQ(cycle.Counters().C, total);
    EXPECT_EQ(cycle.WeightRaw(), weight) << "the hopper stays as it was";
    // Bits 8 to 10 of the KR200 outputs (mask 0x0700) must all be clear while stopped.
    EXPECT_EQ(OutputsOf(Model::KR200, cycle) & 0x0700, 0) << "feed and discharge gates closed";

    cycle.Start();
    // Two cycles plus one step, so at least one full portion is added after the restart.
    RunFor(cycle, now, 2 * kCycle + 10);
    EXPECT_GT(cycle.Counters().C, total);
}

TEST(SimCycle, BlockHoldsTheNextLoadingUntilRelease)
{
    TWeighingCycle cycle(kCycle, 5000, 5, 0);
    int64_t now = 0;
    // Blocked before the first Advance: the cycle already under way still runs to its end, and
    // only the next loading is held.
    cycle.Block();
    RunFor(cycle, now, 2 * kCycle); // the cycle under way finishes, then it waits
    // Read after the first run, so the later pause must add no portion at all.
    const uint64_t portions = cycle.Counters().n;
    EXPECT_EQ(RunFor(cycle, now, 3 * kCycle), std::set<uint8_t> {kStopPause});
    EXPECT_EQ(cycle.Counters().n, portions);
    EXPECT_TRUE(OutputsOf(Model::KR200, cycle) & (1u << 3)) << "output 3 shows the block";
    cycle.Release();
    RunFor(cycle, now, 2 * kCycle);
    EXPECT_GT(cycle.Counters().n, portions);
}

TEST(SimCycle, ProductPassOpensBothGatesAndCountsNothing)
{
    TWeighingCycle cycle(kCycle, 5000, 5, 0);
    int64_t now = 0;
    // One cycle first, so C already holds a real total before the pass begins.
    RunFor(cycle, now, kCycle);
    const uint64_t total = cycle.Counters().C;
    cycle.ProductPass();
    // For as long as the pass lasts only the 0x07 state shows, and C does not move.
    EXPECT_EQ(RunFor(cycle, now, 2 * kCycle), std::set<uint8_t> {0x07});
    EXPECT_EQ(cycle.Counters().C, total);
    EXPECT_GE(cycle.UnweighedRaw(), 2 * 5000u) << "two cycles' worth went through unweighed";
    // The two models put the open gates on different outputs: bits 8 and 10 on a KR200, bits 4 and
    // 5 on a KR100.
    EXPECT_EQ(OutputsOf(Model::KR200, cycle), (1u << 8) | (1u << 10));
    EXPECT_EQ(OutputsOf(Model::KR100, cycle), (1u << 4) | (1u << 5));
    // Stop ends the pass at once: StateBits is checked with no Advance in between.
    cycle.Stop();
    EXPECT_EQ(cycle.StateBits(), kStopPause);
}

TEST(SimCycle, ErrorHaltsUntilErrorReset)
{
    TWeighingCycle cycle(kCycle, 5000, 5, 0);
    int64_t now = 0;
    // Raised before the first Advance, so not a single portion is ever counted.
    cycle.RaiseError();
    EXPECT_EQ(RunFor(cycle, now, 2 * kCycle), std::set<uint8_t> {kStopPause});
    EXPECT_EQ(cycle.Counters().n, 0u);
    // The error shows on bit 0 of a KR200 and on bit 7 of a KR100.
    EXPECT_EQ(OutputsOf(Model::KR200, cycle) & 1u, 1u);
    EXPECT_EQ(OutputsOf(Model::KR100, cycle) & (1u << 7), 1u << 7);
    cycle.ResetError();
    RunFor(cycle, now, 2 * kCycle);
    EXPECT_GT(cycle.Counters().n, 0u);
}

TEST(SimCycle, ZeroShiftCountersClearsCnAndEButNotWhatPassed)
{
    TWeighingCycle cycle(kCycle, 5000, 5, 0);
    int64_t now = 0;
    // Three cycles, so C, n, E and d all hold values before the zeroing.
    RunFor(cycle, now, 3 * kCycle);
    const uint64_t passed = cycle.PassedRaw();
    ASSERT_GT(passed, 0u);
    cycle.ZeroShiftCounters();
    EXPECT_EQ(cycle.Counters().C, 0u);
    EXPECT_EQ(cycle.Counters().n, 0u);
    EXPECT_EQ(cycle.Counters().E, 0u);
    // d survives the zeroing, while C, n and E are cleared.
    EXPECT_GT(cycle.Counters().d, 0u);
    EXPECT_EQ(cycle.PassedRaw(), passed);
}

TEST(SimCycle, ReplenishmentOffMakesPortionsShortUntilStart)
{
    // A 10000 portion keeps a short portion clearly apart from a full one by the thresholds below.
    TWeighingCycle cycle(kCycle, 10000, 5, 0);
    int64_t now = 0;
    cycle.ReplenishmentOff();
    RunFor(cycle, now, 3 * kCycle); // the portion under way was already drawn
    // A d below 9850 shows the portion came out short; the run lasts three cycles because the
    // portion under way at ReplenishmentOff was already drawn in full.
    EXPECT_LT(cycle.Counters().d, 9850u);
    EXPECT_EQ(OutputsOf(Model::KR200, cycle) & (1u << 9), 0u) << "no fine feed";
    cycle.Start();
    RunFor(cycle, now, 3 * kCycle);
    // After Start, three more cycles bring d back to within 50 of the full 10000.
    EXPECT_GE(cycle.Counters().d, 9950u);
}

TEST(SimCycle, LimitedDoseStopsTheWeigherOnceReached)
{
    TWeighingCycle cycle(kCycle, 5000, 5, 0);
    // With 5000 a portion, the limit is crossed only by the third portion, so the weigher stops
    // with n at 3.
    cycle.SetDoseLimit(12000); // a little over two portions
    int64_t now = 0;
    RunFor(cycle, now, 6 * kCycle);
    EXPECT_FALSE(cycle.Running());
    EXPECT_EQ(cycle.Counters().n, 3u);
    cycle.Start();
    // Checked right after Start with no Advance in between, so the restart itself clears E.
    EXPECT_EQ(cycle.Counters().E, 0u) << "a new dose begins";
    RunFor(cycle, now, kCycle);
    EXPECT_TRUE(cycle.Running());
}

TEST(SimCycle, ResetCycleKeepsTheProductInTheHopper)
{
    TWeighingCycle cycle(kCycle, 5000, 5, 0);
    int64_t now = 0;
    // Steps until loading is under way with at least 1000 in the hopper, so ResetCycle meets a
    // part-filled portion.
    while (cycle.CurrentPhase() != Phase::Loading || cycle.WeightRaw() < 1000)
        cycle.Advance(now += 10);
    const int64_t weight = cycle.WeightRaw();
    const uint64_t portions = cycle.Counters().n;
    cycle.ResetCycle();
    EXPECT_EQ(cycle.WeightRaw(), weight);
    EXPECT_EQ(cycle.Counters().n, portions);
    // The whole loading time again before the portion is weighed.
    cycle.Advance(now + kCycle / 2 - 20);
    // Just short of half a cycle after the reset the phase must still be Loading, which holds only
    // if the reset restarted the loading time.
    EXPECT_EQ(cycle.CurrentPhase(), Phase::Loading);
}

TEST(SimCycle, DfCommandsReachTheCycleByModel)
{
    // Command 2 blocks the loading cycle on a KR-200 and resets the current cycle on a KR-100.
    TSimTerminal kr200({5, Model::KR200, "a", 2, 5000}, kCycle, 1, 0);
    TSimTerminal kr100({6, Model::KR100, "b", 2, 5000}, kCycle, 1, 0);
    // The same DF 2 goes to both terminals, differing only in network number, so any difference in
    // effect comes from the model.
    const std::vector<uint8_t> block200 {5, 0xDF, 2}, block100 {6, 0xDF, 2};
    kr200.Respond(block200, 0);
    kr100.Respond(block100, 0);
    EXPECT_TRUE(kr200.Cycle().Blocked());
    EXPECT_FALSE(kr100.Cycle().Blocked());
    // The KR-100 took command 2 as a cycle reset and is back in Loading.
    EXPECT_EQ(kr100.Cycle().CurrentPhase(), Phase::Loading);

    // Rows apply in order to the same KR200, so each expectation includes every earlier command:
    // the block set by command 2 above holds until command 3.
    const struct {
        uint8_t command;
        bool running, passing, blocked, error;
    } steps[] = {
        {0, false, false, true, false}, {1, true, false, true, false},
        {3, true, false, false, false}, {4, true, true, false, false},
        {1, true, false, false, false}, {9, true, false, false, false},
    };
    for (const auto& s : steps) {
        const std::vector<uint8_t> request {5, 0xDF, s.command};
        // Every DF command gets the same two-byte answer, the network number and 0xDF, whatever it
        // did.
        EXPECT_EQ(kr200.Respond(request, 0).packet, (std::vector<uint8_t> {5, 0xDF}));
        EXPECT_EQ(kr200.Cycle().Running(), s.running) << int(s.command);
        EXPECT_EQ(kr200.Cycle().Passing(), s.passing) << int(s.command);
        EXPECT_EQ(kr200.Cycle().Blocked(), s.blocked) << int(s.command);
        EXPECT_EQ(kr200.Cycle().Error(), s.error) << int(s.command);
    }
}

} // namespace
