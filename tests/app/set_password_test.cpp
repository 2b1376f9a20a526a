// Karvel_Net --set-password run as the installer runs it: no display, the passwords from a
// pipe, a store of its own. What it writes is read back through the store and judged by
// the password check of the dialogs.
#include "dialogs/password_dlg.h"
#include "settings/config_keys.h"
#include "settings/config_store.h"
#include "settings/control_settings.h"
#include "settings/crypt_psw.h"
#include "tests/support/qstring_print.h"

#include "tests/support/headless_run.h"
#include <QFile>

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace karvel {
namespace {

using test::TRun;

class SetPassword : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home_.isValid());
        // Run hands the same directory to the child; setting it in this process too makes
        // TConfigStore here open the store the child wrote.
        qputenv("XDG_CONFIG_HOME", home_.path().toUtf8()); // for the store read back here
    }

    TRun Run(const QByteArray& input)
    {
        // `input` is what the child reads as the typed passwords; the run is given up to 30 s.
        return test::RunHeadless(QStringLiteral(KARVEL_NET_PATH),
                                 {QStringLiteral("--set-password")}, home_.path(), input, 30000);
    }

    static QString StoredPassword()
    {
        TConfigStore store;
        return LoadControl(store).adminPassword;
    }

    QTemporaryDir home_;
};

// Brackets and quotes scramble into the store's escape characters ('[' ^ 7 is '\').
const QString kNewPassword = QStringLiteral("Склад[2]\"ночь\"\\ 7");

TEST_F(SetPassword, TheNewPasswordIsStoredScrambledAndOpensTheDialogs)
{
    {
        // Defaults come first, so the test can check that keys other than the password survive.
        TConfigStore store;
        WriteControlDefaults(store);
    }
    // Entry and repetition: the same line twice, each ended by a newline.
    const QByteArray line = kNewPassword.toUtf8() + '\n';
    const TRun run = Run(line + line);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out.count('\n'), 1) << "one line: " << run.out.toStdString();
    EXPECT_TRUE(run.err.isEmpty()) << "no prompts on a pipe: " << run.err.toStdString();

    TConfigStore store;
    const QString raw = store.ReadString(kControlKey, kPasswordValue);
    EXPECT_NE(raw, kNewPassword) << "never kept in clear";
    // Applying CryptPsw to the stored text gives the password back, so one function both scrambles
    // and unscrambles.
    EXPECT_EQ(CryptPsw(raw), kNewPassword);
    const QString admin = LoadControl(store).adminPassword;
    EXPECT_EQ(admin, kNewPassword);
    EXPECT_TRUE(PasswordMatches(kNewPassword, admin));
    EXPECT_FALSE(PasswordMatches(kDefaultPassword, admin)) << "the old one no longer opens";
    EXPECT_EQ(LoadControl(store).progId, kDefaultProgId) << "the rest of the key is kept";
}

TEST_F(SetPassword, BeforeTheFirstStartTheStoreGetsItsDefaultsAndThePassword)
{
    // The temporary config home starts empty, so no store exists yet.
    ASSERT_FALSE(QFile::exists(TConfigStore::DefaultPath()));
    const TRun run = Run("abc\r\nabc\r\n"); // line ends of another system's editor
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(TConfigStore::DefaultPath().toUtf8())) << run.out.toStdString();
    TConfigStore store;
    const TControlSettings control = LoadControl(store);
    // The carriage returns are dropped: the stored password is "abc", not "abc\r".
    EXPECT_EQ(control.adminPassword, QStringLiteral("abc"));
    EXPECT_EQ(control.progId, kDefaultProgId);
}

struct RefusalCase {
    const char* name;
    const char* input;
    const char* reason;
};

class SetPasswordRefused : public SetPassword,
                           public ::testing::WithParamInterface<RefusalCase> { };

TEST_P(SetPasswordRefused, ChangesNothingAndSaysWhy)
{
    {
        TConfigStore store;
        WriteControlDefaults(store);
    }
    // Each case starts from a store with defaults, so the unchanged default password shows that
    // nothing was written.
    const RefusalCase refusal = GetParam();
    const TRun run = Run(refusal.input);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains(refusal.reason)) << run.err.toStdString();
    EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
    EXPECT_EQ(StoredPassword(), kDefaultPassword);
}

// A trailing space or a letter's case makes the two lines differ, since nothing is trimmed or
// folded. An empty first line is refused even when text follows.
const RefusalCase kRefusals[] = {
    {"NoInput", "", "the password is empty"},
    {"TwoEmptyLines", "\n\n", "the password is empty"},
    {"EmptyThenText", "\nsecret\n", "the password is empty"},
    {"LetterCaseDiffers", "secret\nSecret\n", "the two passwords differ"},
    {"NotRepeated", "secret\n", "the two passwords differ"},
    {"RepeatedWithASpace", "secret\nsecret \n", "the two passwords differ"},
};

// Test names end with the case's name, such as
// Input/SetPasswordRefused.ChangesNothingAndSaysWhy/NoInput.
INSTANTIATE_TEST_SUITE_P(Input, SetPasswordRefused, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace karvel
