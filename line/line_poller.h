#pragma once
// The polling cycle of one line, without a screen: an endless round-robin over the line's
// terminals, one request on the line at a time, clocked by the answers themselves. It keeps
// the tab state of each terminal, sends operator commands to the selected terminal and arms
// the stop alarm. The line window only displays it.

#include "device_link/com_port.h"
#include "device_link/com_vistam.h"
#include "line/line_traits.h"
#include "settings/terminal_model.h"
#include "terminal/karvel_main.h"
#include "terminal/line_list.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace karvel {

// Tab states and the colour the window paints for each.
enum TTabState : uint8_t { TabNormal = 0, TabActive = 1, TabSignal = 2, TabAlert = 3 };

// What a line reads from the configuration store when it starts. `error` carries the text
// of a value that could not be read; the rest of the start is then skipped.
struct TLineModelSetting {
    bool keyExists = false;
    TTerminalModel model = TTerminalModel::Kr200;
    QString error;
};
struct TLinePortSetting {
    bool keyExists = false;
    int port = 0; // position in COM1..COM9, counted from 0
    int speed = 0; // 0: 9600 bit/s, anything else 19200 bit/s
    QString error;
    bool rs485 = false; // kernel RS-485 mode for the line's port
    TRs485Delays rs485Delays {}; // RTS delays with the mode, ms
};
class TLineSettingsSource {
public:
    virtual ~TLineSettingsSource() = default;
    virtual TLineModelSetting ReadModel(const TLineTraits& line) = 0;
    virtual TLinePortSetting ReadPort(const TLineTraits& line) = 0;
};

// What the polling cycle shows of its line: TLine keeps it for the line's window.
class TLineView {
public:
    virtual ~TLineView() = default;
    virtual void ClearTabs() = 0;
    virtual void AddTab(const QString& caption) = 0;
    virtual int SelectedTab() const = 0; // -1 when there is none
    virtual void RepaintTabs() = 0;
    virtual void SetGroupCaption(const QString& caption) = 0;
    virtual void ShowModel(TTerminalModel model) = 0; // the model's command menu
    virtual void ShowMessage(const QString& text) = 0; // modal
    // The port's state when it changes by itself (its device lost and back); not modal.
    virtual void ShowPortState(const QString& /*text*/) { }
    virtual void ShowWindow() = 0;
    virtual TSlotDisplay* Display() = 0; // the controls the selected terminal writes into
};

enum class TLineCommand {
    Start,
    Stop,
    Prohod,
    Pause,
    ResPause,
    ResCicle,
    ResPopoln,
    ZerCounters,
    ResErrors,
    ReadDoz,
};

// The operator trail's code of a command ("start", "block-cycle", ...).
const char* LineCommandCode(TLineCommand command);

class TLinePoller : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxTerminals = 31;
    static constexpr int kAlarmDelayMs = 200;
    // How long Stoping waits for the port to settle; tests that close many lines may
    // shorten it.
    static constexpr int kStopWaitMs = 150;

    TLinePoller(const TLineTraits& traits, const TLineList& list, TLineSettingsSource& settings,
                TLineView& view, QObject* parent = nullptr);
    ~TLinePoller() override;

    // Binds the line's current terminals and starts polling.
    void Init();
    // Closes the port (before a reconfiguration and at the end).
    void Stoping();
    void SetStopWaitMs(int ms) { stopWaitMs_ = ms; }

    // One polling step: the outcome of the exchange with the polled terminal, a packet of
    // `colByte` bytes (findMail) or the notice that no valid answer came.
    void ComVistam1NewPacketRead(const uint8_t* value, uint8_t colByte, bool findMail);
    // Stop event of terminal `externEnum`: arms the alarm, resets its tab.
    void Stopping(uint8_t externEnum);
    // Signal event: sets the tab state by the signal code.
    void Podp(uint16_t externEnum, uint8_t act);

    // Records a command on the selected tab's terminal; false when no tab is selected.
    // `admin`: the administrator password was given for it.
    bool Command(TLineCommand command, bool admin = false);
    // A command given to a terminal of the line, for the operator trail: the tag its
    // outcome is followed up under (0: not followed).
    std::function<uint64_t(TLineCommand command, TMain_Karvel& terminal, bool admin)>
        OnCommandGiven;
    TMain_Karvel* SelectedTerminal() const;

    uint8_t TabState(int index) const;
    uint16_t PollPosition() const { return pollPosition_; }
    uint64_t Exchanges() const { return exchanges_; } // polling steps taken since creation
    // Frames from network numbers that are not on the line (a second master, a device set
    // to talk unasked), since creation.
    uint64_t ForeignFrames() const { return foreignFrames_; }
    bool AlarmArmed() const { return alarm_.isActive(); }
    TComPort& Port() { return port_; }

    // Foreign frames closer together than this are one burst: one line in the work log.
    static constexpr int kForeignBurstGapMs = 30'000;
    // The status line shows the count of foreign frames at most this often.
    static constexpr int kForeignStatusMs = 1000;

signals:
    // The alarm delay has passed after a stop event (once per arming).
    void Alarm();
    // Something about the line the work log keeps (the port lost and back, writes that
    // fail, another talker on the line): one text per event, without time or line number.
    void LineEvent(const QString& text);

private:
    bool Prepare();
    void NotOpenedAtStart();
    void SendCurrentRequest();
    void PortLost();
    void PortBack();
    void WriteProblem(const QString& problem);
    void ForeignFrame(uint8_t netNum);
    bool OnLine(uint8_t netNum) const;
    void ShowLineEvent(const QString& text, bool log = true);
    void ShowRs485();
    void BindTerminals();
    void AlarmTimeout();
    void SetTabState(size_t index, uint8_t state);

    const TLineTraits& traits_;
    const TLineList& list_;
    TLineSettingsSource& settings_;
    TLineView& view_;
    TComPort port_;
    TComVistam framing_;
    QTimer alarm_;
    // While the port's device is lost: the line's silence, one wait slice per exchange,
    // so that the terminals' loss is seen and logged as for a silent line.
    QTimer lostSilence_;
    // The port has not opened since the line started: its first open is not a return.
    bool neverOpened_ = false;
    uint16_t pollPosition_ = 0;
    uint64_t exchanges_ = 0;
    uint64_t foreignFrames_ = 0;
    int64_t lastForeignMs_ = 0; // steady clock of the last foreign frame, 0 for none yet
    int64_t foreignShownMs_ = 0; // when the status line last showed the count
    int stopWaitMs_ = kStopWaitMs;
    std::array<uint8_t, kMaxTerminals> pics_ {};
};

} // namespace karvel
