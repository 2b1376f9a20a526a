// Nothing weighed while the program was away is lost: killed, stopped, reloaded, started
// again after the terminal's counters were zeroed or after a slot was given another
// terminal. The weighers of a simulated line keep working meanwhile; at the end the sum of
// the booked changes of each terminal equals what its simulator weighed since the
// station's first baseline. And one station per ledger: a second copy ends at once.
#include "tests/robustness/robust_fixture.h"

#include "ledger/ledger_schema.h"
#include "ledger/sqlite_db.h"
#include "settings/config_keys.h"
#include "settings/config_store.h"
#include "tests/app/recorder_process.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <cmath>
#include <functional>
#include <map>

namespace karvel::robust {
namespace {

using test::RunFor;
using test::WaitUntil;

// Per network number, in hundredths of a kilogram.
using TSums = std::map<int, int64_t>;

int64_t Raw(double kg)
{
    return std::llround(kg * 100);
}

class ContinuityTest : public RobustTest {
protected:
    void SetUp() override
    {
        RobustTest::SetUp();
        server_ = std::make_unique<test::TRecorderProcess>(test::UniqueName("KarvelT.Cont"),
                                                           QStringList {"--addcount"});
        WriteLines({Line(1, 2)}, server_->Name());
        // A portion every two seconds; the total stands long enough to be read four times.
        ASSERT_TRUE(StartSim(1, {"--cycle-ms", "2000"}));
        sims[1]->Control("stop all");
    }

    QString Ledger() const { return ProgramFile(QString::fromLatin1(ledger::kFileName)); }

    // Reads the ledger beside the running station, as a report would.
    int64_t LedgerInt(const std::string& sql) const
    {
        TSqliteDb db;
        return db.Open(Ledger().toStdString(), true) ? db.QueryInt(sql, -1) : -1;
    }

    TSums Booked() const
    {
        TSums sums;
        TSqliteDb db;
        if (!db.Open(Ledger().toStdString(), true))
            return sums;
        TSqliteStatement q(db, "SELECT net_num, count_d FROM changes");
        while (q.Step())
            sums[static_cast<int>(q.Int(0))] += Raw(q.Double(1));
        return sums;
    }

    // The ledger's changes, one a line: for a failure's message.
    std::string Changes() const
    {
        std::string out;
        TSqliteDb db;
        if (!db.Open(Ledger().toStdString(), true))
            return out;
        TSqliteStatement q(db,
                           "SELECT net_num, count_c, count_d, count_n, break_kind "
                           "FROM changes ORDER BY seq");
        while (q.Step())
            out += "\n  net " + q.Text(0) + " C " + q.Text(1) + " d " + q.Text(2) + " n " +
                q.Text(3) + " break " + q.Text(4);
        return out;
    }

    std::map<int, int64_t> Passed() const
    {
        std::map<int, int64_t> passed;
        for (const auto& [net, record] : sims.at(1)->Record())
            passed[net] = record.value("passed_raw").toInteger();
        return passed;
    }

    // The station knows both terminals (their baselines are in the ledger): the weighers
    // start and what they weigh from now on must all be booked.
    void StartWeighing()
    {
        ASSERT_TRUE(
            WaitUntil([&] { return LedgerInt("SELECT count(*) FROM terminals") == 2; }, 20000));
        start_ = Passed();
        sims[1]->Control("start all");
    }

    // The weighers stop; true once every terminal's last total is booked.
    bool Settle()
    {
        sims[1]->Control("stop all");
        return WaitUntil(
            [&] {
                TSqliteDb db;
                if (!db.Open(Ledger().toStdString(), true))
                    return false;
                for (const auto& [net, record] : sims[1]->Record()) {
                    const int64_t c = record.value("C_raw").toInteger();
                    const std::string sql =
                        "SELECT count_c FROM terminals WHERE line = 1 AND net_num = " +
                        std::to_string(net);
                    TSqliteStatement q(db, sql);
                    if (!q.Step() || Raw(q.Double(0)) != c)
                        return false;
                }
                return true;
            },
            30000);
    }

