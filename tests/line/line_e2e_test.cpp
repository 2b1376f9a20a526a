// One line polled for real: the serial port on a pseudo-terminal, the simulator behind it.
#include "tests/line/line_fixture.h"
#include "tests/support/sim_process.h"
#include "tests/support/wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace karvel {
namespace {

using test::FixedSettings;
using test::RecordingView;
using test::SimProcess;
using test::WaitUntil;

// Keeps every total the terminal object was given.
class TotalWatcher : public TMain_Karvel {
public:
    using TMain_Karvel::TMain_Karvel;
    // The base parses the packet first. Only packets whose third byte is 1 then add the terminal's
    // resulting total.
    void Reading_Count(Packet packet) override
    {
        TMain_Karvel::Reading_Count(packet);
        if (packet[2] == 1)
            totals.push_back(Count.C);
    }
    // Totals are kept in arrival order, so a test can check that they never went down.
    std::vector<double> totals;
};

class LineEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        // The temporary folder becomes XDG_CONFIG_HOME, and the port link com1 is created under
        // its Vistam/dosdevices folder.
        qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
        QDir().mkpath(home.path() + "/Vistam/dosdevices");
    }
    // portionKg: each terminal's portion set-point (0: the simulator's default).
    void StartLine(std::initializer_list<int> nets, const QStringList& simOptions,
                   bool kr200 = true, std::vector<int> portionKg = {})
    {
        QStringList options = simOptions;
        // A short or empty portionKg list is padded with zeros, which leaves those terminals at
        // the simulator's default.
        portionKg.resize(nets.size());
        for (int net : nets) {
            QString terminal = QString("%1:%2:Продукт %1").arg(net).arg(kr200 ? "KR200" : "KR100");
            // Before push_back, list.size() is the index of the terminal being added.
            if (const int kg = portionKg[list.size()]; kg > 0)
                terminal += QString(":%1").arg(kg);
            options << "--terminal" << terminal;
            list.push_back(std::make_unique<TotalWatcher>(static_cast<uint8_t>(net),
                                                          "Продукт " + std::to_string(net), kr200));
            // ExternNum is the terminal's index in the line's list.
            list.back()->ExternNum = static_cast<uint16_t>(list.size() - 1);
        }
        ASSERT_TRUE(sim.Start(home.path() + "/Vistam/dosdevices/com1", home.path(), options));
        settings.port = {true, 0, 1, {}}; // COM1, 19200 bit/s
        poller.Init();
        ASSERT_TRUE(poller.Port().Connected());
        // A port that opens at the start produces no modal message.
        ASSERT_TRUE(view.messages.empty());
    }
    TMain_Karvel& Terminal(size_t i) { return *list[i]; }

    QTemporaryDir home;
    SimProcess sim;
    TLineList list;
    FixedSettings settings;
    RecordingView view;
    // Members are initialised in declaration order, so list, settings and view already exist when
    // the poller is given them.
    TLinePoller poller {LineTraits(1), list, settings, view};
};

// The terminal must be connected, with the weight and all six counter strings filled in.
bool AllTenAnswered(const TMain_Karvel& t)
{
    const TCounters& c = t.Count;
    return t.Connect && !t.Weight.empty() && !c.Ct.empty() && !c.nt.empty() && !c.Et.empty() &&
        !c.dt.empty() && !c.Pt.empty() && !c.tt.empty();
}

TEST_F(LineEndToEnd, EveryTerminalWalksAllTenRequests)
{
    StartLine({5, 6, 7}, {"--cycle-ms", "400", "--verbose"});
    EXPECT_TRUE(WaitUntil(
        [&] {
            return AllTenAnswered(Terminal(0)) && AllTenAnswered(Terminal(1)) &&
                AllTenAnswered(Terminal(2));
        },
        10000));
    // Selecting the third terminal must bring its product name into the view's caption.
    view.selected = 2;
    EXPECT_TRUE(WaitUntil([&] { return view.groupCaption == "Продукт 7"; }, 3000));
    EXPECT_FALSE(view.display.caption.empty());
    const QString trace = sim.Trace();
    // Each of the ten requests must appear in the simulator's trace at least once.
    for (const char* request :
         {"rx 06 C3", "rx 06 C4", "rx 06 C5", "rx 06 BF", "rx 06 C8 01", "rx 06 C8 03",
          "rx 06 C8 04", "rx 06 C8 06", "rx 06 C8 08", "rx 06 C8 09"})
        EXPECT_TRUE(trace.contains(request)) << request;
}

