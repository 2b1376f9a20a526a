/*
 * Helpers for the serial port settings: listing devices to choose from, warning about port links,
 * and reading or replacing the link behind a COM number. PortDevices merges the system ports with
 * the by-id names that resolve to them, adds by-id names that match no port, and then appends
 * by-path names. Each of these two groups is sorted by label. PortLinkWarnings reports COM links
 * that lead to one device, and adapters that cannot be told apart. PortDeviceText and
 * WritePortLink read and replace the symbolic link at ComLinkPath(n).
 */
#include "dialogs/port_links.h"

#include "device_link/serial_device.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace karvel {

namespace {

QString Canonical(const QString& path)
{
    // Returns an empty text for a path that does not exist. Callers treat that as no match.
    return QFileInfo(path).canonicalFilePath();
}

QString PathText(const std::string& path)
{
    return QFile::decodeName(path.c_str());
}

QString Label(const QString& byIdName, const TSerialPortEntry* port)
{
    // The label starts with the by-id name when one is known, otherwise with the system location.
    QString label = byIdName.isEmpty() ? port->systemLocation : byIdName;
    if (port == nullptr)
        return label;
    QStringList about;
    if (!port->manufacturer.isEmpty())
        about << port->manufacturer;
    if (!port->serialNumber.isEmpty())
        about << QStringLiteral("№ %1").arg(port->serialNumber);
    if (!byIdName.isEmpty())
        about << port->systemLocation;
    if (!about.isEmpty())
        label += QStringLiteral(" (%1)").arg(about.join(QStringLiteral(", ")));
    return label;
}

} // namespace

QList<TPortDevice> PortDevices(const QList<TSerialPortEntry>& ports, const QString& byIdDir,
                               const QString& byPathDir)
{
    const std::vector<TSerialName> byId = SerialNames(QFile::encodeName(byIdDir).toStdString());
    // Marks by-id entries already matched to a port, so the second loop does not list them twice.
    std::vector<bool> used(byId.size(), false);
    QList<TPortDevice> devices;
    for (const TSerialPortEntry& port : ports) {
        const QString target = Canonical(port.systemLocation);
        const TSerialName* named = nullptr;
        for (size_t i = 0; i < byId.size() && named == nullptr; ++i) {
            // A port whose location does not resolve matches nothing and is listed under its own
            // location.
            if (!target.isEmpty() && PathText(byId[i].device) == target) {
                named = &byId[i];
                used[i] = true;
            }
        }
        // A matched port is chosen by its by-id link path. Its label is the by-id name, followed
        // in brackets by the manufacturer, "№" and serial number, and the system location,
        // whichever of these are present.
        devices.append({named == nullptr ? port.systemLocation : PathText(named->path),
                        Label(named == nullptr ? QString() : PathText(named->name), &port)});
    }
    for (size_t i = 0; i < byId.size(); ++i) {
        // By-id names that resolve to no listed port, such as a device that is gone, are still
        // offered by their name.
        if (!used[i])
            devices.append({PathText(byId[i].path), PathText(byId[i].name)});
    }
    // Labels compare as QString, by code unit, not by locale.
    std::sort(devices.begin(), devices.end(),
              [](const TPortDevice& a, const TPortDevice& b) { return a.label < b.label; });
    // With no by-path folder, only the ports and by-id names are returned.
    if (byPathDir.isEmpty())
        return devices;
    QList<TPortDevice> bySocket;
    for (const TSerialName& name : SerialNames(QFile::encodeName(byPathDir).toStdString())) {
        bySocket.append({PathText(name.path),
                         QStringLiteral("%1 (гнездо USB, %2)")
                             .arg(PathText(name.name),
                                  name.device.empty() ? QStringLiteral("нет устройства")
                                                      : PathText(name.device))});
    }
    std::sort(bySocket.begin(), bySocket.end(),
              [](const TPortDevice& a, const TPortDevice& b) { return a.label < b.label; });
    // Socket names always follow all the other entries and are never mixed in among them.
    return devices + bySocket;
}

