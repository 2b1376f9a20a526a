// The line window as the display of its selected terminal: what the terminal writes after
// each answer reaches the controls at most every TFormLine::kShowEveryMs, all at once, and a
// value written again as it is shown paints nothing.
#include "animate_widget.h"
#include "hopper_widget.h"
#include "line_window.h"
#include "widget_probe.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace karvel {
namespace {

using D = TSlotDisplay;

class NoSettings : public TLineSettingsSource {
public:
    TLineModelSetting ReadModel(const TLineTraits&) override { return {}; }
    TLinePortSetting ReadPort(const TLineTraits&) override { return {}; }
};

class LineWindowDisplayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_unique<TFormLine>(4, list, settings); // line 4: animations stopped
        window->Poller().SetStopWaitMs(0);
        test::ShowExposed(*window);
        display = window->Display();
        for (QLabel* label : window->findChildren<QLabel*>())
            if (label->text() == "1")
                value = label; // the last of the six counter fields
        ASSERT_NE(value, nullptr);
        animations = window->findChildren<TAnimateWidget*>();
        ASSERT_EQ(animations.size(), 4);
        Settle();
    }

    static void Settle()
    {
        test::SpinUntil([] { return false; }, 2 * TFormLine::kShowEveryMs);
    }

    TLineList list;
    NoSettings settings;
    std::unique_ptr<TFormLine> window;
    TSlotDisplay* display = nullptr;
    QLabel* value = nullptr;
    QList<TAnimateWidget*> animations;
};

TEST_F(LineWindowDisplayTest, ManyWritesShowOnceWithTheLastValues)
{
    test::PaintCounter valuePaints(*value);
    test::PaintCounter hopperPaints(window->Hopper());
    for (int i = 1; i <= 20; ++i) {
        display->SetCountText(D::Count_E, std::to_string(i) + ".00");
        display->SetHopperCaption("   " + std::to_string(i * 10) + "   ");
    }
    EXPECT_EQ(window->ValueText(D::Count_E), "1") << "nothing shown inside the writes";
    EXPECT_EQ(window->Hopper().Caption(), "0.0");
    ASSERT_TRUE(test::SpinUntil([&] { return window->ValueText(D::Count_E) == "20.00"; },
                                10 * TFormLine::kShowEveryMs));
    EXPECT_EQ(window->Hopper().Caption(), "   200   ");
    Settle();
    EXPECT_EQ(valuePaints.count, 1);
    EXPECT_EQ(hopperPaints.count, 1);
}

TEST_F(LineWindowDisplayTest, ValuesWrittenAgainPaintNothing)
{
    display->SetCountText(D::Count_E, "7.50");
    display->SetHopperCaption("   12.5   ");
    ASSERT_TRUE(test::SpinUntil([&] { return window->ValueText(D::Count_E) == "7.50"; },
                                10 * TFormLine::kShowEveryMs));
    Settle();
    test::PaintCounter valuePaints(*value);
    test::PaintCounter hopperPaints(window->Hopper());
    for (int i = 0; i < 10; ++i) {
        display->SetCountText(D::Count_E, "7.50");
        display->SetHopperCaption("   12.5   ");
        display->SetHopperOpen(false);
        display->SetAnimationVisible(D::ProdAn1, true);
        // A still product picture: played and stopped within one write.
        display->SetAnimationActive(D::ProdAn1, true);
        display->SetAnimationActive(D::ProdAn1, false);
    }
    Settle();
    EXPECT_EQ(valuePaints.count, 0);
    EXPECT_EQ(hopperPaints.count, 0);
    EXPECT_FALSE(animations[D::ProdAn1]->Active());
}

// The gate, the flow beneath it and the counters change on the screen together.
TEST_F(LineWindowDisplayTest, TheGateAndItsFlowShowTogether)
{
    display->SetHopperOpen(true);
    EXPECT_TRUE(display->HopperOpen()) << "the terminal reads back what it wrote";
    display->SetAnimationActive(D::L_Animate, true);
    display->SetAnimationVisible(D::H_Animate, false);
    display->SetCountText(D::Count_E, "3.00");
    EXPECT_FALSE(window->Hopper().OpenClose());
    EXPECT_FALSE(animations[D::L_Animate]->Active());
    EXPECT_TRUE(animations[D::H_Animate]->isVisible());
    ASSERT_TRUE(test::SpinUntil([&] { return window->Hopper().OpenClose(); },
                                10 * TFormLine::kShowEveryMs));
    EXPECT_TRUE(animations[D::L_Animate]->Active());
    EXPECT_FALSE(animations[D::H_Animate]->isVisible());
    EXPECT_EQ(window->ValueText(D::Count_E), "3.00");

    display->SetHopperOpen(false);
    display->SetAnimationActive(D::L_Animate, false);
    ASSERT_TRUE(test::SpinUntil([&] { return !window->Hopper().OpenClose(); },
                                10 * TFormLine::kShowEveryMs));
    EXPECT_FALSE(animations[D::L_Animate]->Active());
}

} // namespace
} // namespace karvel