TEST_F(LineEndToEnd, ASilentTerminalIsLostOnceAndFoundAgain)
{
    StartLine({5, 6, 7}, {"--cycle-ms", "2000"});
    std::vector<int> lost, found;
    Terminal(1).FOnConnectFalse = [&](uint8_t net) { lost.push_back(net); };
    Terminal(1).FOnConnectTrue = [&](uint8_t net) { found.push_back(net); };
    ASSERT_TRUE(WaitUntil([&] { return Terminal(1).Connect; }, 5000));
    // The first connect already reported terminal 6 as found, so the list is emptied to catch only
    // the return.
    found.clear();
    sim.Control("silence 6");
    ASSERT_TRUE(WaitUntil([&] { return !lost.empty(); }, 15000));
    EXPECT_EQ(Terminal(1).Weight, " ??? ");
    EXPECT_TRUE(Terminal(0).Connect && Terminal(2).Connect) << "the others go on";
    // A further second without answers must not report the loss a second time.
    test::RunFor(1000);
    EXPECT_EQ(lost, std::vector<int> {6}) << "reported once";
    sim.Control("unsilence 6");
    ASSERT_TRUE(WaitUntil([&] { return !found.empty(); }, 5000));
    EXPECT_EQ(found, std::vector<int> {6});
    // The error count is back at 0 once the terminal answers again.
    EXPECT_EQ(Terminal(1).ErrorCount, 0);
}

// An adapter pulled and plugged back: the simulator's pseudo-terminal closes and a new one
// appears under the same link. The line says the port is lost, its terminal is lost as on
// a silent line, and polling comes back by itself with the new device.
TEST_F(LineEndToEnd, ADeviceReplacedUnderItsLinkIsPolledAgain)
{
    std::vector<std::string> logged;
    QObject::connect(&poller, &TLinePoller::LineEvent,
                     [&](const QString& text) { logged.push_back(text.toStdString()); });
    StartLine({5}, {"--delay-ms", "0"});
    ASSERT_TRUE(WaitUntil([&] { return Terminal(0).Connect; }, 5000));

    // Stopping the simulator closes its pseudo-terminal behind the link.
    sim.Stop();
    ASSERT_TRUE(WaitUntil([&] { return poller.Port().Lost(); }, 5000));
    ASSERT_FALSE(view.portStates.empty());
    EXPECT_NE(view.portStates.back().toStdString().find("COM1"), std::string::npos)
        << view.portStates.back().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return !Terminal(0).Connect; }, 10000))
        << "nineteen silent exchanges, one wait slice each";

    SimProcess second;
    ASSERT_TRUE(second.Start(home.path() + "/Vistam/dosdevices/com1", home.path(),
                             {"--terminal", "5:KR200:Продукт 5", "--delay-ms", "0"}));
    // The exchange count is taken before the return, so growth shows that polling actually
    // resumed.
    const uint64_t before = poller.Exchanges();
    ASSERT_TRUE(WaitUntil([&] { return Terminal(0).Connect; }, 5000))
        << "polling resumes within 5 s of the device's return";
    EXPECT_TRUE(poller.Port().Connected());
    EXPECT_FALSE(poller.Port().Lost());
    EXPECT_GT(poller.Exchanges(), before);
    EXPECT_NE(view.portStates.back().toStdString().find("снова открыт"), std::string::npos)
        << view.portStates.back().toStdString();
    EXPECT_TRUE(view.messages.empty()) << "no modal message for a device that comes and goes";
    // The port's loss and return are work-log lines of their own.
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_NE(logged[0].find("потерян"), std::string::npos) << logged[0];
    EXPECT_NE(logged[1].find("снова открыт"), std::string::npos) << logged[1];
}

// An adapter plugged in after the start: the port's link leads nowhere when the line
// starts, and the line begins polling by itself once the device is there, without its
// communication parameters being saved again.
TEST_F(LineEndToEnd, APortMissingAtStartIsPolledOnceItAppears)
{
    std::vector<std::string> logged;
    QObject::connect(&poller, &TLinePoller::LineEvent,
                     [&](const QString& text) { logged.push_back(text.toStdString()); });
    const QString later = home.path() + "/adapter-plugged-later";
    // The link points to a path that does not exist yet, so the port cannot open at the start.
    ASSERT_TRUE(QFile::link(later, home.path() + "/Vistam/dosdevices/com1"));
    list.push_back(std::make_unique<TotalWatcher>(5, "Продукт 5", true));
    settings.port = {true, 0, 1, {}};
    poller.Init();
    ASSERT_FALSE(poller.Port().Connected());
    ASSERT_EQ(view.messages.size(), 1) << "the line's message is still shown at the start";
    ASSERT_FALSE(view.portStates.empty());
    EXPECT_NE(view.portStates.back().toStdString().find("попытка открыть каждую секунду"),
              std::string::npos)
        << view.portStates.back().toStdString();
    EXPECT_TRUE(poller.Port().Lost()) << "the port waits for its device";

    // Three seconds of failed tries must start no exchange.
    test::RunFor(3000); // several tries find nothing
    EXPECT_FALSE(poller.Port().Connected());
    EXPECT_EQ(poller.Exchanges(), 0u);

    // Starting the simulator at the link's target makes the link resolve.
    ASSERT_TRUE(sim.Start(later, home.path(), {"--terminal", "5:KR200:Продукт 5"}));
    auto& terminal = static_cast<TotalWatcher&>(Terminal(0));
    ASSERT_TRUE(WaitUntil([&] { return !terminal.totals.empty(); }, 15000))
        << "the terminal's total is read once the device is there";
    EXPECT_TRUE(terminal.Connect);
    EXPECT_FALSE(poller.Port().Lost());
    EXPECT_EQ(view.messages.size(), 1) << "no second modal message";
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_NE(logged[0].find("не открыт"), std::string::npos) << logged[0];
    EXPECT_NE(logged[1].find("открыт"), std::string::npos) << logged[1];
    // A port that was never open logs "открыт" without "снова".
    EXPECT_EQ(logged[1].find("снова"), std::string::npos) << "never open before: " << logged[1];
}

