// The line window as the display of its selected terminal: what the terminal writes after
// each answer reaches the controls at most every TFormLine::kShowEveryMs, all at once, and a
// value written again as it is shown paints nothing.
#include "line/animate_widget.h"
#include "line/hopper_widget.h"
#include "line/line_window.h"
#include "line/value_label.h"
#include "tests/widgets/widget_probe.h"

#include <QGroupBox>
#include <QLabel>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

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
        line = std::make_unique<TLine>(4, list, settings); // line 4: animations stopped
        line->Poller().SetStopWaitMs(0);
        window = std::make_unique<TFormLine>(*line);
        test::ShowExposed(*window);
        display = &line->Values();
        for (QLabel* label : window->findChildren<QLabel*>())
            if (label->text() == "1")
                value = label; // the last of the six counter fields
        ASSERT_NE(value, nullptr);
        animations = window->findChildren<TAnimateWidget*>();
        ASSERT_EQ(animations.size(), 4);
        Settle();
        // A first value on screen: the field takes what is behind it.
        display->SetCountText(D::Count_E, "0.00");
        ASSERT_TRUE(test::SpinUntil([&] { return window->ValueText(D::Count_E) == "0.00"; },
                                    10 * TFormLine::kShowEveryMs));
        Settle();
    }

    static void Settle()
    {
        test::SpinUntil([] { return false; }, 2 * TFormLine::kShowEveryMs);
    }

    TLineList list;
    NoSettings settings;
    std::unique_ptr<TLine> line;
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
    EXPECT_EQ(window->ValueText(D::Count_E), "0.00") << "nothing shown inside the writes";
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

// Once a counter field or a flow animation has changed on screen it paints over what was
// behind it: a new value or frame repaints it alone, not the group box it stands on, and
// it looks as it did when the group box was painted under it.
TEST_F(LineWindowDisplayTest, ChangingFieldsAndAnimationsLeaveTheGroupBoxesAlone)
{
    QLabel* total = nullptr; // the first counter field, not changed yet
    for (QLabel* label : window->findChildren<QLabel*>())
        if (total == nullptr && label->text() == "1")
            total = label;
    ASSERT_NE(total, nullptr);
    auto* values = qobject_cast<QGroupBox*>(total->parentWidget());
    auto* flows = qobject_cast<QGroupBox*>(animations[D::H_Animate]->parentWidget());
    ASSERT_NE(values, nullptr);
    ASSERT_NE(flows, nullptr);
    const QRect fieldArea(total->mapTo(window.get(), QPoint(0, 0)), total->size());
    const QRect flowArea(animations[D::H_Animate]->mapTo(window.get(), QPoint(0, 0)),
                         animations[D::H_Animate]->size());
    const QImage fieldOverBox = window->grab(fieldArea).toImage();
    const QImage flowOverBox = window->grab(flowArea).toImage();

    // The first change on screen takes what is behind the field and the animation.
    display->SetCountText(D::Count_C, "2");
    ASSERT_TRUE(test::SpinUntil([&] { return window->ValueText(D::Count_C) == "2"; },
                                10 * TFormLine::kShowEveryMs));
    display->SetAnimationActive(D::H_Animate, true);
    ASSERT_TRUE(test::SpinUntil([&] { return animations[D::H_Animate]->Opaque(); },
                                20 * TFormLine::kShowEveryMs));
    display->SetAnimationActive(D::H_Animate, false);
    Settle();

    test::PaintCounter valueBoxPaints(*values);
    test::PaintCounter flowBoxPaints(*flows);
    test::PaintCounter flowPaints(*animations[D::H_Animate]);
    for (const char* text : {"1.25", "1.50", "1"}) {
        display->SetCountText(D::Count_C, text);
        ASSERT_TRUE(test::SpinUntil([&] { return window->ValueText(D::Count_C) == text; },
                                    10 * TFormLine::kShowEveryMs));
    }
    display->SetAnimationActive(D::H_Animate, true);
    ASSERT_TRUE(test::SpinUntil([&] { return flowPaints.count >= 3; }, 2000));
    display->SetAnimationActive(D::H_Animate, false);
    Settle();
    EXPECT_EQ(valueBoxPaints.count, 0);
    EXPECT_EQ(flowBoxPaints.count, 0);

    EXPECT_EQ(window->grab(fieldArea).toImage(), fieldOverBox) << "the same value looks the same";
    // The animation stopped on another frame: its background is still the group box's.
    const QImage flowNow = window->grab(flowArea).toImage();
    EXPECT_EQ(flowNow.pixelColor(0, flowNow.height() - 1),
              flowOverBox.pixelColor(0, flowOverBox.height() - 1));
}

// A control that moves or changes size paints over its parent again until it takes its
// new backdrop: the old one would show what was behind it before.
TEST(Backdrop, IsForgottenWhenTheControlMovesOrChangesSize)
{
    QWidget window;
    window.resize(200, 100);
    auto* label = new TValueLabel(QStringLiteral("1"), &window);
    label->setGeometry(10, 10, 60, 20);
    test::ShowExposed(window);
    const std::vector<std::function<void()>> changes = {
        [&] { label->move(20, 30); },
        [&] { label->resize(80, 20); },
    };
    int value = 2;
    for (const auto& change : changes) {
        label->SetValue(QString::number(value++));
        ASSERT_TRUE(label->Opaque());
        change();
        EXPECT_FALSE(label->Opaque());
        EXPECT_FALSE(label->testAttribute(Qt::WA_OpaquePaintEvent));
    }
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
