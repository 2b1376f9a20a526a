// Karvel_Net --version run as an installer or a problem report runs it: no display, no
// session bus, a store folder of its own. It names the version the Debian package carries
// (the build's project version) and the About window shows, and starts no station.
#include "app/about_box.h"
#include "app/station_lock.h"
#include "tests/support/qstring_print.h"

#include "tests/support/headless_run.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace karvel {
namespace {

using test::TRun;

// What a folder holds, hidden files too.
QString Contents(const QString& path)
{
    return QDir(path)
        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
        .join(QStringLiteral(", "));
}

const QByteArray kVersionLine = QByteArrayLiteral("Karvel_Net " KARVEL_PACKAGE_VERSION "\n");

TEST(Version, TheAboutWindowShowsThePackagesVersion)
{
    EXPECT_EQ(TAboutBox::kVersion, QStringLiteral(KARVEL_PACKAGE_VERSION));
}

struct VersionCase {
    const char* name;
    QStringList arguments;
};

class VersionRun : public ::testing::TestWithParam<VersionCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home_.isValid());
        ASSERT_TRUE(programDir_.isValid());
    }

    // The arguments of the case, with PROGRAM_DIR standing for the program folder.
    TRun Run(const QStringList& arguments)
    {
        QStringList given = arguments;
        given.replaceInStrings(QStringLiteral("PROGRAM_DIR"), programDir_.path());
        return test::RunHeadless(QStringLiteral(KARVEL_NET_PATH), given, home_.path(), {}, 30000);
    }

    QTemporaryDir home_;
    QTemporaryDir programDir_;
};

TEST_P(VersionRun, PrintsTheVersionAndEndsWithoutAStation)
{
    const TRun run = Run(GetParam().arguments);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, kVersionLine);
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
    // No store, no work log, no ledger: nothing of a station was started.
    EXPECT_EQ(Contents(home_.path()), QString());
    EXPECT_EQ(Contents(programDir_.path()), QString());
}

const VersionCase kVersionCases[] = {
    {"Alone", {QStringLiteral("--version")}},
    {"AfterTheProgramFolder",
     {QStringLiteral("--program-dir"), QStringLiteral("PROGRAM_DIR"), QStringLiteral("--version")}},
    {"BeforeTheProgramFolder",
     {QStringLiteral("--version"), QStringLiteral("--program-dir"), QStringLiteral("PROGRAM_DIR")}},
};

INSTANTIATE_TEST_SUITE_P(Arguments, VersionRun, ::testing::ValuesIn(kVersionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A running station holds its folder and its store; the version is still told.
TEST_F(VersionRun, WorksBesideARunningStation)
{
    const QString store = QDir(home_.path()).filePath(QStringLiteral("Vistam/Karvel_net.reg"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(store).path()));
    TStationLock station;
    ASSERT_FALSE(station.Take(programDir_.path(), store).has_value());
    const TRun run = Run({QStringLiteral("--program-dir"), QStringLiteral("PROGRAM_DIR"),
                          QStringLiteral("--version")});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, kVersionLine);
}

TEST_F(VersionRun, TheHelpNamesTheOption)
{
    const TRun run = Run({QStringLiteral("--help")});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.out.contains("\n  --version ")) << run.out.toStdString();
}

} // namespace
} // namespace karvel
