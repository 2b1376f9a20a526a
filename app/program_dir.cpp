/*
 * Picks the directory for the program's files from the command line, then the executable's own
 * folder, then the starter folder. The two-argument ResolveProgramDir holds the whole decision and
 * takes the executable's folder as a parameter. The one-argument form supplies that folder from
 * the running process, and ProgramDir keeps only the path and drops the note.
 */
#include "app/program_dir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <unistd.h>

namespace karvel {

namespace {

const QString kOption = QStringLiteral("--program-dir");

QString ExecutableDir()
{
    // Without a QCoreApplication the application path is not available, so the folder comes from
    // the /proc/self/exe link, which points to the running executable on Linux.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).absolutePath();
}

// An installed program's folder belongs to the system, whoever runs it (also root).
bool IsInstalledFolder(const QString& dir)
{
    // The prefixes carry their trailing slash, so /usr itself does not match, and neither does
    // /optical; /bin and /sbin match only exactly.
    return dir.startsWith(QStringLiteral("/usr/")) || dir == QStringLiteral("/bin") ||
        dir == QStringLiteral("/sbin") || dir.startsWith(QStringLiteral("/opt/"));
}

bool Writable(const QString& dir)
{
    // A folder that does not exist fails the check too, so it also falls through to the starter
    // folder.
    return ::access(QFile::encodeName(dir).constData(), W_OK) == 0;
}

QString StarterFolder()
{
    const QString given = qEnvironmentVariable("KARVEL_PROGRAM_DIR");
    return QDir(given.isEmpty() ? QDir::home().filePath(QStringLiteral("Karvel")) : given)
        .absolutePath();
}

} // namespace

TProgramDir ResolveProgramDir(const QStringList& arguments, const QString& executableDir)
{
    // Index 0 is the program's name and is skipped. The first matching option wins. A bare
    // --program-dir as the last argument has no value and is ignored.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        if (arg == kOption && i + 1 < arguments.size())
            return {QDir(arguments[i + 1]).absolutePath(), {}};
        // The value follows the option and its '=', e.g. "--program-dir=data" gives "data", made
        // absolute against the current directory.
        if (arg.startsWith(kOption + u'='))
            return {QDir(arg.mid(kOption.size() + 1)).absolutePath(), {}};
    }
    if (!IsInstalledFolder(executableDir) && Writable(executableDir))
        return {executableDir, {}};
    TProgramDir dir;
    dir.path = StarterFolder();
    // The folder is made with any missing parents when it is absent.
    QDir().mkpath(dir.path);
    dir.note = QStringLiteral("Папка программы %1 недоступна для записи, файлы программы и "
                              "журнал учета ведутся в %2")
                   .arg(executableDir, dir.path);
    return dir;
}

TProgramDir ResolveProgramDir(const QStringList& arguments)
{
    return ResolveProgramDir(arguments, ExecutableDir());
}

QString ProgramDir(const QStringList& arguments)
{
    return ResolveProgramDir(arguments).path;
}

} // namespace karvel
