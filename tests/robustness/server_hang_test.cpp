// An accounting server that hangs (stopped with SIGSTOP) and comes back: the operator's
// status line says so, polling and booking go on meanwhile, the window thread is never
// held up by a call, and when the server answers again every booked change reaches it
// exactly once (the test server books each change identity once).
#include "tests/robustness/robust_bookings.h"
#include "tests/robustness/robust_fixture.h"
#include "tests/robustness/stall_probe.h"

#include "tests/support/soak_ledger.h"
#include "tests/support/soak_server.h"

namespace karvel::robust {
namespace {

const QString kNoReplyPart = QStringLiteral("NoReply");

TEST_F(RobustTest, AHungAccountingServerHoldsNothingUpAndLosesNothing)
{
    soak::TServerProcess server(home.path() + "/memo.log", home.path() + "/server-data");
    ASSERT_TRUE(server.Start());
    WriteLines({Line(1, 2)});
    ASSERT_TRUE(StartSim(1, {"--cycle-ms", "2000"}));
    StartProgram();
    ASSERT_TRUE(listener.messages.isEmpty()) << listener.messages.join(" / ").toStdString();
    ASSERT_TRUE(test::WaitUntil(
        [&] { return !soak::ReadMemoLog(home.path() + "/memo.log").empty(); }, 20000));

    TStallProbe probe;
    probe.Start();
    server.Freeze();
    const qsizetype bookedBefore = listener.status.size();
    ASSERT_TRUE(test::WaitUntil([&] { return !listener.trouble.isEmpty(); }, 20000))
        << "the operator is told";
    EXPECT_TRUE(listener.trouble.first().contains(kNoReplyPart))
        << listener.trouble.first().toStdString();
    EXPECT_TRUE(Polls(1)) << "polling goes on while the server hangs";
    EXPECT_TRUE(test::WaitUntil([&] { return listener.status.size() >= bookedBefore + 3; }, 20000))
        << "changes are still booked (into the journal)";
    EXPECT_GT(core->AccountServer()->Waiting(), 0);
    // A call that waited for the hung server would hold the loop for the whole 1 s
    // time-out; the figure against the 50 ms goal is measured in bench/accounting.
    RecordProperty("longest_loop_gap_ms", static_cast<int>(probe.LongestMs()));
    EXPECT_LT(probe.LongestMs(), options.callTimeoutMs) << "no call waits on the window thread";

    server.Thaw();
    ASSERT_TRUE(test::WaitUntil(
        [&] { return core->AccountServer()->Waiting() == 0 && !core->AccountServer()->Sending(); },
        30000))
        << "the journal drains";
    StopProgram(); // no booking after this point
    const auto memo = soak::ReadMemoLog(home.path() + "/memo.log");
    const TBookingSums program = SumsOfStatus(listener.status);
    const TBookingSums server_ = SumsOfMemo(memo);
    EXPECT_EQ(server_.raw, program.raw) << "every change once: nothing lost, none twice";
}

// A call that timed out while the server hung is still carried out when the server wakes
// up; the sink, which took the time-out for a failure, sends the change again. It
// carries the same change identity, so the server acknowledges it without booking twice.
TEST_F(RobustTest, AChangeWhoseCallTimedOutIsNotBookedTwice)
{
    soak::TServerProcess server(home.path() + "/memo.log", home.path() + "/server-data");
    ASSERT_TRUE(server.Start());
    WriteLines({Line(1, 2)});
    ASSERT_TRUE(StartSim(1, {"--cycle-ms", "2000"}));
    StartProgram();
    ASSERT_TRUE(test::WaitUntil(
        [&] { return !soak::ReadMemoLog(home.path() + "/memo.log").empty(); }, 20000));
    server.Freeze();
    ASSERT_TRUE(test::WaitUntil([&] { return !listener.trouble.isEmpty(); }, 20000));
    server.Thaw();
    ASSERT_TRUE(test::WaitUntil(
        [&] { return core->AccountServer()->Waiting() == 0 && !core->AccountServer()->Sending(); },
        30000));
    StopProgram();
    test::RunFor(500);
    EXPECT_EQ(soak::ReadMemoLog(home.path() + "/memo.log").size(),
              static_cast<size_t>(listener.status.size()));
}

} // namespace
} // namespace karvel::robust