TEST_F(LineEndToEnd, ACommandReachesItsTerminalAndAStopArmsTheAlarm)
{
    StartLine({5, 6}, {"--cycle-ms", "300", "--verbose"});
    int alarms = 0;
    QObject::connect(&poller, &TLinePoller::Alarm, [&] { ++alarms; });
    ASSERT_TRUE(WaitUntil([&] { return poller.TabState(1) == TabActive; }, 5000))
        << "a working weigher turns green";
    // The second terminal, number 6, is selected, so the stop command goes to it alone.
    view.selected = 1;
    ASSERT_TRUE(poller.Command(TLineCommand::Stop));
    ASSERT_TRUE(WaitUntil([&] { return sim.Trace().contains("rx 06 DF 00"); }, 3000));
    // The trace must show the stop for the selected terminal and none for the other.
    EXPECT_FALSE(sim.Trace().contains("rx 05 DF 00")) << "only the selected terminal";
    EXPECT_TRUE(WaitUntil([&] { return alarms == 1; }, 10000))
        << "the stopped weigher raises the alarm";
    EXPECT_EQ(poller.TabState(1), TabNormal);
    const auto record = sim.Record();
    ASSERT_TRUE(record.count(6));
    // The simulator's record confirms that terminal 6 stopped running.
    EXPECT_FALSE(record.at(6).value("running").toBool());
}

TEST_F(LineEndToEnd, SignalsColourTheTabs)
{
    StartLine({5, 6}, {"--cycle-ms", "2000"});
    ASSERT_TRUE(WaitUntil([&] { return Terminal(0).Connect && Terminal(1).Connect; }, 5000));
    // The outlet signal colours terminal 5's tab. An error on terminal 6 turns its tab to alert.
    sim.Control("outlet 5 on");
    EXPECT_TRUE(WaitUntil([&] { return poller.TabState(0) == TabSignal; }, 5000));
    sim.Control("error 6");
    EXPECT_TRUE(WaitUntil([&] { return poller.TabState(1) == TabAlert; }, 5000));
    sim.Control("outlet 5 off");
    // Switching the outlet off must clear the signal colour.
    EXPECT_TRUE(WaitUntil([&] { return poller.TabState(0) != TabSignal; }, 5000));
}

TEST_F(LineEndToEnd, FaultsNeverPutAWrongValueIntoATerminal)
{
    // Very different portions: a total of one terminal given to another shows as a jump.
    StartLine({5, 6, 7},
              {"--cycle-ms", "300", "--seed", "4", "--noise", "0.2", "--corrupt", "0.2",
               "--wrong-net", "0.2", "--drop", "0.1", "--late", "0.2"},
              true, {500, 5, 50});
    std::vector<std::string> wrong;
    for (size_t i = 0; i < 3; ++i) {
        TMain_Karvel& t = Terminal(i);
        // Any event that names another terminal's product or number is collected as wrong.
        t.FOnEventChangeCount = [&wrong, &t](const std::string& product, uint8_t net, double,
                                             double, const std::string&, const std::string&) {
            if (product != t.Product || net != t.NetNum)
                wrong.push_back(product);
        };
    }
    test::RunFor(4000);
    // Stopping every terminal freezes the totals, so each one can be compared with the simulator's
    // record.
    sim.Control("stop all");
    // Once the totals stand still, every terminal must hold exactly its own total.
    auto matches = [&] {
        const auto record = sim.Record();
        for (size_t i = 0; i < 3; ++i) {
            const TMain_Karvel& t = Terminal(i);
            if (!record.count(t.NetNum))
                return false;
            // The record's raw total is divided by 100 before it is compared with Count.C.
            const double total = record.at(t.NetNum).value("C_raw").toDouble() / 100.0;
            if (std::abs(t.Count.C - total) > 1e-9)
                return false;
        }
        return true;
    };
    EXPECT_TRUE(WaitUntil(matches, 15000));
    EXPECT_TRUE(wrong.empty());
    for (size_t i = 0; i < 3; ++i) {
        const auto& totals = static_cast<TotalWatcher&>(Terminal(i)).totals;
        ASSERT_FALSE(totals.empty());
        EXPECT_GT(totals.back(), 0.0);
        // Any total taken from another terminal would break the order, because the portions differ
        // widely.
        EXPECT_TRUE(std::is_sorted(totals.begin(), totals.end()))
            << "terminal " << i << " saw a foreign total";
    }
}

} // namespace
} // namespace karvel
