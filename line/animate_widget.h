#pragma once
// A small flow animation of a line window: plays the clip "Eth_v" from the program's
// resources, scaled to the control, looping. Stopped, it shows a still frame.
//
// All controls of the program share one copy of the clip's frames and are advanced at the
// screen's tick (TScreenTick). The clip runs at its own pace (a frame every
// kClipFrameMs), but a playing control is repainted only kPaintsPerSecond times a second,
// showing the frame the clip has reached by then: the flow keeps its speed at a third of
// the paints. Once it has played on screen, a control paints over a backdrop of what is
// behind it (TBackdrop): its frames then leave the group box it stands on alone. A control that is
// not on screen (hidden, or its window minimized or not shown) is neither advanced nor repainted.

#include "line/backdrop.h"
#include "line/screen_tick.h"

#include <QWidget>

#include <memory>

namespace karvel {

class TFlowClip;

class TAnimateWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSide = 17; // the control's size on the window
    static constexpr int kClipFrames = 20;
    static constexpr int kClipSide = 32; // the clip's own frame size
    // The clip stores 30 ms a frame (its format counts hundredths of a second), played at
    // 90 % speed: 33 ms a frame, 30 frames a second.
    static constexpr int kClipFrameMs = 33;
    static constexpr int kPaintsPerSecond = 1000 / TScreenTick::kIntervalMs;
    static constexpr int kFramesPerPaint = 3; // 100 ms of the clip per paint

    explicit TAnimateWidget(QWidget* parent = nullptr);
    ~TAnimateWidget() override;

    // Plays (true) or stops (false) the clip; playing again goes on from the still frame.
    void SetActive(bool active);
    bool Active() const { return active_; }
    // The frame shown, 0 .. kClipFrames - 1.
    int Frame() const { return frame_; }
    // The frames of the clip as loaded (kClipFrames when the resource is intact).
    int ClipFrameCount() const;
    // Shown, and its window neither minimized nor off the screen.
    bool OnScreen() const;
    bool Opaque() const { return backdrop_.Taken(); }

    QSize sizeHint() const override { return QSize(kSide, kSide); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    friend class TFlowClip;
    void Advance();

    std::shared_ptr<TFlowClip> clip_;
    TBackdrop backdrop_ {*this};
    int frame_ = 0;
    bool active_ = false;
};

} // namespace karvel
