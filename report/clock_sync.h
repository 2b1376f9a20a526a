#pragma once
// Whether the computer's clock is synchronised: systemd's time service answers it on the
// system bus (org.freedesktop.timedate1, property NTPSynchronized). Without a system bus
// or without the service the state is unknown, said quietly: a report still gets made.

#include <QObject>
#include <QString>

class QTimer;

namespace karvel::report {

enum class TClockState { Unknown, Synchronised, NotSynchronised };

// "синхронизированы", "НЕ синхронизированы", "неизвестно".
QString ClockStateText(TClockState state);

// Asks once and waits at most `timeoutMs`: for the command line, never the window thread.
TClockState AskClockState(int timeoutMs);

// Asks at once and then every `periodMs`, never waiting: the answer comes as Changed().
class TClockWatch : public QObject {
    Q_OBJECT
public:
    static constexpr int kAnswerTimeoutMs = 2000;

    explicit TClockWatch(int periodMs = 10 * 60 * 1000, QObject* parent = nullptr);
    TClockState State() const { return state_; }
    void Ask();

signals:
    void Changed(karvel::report::TClockState state);

private:
    void Take(TClockState state);

    TClockState state_ = TClockState::Unknown;
    bool asking_ = false;
    QTimer* timer_ = nullptr;
};

} // namespace karvel::report
