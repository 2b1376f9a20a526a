#include "app/station_lock.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace karvel {

namespace {

void CloseFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Locks an open file or folder for this process; false when another process holds it.
bool LockOrBusy(int fd, bool& busy)
{
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        busy = errno == EWOULDBLOCK;
        return false;
    }
    return true;
}

QString Busy(const QString& what)
{
    return QStringLiteral("Karvel_Net уже запущена с %1. Вторая копия не запускается: "
                          "она учла бы изменения второй раз. Закройте работающую программу "
                          "или укажите другую папку (--program-dir).")
        .arg(what);
}

} // namespace

TStationLock::~TStationLock()
{
    CloseFd(folderFd_);
    CloseFd(storeFd_);
}

std::optional<QString> TStationLock::Take(const QString& programDir, const QString& storePath)
{
    const QByteArray folder = QFile::encodeName(QDir(programDir).absolutePath());
    folderFd_ = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool busy = false;
    // A folder that does not exist yet cannot hold another copy's ledger.
    if (folderFd_ >= 0 && !LockOrBusy(folderFd_, busy) && busy) {
        CloseFd(folderFd_);
        return Busy(QStringLiteral("папкой программы %1").arg(QDir(programDir).absolutePath()));
    }
    // Beside the store, so that the store file itself may be replaced when it is saved;
    // not "<store>.lock", which the store's own writer takes and gives back at each save.
    const QString lockPath = storePath + QStringLiteral(".station");
    QDir().mkpath(QFileInfo(lockPath).absolutePath());
    storeFd_ = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    busy = false;
    if (storeFd_ >= 0 && !LockOrBusy(storeFd_, busy) && busy) {
        CloseFd(storeFd_);
        CloseFd(folderFd_);
        return Busy(QStringLiteral("настройками %1").arg(storePath));
    }
    return std::nullopt;
}

} // namespace karvel
