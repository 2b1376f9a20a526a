#include "device_link/serial_device.h"

#include "device_link/tty_control.h"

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

constexpr int kMaxPortNumber = 256;

fs::path ConfigHome()
{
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

// The entry of `byIdDir` that resolves to the same file as `device`; empty when none.
std::string ByIdName(const std::string& device, const std::string& byIdDir)
{
    const std::vector<std::string> names = NamesOf(device, byIdDir);
    return names.empty() ? std::string() : names.front();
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

std::vector<std::string> NamesOf(const std::string& device, const std::string& dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    const fs::path target = fs::canonical(device, ec);
    if (ec)
        return names;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code linkEc;
        if (fs::canonical(it->path(), linkEc) == target && !linkEc)
            names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string DeviceIdentity(const std::string& path)
{
    std::string identity;
    for (const auto& [kind, dir] : {std::pair {"by-id", SerialNameDirs().byId},
                                    std::pair {"by-path", SerialNameDirs().byPath}}) {
        for (const std::string& name : NamesOf(path, dir))
            identity += (identity.empty() ? "" : " ") + std::string(kind) + " " + name;
    }
    if (!identity.empty())
        return identity;
    std::error_code ec;
    const fs::path target = fs::canonical(path, ec);
    return ec ? path : target.string();
}

std::string ComLinkPath(int number)
{
    if (number < 1)
        return {};
    return (ConfigHome() / "Vistam" / "dosdevices" / ("com" + std::to_string(number))).string();
}

bool ComLinkPresent(int number)
{
    const std::string link = ComLinkPath(number);
    std::error_code ec;
    return !link.empty() && (fs::is_symlink(link, ec) || fs::exists(link, ec));
}

std::string ComDevicePath(int number)
{
    if (number < 1)
        return {};
    if (ComLinkPresent(number))
        return ComLinkPath(number);
    return "/dev/ttyS" + std::to_string(number - 1);
}

int OpenComDevice(const std::string& path)
{
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (!isatty(fd) || flock(fd, LOCK_EX | LOCK_NB) != 0 || ioctl(fd, TIOCEXCL) != 0) {
        // The caller reports errno: a lock held by another program reads as "busy".
        const int error = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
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
    TtyControl().Ioctl(fd, TIOCNXCL, nullptr); // the layer forgets the device too
    ::close(fd); // also drops the flock
}

QStringList ListComPorts(bool withDescription, const std::string& byIdDir)
{
    QStringList ports;
    for (int n = 1; n <= kMaxPortNumber; ++n) {
        const std::string device = ComDevicePath(n);
        if (!IsCharDevice(device))
            continue;
        QString entry = QStringLiteral("COM%1").arg(n);
        const std::string description = withDescription ? ByIdName(device, byIdDir) : std::string();
        if (!description.empty())
            entry += QLatin1Char(' ') + QString::fromStdString(description);
        ports.append(entry);
    }
    return ports;
}

} // namespace karvel
