#pragma once
// One station per program folder and per store. Two copies of Karvel_Net on the same
// ledger would each send every waiting change, and on the same store would share one
// MQTT client identity and throw each other off the broker. The lock is the kernel's
// (flock): it goes with the process, also when the process is killed, so a crash never
// leaves a stale lock behind.

#include <QString>

#include <optional>

namespace karvel {

class TStationLock {
public:
    TStationLock() = default;
    ~TStationLock();
    TStationLock(const TStationLock&) = delete;
    TStationLock& operator=(const TStationLock&) = delete;

    // Takes both locks before anything is written: the program folder itself (it may be
    // read-only, the lock needs no file in it) and "<store>.station" beside the store. The
    // text for the operator when another copy holds one of them; nothing is changed then.
    std::optional<QString> Take(const QString& programDir, const QString& storePath);

private:
    int folderFd_ = -1;
    int storeFd_ = -1;
};

} // namespace karvel
