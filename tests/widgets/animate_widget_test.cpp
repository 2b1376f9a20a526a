/*
 * Checks the clip behind the animation control (frame count, size, endless looping and the stored
 * delay turned into play speed) and how the control plays it. It should advance only while active
 * and on screen, by a fixed number of clip frames per paint, and hold a still frame when stopped.
 * Several controls sharing one timer should play and stop independently.
 */
#include "line/animate_widget.h"
#include "tests/widgets/widget_probe.h"

#include <QImageReader>

#include <functional>
#include <vector>

#include <gtest/gtest.h>

namespace karvel {
namespace {

TEST(AnimateWidgetTest, ClipIsTwentyLoopingFramesOf32Pixels)
{
    TAnimateWidget widget; // registers the clip's resource
    QImageReader clip(QStringLiteral(":/Eth_v.gif"));
    ASSERT_TRUE(clip.canRead()) << clip.errorString().toStdString();
    EXPECT_EQ(clip.imageCount(), TAnimateWidget::kClipFrames);
    EXPECT_EQ(clip.size(), QSize(32, 32));
    EXPECT_EQ(clip.loopCount(), -1); // for ever
    EXPECT_EQ(widget.ClipFrameCount(), TAnimateWidget::kClipFrames);
    EXPECT_EQ(widget.size(), QSize(17, 17));
    // 30 ms stored, played at 90 %: one frame every 33 ms.
    EXPECT_FALSE(clip.read().isNull());
    EXPECT_EQ(clip.nextImageDelay(), 30);
    // Integer division truncates 3000 / 90 to 33, so kClipFrameMs must equal that truncated value.
    // The next check rounds the paint interval to the nearest whole number of clip frames by
    // adding half a frame before dividing.
    EXPECT_EQ(clip.nextImageDelay() * 100 / 90, TAnimateWidget::kClipFrameMs);
    // Each paint shows the frame the clip has reached since the last one.
    EXPECT_EQ(TAnimateWidget::kFramesPerPaint,
              (1000 / TAnimateWidget::kPaintsPerSecond + TAnimateWidget::kClipFrameMs / 2) /
                  TAnimateWidget::kClipFrameMs);
}

TEST(AnimateWidgetTest, PlaysWhileActiveAndHoldsAStillFrameWhenStopped)
{
    TAnimateWidget widget;
    test::ShowExposed(widget);
    EXPECT_FALSE(widget.Active());

    const int first = widget.Frame();
    QApplication::processEvents();
    // This waits up to 100 ms for events, so an unchanged frame shows that being shown alone does
    // not start the clip.
    QApplication::processEvents(QEventLoop::AllEvents, 100);
    EXPECT_EQ(widget.Frame(), first) << "not started";

    widget.SetActive(true);
    EXPECT_TRUE(widget.Active());
    EXPECT_TRUE(test::SpinUntil([&] { return widget.Frame() != first; }, 1000));

    widget.SetActive(false);
    EXPECT_FALSE(widget.Active());
    const int still = widget.Frame();
    // The picture is compared as well as the frame index, so a repaint that drew something else
    // while stopped would also fail.
    const QImage shown = test::Picture(widget);
    test::SpinUntil([] { return false; }, 150);
    EXPECT_EQ(widget.Frame(), still);
    EXPECT_EQ(test::Picture(widget), shown);

    widget.SetActive(true); // goes on from the still frame
    EXPECT_TRUE(test::SpinUntil([&] { return widget.Frame() != still; }, 1000));
}

TEST(AnimateWidgetTest, EachPaintMovesTheClipOnByTheTimeBetweenPaints)
{
    TAnimateWidget widget;
    test::ShowExposed(widget);
    QApplication::processEvents();
    // The counter is attached after the first events are processed, so the initial exposure paint
    // is not counted.
    test::PaintCounter paints(widget);
    widget.SetActive(true);
    std::vector<int> frames;
    test::SpinUntil(
        [&] {
            // The spin checks more often than frames change, so only distinct frames are recorded.
            if (frames.empty() || frames.back() != widget.Frame())
                frames.push_back(widget.Frame());
            return frames.size() >= 4;
        },
        2000);
    ASSERT_GE(frames.size(), 4u);
    // Each recorded frame must be the previous one plus kFramesPerPaint, wrapping at kClipFrames.
    // For instance, with a step of 2 over 20 frames, 19 is followed by 1.
    for (size_t i = 1; i < frames.size(); ++i)
        EXPECT_EQ(frames[i],
                  (frames[i - 1] + TAnimateWidget::kFramesPerPaint) % TAnimateWidget::kClipFrames);
    widget.SetActive(false);
    QApplication::processEvents();
    // One paint per frame shown, not one per frame of the clip.
    EXPECT_LE(paints.count, static_cast<int>(frames.size()));
    // The lower bound allows for the first recorded frame being the one already painted before the
    // clip started.
    EXPECT_GE(paints.count, static_cast<int>(frames.size()) - 1);
}

// A playing control that is not on screen is neither advanced nor painted; back on screen
// it plays on.
TEST(AnimateWidgetTest, PlaysOnlyWhileOnScreen)
{
    // Each case pairs a way of taking the control off screen with the matching way of bringing it
    // back.
    struct Case {
        const char* name;
        std::function<void(QWidget& window)> takeAway;
        std::function<void(QWidget& window)> bringBack;
    };
    const Case cases[] = {
        {"hidden control", [](QWidget& w) { w.findChild<TAnimateWidget*>()->hide(); },
         [](QWidget& w) { w.findChild<TAnimateWidget*>()->show(); }},
        {"hidden window", [](QWidget& w) { w.hide(); }, [](QWidget& w) { w.show(); }},
        {"minimized window", [](QWidget& w) { w.showMinimized(); },
         [](QWidget& w) { w.showNormal(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh window per case keeps one case's hidden or minimized state from reaching the
        // next.
        QWidget window;
        window.resize(60, 60);
        auto* widget = new TAnimateWidget(&window);
        test::ShowExposed(window);
        widget->SetActive(true);
        EXPECT_TRUE(widget->OnScreen());
        const int first = widget->Frame();
        // This is an assertion because the later stillness check proves nothing if the clip never
        // moved.
        ASSERT_TRUE(test::SpinUntil([&] { return widget->Frame() != first; }, 1000));

        c.takeAway(window);
        QApplication::processEvents();
        EXPECT_FALSE(widget->OnScreen());
        test::PaintCounter paints(*widget);
        const int still = widget->Frame();
        test::SpinUntil([] { return false; }, 350); // three ticks of the clip's timer
        EXPECT_EQ(widget->Frame(), still);
        EXPECT_EQ(paints.count, 0);
        EXPECT_TRUE(widget->Active()) << "still playing, only not shown";

        c.bringBack(window);
        // The control is shown and exposed again, so the wait below measures playing, not the
        // window reappearing.
        test::ShowExposed(window);
        EXPECT_TRUE(test::SpinUntil([&] { return widget->Frame() != still; }, 1000));
    }
}

// The controls share one timer: stopping one leaves the others playing.
TEST(AnimateWidgetTest, StoppingOneControlLeavesTheOthersPlaying)
{
    QWidget window;
    window.resize(60, 30);
    auto* one = new TAnimateWidget(&window);
    auto* two = new TAnimateWidget(&window);
    two->move(20, 0);
    test::ShowExposed(window);
    EXPECT_EQ(test::Picture(*one), test::Picture(*two)) << "both on the first frame";
    one->SetActive(true);
    two->SetActive(true);
    // The second control is stopped before any tick, so its frame must stay put while the first
    // keeps advancing.
    two->SetActive(false);
    const int still = two->Frame();
    const int first = one->Frame();
    EXPECT_TRUE(test::SpinUntil([&] { return one->Frame() != first; }, 1000));
    EXPECT_TRUE(one->Active());
    EXPECT_EQ(two->Frame(), still);
}

TEST(AnimateWidgetTest, ShowsTheClipScaledToTheControl)
{
    TAnimateWidget widget;
    // The picture is taken without showing the control, so this also covers painting before the
    // first show.
    const QImage image = test::Picture(widget);
    EXPECT_EQ(image.size(), QSize(17, 17));
    // The chute at the top of every frame is grey.
    int grey = 0;
    // This counts top-row pixels that are not transparent and whose grey level lies strictly
    // between 60 and 180. More than three must match.
    for (int x = 0; x < 17; ++x)
        grey += qAlpha(image.pixel(x, 0)) > 0 && qGray(image.pixel(x, 0)) > 60 &&
            qGray(image.pixel(x, 0)) < 180;
    EXPECT_GT(grey, 3);
}

} // namespace
} // namespace karvel