    TSums Weighed() const
    {
        TSums sums;
        for (const auto& [net, passed] : Passed())
            sums[net] = passed - start_.at(net);
        return sums;
    }

    int64_t BreakChanges(ledger::TBreakKind kind) const
    {
        return LedgerInt("SELECT count(*) FROM changes WHERE break_kind = " +
                         std::to_string(static_cast<int>(kind)));
    }

    // A Karvel_Net of its own on the same folder and store (windows on the offscreen
    // platform).
    std::unique_ptr<QProcess> StartStation(const QString& dir, bool showErrors = true)
    {
        auto station = std::make_unique<QProcess>();
        station->setProcessChannelMode(showErrors ? QProcess::ForwardedErrorChannel
                                                  : QProcess::SeparateChannels);
        station->start(QStringLiteral(KARVEL_NET_PATH), {"--program-dir", dir});
        EXPECT_TRUE(station->waitForStarted());
        return station;
    }

    std::unique_ptr<test::TRecorderProcess> server_;
    std::map<int, int64_t> start_;
};

struct TBreakCase {
    const char* name;
    // The first run is a Karvel_Net process of its own, killed by SIGKILL.
    bool killed;
    // What happens between the first run and the end; the weighers work throughout.
    std::function<void(ContinuityTest&)> breakOff;
    ledger::TBreakKind expected; // at least one change of this kind per terminal
};

class ContinuityCases : public ContinuityTest, public ::testing::WithParamInterface<TBreakCase> {
public:
    void Restart(int awayMs)
    {
        StopProgram();
        RunFor(awayMs);
        StartProgram();
    }
    void Reload(int pausedMs) { ReloadProgram(pausedMs); }
    // The counters are zeroed at the terminal's keys while the program is closed.
    void ZeroWhileClosed()
    {
        ASSERT_TRUE(Settle());
        StopProgram();
        sims[1]->Control("zero all");
        sims[1]->Control("start all");
        RunFor(3000);
        StartProgram();
    }
    // The two slots exchange their terminals: each terminal's weight would go to the
    // other product.
    void SwapSlotsWhileClosed()
    {
        StopProgram();
        RunFor(4000);
        TConfigStore store(storePath);
        const int first = store.ReadInteger(LineKey(1), NetNumValue(1));
        const int second = store.ReadInteger(LineKey(1), NetNumValue(2));
        store.WriteInteger(LineKey(1), NetNumValue(1), second);
        store.WriteInteger(LineKey(1), NetNumValue(2), first);
        store.Flush();
        StartProgram();
    }
};

TEST_P(ContinuityCases, EveryKilogramIsBookedOnce)
{
    const TBreakCase& c = GetParam();
    const bool killed = c.killed;
    std::unique_ptr<QProcess> station;
    if (killed)
        station = StartStation(programDir);
    else
        StartProgram();
    StartWeighing();
    // A few portions booked in the first run: more than the weighers weigh while the
    // program is away, so that counters zeroed meanwhile stay below the booked ones.
    ASSERT_TRUE(
        WaitUntil([&] { return LedgerInt("SELECT min(count_n) FROM terminals") >= 3; }, 30000));
    if (killed) {
        station->kill(); // SIGKILL: nothing of the program's own ending runs
        ASSERT_TRUE(station->waitForFinished(10000));
        RunFor(5000);
        StartProgram();
    } else {
        c.breakOff(*this);
    }
    RunFor(6000);
    ASSERT_TRUE(Settle()) << "the last totals were not booked";
    EXPECT_EQ(Booked(), Weighed())
        << "booked differs from what the weighers weighed:" << Changes() << "\n"
        << sims[1]->Trace().toStdString();
    EXPECT_GE(BreakChanges(c.expected), 2) << "each terminal's break is marked in the ledger";
    if (c.expected == ledger::TBreakKind::Held) {
        EXPECT_EQ(core->SetAsideSeqs().size(), 2u) << "held for the administrator";
        EXPECT_EQ(LedgerInt("SELECT count(*) FROM deliveries d JOIN changes c USING(seq) "
                            "WHERE c.break_kind = 3 AND d.state != 2"),
                  0)
            << "a held change is not sent";
    } else {
        EXPECT_EQ(BreakChanges(ledger::TBreakKind::Held), 0);
        EXPECT_TRUE(core->SetAsideSeqs().empty());
        // Everything reaches the accounting server, each change once.
        ASSERT_TRUE(WaitUntil(
            [&] {
                return core->AccountServer()->Waiting() == 0 && !core->AccountServer()->Sending();
            },
            20000));
        EXPECT_EQ(server_->MethodCalls().size(), LedgerInt("SELECT count(*) FROM changes"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Breaks, ContinuityCases,
    ::testing::Values(
        TBreakCase {"Killed", true, [](ContinuityTest&) {}, ledger::TBreakKind::Grown},
        TBreakCase {"StoppedAndStartedAgain", false,
                    [](ContinuityTest& t) { static_cast<ContinuityCases&>(t).Restart(5000); },
                    ledger::TBreakKind::Grown},
        TBreakCase {"ReloadedWhileWeighing", false,
                    [](ContinuityTest& t) { static_cast<ContinuityCases&>(t).Reload(5000); },
                    ledger::TBreakKind::Grown},
        TBreakCase {"CountersZeroedWhileClosed", false,
                    [](ContinuityTest& t) { static_cast<ContinuityCases&>(t).ZeroWhileClosed(); },
                    ledger::TBreakKind::Zeroed},
        TBreakCase {
            "SlotsSwappedWhileClosed", false,
            [](ContinuityTest& t) { static_cast<ContinuityCases&>(t).SwapSlotsWhileClosed(); },
            ledger::TBreakKind::Held}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ContinuityTest, ASecondCopyEndsAtOnceAndTheFirstGoesOn)
{
    auto first = StartStation(programDir);
    ASSERT_TRUE(WaitUntil([&] { return LedgerInt("SELECT count(*) FROM terminals") == 2; }, 20000));
    const QString otherDir = home.path() + "/other";
    QDir().mkpath(otherDir);
    for (const QString& dir : {programDir, otherDir}) { // the same folder; the same store
        auto second = StartStation(dir, false);
        ASSERT_TRUE(second->waitForFinished(10000)) << "the second copy did not end";
        EXPECT_EQ(second->exitCode(), 3);
        EXPECT_TRUE(
            QString::fromLocal8Bit(second->readAllStandardError()).contains("уже запущена"));
    }
    EXPECT_FALSE(QFileInfo::exists(otherDir + "/" + QString::fromLatin1(ledger::kFileName)))
        << "the second copy wrote nothing";
    // Read-only uses work beside the station.
    QProcess csv;
    csv.start(QStringLiteral(KARVEL_NET_PATH),
              {"--program-dir", programDir, "--export-csv", "2020-01-01", "2099-01-01", "-"});
    ASSERT_TRUE(csv.waitForFinished(20000));
    EXPECT_EQ(csv.exitCode(), 0) << csv.readAllStandardError().toStdString();
    QProcess backup;
    const QString copy = home.path() + "/ledger-copy.db";
    backup.start(QStringLiteral(KARVEL_NET_PATH),
                 {"--program-dir", programDir, "--backup-ledger", copy});
    ASSERT_TRUE(backup.waitForFinished(20000));
    EXPECT_EQ(backup.exitCode(), 0) << backup.readAllStandardError().toStdString();
    EXPECT_TRUE(backup.readAllStandardOutput().startsWith((copy + ": ").toLocal8Bit()));
    // The first copy goes on booking.
    sims[1]->Control("start all");
    EXPECT_TRUE(WaitUntil([&] { return LedgerInt("SELECT count(*) FROM changes") >= 1; }, 20000));
    EXPECT_EQ(first->state(), QProcess::Running);
    first->terminate();
    EXPECT_TRUE(first->waitForFinished(10000));
}

} // namespace
} // namespace karvel::robust
