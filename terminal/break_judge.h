#pragma once
// What a break in polling left to book. While the program was closed, crashed, reloaded
// its lines or lost a terminal's link, the weigher went on weighing: its total counter grew
// and so did its portions counter. At the first stable total after the break the growth
// since the last total the station knew is booked when the portions weighed meanwhile
// explain it, the new total when both counters were zeroed meanwhile; anything else is
// booked but held for the administrator, never dropped and never sent blindly.

#include <cstdint>
#include <string>

namespace karvel {

// A terminal's counters and place, before the break (as the station last knew them) or at
// its end.
struct TTotalSnapshot {
    double countC = 0; // total, kg
    int64_t countN = -1; // portions counter; -1 unknown
    double portion = 0; // last portion, kg; 0 unknown
    int slot = 0; // slot of the line's composition; 0 unknown
    std::string product;
    std::string port; // empty unknown
};

enum class TBreakVerdictKind {
    Grown, // the growth is explained by the portions weighed meanwhile
    Zeroed, // both counters were zeroed meanwhile: the new total is what was weighed
    Held, // does not fit: booked, held for the administrator with the reason
};

struct TBreakVerdict {
    TBreakVerdictKind kind = TBreakVerdictKind::Held;
    double countD = 0; // the weight to book
    std::string reason; // for Held: why, in the operator's language
};

// How far the weight of the portions weighed meanwhile may be from the growth: a portion
// scatters around its set-point, falls short without the fine feed, and the set-point may
// have been changed during the break.
inline constexpr double kPortionTolerance = 0.10;

// Judges the break of a terminal whose total moved from before.countC to now.countC.
TBreakVerdict JudgeBreak(const TTotalSnapshot& before, const TTotalSnapshot& now);

} // namespace karvel
