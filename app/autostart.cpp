/*
 * Creates, tests and deletes the per-user XDG autostart entry. AutostartEntryPath builds its path,
 * AutostartOn only checks that the file exists, and SetAutostart writes or removes it.
 * SetAutostart returns no value on success and an error text otherwise.
 */
#include "app/autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace karvel {

namespace {

// What the menu's entry runs, started with the session; the session bus the accounting
// needs is up by then.
const QByteArray kEntry = QByteArrayLiteral("[Desktop Entry]\n"
                                            "Type=Application\n"
                                            "Name=Karvel_Net\n"
                                            "Exec=karvel-net-start\n"
                                            "Icon=karvel-net\n"
                                            "Terminal=false\n"
                                            "X-GNOME-Autostart-enabled=true\n");

} // namespace

QString AutostartEntryPath()
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // An unset and an empty XDG_CONFIG_HOME both fall back to ~/.config, giving
    // ~/.config/autostart/karvel-net.desktop.
    if (config.isEmpty())
        config = QDir::home().filePath(QStringLiteral(".config"));
    return QDir(config).filePath(QStringLiteral("autostart/karvel-net.desktop"));
}

bool AutostartOn()
{
    return QFileInfo::exists(AutostartEntryPath());
}

std::optional<QString> SetAutostart(bool on)
{
    const QString path = AutostartEntryPath();
    if (!on) {
        // Switching off also succeeds when the file is already gone, so calling it twice gives no
        // error.
        if (!QFile::exists(path) || QFile::remove(path))
            return std::nullopt;
        return QStringLiteral("Не удается удалить \"%1\"").arg(path);
    }
    // The result of mkpath is not checked: a folder that cannot be made shows up as the open
    // failure below.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and replaces the entry only on commit, so a short write
    // leaves the earlier state in place.
    if (file.open(QIODevice::WriteOnly) && file.write(kEntry) == kEntry.size() && file.commit())
        return std::nullopt;
    return QStringLiteral("Не удается записать \"%1\": %2").arg(path, file.errorString());
}

} // namespace karvel
