/*
 * Keeps the selected terminal's control values. Every setter goes through Write, which stores a
 * value and calls OnWritten only when it differs, so identical rewrites after each answer signal
 * nothing.
 */
#include "line/line_display.h"

namespace karvel {

TLineDisplay::TLineDisplay(bool animationsRunning)
{
    // Counters start as "1", and every animation starts active or not by the line's trait.
    texts_.fill("1");
    animationActive_.fill(animationsRunning);
}

template <typename T> void TLineDisplay::Write(T& kept, const T& value)
{
    if (kept == value)
        return;
    kept = value;
    if (OnWritten)
        OnWritten();
}

void TLineDisplay::SetHopperCaption(const std::string& caption)
{
    Write(hopperCaption_, caption);
}

void TLineDisplay::SetHopperOpen(bool open)
{
    Write(hopperOpen_, open);
}

void TLineDisplay::SetAnimationActive(Animation animation, bool playing)
{
    Write(animationActive_[animation], playing);
}

void TLineDisplay::SetAnimationVisible(Animation animation, bool visible)
{
    Write(animationVisible_[animation], visible);
}

void TLineDisplay::SetCountText(TSlotDisplay::CountText field, const std::string& text)
{
    Write(texts_[field], text);
}

} // namespace karvel
