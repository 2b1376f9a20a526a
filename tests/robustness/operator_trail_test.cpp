// The operator trail: every command of a line window given to a terminal polled over
// karvel-sim leaves one row when given and one when its outcome is known; a command given
// while the terminal is lost and replaced by another, and one dropped by a reload, record
// that outcome. At the end the ledger's chain holds every row.
#include "tests/robustness/robust_fixture.h"

#include "ledger/ledger_chain.h"
#include "ledger/ledger_schema.h"

#include <limits>

namespace karvel::robust {
namespace {

using test::WaitUntil;

class OperatorTrail : public RobustTest {
protected:
    void SetUp() override
    {
        RobustTest::SetUp();
        WriteLines({Line(1, 2)});
        ASSERT_TRUE(StartSim(1, {"--cycle-ms", "2000"}));
        StartProgram();
        ASSERT_TRUE(WaitUntil([&] { return Terminal(1, 0).Connect; }, 10000));
    }

    // Passes 0 and the largest int64 as the bounds, so no row of the trail falls outside them.
    std::vector<TTrailRow> Trail() const
    {
        return core->Book()->Ledger().Trail(0, std::numeric_limits<int64_t>::max());
    }
    // The rows of the commands given (not their outcomes).
    std::vector<TTrailRow> Rows(const std::string& action) const
    {
        std::vector<TTrailRow> rows;
        // A given row has refers 0, and an outcome row carries the id of its given row in refers;
        // this filter keeps only the given rows.
        for (const TTrailRow& row : Trail())
            if (row.action == action && row.refers == 0)
                rows.push_back(row);
        return rows;
    }
    // The outcome row of the command given in row `id`; empty while there is none.
    std::vector<TTrailRow> Outcomes(int64_t id) const
    {
        std::vector<TTrailRow> rows;
        for (const TTrailRow& row : Trail())
            if (row.refers == id)
                rows.push_back(row);
        return rows;
    }
    void ExpectGiven(const TTrailRow& row, const std::string& action, bool admin) const
    {
        EXPECT_EQ(row.action, action);
        EXPECT_EQ(row.outcome, "given");
        EXPECT_EQ(row.login, TMainCore::Login());
        EXPECT_FALSE(row.login.empty());
        EXPECT_EQ(row.admin, admin);
        EXPECT_EQ(row.line, 1);
        EXPECT_EQ(row.netNum, 11);
        EXPECT_EQ(row.product, "Продукт 1.1");
        EXPECT_EQ(row.refers, 0);
    }
    // Silences terminal 11 in the simulator and waits up to 15 s for the program to mark it not
    // connected, so the commands that follow are given to a lost terminal.
    void Lose()
    {
        sims[1]->Control("silence 11");
        ASSERT_TRUE(WaitUntil([&] { return !Terminal(1, 0).Connect; }, 15000));
    }
};

TEST_F(OperatorTrail, EachCommandOfTheLineWindowLeavesOneRowAndItsAcknowledgement)
{
    struct TCase {
        TLineCommand command;
        const char* action;
        bool admin;
    };
    // Only product-pass is given as admin, so the admin flag is checked both ways.
    const TCase cases[] = {
        {TLineCommand::Start, "start", false},
        {TLineCommand::Stop, "stop", false},
        {TLineCommand::Prohod, "product-pass", true},
        {TLineCommand::Pause, "block-cycle", false},
        {TLineCommand::ResPause, "release-cycle", false},
        {TLineCommand::ResCicle, "reset-cycle", false},
        {TLineCommand::ResPopoln, "replenish-off", false},
        {TLineCommand::ZerCounters, "zero-counters", false},
        {TLineCommand::ResErrors, "reset-errors", false},
        {TLineCommand::ReadDoz, "doz-read", false},
    };
    // The cases run one after another on the same terminal; Rows finds exactly one row each time
    // because every action name differs.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.action);
        ASSERT_TRUE(Poller(1).Command(c.command, c.admin));
        const std::vector<TTrailRow> given = Rows(c.action);
        ASSERT_EQ(given.size(), 1u) << "one row when given";
        ExpectGiven(given[0], c.action, c.admin);
        // The outcome comes only once the terminal has answered, so it is waited for, for up to 10
        // s, instead of being read at once.
        ASSERT_TRUE(WaitUntil([&] { return !Outcomes(given[0].id).empty(); }, 10000));
        const std::vector<TTrailRow> outcome = Outcomes(given[0].id);
        ASSERT_EQ(outcome.size(), 1u);
        EXPECT_EQ(outcome[0].outcome, "acknowledged");
        EXPECT_EQ(outcome[0].action, c.action);
        EXPECT_EQ(outcome[0].netNum, 11);
        // The outcome is written later in the chain than the row it refers to.
        EXPECT_GT(outcome[0].chainNo, given[0].chainNo);
    }
    // Ten cases with one given row and one outcome row each make 20 rows.
    EXPECT_EQ(Trail().size(), 2 * std::size(cases));
    core->Book()->Ledger().Close(); // the file as the station left it
    // The chain is checked from the file on disk, and the verifier must count the same 20 rows.
    const TChainVerdict verdict =
        VerifyLedgerChain(ProgramFile(QString::fromLatin1(ledger::kFileName)).toStdString());
    ASSERT_TRUE(verdict.ok) << VerdictText(verdict);
    EXPECT_EQ(verdict.trailRows, static_cast<int64_t>(2 * std::size(cases)));
}

TEST_F(OperatorTrail, ACommandWhileTheTerminalIsLostIsReplacedAndOneBeforeAReloadDropped)
{
    Lose();
    // Both commands are given while 11 is silent: the Stop takes the place of the waiting Start,
    // so the Start's 'replaced' outcome needs no answer from the terminal.
    ASSERT_TRUE(Poller(1).Command(TLineCommand::Start));
    ASSERT_TRUE(Poller(1).Command(TLineCommand::Stop));
    const std::vector<TTrailRow> start = Rows("start");
    const std::vector<TTrailRow> stop = Rows("stop");
    ASSERT_EQ(start.size(), 1u);
    ASSERT_EQ(stop.size(), 1u);
    ExpectGiven(start[0], "start", false);
    const std::vector<TTrailRow> replaced = Outcomes(start[0].id);
    ASSERT_EQ(replaced.size(), 1u) << "known at once: the later command took its place";
    EXPECT_EQ(replaced[0].outcome, "replaced");
    EXPECT_TRUE(Outcomes(stop[0].id).empty()) << "waits in the terminal object";
    // Once 11 answers again, the waiting Stop is sent and acknowledged.
    sims[1]->Control("unsilence 11");
    ASSERT_TRUE(WaitUntil([&] { return !Outcomes(stop[0].id).empty(); }, 10000));
    EXPECT_EQ(Outcomes(stop[0].id).at(0).outcome, "acknowledged")
        << "answered once the terminal was back";

    // A second loss keeps reset-errors waiting when the reload rebuilds the terminal objects, and
    // the reload drops it.
    Lose();
    ASSERT_TRUE(Poller(1).Command(TLineCommand::ResErrors));
    const std::vector<TTrailRow> reset = Rows("reset-errors");
    ASSERT_EQ(reset.size(), 1u);
    ReloadProgram();
    const std::vector<TTrailRow> dropped = Outcomes(reset[0].id);
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].outcome, "dropped");
    // Six rows: start given and replaced, stop given and acknowledged, reset-errors given and
    // dropped.
    EXPECT_EQ(Trail().size(), 6u);
}

} // namespace
} // namespace karvel::robust
