/*
 * Simulates one weigher as a state machine driven by Advance. Advance walks time forward in steps
 * that stop at each phase end or outlet-timer expiry, and calls FinishPhase there. FinishPhase
 * moves Loading to Weighing and may draw a fault. It moves Weighing to Unloading, fixes the
 * portion into the counters and may draw an outlet-full event. It moves Unloading back to Loading
 * with a fresh target. The commands only set flags or reposition the phase, and Progressing folds
 * those flags into whether time counts.
 */
#include "sim/sim_cycle.h"

#include <algorithm>
#include <cmath>

namespace karvel::sim {

namespace {

constexpr double kPortionSpread = 0.004; // portions scatter by +-0.4 % around the set-point
constexpr double kWithoutReplenish = 0.02; // without the fine feed a portion falls 2 % short
constexpr int kFineFeedFromPercent = 70; // the fine feed runs in the last 30 % of loading
// Counters wrap at 10^10 so they fit ten BCD digits: 9 999 999 999 plus 5 reads 4.
constexpr uint64_t kCounterModulus = 10'000'000'000ull; // ten BCD digits

} // namespace

TWeighingCycle::TWeighingCycle(int64_t cycleMs, uint32_t portionRaw, uint64_t seed, int64_t nowMs)
    : random_(seed), cycleMs_(std::max(cycleMs, kMinCycleMs)), portion_(portionRaw), now_(nowMs)
{
    target_ = DrawTarget();
    // The start position is spread over the cycle: with 8000 ms and an offset of 5000, loading
    // (4000) is passed and the cycle starts in weighing with 1000 ms elapsed.
    int64_t offset = random_.Below(static_cast<uint32_t>(cycleMs_));
    for (Phase p : {Phase::Loading, Phase::Weighing, Phase::Unloading}) {
        if (offset < PhaseLength(p)) {
            phase_ = p;
            elapsed_ = offset;
            break;
        }
        offset -= PhaseLength(p);
    }
}

int64_t TWeighingCycle::PhaseLength(Phase phase) const
{
    const int64_t loading = cycleMs_ * kLoadingShare / 100;
    const int64_t weighing = cycleMs_ * kWeighingShare / 100;
    switch (phase) {
    case Phase::Loading:
        return loading;
    case Phase::Weighing:
        return weighing;
    case Phase::Unloading:
        // Unloading takes what the integer divisions leave, so the three phases always add up to
        // the cycle: 8005 ms splits into 4002, 1601 and 2402.
        return cycleMs_ - loading - weighing;
    }
    return cycleMs_;
}

void TWeighingCycle::SetEventRates(double errorRate, double outletRate)
{
    errorRate_ = errorRate;
    outletRate_ = outletRate;
}

bool TWeighingCycle::Progressing() const
{
    if (!running_ || error_ || pass_)
        return false;
    if (elapsed_ == 0 && phase_ == Phase::Loading && blocked_)
        return false; // the loading cycle is blocked: the next loading does not begin
    if (elapsed_ == 0 && phase_ == Phase::Unloading && OutletFull())
        return false; // nowhere to unload to
    return true;
}

void TWeighingCycle::Advance(int64_t nowMs)
{
    while (nowMs > now_) {
        const bool progressing = Progressing();
        // Each step ends at the next event, the outlet timer running out or the phase ending, so a
        // phase boundary is never overshot; a step of at least 1 ms keeps the loop finite.
        int64_t step = nowMs - now_;
        if (outletTimer_ > 0)
            step = std::min(step, outletTimer_);
        if (progressing)
            step = std::min(step, PhaseLength(phase_) - elapsed_);
        step = std::max<int64_t>(step, 1);
        now_ += step;
        if (outletTimer_ > 0)
            outletTimer_ = std::max<int64_t>(0, outletTimer_ - step);
        // During product pass, one portion per cycle flows unweighed: portion 5000 and a step of
        // 800 ms in an 8000 ms cycle add 500.
        if (pass_)
            unweighed_ += static_cast<double>(portion_) * static_cast<double>(step) /
                static_cast<double>(cycleMs_);
        if (progressing) {
            elapsed_ += step;
            if (elapsed_ >= PhaseLength(phase_))
                FinishPhase();
        }
    }
}

void TWeighingCycle::FinishPhase()
{
    elapsed_ = 0;
    switch (phase_) {
    case Phase::Loading:
        phase_ = Phase::Weighing;
        // The fault is drawn when loading ends, so it halts the cycle in weighing before the
        // portion is counted.
        if (random_.Chance(errorRate_))
            error_ = true;
        break;
    case Phase::Weighing:
        FixPortion();
        phase_ = Phase::Unloading;
        if (random_.Chance(outletRate_))
            outletTimer_ = cycleMs_;
        break;
    case Phase::Unloading:
        EmptyIntoLoading();
        // The dose stops the weigher only after the portion that reached the limit has been
        // unloaded.
        if (doseDone_) {
            running_ = false; // the limited dose is complete: the weigher stops
            doseDone_ = false;
        }
        break;
    }
}

void TWeighingCycle::FixPortion()
{
    auto& c = counters_;
    c.d = target_;
    c.C = (c.C + target_) % kCounterModulus;
    c.n = (c.n + 1) % kCounterModulus;
    c.E = (c.E + target_) % kCounterModulus;
    passed_ += target_;
    // The first fixed portion has no earlier one to measure from, so the nominal cycle length is
    // used.
    const int64_t cycle = lastFix_ >= 0 ? now_ - lastFix_ : cycleMs_;
    lastFix_ = now_;
    // t rounds to tenths: 8049 ms gives 80 and 8050 gives 81. P for a 5000 portion over 8000 ms is
    // 5000 * 3600 / 8000 = 2250.
    c.t = static_cast<uint64_t>((cycle + 50) / 100);
    // kg per cycle to t/h: (d / 1000) / (ms / 3 600 000) = d * 3600 / ms, in the same decimals.
    c.P = cycle > 0 ? static_cast<uint64_t>(std::llround(static_cast<double>(target_) * 3600.0 /
                                                         static_cast<double>(cycle)))
                    : 0;
    if (doseLimit_ > 0 && c.E >= doseLimit_)
        doseDone_ = true;
}

uint32_t TWeighingCycle::DrawTarget()
{
    // The target scatters uniformly by ±0.4 % and drops 2 % with replenishment off. Portion 5000
    // gives 4980..5020, or 4880..4920 without fine feed, and the result is held to six digits.
    double factor = 1.0 + (random_.Uniform() * 2.0 - 1.0) * kPortionSpread;
    if (replenishOff_)
        factor -= kWithoutReplenish;
    const double raw = std::round(static_cast<double>(portion_) * factor);
    return static_cast<uint32_t>(std::clamp(raw, 0.0, 999999.0));
}

void TWeighingCycle::EmptyIntoLoading()
{
    phase_ = Phase::Loading;
    elapsed_ = 0;
    startWeight_ = 0;
    target_ = DrawTarget();
}

int64_t TWeighingCycle::WeightRaw() const
{
    if (pass_)
        return 0;
    const int64_t length = PhaseLength(phase_);
    const int64_t target = target_;
    switch (phase_) {
    case Phase::Loading:
        // Loading rises linearly from startWeight_, which is nonzero after a cycle reset, to the
        // target.
        return startWeight_ + (target - startWeight_) * elapsed_ / length;
    case Phase::Weighing:
        return target;
    case Phase::Unloading:
        return target - target * elapsed_ / length;
    }
    return 0;
}

bool TWeighingCycle::Feeding() const
{
    return pass_ || (Progressing() && phase_ == Phase::Loading);
}

bool TWeighingCycle::FineFeeding() const
{
    // Fine feed runs once 70 % of loading has passed: with 4000 ms of loading, from 2800 ms on.
    return Progressing() && phase_ == Phase::Loading && !replenishOff_ &&
        elapsed_ * 100 >= PhaseLength(Phase::Loading) * kFineFeedFromPercent;
}

bool TWeighingCycle::Discharging() const
{
    return pass_ || (Progressing() && phase_ == Phase::Unloading);
}

uint8_t TWeighingCycle::StateBits() const
{
    constexpr uint8_t kBoth = 0x01, kUnloading = 0x02, kLoading = 0x04, kStopPause = 0x08;
    if (pass_)
        return kBoth | kUnloading | kLoading;
    if (!Progressing())
        return kStopPause;
    return phase_ == Phase::Unloading ? kUnloading : kLoading;
}

void TWeighingCycle::Start()
{
    // E is cleared only when a stopped weigher had reached its dose, so a plain restart keeps
    // counting toward the same dose.
    if (!running_ && counters_.E >= doseLimit_ && doseLimit_ > 0)
        counters_.E = 0; // a new dose begins
    running_ = true;
    pass_ = false;
    replenishOff_ = false;
}

void TWeighingCycle::Stop()
{
    running_ = false;
    pass_ = false;
}

void TWeighingCycle::Block()
{
    blocked_ = true;
}

void TWeighingCycle::Release()
{
    blocked_ = false;
}

void TWeighingCycle::ProductPass()
{
    // What is in the hopper and not yet counted flows out with the product.
    if (phase_ != Phase::Unloading)
        unweighed_ += static_cast<double>(WeightRaw());
    EmptyIntoLoading();
    pass_ = true;
}

void TWeighingCycle::ResetCycle()
{
    if (phase_ == Phase::Unloading) {
        EmptyIntoLoading(); // the portion was counted; the rest goes out
        return;
    }
    // The product in the hopper stays and is loaded up to the portion again.
    startWeight_ = std::min<int64_t>(WeightRaw(), target_);
    phase_ = Phase::Loading;
    elapsed_ = 0;
}

void TWeighingCycle::ReplenishmentOff()
{
    replenishOff_ = true;
}

void TWeighingCycle::ZeroShiftCounters()
{
    counters_.C = 0;
    counters_.n = 0;
    counters_.E = 0;
}

void TWeighingCycle::ResetError()
{
    error_ = false;
}

} // namespace karvel::sim
