#pragma once
// What the selected terminal of a line last wrote into the line's shared controls: the
// hopper, the four flow animations and the six counters. The line keeps it whether or not
// a window shows it; a window paints it at its screen's pace.

#include "terminal/slot_display.h"

#include <QString>

#include <array>
#include <functional>
#include <string>

namespace karvel {

class TLineDisplay : public TSlotDisplay {
public:
    explicit TLineDisplay(bool animationsRunning);

    // Runs after a value changed (a value written again as it was runs nothing).
    std::function<void()> OnWritten;

    // As QString when the window paints (a few times a second), not at every write.
    QString CountText(CountText field) const { return QString::fromStdString(texts_[field]); }
    QString HopperCaption() const { return QString::fromStdString(hopperCaption_); }
    bool AnimationActive(Animation animation) const { return animationActive_[animation]; }
    bool AnimationVisible(Animation animation) const { return animationVisible_[animation]; }

    // TSlotDisplay: the terminal writes after each of its answers; a text written again as
    // it stands is compared, not converted.
    void SetHopperCaption(const std::string& caption) override;
    bool HopperOpen() const override { return hopperOpen_; }
    void SetHopperOpen(bool open) override;
    void SetAnimationActive(Animation animation, bool playing) override;
    void SetAnimationVisible(Animation animation, bool visible) override;
    void SetCountText(TSlotDisplay::CountText field, const std::string& text) override;

private:
    template <typename T> void Write(T& kept, const T& value);

    std::array<std::string, 6> texts_;
    std::string hopperCaption_ = "0.0";
    bool hopperOpen_ = false;
    std::array<bool, 4> animationActive_ {};
    std::array<bool, 4> animationVisible_ {true, true, true, true};
};

} // namespace karvel
