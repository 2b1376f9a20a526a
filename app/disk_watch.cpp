#include "app/disk_watch.h"

#include <QDateTime>
#include <QMetaObject>

namespace karvel {

namespace {

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

QString DiskRoomText(const TDiskRoom& room, int64_t freeBytes)
{
    if (!room.warn || !room.daysLeft)
        return {};
    return QStringLiteral("Мало места на диске журнала учета: свободно %1 МБ, хватит примерно "
                          "на %2 дн. Освободите место или перенесите папку программы.")
        .arg(freeBytes / (1024 * 1024))
        .arg(*room.daysLeft);
}

TDiskWatch::TDiskWatch(QString ledgerPath, TReport report, QObject* parent)
    : QObject(parent), ledgerPath_(ledgerPath.toStdString()), report_(std::move(report))
{
    connect(&timer_, &QTimer::timeout, this, &TDiskWatch::Check);
}

TDiskWatch::~TDiskWatch()
{
    if (worker_.joinable())
        worker_.join();
}

void TDiskWatch::Start(std::chrono::milliseconds interval)
{
    timer_.start(interval);
    Check();
}

TDiskWatch::TFinding TDiskWatch::Find(const std::string& ledgerPath,
                                      const TFreeSpaceReader& freeSpace)
{
    TFinding finding;
    const auto freeBytes = freeSpace(FolderOf(ledgerPath));
    const auto growth = ReadLedgerGrowth(ledgerPath, QDateTime::currentMSecsSinceEpoch());
    if (!freeBytes || !growth)
        return finding;
    finding.known = true;
    finding.freeBytes = *freeBytes;
    finding.room = JudgeDiskRoom(*freeBytes, BytesPerChange(growth->fileBytes, growth->changes),
                                 growth->changesInPeriod);
    return finding;
}

void TDiskWatch::Check()
{
    if (checking_)
        return;
    if (worker_.joinable())
        worker_.join(); // the last check's thread, done already
    checking_ = true;
    // The destructor joins the thread before `this` goes, and a result still queued then is
    // dropped with the object.
    worker_ = std::thread([this, path = ledgerPath_, freeSpace = freeSpace_] {
        const TFinding finding = Find(path, freeSpace);
        QMetaObject::invokeMethod(
            this, [this, finding] { Judged(finding); }, Qt::QueuedConnection);
    });
}

void TDiskWatch::Judged(const TFinding& finding)
{
    checking_ = false;
    // A ledger or disk that cannot be read now says nothing of the room: the last word
    // stands until a check can tell.
    if (!finding.known)
        return;
    const QString text = DiskRoomText(finding.room, finding.freeBytes);
    if (text.isEmpty() && !warned_)
        return;
    warned_ = !text.isEmpty();
    report_(text);
}

} // namespace karvel
