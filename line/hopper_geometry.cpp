/*
 * Computes the hopper picture's funnel corners and its body, damper and text positions in control
 * pixels, from the size, the two margins and two percentages, without painting. Rectangles are
 * left, top, right, bottom.
 */
#include "line/hopper_geometry.h"

#include <cmath>

namespace karvel {

int RoundHalfEven(double x)
{
    // nearbyint follows the current rounding mode, by default to nearest with ties to even: 2.5
    // gives 2 and 3.5 gives 4.
    return static_cast<int>(std::nearbyint(x));
}

THopperGeometry HopperGeometry(const THopperSettings& s)
{
    THopperGeometry g {};
    const int margin = s.shiftLeftRight;
    g.innerWidth = s.width - 2 * margin;
    g.innerHeight = s.height - 2 * s.shiftUpDown;
    // Example: a 100 by 120 control with margins 5 and 10 gives inner 90 by 100. A proportion of
    // 40 gives shoulder 50 and outletY 50 + 10 + 40 = 100. A konusnost of 10 makes outlet 9 on
    // each side of the centre 45, so the outlet runs from x 41 to 59.
    const double k = s.proportion / 100.0;
    const double c = s.konusnost / 100.0;
    const double half = g.innerWidth / 2.0;
    const double outlet = c * g.innerWidth;

    g.shoulder = k * g.innerHeight + s.shiftUpDown;
    g.y0 = RoundHalfEven(g.shoulder);
    g.outletY = g.y0 + s.shiftUpDown + RoundHalfEven(0.8 * (g.innerHeight - g.shoulder));

    const int outletLeft = RoundHalfEven(half - outlet) + margin;
    const int outletRight = RoundHalfEven(half + outlet) + margin;
    g.funnel = {THopperPoint {margin, g.y0}, THopperPoint {margin + g.innerWidth, g.y0},
                THopperPoint {outletRight, g.outletY}, THopperPoint {outletLeft, g.outletY}};
    g.body = {margin, s.shiftUpDown, s.width - margin, RoundHalfEven(g.shoulder - 2)};
    // Open, the damper hangs about 5 px wide from the outlet's left edge down to innerHeight.
    // Closed, it is a 5 px plate across the outlet.
    if (s.open)
        g.damper = {outletLeft, g.outletY + 2, RoundHalfEven(half - outlet + 5) + margin,
                    g.innerHeight};
    else
        g.damper = {outletLeft, g.outletY + 2, outletRight, g.outletY + 7};
    g.textCentreX = margin + g.innerWidth / 2;
    g.textTop = g.y0 / 4;
    return g;
}

} // namespace karvel
