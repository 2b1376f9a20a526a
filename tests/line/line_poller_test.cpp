// The polling step, tab states, commands and the stop alarm of one line, driven directly.
#include "tests/line/line_fixture.h"
#include "tests/terminal/answers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace karvel {
namespace {

using test::FixedSettings;
using test::MakeAnswer;
using test::RecordingView;

class LinePollerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The config home becomes the temporary directory, under which SetUp makes the line's
        // dosdevices link.
        qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
        // The line's port points at a device that does not exist: it never opens.
        QDir().mkpath(home.path() + "/Vistam/dosdevices");
        // The link's target is never created, so the link dangles.
        QFile::link(home.path() + "/missing-device", home.path() + "/Vistam/dosdevices/com1");
    }
    void AddTerminals(std::initializer_list<uint8_t> nets, bool kr200 = true)
    {
        for (uint8_t net : nets) {
            list.push_back(
                std::make_unique<TMain_Karvel>(net, "Продукт " + std::to_string(net), kr200));
            // ExternNum is the terminal's index in the list: 0, 1, 2 for nets {5, 6, 7}.
            list.back()->ExternNum = static_cast<uint16_t>(list.size() - 1);
        }
    }
    void Answer(const test::Answer& a)
    {
        // Delivers the bytes as a successful read of the port; the size is cast to uint8_t, so an
        // answer longer than 255 bytes would have its length wrap.
        poller.ComVistam1NewPacketRead(a.data(), static_cast<uint8_t>(a.size()), true);
    }
    // A failed read with no data: the polled terminal's turn ends without an answer, as in the
    // wrap test where it counts one error.
    void Silence() { poller.ComVistam1NewPacketRead(nullptr, 0, false); }

    QTemporaryDir home;
    TLineList list;
    FixedSettings settings;
    RecordingView view;
    // Declared last, so list, settings and view are built before the poller that takes them and
    // destroyed after it.
    TLinePoller poller {LineTraits(1), list, settings, view};
};

TEST_F(LinePollerTest, AnEmptyLineShowsNoWindowAndOpensNoPort)
{
    poller.Init();
    EXPECT_FALSE(view.shown);
    EXPECT_FALSE(poller.Port().Connected());
    EXPECT_EQ(view.model, TTerminalModel::Kr200) << "the model's menus are still set";
}

TEST_F(LinePollerTest, WithoutCommunicationParametersTheWindowShowsEmpty)
{
    AddTerminals({5});
    settings.port.keyExists = false;
    poller.Init();
    EXPECT_TRUE(view.shown);
    EXPECT_TRUE(view.tabs.empty());
    EXPECT_TRUE(view.messages.empty());
    EXPECT_FALSE(poller.Port().Connected());
}

TEST_F(LinePollerTest, APortThatDoesNotOpenShowsTheLineMessage)
{
    AddTerminals({5, 6});
    poller.Init();
    EXPECT_EQ(view.tabs, (QStringList {"Продукт 5", "Продукт 6"}));
    ASSERT_EQ(view.messages.size(), 1);
    // The line's message, then the device and the reason.
    EXPECT_TRUE(
        view.messages[0].startsWith("ОШИБКА!!!! ПОРТ ЛИНИИ 1 НЕ ОТКРЫТ, ОБЕН НЕВОЗМОЖЕН!\n"))
        << view.messages[0].toStdString();
    EXPECT_TRUE(view.messages[0].contains(poller.Port().DevicePath()))
        << view.messages[0].toStdString();
    EXPECT_TRUE(view.shown);
    EXPECT_EQ(poller.Port().ComNumber(), 1);
    // It is tried again every second, and the status line says so.
    EXPECT_TRUE(poller.Port().Lost());
    ASSERT_EQ(view.portStates.size(), 1);
    EXPECT_TRUE(view.portStates[0].contains("попытка открыть каждую секунду"))
        << view.portStates[0].toStdString();
}

TEST_F(LinePollerTest, ASettingThatCannotBeReadSkipsTheRest)
{
    AddTerminals({5});
    settings.port.error = "Invalid value for PortL1";
    poller.Init();
    EXPECT_EQ(view.messages, QStringList {"Invalid value for PortL1"});
    EXPECT_FALSE(view.shown);
}

TEST_F(LinePollerTest, StepsWalkTheTerminalsAndWrap)
{
    AddTerminals({5, 6, 7});
    poller.Init();
    // Selecting tab 1 means only terminal 6's answer writes the group caption and display.
    view.selected = 1;
    Answer(MakeAnswer(5, 0xC3, {0x45, 0x23, 0x01, 0x02}));
    EXPECT_EQ(poller.PollPosition(), 1);
    EXPECT_TRUE(view.groupCaption.isEmpty()) << "only the selected terminal writes to the controls";
    Answer(MakeAnswer(6, 0xC3, {0x00, 0x10, 0x00, 0x01}));
    EXPECT_EQ(view.groupCaption, QStringLiteral("Продукт 6"));
    EXPECT_EQ(view.display.caption, "   100.0   ");
    // Terminal 7 stays silent: its error count rises to 1 and polling wraps back to position 0,
    // while terminal 5 keeps the weight from the first answer.
    Silence();
    EXPECT_EQ(poller.PollPosition(), 0);
    EXPECT_EQ(list[2]->ErrorCount, 1);
    EXPECT_EQ(list[0]->Weight, "123.45");
}

