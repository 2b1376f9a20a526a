/*
 * Writes and removes the session bus activation file for the server. SessionServiceDir finds the
 * per-user services directory from the environment. ServiceFileText builds the file body, first
 * quoting the executable for shell-style splitting, then escaping it for the desktop-entry reader.
 * WriteServiceFile and RemoveServiceFile turn each failure into a message; no value means success.
 */
#include "test_server/registration.h"

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace karvel::server {

QString SessionServiceDir(const QProcessEnvironment& env)
{
    // Only an absolute XDG_DATA_HOME counts; anything else means the default.
    QString dataHome = env.value(QStringLiteral("XDG_DATA_HOME"));
    if (dataHome.isEmpty() || !QDir::isAbsolutePath(dataHome)) {
        QString home = env.value(QStringLiteral("HOME"));
        // A HOME that is set but empty falls back to the home path Qt determines.
        if (home.isEmpty())
            home = QDir::homePath();
        dataHome = home + QStringLiteral("/.local/share");
    }
    return QDir::cleanPath(dataHome + QStringLiteral("/dbus-1/services"));
}

QString ServiceFilePath(const QString& dir, const QString& identifier)
{
    return dir + u'/' + identifier + QStringLiteral(".service");
}

QString QuoteExecWord(const QString& word)
{
    static const QString plain =
        QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+,:=@%");
    // An empty word needs quotes too, or it would vanish when the Exec line is split into words.
    const bool needsQuotes = word.isEmpty() ||
        std::any_of(word.begin(), word.end(), [](QChar c) { return !plain.contains(c); });
    if (!needsQuotes)
        return word;
    // Single quotes keep everything literal; a quote itself closes, is escaped, reopens.
    QString quoted = word;
    // Each quote becomes quote, backslash, quote, quote: it's becomes 'it'\''s' after the outer
    // quotes are added.
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

QString ServiceFileText(const QString& identifier, const QString& executable)
{
    // The file is read like a desktop entry first, where a backslash escapes: double it
    // so the shell quoting reaches the command-line splitter intact.
    QString exec = QuoteExecWord(executable);
    // The doubling comes after quoting: a path a\b is quoted as 'a\b', then written as 'a\\b'.
    exec.replace(u'\\', QStringLiteral("\\\\"));
    return QStringLiteral("[D-BUS Service]\nName=") + identifier + QStringLiteral("\nExec=") +
        exec + QStringLiteral(" -Embedding\n");
}

std::optional<QString> WriteServiceFile(const QString& dir, const QString& identifier,
                                        const QString& executable)
{
    // A line break would end the Exec line and begin a new key, so such a path is refused before
    // any file is touched.
    if (executable.contains(u'\n') || executable.contains(u'\r'))
        return QStringLiteral("the program path contains a line break: ") + executable;

    if (!QDir().mkpath(dir))
        return QStringLiteral("cannot create the directory ") + dir;
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves an earlier file as it was.
    QSaveFile file(ServiceFilePath(dir, identifier));
    if (!file.open(QIODevice::WriteOnly))
        return file.fileName() + QStringLiteral(": ") + file.errorString();
    file.write(ServiceFileText(identifier, executable).toUtf8());
    if (!file.commit())
        return file.fileName() + QStringLiteral(": ") + file.errorString();
    return std::nullopt;
}

std::optional<QString> RemoveServiceFile(const QString& dir, const QString& identifier)
{
    QFile file(ServiceFilePath(dir, identifier));
    const QFileInfo info(file.fileName());
    // A dangling symbolic link reports as not existing, but it is still removed.
    if (!info.exists() && !info.isSymLink())
        return std::nullopt;
    if (!file.remove())
        return file.fileName() + QStringLiteral(": ") + file.errorString();
    return std::nullopt;
}

} // namespace karvel::server
