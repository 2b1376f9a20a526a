#include "line/line_poller.h"

#include <QThread>

#include <chrono>
#include <thread>

namespace karvel {

namespace {

struct CommandEntry {
    TLineCommand command;
    void (TDoz_Karvel::*record)();
    const char* code; // the operator trail's
};

constexpr CommandEntry kCommands[] = {
    {TLineCommand::Start, &TDoz_Karvel::Command_Start, "start"},
    {TLineCommand::Stop, &TDoz_Karvel::Command_Stop, "stop"},
    {TLineCommand::Prohod, &TDoz_Karvel::Command_Prohod, "product-pass"},
    {TLineCommand::Pause, &TDoz_Karvel::Command_Pause, "block-cycle"},
    {TLineCommand::ResPause, &TDoz_Karvel::Command_ResPause, "release-cycle"},
    {TLineCommand::ResCicle, &TDoz_Karvel::Command_ResCicle, "reset-cycle"},
    {TLineCommand::ResPopoln, &TDoz_Karvel::Command_ResPopoln, "replenish-off"},
    {TLineCommand::ZerCounters, &TDoz_Karvel::Command_ZerCounters, "zero-counters"},
    {TLineCommand::ResErrors, &TDoz_Karvel::Command_ResErrors, "reset-errors"},
    {TLineCommand::ReadDoz, &TDoz_Karvel::Command_ReadDoz, "doz-read"},
};

// Said while the port waits for its device, whether lost or never opened.
const QString kTryEverySecond = QStringLiteral("попытка открыть каждую секунду");

int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

const char* LineCommandCode(TLineCommand command)
{
    for (const CommandEntry& entry : kCommands)
        if (entry.command == command)
            return entry.code;
    return "";
}

TLinePoller::TLinePoller(const TLineTraits& traits, const TLineList& list,
                         TLineSettingsSource& settings, TLineView& view, QObject* parent)
    : QObject(parent), traits_(traits), list_(list), settings_(settings), view_(view)
{
    // The line's fixed settings; port number and speed come from the store at each start.
    port_.ComProp().SetBaudRate(TBaudRate::br19200);
    port_.ComProp().SetByteSize(TByteSize::bs8);
    port_.ComProp().SetParity(TParity::ptNONE);
    port_.ComProp().SetStopbits(TStopbits::sb1BITS);
    port_.SetInBufSize(255);
    port_.SetTimeReceiveByte(140);
    framing_.SetComPort(&port_);
    framing_.SetProtocol(TProtocol::VISTAM);
    framing_.OnNewPacketRead = [this](const uint8_t* value, uint8_t colByte, bool findMail) {
        ComVistam1NewPacketRead(value, colByte, findMail);
    };
    port_.OnPortLost = [this] { PortLost(); };
    port_.OnPortBack = [this] { PortBack(); };
    port_.OnWriteProblem = [this](const QString& problem) { WriteProblem(problem); };
    lostSilence_.setInterval(static_cast<int>(port_.TimeReceiveByte()));
    connect(&lostSilence_, &QTimer::timeout, this,
            [this] { ComVistam1NewPacketRead(nullptr, 0, false); });
    alarm_.setSingleShot(true);
    alarm_.setTimerType(Qt::PreciseTimer);
    alarm_.setInterval(kAlarmDelayMs);
    connect(&alarm_, &QTimer::timeout, this, &TLinePoller::AlarmTimeout);
}

TLinePoller::~TLinePoller()
{
    framing_.SetComPort(nullptr);
    port_.Close();
}

void TLinePoller::Init()
{
    const TLineModelSetting model = settings_.ReadModel(traits_);
    if (!model.error.isEmpty()) {
        view_.ShowMessage(model.error);
        return;
    }
    if (model.keyExists)
        view_.ShowModel(model.model);
    pollPosition_ = 0;
    if (list_.empty())
        return;
    BindTerminals();
    if (Prepare())
        view_.ShowWindow();
}

void TLinePoller::BindTerminals()
{
    for (const auto& terminal : list_) {
        terminal->FOnStopWeightSystemEvent = [this](uint8_t e) { Stopping(e); };
        terminal->FOnEventPStop = [this](uint16_t e, uint8_t act) { Podp(e, act); };
        terminal->Display = view_.Display();
    }
}

// Returns false when a setting could not be read: the caller's remaining steps are skipped.
bool TLinePoller::Prepare()
{
    const TLinePortSetting setting = settings_.ReadPort(traits_);
    if (!setting.error.isEmpty()) {
        view_.ShowMessage(setting.error);
        return false;
    }
    if (!setting.keyExists)
        return true; // no communication parameters yet: an empty window, nothing polled
    port_.SetComNumber(setting.port + 1);
    port_.ComProp().SetBaudRate(setting.speed == 0 ? TBaudRate::br9600 : TBaudRate::br19200);
    port_.SetRs485(setting.rs485);
    port_.SetRs485Delays(setting.rs485Delays);
    if (list_.empty())
        return true;
    for (const auto& terminal : list_)
        view_.AddTab(QString::fromStdString(terminal->Product));
    if (!port_.Connected())
        port_.Open();
    std::this_thread::yield();
    if (port_.Connected()) {
        ShowRs485();
        SendCurrentRequest();
        port_.SetReadActive(true);
    } else {
        NotOpenedAtStart();
    }
    return true;
}

// An adapter plugged in late, or a link made after the start, must not need the
// communication parameters saved again: the port is tried every second, as a lost one,
// and PortBack starts the polling. The tries start before the modal message, so that
// they go on while it waits for the operator.
void TLinePoller::NotOpenedAtStart()
{
    // The line's own message, and under it what the system said about the device.
    QString message = QString::fromUtf8(traits_.portMessage);
    if (!port_.LastError().isEmpty())
        message += QLatin1Char('\n') + port_.LastError();
    port_.KeepOpening();
    neverOpened_ = true;
    ShowLineEvent(QStringLiteral("Порт %1 не открыт (%2), %3")
                      .arg(port_.GetComName(false), port_.DevicePath(), kTryEverySecond));
    view_.ShowMessage(message);
}

void TLinePoller::Stoping()
{
    neverOpened_ = false;
    lostSilence_.stop();
    port_.Close(); // also ends the wait for a lost device
    QThread::msleep(static_cast<unsigned long>(stopWaitMs_));
}

// The status line shows it; the work log keeps it when `log` is set.
void TLinePoller::ShowLineEvent(const QString& text, bool log)
{
    view_.ShowPortState(text);
    if (log)
        emit LineEvent(text);
}

void TLinePoller::ShowRs485()
{
    if (!port_.Rs485())
        return;
    const TRs485Delays& asked = port_.Rs485Delays();
    const TRs485Delays& applied = port_.Rs485Applied();
    QString text = QStringLiteral("Порт %1: RS-485, задержка до передачи %2 мс, после %3 мс")
                       .arg(port_.GetComName(false))
                       .arg(applied.beforeSend)
                       .arg(applied.afterSend);
    if (applied == asked) {
        ShowLineEvent(text, false);
        return;
    }
    // The driver capped or zeroed what it cannot do: the installer must know.
    text += QStringLiteral(" (задано %1 и %2 мс, драйвер их не принял)")
                .arg(asked.beforeSend)
                .arg(asked.afterSend);
    ShowLineEvent(text);
}

void TLinePoller::PortLost()
{
    framing_.ClearMessage();
    ShowLineEvent(QStringLiteral("Порт %1 потерян (%2), %3")
                      .arg(port_.GetComName(false), port_.DevicePath(), kTryEverySecond));
    if (!list_.empty())
        lostSilence_.start();
}

void TLinePoller::PortBack()
{
    lostSilence_.stop();
    framing_.ClearMessage();
    const QString opened = neverOpened_ ? QStringLiteral("открыт") : QStringLiteral("снова открыт");
    neverOpened_ = false;
    QString text =
        QStringLiteral("Порт %1 %2 (%3)").arg(port_.GetComName(false), opened, port_.DevicePath());
    if (!port_.PreviousDevice().isEmpty()) {
        // Two adapters without names of their own came back as each other, or the link
        // was pointed elsewhere meanwhile: the terminals now polled may be another line's.
        text += QStringLiteral(". ВНИМАНИЕ: порт ведёт к другому устройству: было «%1», стало "
                               "«%2». Проверьте подключение линии")
                    .arg(port_.PreviousDevice(), port_.DeviceIdentity());
    }
    ShowLineEvent(text);
    if (list_.empty())
        return;
    if (pollPosition_ >= list_.size())
        pollPosition_ = 0;
    SendCurrentRequest();
    port_.SetReadActive(true);
}

void TLinePoller::WriteProblem(const QString& problem)
{
    if (problem.isEmpty())
        ShowLineEvent(
            QStringLiteral("Порт %1: запись в линию снова идёт").arg(port_.GetComName(false)));
    else
        ShowLineEvent(QStringLiteral("Порт %1: запрос не отправлен: %2")
                          .arg(port_.GetComName(false), problem));
}

bool TLinePoller::OnLine(uint8_t netNum) const
{
    for (const auto& terminal : list_)
        if (terminal->NetNum == netNum)
            return true;
    return false;
}

// A frame from a network number that is not on the line: counted, shown in the status
// line (at most once a second) and logged once per burst.
void TLinePoller::ForeignFrame(uint8_t netNum)
{
    ++foreignFrames_;
    const int64_t now = SteadyMs();
    const bool newBurst = lastForeignMs_ == 0 || now - lastForeignMs_ > kForeignBurstGapMs;
    lastForeignMs_ = now;
    const QString text = QStringLiteral("Порт %1: на линии говорит чужое устройство (сетевой "
                                        "номер %2), чужих кадров: %3")
                             .arg(port_.GetComName(false))
                             .arg(netNum)
                             .arg(foreignFrames_);
    if (newBurst) {
        foreignShownMs_ = now;
        ShowLineEvent(text);
    } else if (now - foreignShownMs_ >= kForeignStatusMs) {
        foreignShownMs_ = now;
        ShowLineEvent(text, false);
    }
}

void TLinePoller::SendCurrentRequest()
{
    const TMain_Karvel& terminal = *list_[pollPosition_];
    framing_.SendValue(terminal.OutArray.data(), static_cast<uint8_t>(terminal.OutCol & 0xFF));
}

void TLinePoller::ComVistam1NewPacketRead(const uint8_t* value, uint8_t colByte, bool findMail)
{
    if (pollPosition_ >= list_.size())
        return; // the line was rebuilt under a late delivery
    TMain_Karvel& terminal = *list_[pollPosition_];
    if (findMail && (colByte == 0 || value[0] != terminal.NetNum)) {
        // Another terminal's answer (a late one, noise that passed the checksum, or a
        // device that talks unasked) must not reach this terminal: keep waiting for its own
        // answer, but only until the request's own deadline; the frame does not put it off.
        framing_.ClearMessage();
        port_.SetPutClearEvents(true);
        port_.ForeignFrame();
        if (colByte > 0 && !OnLine(value[0]))
            ForeignFrame(value[0]);
        return;
    }
    ++exchanges_;
    if (findMail)
        terminal.Exec(Packet(value, colByte));
    else
        terminal.BedResponse();

    const size_t position = pollPosition_;
    if ((terminal.DozSysStatus.Loading || terminal.DozSysStatus.UnLoading) &&
        pics_[position] == TabNormal) {
        pics_[position] = TabActive;
        view_.RepaintTabs();
    }
    if (view_.SelectedTab() == static_cast<int>(position)) {
        view_.SetGroupCaption(QString::fromStdString(terminal.Product));
        terminal.Show();
    }
    pollPosition_ = (position + 1 > list_.size() - 1) ? 0 : static_cast<uint16_t>(position + 1);
    SendCurrentRequest();
    port_.SetReadActive(true);
}

void TLinePoller::Stopping(uint8_t externEnum)
{
    if (!alarm_.isActive())
        alarm_.start(); // a running delay is not restarted: several stops, one alarm
    if (externEnum < pics_.size() && pics_[externEnum] != TabSignal)
        SetTabState(externEnum, TabNormal);
}

void TLinePoller::Podp(uint16_t externEnum, uint8_t act)
{
    static constexpr uint8_t kStateOfAct[] = {TabNormal, TabSignal, TabAlert};
    if (externEnum < pics_.size() && act < std::size(kStateOfAct))
        SetTabState(externEnum, kStateOfAct[act]);
}

// The tabs are repainted only when a colour changes.
void TLinePoller::SetTabState(size_t index, uint8_t state)
{
    if (pics_[index] == state)
        return;
    pics_[index] = state;
    view_.RepaintTabs();
}

void TLinePoller::AlarmTimeout()
{
    alarm_.stop();
    emit Alarm();
}

uint8_t TLinePoller::TabState(int index) const
{
    return (index >= 0 && index < kMaxTerminals) ? pics_[static_cast<size_t>(index)]
                                                 : uint8_t {TabNormal};
}

TMain_Karvel* TLinePoller::SelectedTerminal() const
{
    const int index = view_.SelectedTab();
    if (index < 0 || static_cast<size_t>(index) >= list_.size())
        return nullptr;
    return list_[static_cast<size_t>(index)].get();
}

bool TLinePoller::Command(TLineCommand command, bool admin)
{
    TMain_Karvel* terminal = SelectedTerminal();
    if (terminal == nullptr)
        return false;
    for (const CommandEntry& entry : kCommands) {
        if (entry.command == command)
            (terminal->*entry.record)();
    }
    if (OnCommandGiven)
        if (const uint64_t tag = OnCommandGiven(command, *terminal, admin))
            terminal->TagCommand(tag);
    return true;
}

} // namespace karvel
