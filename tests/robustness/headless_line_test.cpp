// A station with no window at all: the start-up core starts its lines, polls a simulated
// line, takes the operator's command through the line and books the weighed change into
// the ledger; a reload and the end stop and start the same lines.
#include "tests/robustness/robust_fixture.h"

#include "ledger/ledger_schema.h"

#include <QCoreApplication>

namespace karvel::robust {
namespace {

using test::WaitUntil;

class HeadlessLine : public RobustTest { };

TEST_F(HeadlessLine, TheCorePollsALineAndBooksAChangeWithNoWindow)
{
    ASSERT_FALSE(QCoreApplication::instance()->inherits("QApplication")) << "no widgets here";
    WriteLines({Line(1, 2)});
    ASSERT_TRUE(StartSim(1, {"--cycle-ms", "2000"}));
    sims[1]->Control("stop all"); // the weighers stand until the operator starts one
    StartProgram();
    TLine& line = core->Line(1);
    EXPECT_TRUE(line.Shown()) << "a line with terminals asks for its window";
    EXPECT_EQ(line.Tabs(), (QStringList {"Продукт 1.1", "Продукт 1.2"}));
    EXPECT_EQ(line.Selected(), 0);
    EXPECT_FALSE(core->Line(2).Shown()) << "a line without terminals stays closed";
    ASSERT_TRUE(WaitUntil([&] { return Terminal(1, 0).Connect && Terminal(1, 1).Connect; }, 10000));
    EXPECT_EQ(line.GroupCaption(), "Продукт 1.1") << "the selected terminal writes its values";

    // The station takes each terminal's first stable total before the weigher starts.
    ASSERT_TRUE(WaitUntil([&] { return core->Book()->Mark(1, 12) != nullptr; }, 20000));
    line.Select(1);
    ASSERT_TRUE(line.Command(TLineCommand::Start)) << "the command goes to the selected terminal";
    ASSERT_TRUE(WaitUntil([&] { return !listener.status.isEmpty(); }, 20000))
        << "the weigher started by the command books its portions";
    EXPECT_TRUE(listener.status.first().startsWith("1:Весы: Продукт 1.2; № 12;"))
        << listener.status.first().toStdString();
    EXPECT_TRUE(line.StatusText().startsWith("Весы: ")) << "the line's status text says so";
    EXPECT_GE(
        core->Book()->Ledger().CountInState(ledger::TSink::Dbus, ledger::TDeliveryState::Waiting) +
            core->Book()->Ledger().CountInState(ledger::TSink::Dbus,
                                                ledger::TDeliveryState::Delivered),
        1)
        << "and the change is in the ledger";

    // A reload stops the lines, rebuilds the terminals and starts the same lines again.
    const uint64_t before = line.Poller().Exchanges();
    ASSERT_TRUE(core->Reload());
    EXPECT_EQ(line.Tabs().size(), 2);
    EXPECT_TRUE(WaitUntil([&] { return line.Poller().Exchanges() > before + 10; }, 5000));
    ASSERT_TRUE(WaitUntil([&] { return Terminal(1, 0).Connect; }, 10000)) << "polling again";

    core->FormDestroy();
    EXPECT_FALSE(line.Poller().Port().Connected()) << "the end closes the line's port";
}

} // namespace
} // namespace karvel::robust
