#pragma once
// Checks the ledger's hash chain at start and then once a day, on a thread of its own (a
// few seconds for millions of changes, which the window thread must not wait for), and
// tells the core what it found.

#include "ledger/ledger_chain.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace karvel {

struct TChainCheck {
    TChainVerdict verdict;
};

// The state window's line: when the check last ran and what it found.
QString ChainCheckText(const TChainCheck& check, const QString& when);

class TChainWatch : public QObject {
    Q_OBJECT
public:
    using TReport = std::function<void(const TChainCheck& check)>;

    TChainWatch(QString ledgerPath, TReport report, QObject* parent = nullptr);
    // Stops a check under way and waits for its thread.
    ~TChainWatch() override;

    // Checks now and then every `interval`.
    void Start(std::chrono::milliseconds interval = std::chrono::hours(24));
    void Check();

private:
    std::string ledgerPath_;
    TReport report_;
    QTimer timer_;
    std::thread worker_;
    std::atomic<bool> stop_ {false};
    bool checking_ = false;
};

} // namespace karvel
