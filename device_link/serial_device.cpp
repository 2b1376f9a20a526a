/*
 * Maps port numbers to device files, preferring a per-user link over /dev/ttyS, opens them for one
 * user only, and names devices by their stable entries in the by-id and by-path directories. The
 * directories searched are one process-wide setting that SetSerialNameDirs replaces. ListComPorts
 * probes every port number through the same path resolution that opening uses.
 */
#include "device_link/serial_device.h"

#include "device_link/tty_control.h"

#include <QSerialPortInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

namespace karvel {

namespace fs = std::filesystem;

namespace {

// ListComPorts probes port numbers 1 to this value.
constexpr int kMaxPortNumber = 256;

fs::path ConfigHome()
{
    // Only an absolute XDG_CONFIG_HOME counts; otherwise $HOME/.config is used, and with HOME
    // unset the result is the relative path .config.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/')
        return xdg;
    const char* home = std::getenv("HOME");
    return fs::path(home != nullptr ? home : "") / ".config";
}

bool IsCharDevice(const std::string& path)
{
    std::error_code ec;
    return !path.empty() && fs::is_character_file(path, ec);
}

TSerialNameDirs& NameDirs()
{
    static TSerialNameDirs dirs;
    return dirs;
}

} // namespace

const TSerialNameDirs& SerialNameDirs()
{
    return NameDirs();
}

void SetSerialNameDirs(const TSerialNameDirs& dirs)
{
    NameDirs() = dirs;
}

std::vector<TSerialName> SerialNames(const std::string& dir)
{
    std::vector<TSerialName> names;
    std::error_code ec;
    // Any iteration error ends the scan quietly, so a missing directory gives an empty list.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        // Hidden entries (a tool's temporary names) and folders name no device.
        std::error_code kindEc;
        if (name.starts_with('.') || fs::is_directory(it->path(), kindEc))
            continue;
        std::error_code linkEc;
        // A link that cannot be resolved stays in the list with an empty device, which matches no
        // resolved device path.
        const fs::path device = fs::canonical(it->path(), linkEc);
        names.push_back(
            {std::move(name), it->path().string(), linkEc ? std::string() : device.string()});
    }
    // Sorting by name makes the results independent of the directory's listing order.
    std::sort(names.begin(), names.end(),
              [](const TSerialName& a, const TSerialName& b) { return a.name < b.name; });
    return names;
}

std::vector<std::string> NamesOf(const std::string& device, const std::string& dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    // A device path that cannot be resolved has no stable names.
    const fs::path target = fs::canonical(device, ec);
    if (ec)
        return names;
    for (const TSerialName& name : SerialNames(dir)) {
        if (name.device == target.string())
            names.push_back(name.name);
    }
    return names;
}

std::string DeviceIdentity(const std::string& path)
{
    std::string identity;
    // by-id names come before by-path names, each prefixed with its kind and joined by spaces: one
    // of each, a and b, gives "by-id a by-path b".
    for (const auto& [kind, dir] : {std::pair {"by-id", SerialNameDirs().byId},
                                    std::pair {"by-path", SerialNameDirs().byPath}}) {
        for (const std::string& name : NamesOf(path, dir))
            identity += (identity.empty() ? "" : " ") + std::string(kind) + " " + name;
    }
    if (!identity.empty())
        return identity;
    std::error_code ec;
    const fs::path target = fs::canonical(path, ec);
    // Without stable names, the resolved device file, or the path as given when it cannot be
    // resolved.
    return ec ? path : target.string();
}

std::string ComLinkPath(int number)
{
    if (number < 1)
        return {};
    // Port number 3 resolves to <config>/Vistam/dosdevices/com3.
    return (ConfigHome() / "Vistam" / "dosdevices" / ("com" + std::to_string(number))).string();
}

bool ComLinkPresent(int number)
{
    const std::string link = ComLinkPath(number);
    std::error_code ec;
    // is_symlink also counts a dangling link, so that port keeps the link and fails at open
    // instead of falling back to /dev/ttyS.
    return !link.empty() && (fs::is_symlink(link, ec) || fs::exists(link, ec));
}

std::string ComDevicePath(int number)
{
    if (number < 1)
        return {};
    if (ComLinkPresent(number))
        return ComLinkPath(number);
    // Port 1 is /dev/ttyS0.
    return "/dev/ttyS" + std::to_string(number - 1);
}

int OpenComDevice(const std::string& path)
{
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    // O_NONBLOCK keeps open from waiting on modem lines; O_NOCTTY keeps the device from becoming
    // the process's controlling terminal.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // The device must be a terminal, must take the advisory lock without waiting, and must accept
    // exclusive mode, which refuses later opens of the terminal.
    if (!isatty(fd) || flock(fd, LOCK_EX | LOCK_NB) != 0 || ioctl(fd, TIOCEXCL) != 0) {
        // The caller reports errno: a lock held by another program reads as "busy".
        const int error = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
        // close may change errno, so the saved error is restored for the caller.
        errno = error;
        return -1;
    }
    return fd;
}

QString OpenErrorText(int error)
{
    QString text = QString::fromLocal8Bit(std::strerror(error));
    // The usual reason on a fresh installation: serial devices belong to the group dialout.
    if (error == EACCES || error == EPERM)
        text += QStringLiteral(". Пользователь должен входить в группу dialout: выполните "
                               "sudo usermod -aG dialout $USER и войдите в систему заново");
    return text;
}

void CloseComDevice(int fd)
{
    if (fd < 0)
        return;
    // Exclusive mode is cleared before the descriptor is closed.
    TtyControl().Ioctl(fd, TIOCNXCL, nullptr); // the layer forgets the device too
    ::close(fd); // also drops the flock
}

QStringList ListComPorts(bool withDescription, const std::string& byIdDir)
{
    // by-id names are read once for all port numbers, and only when descriptions are wanted.
    const std::vector<TSerialName> byId =
        withDescription ? SerialNames(byIdDir) : std::vector<TSerialName>();
    QStringList ports;
    for (int n = 1; n <= kMaxPortNumber; ++n) {
        const std::string device = ComDevicePath(n);
        // Paths that are not character devices, such as dangling links, are not listed.
        if (!IsCharDevice(device))
            continue;
        QString entry = QStringLiteral("COM%1").arg(n);
        // The first name that leads to the same device describes the port.
        std::error_code ec;
        const fs::path target = fs::canonical(device, ec);
        const auto named = std::find_if(byId.begin(), byId.end(), [&](const TSerialName& name) {
            return name.device == target.string();
        });
        // An entry reads "COM3" or, with a matching by-id name, "COM3" followed by that name.
        if (!ec && named != byId.end())
            entry += QLatin1Char(' ') + QString::fromStdString(named->name);
        ports.append(entry);
    }
    return ports;
}

QList<TSerialPortEntry> SystemSerialPorts()
{
    QList<TSerialPortEntry> ports;
    // Qt's own enumeration, reported by system location and without port numbers.
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        ports.append(
            {info.systemLocation(), info.manufacturer(), info.serialNumber(), info.description()});
    return ports;
}

} // namespace karvel
