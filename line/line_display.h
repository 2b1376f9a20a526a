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

    const QString& CountText(CountText field) const { return texts_[field]; }
    const QString& HopperCaption() const { return hopperCaption_; }
    bool AnimationActive(Animation animation) const { return animationActive_[animation]; }
    bool AnimationVisible(Animation animation) const { return animationVisible_[animation]; }

    // TSlotDisplay: the terminal's texts become QString here, as they come in.
    void SetHopperCaption(const std::string& caption) override;
    bool HopperOpen() const override { return hopperOpen_; }
    void SetHopperOpen(bool open) override;
    void SetAnimationActive(Animation animation, bool playing) override;
    void SetAnimationVisible(Animation animation, bool visible) override;
    void SetCountText(TSlotDisplay::CountText field, const std::string& text) override;

private:
    template <typename T> void Write(T& kept, const T& value);

    std::array<QString, 6> texts_;
    QString hopperCaption_ = QStringLiteral("0.0");
    bool hopperOpen_ = false;
    std::array<bool, 4> animationActive_ {};
    std::array<bool, 4> animationVisible_ {true, true, true, true};
};

} // namespace karvel
