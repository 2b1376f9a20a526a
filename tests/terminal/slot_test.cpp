// The slot object: product forwarding, outputs and signal edges by model, the display.
#include "terminal/karvel_main.h"
#include "tests/support/recording_display.h"
#include "tests/terminal/answers.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

namespace karvel {
namespace {

using test::MakeAnswer;

using RecordingDisplay = test::TRecordingDisplay;

using Edges = std::vector<std::pair<int, int>>;

// A kr100 or kr200 slot on net number 7 whose stop events and display writes are recorded; Inputs,
// Outputs and State feed it the answers to requests 0xC4, 0xC5 and 0xBF, low byte then high byte
// for inputs and outputs.
struct SlotFixture {
    explicit SlotFixture(bool kr200) : slot(7, "Пшеница", kr200)
    {
        slot.ExternNum = 2;
        // Events carry ExternNum (2), not the net number, which is why every expected edge starts
        // with 2.
        slot.FOnEventPStop = [this](uint16_t e, uint8_t act) { edges.emplace_back(e, act); };
        slot.Display = &display;
    }
    void Inputs(uint8_t low, uint8_t high) { slot.Exec(MakeAnswer(7, 0xC4, {low, high})); }
    void Outputs(uint8_t low, uint8_t high) { slot.Exec(MakeAnswer(7, 0xC5, {low, high})); }
    void State(uint8_t s) { slot.Exec(MakeAnswer(7, 0xBF, {s})); }