QStringList PortLinkWarnings(const QList<TSerialPortEntry>& ports, int count)
{
    QStringList warnings;
    // Port numbers whose links lead to one device: two lines would fight over it.
    QMap<QString, QStringList> byDevice;
    for (int n = 1; n <= count; ++n) {
        if (!ComLinkPresent(n))
            continue;
        // Links that do not resolve are left out, so a dangling link is never reported as shared.
        const QString target = Canonical(QString::fromStdString(ComLinkPath(n)));
        if (!target.isEmpty())
            byDevice[target].append(QStringLiteral("COM%1").arg(n));
    }
    // QMap iterates in key order, so these warnings come sorted by device path.
    for (auto it = byDevice.cbegin(); it != byDevice.cend(); ++it) {
        if (it.value().size() > 1)
            warnings.append(QStringLiteral("%1 ведут к одному устройству %2")
                                .arg(it.value().join(QStringLiteral(", ")), it.key()));
    }
    // Identical adapters without serial numbers get one by-id name between them: it names
    // whichever came last, and after a replug the lines can swap.
    QMap<QString, int> alike;
    for (const TSerialPortEntry& port : ports) {
        // Adapters with neither a manufacturer nor a description are not counted. The key is
        // trimmed when shown.
        if (port.serialNumber.isEmpty() && !(port.manufacturer + port.description).isEmpty())
            ++alike[port.manufacturer + QLatin1Char(' ') + port.description];
    }
    for (auto it = alike.cbegin(); it != alike.cend(); ++it) {
        if (it.value() > 1)
            warnings.append(QStringLiteral("%1 одинаковых адаптера «%2» без серийных номеров: имя "
                                           "by-id у них одно и может указать на любой из них; "
                                           "привяжите порты к именам by-path (гнездо USB)")
                                .arg(it.value())
                                .arg(it.key().trimmed()));
    }
    return warnings;
}

QString PortDeviceText(int number)
{
    const QString link = QString::fromStdString(ComLinkPath(number));
    // Without a link, COM n falls back to /dev/ttyS(n-1); for example, COM1 gives /dev/ttyS0.
    if (!ComLinkPresent(number))
        return QStringLiteral("/dev/ttyS%1").arg(number - 1);
    // symLinkTarget is empty when the path is not a link, and then the link path itself is shown.
    const QString target = QFileInfo(link).symLinkTarget();
    return target.isEmpty() ? link : target;
}

bool WritePortLink(int number, const QString& target, QString& error)
{
    const QString link = QString::fromStdString(ComLinkPath(number));
    // An empty link path means ComLinkPath has no port for this number.
    if (link.isEmpty()) {
        error = QStringLiteral("Нет порта с номером %1").arg(number);
        return false;
    }
    if (target.isEmpty()) {
        // An empty target removes the link. When no link is present there is nothing to remove,
        // and the call succeeds.
        if (ComLinkPresent(number) && !QFile::remove(link)) {
            error = QStringLiteral("Ссылка %1 не удалена").arg(link);
            return false;
        }
        return true;
    }
    const QFileInfo info(link);
    if (!QDir().mkpath(info.absolutePath())) {
        error = QStringLiteral("Папка %1 не создана").arg(info.absolutePath());
        return false;
    }
    // A new link under a temporary name, renamed over the old one: a line that opens the
    // port meanwhile finds either the old device or the new one, never no link at all.
    const QString temporary = link + QStringLiteral(".new");
    // Clears a leftover temporary from an earlier failed attempt, since symlink fails on an
    // existing name.
    QFile::remove(temporary);
    if (::symlink(QFile::encodeName(target).constData(),
                  QFile::encodeName(temporary).constData()) != 0 ||
        ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(link).constData()) !=
            0) {
        // The message is built before the temporary is removed, so errno still belongs to the
        // failed symlink or rename. The old link is left unchanged.
        error = QStringLiteral("Ссылка %1 -> %2 не записана: %3")
                    .arg(link, target, QString::fromLocal8Bit(strerror(errno)));
        QFile::remove(temporary);
        return false;
    }
    return true;
}

} // namespace karvel
