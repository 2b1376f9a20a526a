/*
 * Builds the world each robustness test runs in: SetUp moves XDG_CONFIG_HOME into a temporary
 * directory and shortens the core's time-outs, WriteLines writes the store, StartSim runs a
 * simulator for a line, and StartProgram creates the core with the recording listener. The store
 * and the simulators come before StartProgram, whose start-up works from them. TearDown stops the
 * core before it destroys the simulators.
 */
#include "tests/robustness/robust_fixture.h"

#include "settings/config_keys.h"
#include "settings/config_store.h"

#include <QDir>

namespace karvel::robust {

soak::TSoakLine Line(int number, int count)
{
    soak::TSoakLine line {number, false, {}};
    for (int k = 1; k <= count; ++k)
        line.terminals.push_back({static_cast<uint8_t>(number * 10 + k),
                                  QStringLiteral("Продукт %1.%2").arg(number).arg(k)});
    return line;
}

void RobustTest::SetUp()
{
    ASSERT_TRUE(home.isValid());
    configDir = home.path() + "/config";
    programDir = home.path() + "/program";
    QDir().mkpath(configDir + "/Vistam/dosdevices");
    QDir().mkpath(programDir);
    // Set before any core exists; StartSim hands each simulator a path under the dosdevices
    // directory made here.
    qputenv("XDG_CONFIG_HOME", configDir.toUtf8());
    storePath = configDir + "/Vistam/Karvel_net.reg";
    options.programDir = programDir;
    options.storePath = storePath;
    // Short call time-out and retry period keep the tests quick; server_hang_test compares its
    // longest loop gap against callTimeoutMs.
    options.callTimeoutMs = 1000;
    options.retryPeriodMs = 500;
    // The ports' settle waits are for a plant's devices; the pseudo-terminals need none.
    options.freeTerminalsWait = std::chrono::milliseconds(0);
    options.lineStopWait = std::chrono::milliseconds(0);
}

void RobustTest::TearDown()
{
    StopProgram();
    sims.clear();
}

void RobustTest::WriteLines(const std::vector<soak::TSoakLine>& configured, const QString& progId)
{
    // Remembered so that StartSim can look up the terminals of a line.
    lines = configured;
    soak::WriteStore(storePath, lines);
    TConfigStore store(storePath);
    store.WriteString(kControlKey, QStringLiteral("Name"), progId);
    store.WriteString(kControlKey, QStringLiteral("Password"), QString());
    // Present, so that a start has nothing to add to the store.
    store.WriteString(kControlKey, kStationIdValue,
                      QStringLiteral("6f1c2a4e-0d5b-4c1e-9a57-2b8d3e4f5a60"));
    store.Flush();
}

bool RobustTest::StartSim(int line, const QStringList& extra)
{
    QStringList args = extra;
    for (const soak::TSoakLine& l : lines)
        if (l.number == line)
            for (const soak::TSoakTerminal& t : l.terminals)
                args << "--terminal" << QStringLiteral("%1:KR200:%2").arg(t.net).arg(t.product);
    const QString work = home.path() + QStringLiteral("/sim%1").arg(line);
    QDir().mkpath(work);
    auto sim = std::make_unique<test::SimProcess>();
    const bool started =
        sim->Start(configDir + QStringLiteral("/Vistam/dosdevices/com%1").arg(line), work, args);
    // The simulator is kept even when Start failed, so TearDown still destroys it; starting a line
    // again replaces its earlier simulator.
    sims[line] = std::move(sim);
    return started;
}

void RobustTest::StartProgram()
{
    core = std::make_unique<TMainCore>(options, &listener);
    listener.Follow(*core);
    core->StartUp();
}

void RobustTest::StopProgram()
{
    // FormDestroy runs only when a core exists, so TearDown also works after a test that never
    // started the program or has already stopped it.
    if (core)
        core->FormDestroy();
    core.reset();
}

void RobustTest::ReloadProgram(int pausedMs)
{
    // Every line is stopped first, then the event loop runs for pausedMs before the reload.
    for (int line = 1; line <= kLineCount; ++line)
        core->Line(line).Stoping();
    test::RunFor(pausedMs);
    ASSERT_TRUE(core->Reload());
}

bool RobustTest::Polls(int line, int timeoutMs)
{
    const int before = Steps(line);
    const int round = static_cast<int>(core->LineList(line).size());
    // Waits for three exchanges per terminal of the line beyond the count at the call, for example
    // 6 more for a line of two terminals.
    return test::WaitUntil([&] { return Steps(line) >= before + 3 * round; }, timeoutMs);
}

} // namespace karvel::robust