    TMain_Karvel slot;
    RecordingDisplay display;
    Edges edges;
};

TEST(Slot, CreationHoldsProductModelAndTheWeightRequest)
{
    // A new slot asks first for the weight: net number then 0xC3, two bytes in all.
    TMain_Karvel slot(7, "Пшеница", true);
    EXPECT_EQ(slot.Product, "Пшеница");
    EXPECT_TRUE(slot.TypeWMeh);
    EXPECT_EQ(slot.OutArray[0], 7);
    EXPECT_EQ(slot.OutArray[1], 0xC3);
    EXPECT_EQ(slot.OutCol, 2);
    EXPECT_FALSE(slot.tmpB || slot.tmpB1 || slot.tmpB2);
}

// Raw BCD 0x10 and 0x15 read as totals 10 and 15; four equal readings make a total stable, the
// first stable total is the baseline, and the last-portion answer (counter 6) then books 15 - 10 =
// 5 with the product in front. No weight answer came, so the texts carry no decimals.
TEST(Slot, CounterChangeCarriesTheProduct)
{
    TMain_Karvel slot(7, "Пшеница", false);
    std::vector<std::string> seen;
    slot.FOnEventChangeCount = [&](const std::string& product, uint8_t net, double d, double c,
                                   const std::string& dt, const std::string& ct) {
        seen.push_back(product + "|" + std::to_string(net) + "|" + dt + "|" + ct);
        EXPECT_DOUBLE_EQ(d, 5);
        EXPECT_DOUBLE_EQ(c, 15);
    };
    // Answers counter 1, the total, with a single BCD byte.
    auto total = [&](uint8_t raw) { slot.Exec(MakeAnswer(7, 0xC8, {1, raw})); };
    for (int i = 0; i < 4; ++i)
        total(0x10);
    for (int i = 0; i < 4; ++i)
        total(0x15);
    slot.Exec(MakeAnswer(7, 0xC8, {6, 0x05}));
    EXPECT_EQ(seen, std::vector<std::string> {"Пшеница|7|5|15"});

    slot.FOnEventChangeCount = nullptr; // unbound: nothing raised, bookkeeping unchanged
    for (int i = 0; i < 4; ++i)
        total(0x20);
    slot.Exec(MakeAnswer(7, 0xC8, {6, 0x05}));
    // The baseline still moves on to 20, so a later handler would book only the growth past it.
    EXPECT_DOUBLE_EQ(slot.c_old, 20);
}

// kr100 outputs are inverted on the wire: 0xFE leaves only bit 0 clear, so only output 0 is on.
// kr200 bits are direct: 0xFE turns on outputs 1 to 7, and 0x81 turns on outputs 8 and 15.
TEST(Slot, OutputsByModel)
{
    SlotFixture kr100(false), kr200(true);
    kr100.Outputs(0xFE, 0xFF);
    EXPECT_TRUE(kr100.slot.Output[0]);
    for (int i = 1; i < 16; ++i)
        EXPECT_FALSE(kr100.slot.Output[static_cast<size_t>(i)]) << i;
    kr200.Outputs(0xFE, 0x81);
    EXPECT_FALSE(kr200.slot.Output[0]);
    for (int i = 1; i < 8; ++i)
        EXPECT_TRUE(kr200.slot.Output[static_cast<size_t>(i)]) << i;
    EXPECT_TRUE(kr200.slot.Output[8]);
    EXPECT_FALSE(kr200.slot.Output[9]);
    EXPECT_TRUE(kr200.slot.Output[15]);
}

// Input 15 is bit 7 of the high byte; its rise reports 1 and its fall 0, while the two output
// rises report 2 and 1 in that order and their falls both report 0.
TEST(Slot, Kr200Edges)
{
    SlotFixture f(true);
    f.Inputs(0x00, 0x80); // input 15 rises at the first reading
    EXPECT_EQ(f.edges, (Edges {{2, 1}}));
    f.Inputs(0x00, 0x80);
    EXPECT_EQ(f.edges.size(), 1u) << "unchanged raises nothing";
    f.Inputs(0x00, 0x00);
    EXPECT_EQ(f.edges.back(), std::make_pair(2, 0));
    f.edges.clear();
    f.Outputs(0x09, 0x00); // outputs 0 and 3 rise together
    EXPECT_EQ(f.edges, (Edges {{2, 2}, {2, 1}}));
    f.edges.clear();
    f.slot.BedResponse(); // a failed exchange runs no edge detection
    // The failed exchange leaves the earlier output reading in place, so both falls are still
    // seen.
    f.Outputs(0x00, 0x00);
    EXPECT_EQ(f.edges, (Edges {{2, 0}, {2, 0}}));
}

// Bit 6 of the low byte reports 0 when set and 1 when clear, and a high byte of 0xFF raises
// nothing on this model.
TEST(Slot, Kr100InputSixIsActiveLow)
{
    SlotFixture f(false);
    f.Inputs(0x40, 0x00);
    EXPECT_EQ(f.edges, (Edges {{2, 0}}));
    f.Inputs(0x00, 0x00);
    EXPECT_EQ(f.edges.back(), std::make_pair(2, 1));
    f.Inputs(0x00, 0xFF);
    EXPECT_EQ(f.edges.size(), 2u);
}

TEST(Slot, ShowWritesWeightAndCountersAfterALinkLoss)
{
    SlotFixture f(true);
    // Weight digits 12345 with two decimals; counter 4 then answers 0x50 0x01, that is 150, shown
    // as 1.50.
    f.slot.Exec(MakeAnswer(7, 0xC3, {0x45, 0x23, 0x01, 0x02}));
    f.slot.Exec(MakeAnswer(7, 0xC8, {4, 0x50, 0x01}));
    f.slot.Show();
    EXPECT_EQ(f.display.caption, "   123.45   ");
    EXPECT_EQ(f.display.texts[TSlotDisplay::Count_E], "1.50");
    // The 19th failure declares the link lost, so the caption changes while the counter texts keep
    // their last values.
    for (int i = 0; i < 19; ++i)
        f.slot.BedResponse();
    f.slot.Show();
    EXPECT_EQ(f.display.caption, "    ???    ");
    EXPECT_EQ(f.display.texts[TSlotDisplay::Count_E], "1.50");
}

// gateWrites counts writes of the gate state, so a second Show with nothing changed must leave it
// where it was.
TEST(Slot, ShowKr200Indicators)
{
    SlotFixture f(true);
    using D = TSlotDisplay;
    f.State(0x02); // unloading
    f.slot.Show();
    EXPECT_TRUE(f.display.open);
    EXPECT_TRUE(f.display.active[D::L_Animate]);
    EXPECT_FALSE(f.display.active[D::H_Animate]);
    EXPECT_FALSE(f.display.shown[D::ProdAn1]);
    const int writes = f.display.gateWrites;
    f.slot.Show();
    EXPECT_EQ(f.display.gateWrites, writes) << "the gate is written only when it changes";

    f.State(0x04); // loading, outputs 0 and 3 off
    // With input 15 on, both product animations appear, though as still pictures.
    f.Inputs(0x00, 0x80);
    f.slot.Show();
    EXPECT_FALSE(f.display.open);
    EXPECT_TRUE(f.display.active[D::H_Animate]);
    EXPECT_TRUE(f.display.shown[D::ProdAn1] && f.display.shown[D::ProdAn2]);
    EXPECT_FALSE(f.display.active[D::ProdAn1]) << "a still picture";

    f.Outputs(0x01, 0x00); // output 0 on: the loading animation stops
    f.slot.Show();
    EXPECT_FALSE(f.display.active[D::H_Animate]);

    // 0x05 in the high byte sets bits 0 and 2, outputs 8 and 10, which opens the gate and runs
    // both animations at once.
    f.Outputs(0x00, 0x05); // outputs 8 and 10: flow straight through
    f.slot.Show();
    EXPECT_TRUE(f.display.open);
    EXPECT_TRUE(f.display.active[D::L_Animate] && f.display.active[D::H_Animate]);
    EXPECT_TRUE(f.display.shown[D::L_Animate] && f.display.shown[D::H_Animate]);
}

TEST(Slot, ShowKr100Indicators)
{
    using D = TSlotDisplay;
    SlotFixture f(false);
    f.Outputs(static_cast<uint8_t>(~0x30), 0x00); // outputs 4 and 5 on (inverted on the wire)
    // State 0x0E sets the unloading, loading and pause flags together.
    f.State(0x0E);
    f.Inputs(0x40, 0x00);
    f.slot.Show();
    EXPECT_TRUE(f.display.open);
    EXPECT_TRUE(f.display.active[D::L_Animate] && f.display.active[D::H_Animate]);
    EXPECT_TRUE(f.display.shown[D::L_Animate] && f.display.shown[D::H_Animate]);
    EXPECT_FALSE(f.display.shown[D::ProdAn1]) << "input 6 on hides the product animations";

    SlotFixture g(false);
    // 0xFF on the kr100 wire means every output is off.
    g.Outputs(0xFF, 0x00);
    g.State(0x0C); // loading and paused: the pause wins, as it comes last
    g.Inputs(0x00, 0x00);
    g.slot.Show();
    EXPECT_FALSE(g.display.open);
    EXPECT_FALSE(g.display.active[D::H_Animate]);
    EXPECT_FALSE(g.display.shown[D::L_Animate]);
    EXPECT_TRUE(g.display.shown[D::ProdAn1]);

    g.State(0x02); // unloading
    g.slot.Show();
    EXPECT_TRUE(g.display.open);
    EXPECT_TRUE(g.display.active[D::L_Animate] && g.display.shown[D::L_Animate]);
    g.State(0x00); // no flag: everything stays as it was
    g.slot.Show();
    EXPECT_TRUE(g.display.open);
    EXPECT_TRUE(g.display.active[D::L_Animate]);
}

} // namespace
} // namespace karvel
