// What a break in polling books: the growth the portions explain, the new total after
// both counters were zeroed, and everything else held with its reason.
#include "terminal/break_judge.h"

#include <gtest/gtest.h>

namespace karvel {
namespace {

// Builds a snapshot in field order: total c, portions counter n and portion size, then slot 1,
// product and port; each case changes one thing from this base.
TTotalSnapshot At(double c, int64_t n, double portion = 50)
{
    return {c, n, portion, 1, "Пшеница", "COM1"};
}

struct Case {
    const char* what;
    TTotalSnapshot before;
    TTotalSnapshot now;
    TBreakVerdictKind kind;
    // The amount the verdict carries: the growth, now minus before, except where the total fell,
    // where it is the new total (400 after 1000, 150 after zeroing).
    double countD;
    const char* reasonPart; // for Held
};

TEST(BreakJudge, EachBreakIsBookedOrHeldAsItsCountersSay)
{
    TTotalSnapshot moved = At(1200, 24);
    moved.slot = 2;
    TTotalSnapshot otherProduct = At(1200, 24);
    otherProduct.product = "Ячмень";
    TTotalSnapshot otherPort = At(1200, 24);
    otherPort.port = "COM2";
    // A portions counter of -1 marks it unknown, and a portion size of 0 marks the size unknown;
    // each holds the break.
    TTotalSnapshot portionsUnknown = At(1000, -1);
    TTotalSnapshot noPortion = At(1000, 20, 0);
    // Slot 0 and an empty port in the earlier snapshot do not count as a different place, so this
    // break is still booked as growth.
    TTotalSnapshot upgraded = At(1000, 20);
    upgraded.slot = 0; // a ledger of an earlier version knows no slot and no port
    upgraded.port.clear();
    // Four portions of 50 explain 200, and 200.4 is still accepted; three counted portions against
    // a growth of two portions (1100 after 1000) also pass, so the counter may lag or lead by one.
    // A total and a counter both lower than before mean both were zeroed, and the whole new total
    // is booked.
    const Case cases[] = {
        {"four portions", At(1000, 20), At(1200.4, 24), TBreakVerdictKind::Grown, 200.4, ""},
        // The portions counter is read after the total: one portion either way.
        {"one portion not yet counted", At(1000, 20), At(1050, 20), TBreakVerdictKind::Grown, 50,
         ""},
        {"one portion not yet in the total", At(1000, 20), At(1100, 23), TBreakVerdictKind::Grown,
         100, ""},
        {"portions short without the fine feed", At(1000, 20, 50), At(1147, 23, 49),
         TBreakVerdictKind::Grown, 147, ""},
        {"place unknown after an upgrade", upgraded, At(1100, 22), TBreakVerdictKind::Grown, 100,
         ""},
        {"both zeroed", At(1000, 20), At(150, 3), TBreakVerdictKind::Zeroed, 150, ""},
        {"both zeroed, nothing weighed since", At(1000, 20), At(0, 0), TBreakVerdictKind::Zeroed, 0,
         ""},
        {"total fell alone", At(1000, 20), At(400, 22), TBreakVerdictKind::Held, 400,
         "итог уменьшился"},
        {"growth the portions do not explain", At(1000, 20), At(1500, 22), TBreakVerdictKind::Held,
         500, "не объясняется"},
        {"growth without a portion", At(1000, 20), At(1200, 20), TBreakVerdictKind::Held, 200,
         "не объясняется"},
        {"portions fell, total grew", At(1000, 20), At(1100, 2), TBreakVerdictKind::Held, 100,
         "счетчик порций уменьшился"},
        {"another slot", At(1000, 20), moved, TBreakVerdictKind::Held, 200, "слот"},
        {"another product", At(1000, 20), otherProduct, TBreakVerdictKind::Held, 200, "продукт"},
        {"another port", At(1000, 20), otherPort, TBreakVerdictKind::Held, 200, "порт"},
        {"portions counter unknown", portionsUnknown, At(1100, 22), TBreakVerdictKind::Held, 100,
         "неизвестен"},
        {"portion size unknown", noPortion, At(1100, 22, 0), TBreakVerdictKind::Held, 100,
         "порции неизвестен"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TBreakVerdict verdict = JudgeBreak(c.before, c.now);
        EXPECT_EQ(verdict.kind, c.kind) << verdict.reason;
        // countD is compared with a tolerance, since 1200.4 - 1000 is not exactly 200.4 in binary.
        EXPECT_NEAR(verdict.countD, c.countD, 1e-9);
        if (c.kind == TBreakVerdictKind::Held)
            EXPECT_NE(verdict.reason.find(c.reasonPart), std::string::npos) << verdict.reason;
        else
            EXPECT_TRUE(verdict.reason.empty());
    }
}

} // namespace
} // namespace karvel
