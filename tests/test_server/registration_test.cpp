/*
 * Tests the registration helpers without any bus: `SessionServiceDir` finds the service directory
 * from an environment, `QuoteExecWord` and `ServiceFileText` build the activation file's text, and
 * `WriteServiceFile` and `RemoveServiceFile` change the file on disk. The two file functions
 * return an optional error text that is empty on success and holds a non-empty message on failure.
 */
#include "test_server/registration.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace karvel::server {
namespace {

// Builds an environment from literal pairs. A pair with an empty value still sets the variable, to
// an empty string.
QProcessEnvironment Env(std::initializer_list<std::pair<const char*, const char*>> vars)
{
    QProcessEnvironment e;
    for (const auto& [name, value] : vars)
        e.insert(QString::fromUtf8(name), QString::fromUtf8(value));
    return e;
}

TEST(RegistrationTest, ServiceDirFollowsXdgDataHome)
{
    // An absolute XDG_DATA_HOME wins. If it is unset, empty or relative, the directory falls back
    // to HOME plus "/.local/share".
    EXPECT_EQ(SessionServiceDir(Env({{"XDG_DATA_HOME", "/srv/data"}, {"HOME", "/home/op"}})),
              QStringLiteral("/srv/data/dbus-1/services"));
    EXPECT_EQ(SessionServiceDir(Env({{"HOME", "/home/op"}})),
              QStringLiteral("/home/op/.local/share/dbus-1/services"));
    EXPECT_EQ(SessionServiceDir(Env({{"XDG_DATA_HOME", ""}, {"HOME", "/home/op"}})),
              QStringLiteral("/home/op/.local/share/dbus-1/services"));
    // A relative value is invalid and ignored.
    EXPECT_EQ(SessionServiceDir(Env({{"XDG_DATA_HOME", "data"}, {"HOME", "/home/op"}})),
              QStringLiteral("/home/op/.local/share/dbus-1/services"));
}

TEST(RegistrationTest, ServiceFileStartsTheServerForTheBus)
{
    EXPECT_EQ(ServiceFileText(QStringLiteral("KarvelC.DataControlServ"),
                              QStringLiteral("/opt/karvel/bin/KarvelC")),
              QStringLiteral("[D-BUS Service]\n"
                             "Name=KarvelC.DataControlServ\n"
                             "Exec=/opt/karvel/bin/KarvelC -Embedding\n"));
}

TEST(RegistrationTest, BackslashesOfTheQuotingAreEscapedForTheFile)
{
    // `QuoteExecWord` gives '/opt/it'\''s/KarvelC', with one backslash. In the file that backslash
    // is written doubled, which the escaped C++ literal spells as four backslashes.
    EXPECT_TRUE(ServiceFileText(QStringLiteral("KarvelC.DataControlServ"),
                                QStringLiteral("/opt/it's/KarvelC"))
                    .endsWith(QStringLiteral("Exec='/opt/it'\\\\''s/KarvelC' -Embedding\n")));
}

TEST(RegistrationTest, ExecWordIsQuotedOnlyWhenNeeded)
{
    // Quoting happens only where it is needed: a blank, an apostrophe, a '$' or a non-ASCII
    // character. An apostrophe is written by closing the quote, adding an escaped quote and
    // reopening the quote.
    const std::pair<QString, QString> cases[] = {
        {"/usr/bin/KarvelC", "/usr/bin/KarvelC"},
        {"/opt/my dir/KarvelC", "'/opt/my dir/KarvelC'"},
        {"/opt/it's/KarvelC", "'/opt/it'\\''s/KarvelC'"},
        {"/opt/$HOME/K", "'/opt/$HOME/K'"},
        {"/opt/Весы/K", "'/opt/Весы/K'"},
    };
    for (const auto& [word, quoted] : cases)
        EXPECT_EQ(QuoteExecWord(word), quoted) << word.toStdString();
}

TEST(RegistrationTest, WriteCreatesTheDirectoryAndRemoveDeletesTheFile)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString dir = tmp.filePath(QStringLiteral("data/dbus-1/services"));
    const QString id = QStringLiteral("KarvelC.DataControlServ");
    const QString file = dir + QStringLiteral("/KarvelC.DataControlServ.service");

    // The error is dereferenced only in the failure message, which runs only when the optional is
    // engaged.
    const auto error = WriteServiceFile(dir, id, QStringLiteral("/x/KarvelC"));
    ASSERT_FALSE(error) << error->toStdString();
    QFile written(file);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(written.readAll()),
              ServiceFileText(id, QStringLiteral("/x/KarvelC")));
    written.close();

    // Writing again replaces the file (a moved program is registered anew).
    ASSERT_FALSE(WriteServiceFile(dir, id, QStringLiteral("/y/KarvelC")));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.readAll().contains("Exec=/y/KarvelC -Embedding"));
    written.close();

    ASSERT_FALSE(RemoveServiceFile(dir, id));
    EXPECT_FALSE(QFileInfo::exists(file));
    // Removing what is not there is fine.
    EXPECT_FALSE(RemoveServiceFile(dir, id));
}

TEST(RegistrationTest, FailuresAreReported)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // A plain file where the directory should be.
    QFile blocker(tmp.filePath(QStringLiteral("dbus-1")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const auto noDirectory =
        WriteServiceFile(tmp.filePath(QStringLiteral("dbus-1/services")),
                         QStringLiteral("KarvelC.DataControlServ"), QStringLiteral("/x/KarvelC"));
    ASSERT_TRUE(noDirectory.has_value());
    EXPECT_FALSE(noDirectory->isEmpty());

    // A line break in the program path cannot be written in a one-line Exec entry, so writing
    // fails.
    const auto lineBreak = WriteServiceFile(tmp.path(), QStringLiteral("KarvelC.DataControlServ"),
                                            QStringLiteral("/x/Karvel\nC"));
    ASSERT_TRUE(lineBreak.has_value());
    EXPECT_FALSE(lineBreak->isEmpty());

    // Something that is not a file cannot be removed: said, not passed over.
    ASSERT_TRUE(QDir(tmp.path()).mkpath(QStringLiteral("KarvelC.DataControlServ.service/x")));
    const auto notAFile = RemoveServiceFile(tmp.path(), QStringLiteral("KarvelC.DataControlServ"));
    ASSERT_TRUE(notAFile.has_value());
    EXPECT_FALSE(notAFile->isEmpty());
}

} // namespace
} // namespace karvel::server
