#include "terminal/break_judge.h"

#include "terminal/fixed_text.h"

#include <algorithm>

namespace karvel {

namespace {

std::string Kg(double value)
{
    return FixedText(value, 2, kCounterPrecision);
}

TBreakVerdict Held(double countD, std::string reason)
{
    return {TBreakVerdictKind::Held, countD, std::move(reason)};
}

// The terminal is not where it was: another slot, product or port. Its weight may belong
// to another product or come from another device.
std::string PlaceChanged(const TTotalSnapshot& before, const TTotalSnapshot& now)
{
    if (before.slot > 0 && now.slot > 0 && before.slot != now.slot)
        return "номер весов перенесен в другой слот линии (был слот " +
            std::to_string(before.slot) + ", стал " + std::to_string(now.slot) + ")";
    if (before.product != now.product)
        return "сменился продукт (был «" + before.product + "»)";
    if (!before.port.empty() && !now.port.empty() && before.port != now.port)
        return "сменился порт линии (был " + before.port + ", стал " + now.port + ")";
    return {};
}

// The growth is about what the portions counted meanwhile weigh. The portions counter is
// read after the total, so either reading may hold one portion the other does not yet.
bool PortionsExplain(double growth, int64_t portions, double smallest, double largest)
{
    const double low = static_cast<double>(portions - 1) * smallest * (1 - kPortionTolerance);
    const double high = static_cast<double>(portions + 1) * largest * (1 + kPortionTolerance);
    return growth >= low && growth <= high;
}

} // namespace

TBreakVerdict JudgeBreak(const TTotalSnapshot& before, const TTotalSnapshot& now)
{
    const double growth = now.countC - before.countC;
    // What a held change books: the growth, or the new total when the total fell.
    const double heldWeight = growth > 0 ? growth : now.countC;
    if (const std::string moved = PlaceChanged(before, now); !moved.empty())
        return Held(heldWeight, moved);
    if (before.countN < 0 || now.countN < 0)
        return Held(heldWeight, "счетчик порций до перерыва неизвестен");
    if (now.countN < before.countN) {
        if (growth <= 0)
            return {TBreakVerdictKind::Zeroed, now.countC, {}};
        return Held(heldWeight,
                    "счетчик порций уменьшился (" + std::to_string(before.countN) + " -> " +
                        std::to_string(now.countN) + "), а итог вырос");
    }
    if (growth <= 0)
        return Held(heldWeight,
                    "итог уменьшился (" + Kg(before.countC) + " -> " + Kg(now.countC) +
                        " кг), а счетчик порций нет");
    const int64_t portions = now.countN - before.countN;
    const double known[] = {before.portion, now.portion};
    double smallest = 0;
    double largest = 0;
    for (const double portion : known) {
        if (portion <= 0)
            continue;
        smallest = smallest > 0 ? std::min(smallest, portion) : portion;
        largest = std::max(largest, portion);
    }
    if (largest <= 0)
        return Held(heldWeight, "размер порции неизвестен");
    if (!PortionsExplain(growth, portions, smallest, largest))
        return Held(heldWeight,
                    "прирост " + Kg(growth) + " кг не объясняется числом порций (" +
                        std::to_string(portions) + " по " + Kg(smallest) + ".." + Kg(largest) +
                        " кг)");
    return {TBreakVerdictKind::Grown, growth, {}};
}

} // namespace karvel
