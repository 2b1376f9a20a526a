/*
 * Checks `ParseStartMode`, which ignores the first argument as the program name and maps the rest
 * to a `TStartMode`. A switch is one of the known words with a single '/' or '-' before it,
 * matched regardless of case, and Qt's own options such as "-platform offscreen" are passed over.
 * When several switches appear, registering beats unregistering and both beat a bus start,
 * whatever their order.
 */
#include "test_server/start_mode.h"

#include <gtest/gtest.h>

namespace karvel::server {
namespace {

struct ModeCase {
    QStringList arguments; // after the program name
    TStartMode expected;
};

class StartModeTest : public ::testing::TestWithParam<ModeCase> { };

TEST_P(StartModeTest, ReadsTheSwitch)
{
    const ModeCase& c = GetParam();
    // "KarvelC" is prepended because the parser skips the first element.
    EXPECT_EQ(ParseStartMode(QStringList {QStringLiteral("KarvelC")} + c.arguments), c.expected)
        << c.arguments.join(u' ').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Switches, StartModeTest,
    ::testing::Values(
        ModeCase {{}, TStartMode::User}, ModeCase {{"/REGSERVER"}, TStartMode::RegServer},
        ModeCase {{"-regserver"}, TStartMode::RegServer},
        ModeCase {{"/RegServer"}, TStartMode::RegServer},
        ModeCase {{"/UnRegServer"}, TStartMode::UnregServer},
        ModeCase {{"-UNREGSERVER"}, TStartMode::UnregServer},
        ModeCase {{"-Embedding"}, TStartMode::Automation},
        ModeCase {{"/automation"}, TStartMode::Automation},
        ModeCase {{"-platform", "offscreen", "/EMBEDDING"}, TStartMode::Automation},
        // Not switches: no introducer, a doubled one, or a longer word.
        ModeCase {{"regserver"}, TStartMode::User}, ModeCase {{"--regserver"}, TStartMode::User},
        ModeCase {{"/regservers"}, TStartMode::User}, ModeCase {{"\\regserver"}, TStartMode::User},
        ModeCase {{"/"}, TStartMode::User},
        // Registration wins over a bus start, registering over removing.
        ModeCase {{"-Embedding", "/regserver"}, TStartMode::RegServer},
        ModeCase {{"/unregserver", "-automation"}, TStartMode::UnregServer},
        ModeCase {{"/unregserver", "/regserver"}, TStartMode::RegServer}));

TEST(StartModeTest, IgnoresTheProgramName)
{
    // The only element is taken as the program name, so a word that looks like a switch still
    // gives User.
    EXPECT_EQ(ParseStartMode({QStringLiteral("/regserver")}), TStartMode::User);
}

} // namespace
} // namespace karvel::server
