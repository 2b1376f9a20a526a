// Karvel_Net's command line: an unknown option or one without its values ends the program
// with exit status 2 and one line naming it, before the station starts (no lock, no work
// log, no ledger in the program folder); Qt's own options pass; --help lists every option.
#include "tests/support/headless_run.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace karvel {
namespace {

class CommandLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home_.isValid());
        ASSERT_TRUE(programDir_.isValid());
    }

    test::TRun Run(const QStringList& arguments)
    {
        return test::RunHeadless(QStringLiteral(KARVEL_NET_PATH),
                                 QStringList {QStringLiteral("--program-dir"), programDir_.path()} +
                                     arguments,
                                 home_.path(), {}, 30000);
    }

    // Whatever a started station leaves: its files in the program folder and the store.
    QStringList Left() const
    {
        return QDir(programDir_.path()).entryList(QDir::Files | QDir::Hidden) +
            QDir(home_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    QTemporaryDir home_;
    QTemporaryDir programDir_;
};

TEST_F(CommandLine, AWrongArgumentEndsWithStatusTwoBeforeTheStationStarts)
{
    struct TCase {
        QStringList arguments;
        const char* says;
    };
    const std::vector<TCase> cases = {
        {{QStringLiteral("--no-such-option")}, "unknown option --no-such-option"},
        {{QStringLiteral("-x")}, "unknown option -x"},
        {{QStringLiteral("--platfrom"), QStringLiteral("offscreen")}, "unknown option --platfrom"},
        {{QStringLiteral("stray")}, "unexpected argument stray"},
        {{QStringLiteral("--account-timeout")}, "--account-timeout needs MS"},
        {{QStringLiteral("--backup-ledger")}, "--backup-ledger needs FILE"},
        {{QStringLiteral("--report-pdf"), QStringLiteral("2026-01-01")},
         "--report-pdf needs FROM TO FILE"},
        {{QStringLiteral("-platform")}, "-platform needs a value"},
    };
    for (const TCase& c : cases) {
        const test::TRun run = Run(c.arguments);
        const std::string name = c.arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(run.exitCode, 2) << name << ": " << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(c.says)) << name << ": " << run.err.toStdString();
        EXPECT_TRUE(run.err.contains("--help")) << name;
        EXPECT_EQ(run.err.count('\n'), 1) << name << ": " << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty()) << name;
        EXPECT_TRUE(Left().isEmpty()) << name << ": " << Left().join(' ').toStdString();
    }
}

TEST_F(CommandLine, QtsOwnOptionsPass)
{
    // With a mode that ends by itself: the check lets them through, the mode runs.
    for (const QStringList& qt :
         {QStringList {QStringLiteral("-style"), QStringLiteral("Fusion")},
          QStringList {QStringLiteral("--style=Fusion")}, QStringList {QStringLiteral("-reverse")},
          QStringList {QStringLiteral("-platform"), QStringLiteral("offscreen")}}) {
        const test::TRun run =
            Run(qt +
                QStringList {QStringLiteral("--backup-ledger"),
                             QDir(programDir_.path()).filePath(QStringLiteral("copy.db"))});
        // No ledger yet: the backup itself says so, with its own status.
        EXPECT_EQ(run.exitCode, 1) << qt.join(' ').toStdString() << run.err.toStdString();
        EXPECT_TRUE(run.err.contains("backup failed")) << run.err.toStdString();
    }
}

TEST_F(CommandLine, HelpListsEveryOption)
{
    const test::TRun run = Run({QStringLiteral("--help")});
    EXPECT_EQ(run.exitCode, 0);
    for (const char* option :
         {"--program-dir", "--account-timeout", "--account-retry", "--export-csv", "--report-pdf",
          "--backup-ledger", "--set-password", "--help", "-platform", "-style"})
        EXPECT_TRUE(run.out.contains(option)) << option;
}

} // namespace
} // namespace karvel
