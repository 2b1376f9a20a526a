#pragma once
// Keeps the ledger small while the station runs: once a year has been over for a month
// (time for its last deliveries), its done changes move to the year's archive file; when
// the plant keeps its records for a number of years only, what is older is forgotten.
// Checked a few minutes after the start and then daily, on a thread of its own: moving a
// year of a large plant takes tens of seconds, which the window thread must not wait for.
// The station books on meanwhile (a booking waits in memory while the ledger is busy).

#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace karvel {

class TLedgerUpkeep : public QObject {
    Q_OBJECT
public:
    // A line for the work log: what was archived or forgotten, or why it failed.
    using TReport = std::function<void(const QString& text)>;

    // keepYears 0: everything is kept.
    TLedgerUpkeep(QString ledgerPath, int keepYears, TReport report, QObject* parent = nullptr);
    // Stops the work under way at once (a step interrupted by the end of the program is
    // done again at a later look) and waits for its thread.
    ~TLedgerUpkeep() override;

    // Looks after `first`, then every `interval`.
    void Start(std::chrono::milliseconds first = std::chrono::minutes(5),
               std::chrono::milliseconds interval = std::chrono::hours(24));
    // One look now; `done` is called on this object's thread when it is over.
    void RunNow(std::function<void()> done = {});

    // The years to move (local time), given the first change the ledger holds and now;
    // a year becomes due a month after it ended.
    static std::vector<int> DueYears(int64_t firstBookedMs, int64_t nowMs,
                                     const std::vector<int>& archived);

private:
    QStringList Work() const;

    QString ledgerPath_;
    int keepYears_;
    TReport report_;
    QTimer timer_;
    std::chrono::milliseconds interval_ {0};
    std::thread worker_;
    std::atomic<bool> stop_ {false};
    bool busy_ = false;
};

} // namespace karvel