TEST_F(LinePollerTest, AnswerOfAnotherTerminalNeverReachesThePolledOne)
{
    AddTerminals({5, 6});
    poller.Init();
    Answer(MakeAnswer(6, 0xC3, {0x45, 0x23, 0x01, 0x02})); // terminal 5 is polled
    EXPECT_EQ(poller.PollPosition(), 0) << "still waiting for terminal 5";
    EXPECT_TRUE(list[0]->Weight.empty());
    EXPECT_FALSE(list[0]->Connect);
    EXPECT_TRUE(list[1]->Weight.empty());
    Answer(MakeAnswer(5, 0xC3, {0x01, 0x00, 0x00, 0x00}));
    EXPECT_EQ(list[0]->Weight, "1");
    EXPECT_EQ(poller.PollPosition(), 1);
}

TEST_F(LinePollerTest, OneTerminalIsPolledAgainAndAgain)
{
    AddTerminals({9});
    poller.Init();
    for (int i = 0; i < 3; ++i) {
        // The first answer uses 0xC3 and the next two 0xC4; with one terminal the position returns
        // to 0 after each, and Status ends at 2.
        Answer(MakeAnswer(9, i == 0 ? 0xC3 : 0xC4, {0, 0, 0, 0}));
        EXPECT_EQ(poller.PollPosition(), 0);
    }
    EXPECT_EQ(list[0]->Status, 2);
}

TEST_F(LinePollerTest, TabStates)
{
    AddTerminals({5, 6});
    poller.Init();
    // Loading turns a normal tab green at the end of the terminal's turn, even without an answer.
    Answer(MakeAnswer(5, 0xBF, {0x04}));
    EXPECT_EQ(poller.TabState(0), TabActive);
    // Podp(1, 2) turns tab 1 red, so its later loading answer leaves it TabAlert.
    poller.Podp(1, 2);
    Answer(MakeAnswer(6, 0xBF, {0x04}));
    EXPECT_EQ(poller.TabState(1), TabAlert) << "a red tab stays red while loading";
    poller.Podp(0, 1);
    EXPECT_EQ(poller.TabState(0), TabSignal);
    poller.Stopping(0);
    EXPECT_EQ(poller.TabState(0), TabSignal) << "a yellow tab stays yellow at a stop";
    EXPECT_TRUE(poller.AlarmArmed()) << "but the alarm is armed";
    // A stop returns the red tab 1 to TabNormal.
    poller.Stopping(1);
    EXPECT_EQ(poller.TabState(1), TabNormal);
    // Snapshot of the repaint count, so only the calls below are measured.
    int repaints = view.repaints;
    poller.Podp(1, 7);
    EXPECT_EQ(poller.TabState(1), TabNormal);
    EXPECT_EQ(view.repaints, repaints) << "an unknown code changes nothing";
    poller.Podp(0, 0);
    EXPECT_EQ(poller.TabState(0), TabNormal);
    EXPECT_EQ(view.repaints, repaints + 1) << "a new colour repaints the tabs";
    // The same state again, by a signal or a stop, leaves the tabs as they are.
    repaints = view.repaints;
    poller.Podp(0, 0);
    poller.Stopping(0);
    poller.Podp(1, 2);
    poller.Podp(1, 2);
    EXPECT_EQ(poller.TabState(1), TabAlert);
    // Of these four calls only the first Podp(1, 2) changes a colour, Normal to Alert, hence one
    // repaint.
    EXPECT_EQ(view.repaints, repaints + 1);
}

TEST_F(LinePollerTest, SignalEdgesFromAnswersColourTheTab)
{
    AddTerminals({5});
    poller.Init();
    Answer(MakeAnswer(5, 0xC4, {0x00, 0x80})); // KR-200 input 15 rises
    EXPECT_EQ(poller.TabState(0), TabSignal);
    // After input 15 made the tab yellow, a rising output turns it red.
    Answer(MakeAnswer(5, 0xC5, {0x01, 0x00})); // output 0 rises
    EXPECT_EQ(poller.TabState(0), TabAlert);
}

TEST_F(LinePollerTest, CommandsGoToTheSelectedTerminal)
{
    AddTerminals({5, 6});
    // Before Init no tab was added, so selected is -1 and the command is refused.
    EXPECT_FALSE(poller.Command(TLineCommand::Start)) << "no tab selected: nothing happens";
    poller.Init();
    view.selected = 1;
    EXPECT_TRUE(poller.Command(TLineCommand::ZerCounters));
    // Only the selected terminal 6 gets the command's subStatus; terminal 5 keeps 0.
    EXPECT_EQ(list[1]->subStatus, 19);
    EXPECT_EQ(list[0]->subStatus, 0);
    EXPECT_TRUE(poller.Command(TLineCommand::ReadDoz));
    EXPECT_EQ(list[1]->subStatus, 10);
}

TEST_F(LinePollerTest, ThreeStopsWithinTheDelaySoundOneAlarm)
{
    AddTerminals({5, 6, 7});
    int alarms = 0;
    QElapsedTimer clock;
    clock.start();
    qint64 firedAt = -1;
    QObject::connect(&poller, &TLinePoller::Alarm, [&] {
        ++alarms;
        firedAt = clock.elapsed();
    });
    // The three stops come before the delay runs out, so they share one alarm; Init is not needed
    // for this.
    poller.Stopping(0);
    poller.Stopping(1);
    poller.Stopping(2);
    // The event loop must turn for the alarm's delayed signal to arrive; a fixed 600 ms also gives
    // a second alarm time to show up.
    while (clock.elapsed() < 600)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(alarms, 1);
    // Five milliseconds of slack allow the timer to fire slightly early.
    EXPECT_GE(firedAt, TLinePoller::kAlarmDelayMs - 5);
    EXPECT_FALSE(poller.AlarmArmed());
}

} // namespace
} // namespace karvel
