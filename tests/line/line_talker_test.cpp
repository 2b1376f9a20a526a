// Another talker on a line (a second master left connected, a device set to talk unasked)
// while one of the line's terminals is silent, over a pseudo-terminal as it is and over
// the UART-like layer (an on-board UART; a USB adapter that holds received bytes for its
// latency period). The silent terminal's wait ends by its own deadline, so its loss is
// seen after its nineteen failures and the other terminals keep being polled.
#include "tests/line/line_fixture.h"
#include "tests/support/sim_process.h"
#include "tests/support/uart_layer.h"
#include "tests/support/wait.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace karvel {
namespace {

using test::WaitUntil;

struct LayerCase {
    const char* name;
    std::optional<test::TUartLayer::TOptions> uart; // none: the pseudo-terminal as it is
};

test::TUartLayer::TOptions Usb16()
{
    test::TUartLayer::TOptions o;
    o.latencyMs = 16;
    return o;
}

const LayerCase kLayers[] = {
    {"pty", std::nullopt},
    {"uart", test::TUartLayer::TOptions {}},
    {"usb16", Usb16()},
};

class LineTalker : public ::testing::TestWithParam<LayerCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
        QDir().mkpath(home.path() + "/Vistam/dosdevices");
        if (GetParam().uart) {
            uart = std::make_unique<test::TUartLayer>(*GetParam().uart);
            layer = std::make_unique<TScopedTtyControl>(*uart);
        }
        poller = std::make_unique<TLinePoller>(LineTraits(1), list, settings, view);
        poller->SetStopWaitMs(0);
        QObject::connect(poller.get(), &TLinePoller::LineEvent,
                         [this](const QString& text) { events.push_back(text.toStdString()); });
    }
    void TearDown() override
    {
        poller.reset(); // the port closes before its layer goes
        layer.reset();
    }
    void StartLine(std::initializer_list<int> nets, const QStringList& simOptions)
    {
        QStringList options = simOptions;
        for (int net : nets) {
            options << "--terminal" << QString("%1:KR200:Продукт %1").arg(net);
            list.push_back(std::make_unique<TMain_Karvel>(static_cast<uint8_t>(net),
                                                          "Продукт " + std::to_string(net), true));
            list.back()->ExternNum = static_cast<uint16_t>(list.size() - 1);
        }
        ASSERT_TRUE(sim.Start(home.path() + "/Vistam/dosdevices/com1", home.path(), options));
        settings.port = {true, 0, 1, {}};
        poller->Init();
        ASSERT_TRUE(poller->Port().Connected());
    }
    int Count(const char* text) const
    {
        int n = 0;
        for (const std::string& e : events)
            n += e.find(text) != std::string::npos ? 1 : 0;
        return n;
    }

    QTemporaryDir home;
    test::SimProcess sim;
    TLineList list;
    test::FixedSettings settings;
    test::RecordingView view;
    std::unique_ptr<test::TUartLayer> uart;
    std::unique_ptr<TScopedTtyControl> layer;
    std::unique_ptr<TLinePoller> poller;
    std::vector<std::string> events;
};

TEST_P(LineTalker, FramesOfAnotherTalkerNeitherStallTheLineNorReachItsTerminals)
{
    // A frame from network number 9, which is not on the line, every 100 ms: less than the
    // 140 ms the line waits for an answer.
    StartLine({5, 6, 7}, {"--talker", "9:100", "--cycle-ms", "2000"});
    TMain_Karvel& silent = *list[1];
    std::vector<int> lost;
    silent.FOnConnectFalse = [&](uint8_t net) { lost.push_back(net); };
    ASSERT_TRUE(WaitUntil([&] { return silent.Connect; }, 5000));
    sim.Control("silence 6");
    QElapsedTimer clock;
    clock.start();
    // Nineteen failed exchanges, each one slice after the request left the wire, one per
    // round of the line: about 3.3 s.
    ASSERT_TRUE(WaitUntil([&] { return !lost.empty(); }, 10000))
        << "the silent terminal's loss must be seen";
    EXPECT_LT(clock.elapsed(), 8000);
    EXPECT_EQ(silent.ErrorCount, TDoz_Karvel::kLinkLostAt);

    // The other terminals keep their rate: a round is two answers and one wait.
    const uint64_t before = poller->Exchanges();
    test::RunFor(2000);
    EXPECT_GE(poller->Exchanges() - before, 24u) << "about 36 exchanges in 2 s";
    EXPECT_TRUE(list[0]->Connect && list[2]->Connect);
    EXPECT_EQ(list[0]->ErrorCount, 0);
    EXPECT_EQ(list[2]->ErrorCount, 0);

    // Counted, shown, and one work-log line for the whole burst.
    EXPECT_GT(poller->ForeignFrames(), 20u);
    EXPECT_EQ(Count("чужое устройство"), 1) << "one line per burst, not per frame";
    bool shown = false;
    for (const QString& state : view.portStates)
        shown = shown || state.contains("сетевой номер 9");
    EXPECT_TRUE(shown);
}

INSTANTIATE_TEST_SUITE_P(Layers, LineTalker, ::testing::ValuesIn(kLayers),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace karvel
