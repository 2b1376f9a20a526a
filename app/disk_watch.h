#pragma once
// Watches the room left on the disk that holds the ledger: at start and then hourly, and
// tells the core while it lasts less than a month at the recent pace of bookings. The
// ledger's figures are read on a thread of its own: counting a large ledger's changes
// takes tens of milliseconds with the file in the page cache and more without, which the
// window thread must not wait for.

#include "ledger/disk_room.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace karvel {

// The status line while the room runs short; empty when it does not.
QString DiskRoomText(const TDiskRoom& room, int64_t freeBytes);

class TDiskWatch : public QObject {
    Q_OBJECT
public:
    // Free bytes in a folder's file system; empty when it cannot be read.
    using TFreeSpaceReader = std::function<std::optional<int64_t>(const std::string& folder)>;
    // The status text while the room runs short (again at every check), and one empty
    // text when there is room again.
    using TReport = std::function<void(const QString& textOrEmpty)>;

    TDiskWatch(QString ledgerPath, TReport report, QObject* parent = nullptr);
    // Waits for a check that is under way.
    ~TDiskWatch() override;

    // Instead of the file system's own figure (tests).
    void SetFreeSpaceReader(TFreeSpaceReader reader) { freeSpace_ = std::move(reader); }
    // Checks now and then every `interval`.
    void Start(std::chrono::milliseconds interval = std::chrono::hours(1));

private:
    struct TFinding {
        bool known = false; // both the free room and the ledger could be read
        int64_t freeBytes = 0;
        TDiskRoom room;
    };
    static TFinding Find(const std::string& ledgerPath, const TFreeSpaceReader& freeSpace);
    void Check();
    void Judged(const TFinding& finding);

    std::string ledgerPath_;
    TReport report_;
    TFreeSpaceReader freeSpace_ = FreeBytes;
    QTimer timer_;
    std::thread worker_;
    bool checking_ = false;
    bool warned_ = false;
};

} // namespace karvel
