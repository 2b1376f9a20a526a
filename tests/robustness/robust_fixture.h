#pragma once
// A program without windows: the store in a temporary XDG_CONFIG_HOME, a temporary
// program directory, simulated lines on ptys and the start-up core with its four lines;
// the listener keeps what the windows would show.

#include "app/main_core.h"
#include "tests/support/recording_listener.h"
#include "tests/support/soak_store.h"

#include "tests/support/sim_process.h"
#include "tests/support/wait.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

namespace karvel::robust {

using test::TRecordingListener;

class RobustTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The store: these lines, accounting server `progId`.
    void WriteLines(const std::vector<soak::TSoakLine>& lines,
                    const QString& progId = "KarvelC.DataControlServ");
    // A simulator for line `line` (its terminals as configured), on COM<line>.
    bool StartSim(int line, const QStringList& extra = {});
    // Start-up of the core, which starts its lines.
    void StartProgram();
    void StopProgram();
    // A reload after an editor closed with OK, with the lines stopped for `pausedMs`
    // first: the core rebuilds its slot objects from the store and starts the lines again.
    void ReloadProgram(int pausedMs = 0);

    // Polling steps of `line` so far.
    int Steps(int line) { return static_cast<int>(Poller(line).Exchanges()); }
    // The polling cycle of `line` keeps going: its selected terminal is polled again.
    bool Polls(int line, int timeoutMs = 5000);
    TMain_Karvel& Terminal(int line, size_t i) { return *core->LineList(line).at(i); }
    // The polling cycle of `line`; its first terminal is the selected one. Its commands go
    // into the operator trail.
    TLinePoller& Poller(int line) { return core->Line(line).Poller(); }
    QString ProgramFile(const QString& name) const { return programDir + "/" + name; }

    QTemporaryDir home;
    QString configDir, programDir, storePath;
    TCoreOptions options;
    std::vector<soak::TSoakLine> lines;
    TRecordingListener listener;
    std::map<int, std::unique_ptr<test::SimProcess>> sims;
    std::unique_ptr<TMainCore> core;
};

// One line of `count` terminals, network numbers line*10+1.., KR-200.
soak::TSoakLine Line(int number, int count);

} // namespace karvel::robust
