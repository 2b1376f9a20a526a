// The main window's accounting status line: each fact keeps its text until it ends, and the
// line shows the first that holds. An event that ends one fact never clears another.
#include "app/station_status.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace karvel {
namespace {

using S = TStationStatus;

TEST(StationStatus, EachFactHoldsUntilItEndsAndTheFirstThatHoldsIsShown)
{
    // One call to Set and the status line expected after it.
    struct TStep {
        S::TFact fact;
        const char* text; // empty: the fact ends
        const char* shown; // the status line afterwards
    };
    // The cases fix the ranking: KeptInMemory shows over SetAside and DbusOutage, DbusSlow over
    // SetAside, DbusOutage over MqttTrouble, and DiskShort over ChainBroken.
    struct TCase {
        const char* what;
        std::vector<TStep> steps;
    } cases[] = {
        {"changes kept in memory outlive the set-aside list answered",
         {{S::SetAside, "set aside", "set aside"},
          {S::KeptInMemory, "in memory", "in memory"},
          {S::SetAside, "", "in memory"},
          {S::KeptInMemory, "", ""}}},
        {"a server back while changes wait in memory",
         {{S::DbusOutage, "no server", "no server"},
          {S::KeptInMemory, "in memory", "in memory"},
          {S::DbusOutage, "", "in memory"},
          {S::KeptInMemory, "", ""}}},
        {"a slow call answered shows the set-aside change again",
         {{S::SetAside, "set aside", "set aside"},
          {S::DbusSlow, "slow", "slow"},
          {S::DbusSlow, "", "set aside"}}},
        {"the broker's words never hide the bus side's, nor clear them",
         {{S::DbusOutage, "no server", "no server"},
          {S::MqttTrouble, "no consumer", "no server"},
          {S::MqttTrouble, "", "no server"},
          {S::DbusOutage, "", ""}}},
        {"a short disk ends and the chain's break stays",
         {{S::ChainBroken, "chain", "chain"},
          {S::DiskShort, "disk", "disk"},
          {S::DiskShort, "", "chain"}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh status per case, starting with an empty line.
        S status;
        for (const TStep& step : c.steps) {
            const QString before = status.AccountingText();
            const bool changed = status.Set(step.fact, QString::fromUtf8(step.text));
            EXPECT_EQ(status.AccountingText(), QString::fromUtf8(step.shown));
            // Set reports true exactly when the shown text changed, so a fact ending under a
            // higher-ranked one returns false: MqttTrouble ending while "no server" shows gives
            // false.
            EXPECT_EQ(changed, before != status.AccountingText());
        }
    }
}

TEST(StationStatus, TheSoundFailureIsItsOwnLine)
{
    S status;
    // The sound failure is kept apart from the accounting facts. Repeating the same text reports
    // no change, and clearing it reports one.
    EXPECT_TRUE(status.SetSoundFailure("no audio"));
    EXPECT_FALSE(status.SetSoundFailure("no audio")) << "told once";
    EXPECT_TRUE(status.AccountingText().isEmpty());
    EXPECT_TRUE(status.SetSoundFailure(QString()));
    EXPECT_TRUE(status.SoundText().isEmpty());
}

} // namespace
} // namespace karvel
