/*
 * Implements the main window: it builds the toolbar and menus, creates the start-up core and every
 * other window, and passes the core's listener calls on to the state window, the report window and
 * the status bar. The constructor makes only the toolbar and the two status labels. CreateWindows
 * must run next: it makes the sound, then the core, the line windows, StartUp, and the remaining
 * windows. Listener calls that come during StartUp find logFrm_ and the others still null, so each
 * override checks its target first. Toolbar clicks and the state window's answers go to the core,
 * and set-aside changes come back through SetAsideAdded and SetAsideChanged.
 */
#include "app/main_window.h"

#include "app/about_box.h"
#include "app/alarm_sound.h"
#include "app/app_icons.h"
#include "app/autostart.h"
#include "app/set_aside_model.h"
#include "app/sound_alarm.h"
#include "app/state_window.h"
#include "app/store_changes.h"
#include "dialogs/doz_struct_par.h"
#include "dialogs/form_edit_line.h"
#include "dialogs/password_dlg.h"
#include "dialogs/port_parametrs.h"
#include "ledger/ledger_schema.h"
#include "line/line_window.h"
#include "line/show_message.h"
#include "report/report_form.h"

#include <algorithm>

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

namespace karvel {

namespace {
// Period of the accounting summary refresh. The timer stops itself once neither the state window
// nor the report window is visible.
constexpr int kAccountingRefreshMs = 5000;
} // namespace

TForm1::TForm1(TCoreOptions options) : options_(std::move(options))
{
    setWindowTitle(kCaption);
    setObjectName(QStringLiteral("TForm1"));
    BuildToolbar();
    alarmStatus_ = new QLabel(this);
    statusBar()->addWidget(alarmStatus_, 1);
    accountingStatus_ = new QLabel(this);
    statusBar()->addWidget(accountingStatus_, 1);
    statusBar()->setSizeGripEnabled(false);
    // Shown only while there is something to say: booked changes waiting for the
    // accounting server, or an alarm sound that failed.
    UpdateStatusBar();
    // A central widget of zero height plus a fixed-size layout makes the window exactly as large
    // as its toolbar (and status bar when shown).
    setCentralWidget(new QWidget(this));
    centralWidget()->setFixedHeight(0);
    layout()->setSizeConstraint(QLayout::SetFixedSize); // the window is its toolbar
    move(0, 0);
}

TForm1::~TForm1()
{
    // The other windows go first, in the reverse order of their creation; then the core
    // stops the lines' ports before the slot objects they poll are destroyed.
    report_.reset();
    logFrm_.reset();
    dozWindow_.reset();
    lines_[3].reset();
    lines_[2].reset();
    lines_[1].reset();
    portParams_.reset();
    editLine_.reset();
    lines_[0].reset();
    about_.reset();
    // core_ is null when CreateWindows never ran, and FormDestroy is then skipped.
    if (core_)
        core_->FormDestroy();
}

void TForm1::BuildToolbar()
{
    auto* toolbar = addToolBar(QStringLiteral("Karvel"));
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    // Hiding the toggle action keeps the toolbar's context menu from hiding the toolbar.
    toolbar->toggleViewAction()->setVisible(false);
    // Each button gets its object name here, which is how Button() finds it later.
    for (TToolbarButton id : kToolbarOrder) {
        auto* button = new QToolButton(toolbar);
        button->setObjectName(ToolbarButtonName(id));
        button->setFixedSize(ToolbarButtonSize(id));
        button->setIconSize(QSize(32, 32));
        if (id == TToolbarButton::LogBtn)
            button->setText(QStringLiteral("Log"));
        else
            button->setIcon(ToolbarIcon(id));
        QAction* action = toolbar->addWidget(button);
        switch (id) {
        case TToolbarButton::L1Btn:
        case TToolbarButton::L2Btn:
        case TToolbarButton::L3Btn:
        case TToolbarButton::L4Btn: {
            // Relies on L1Btn..L4Btn being consecutive in the enum: L3Btn, two past L1Btn, gives 1
            // + 2 = 3.
            const int line = 1 + static_cast<int>(id) - static_cast<int>(TToolbarButton::L1Btn);
            button->setToolTip(QStringLiteral("Линия %1").arg(line));
            connect(button, &QToolButton::clicked, this, [this, line] { LineBtnClick(line); });
            break;
        }
        case TToolbarButton::EditLineBtn:
            button->setToolTip(QStringLiteral("Состав линий"));
            connect(button, &QToolButton::clicked, this, &TForm1::EditLineBtnClick);
            break;
        case TToolbarButton::ComPortEdBtn:
            button->setToolTip(QStringLiteral("Параметры связи"));
            connect(button, &QToolButton::clicked, this, &TForm1::ComPortEdBtnClick);
            break;
        case TToolbarButton::BitBtn1:
            button->setToolTip(QStringLiteral("О программе"));
            connect(button, &QToolButton::clicked, this, &TForm1::BitBtn1Click);
            break;
        case TToolbarButton::NoSoundBtn:
            button->setToolTip(QStringLiteral("Выключить звук"));
            connect(button, &QToolButton::clicked, this, &TForm1::NoSoundBtnClick);
            noSoundAction_ = action; // in its place from the start, so "Log" never moves
            break;
        case TToolbarButton::LogBtn:
            button->setToolTip(QStringLiteral("Состояние системы"));
            connect(button, &QToolButton::clicked, this, &TForm1::LogBtnClick);
            break;
        case TToolbarButton::ReportBtn:
            button->setToolTip(TReportForm::kCaption);
            connect(button, &QToolButton::clicked, this, &TForm1::ReportBtnClick);
            break;
        }
    }
    QMenu* reports = menuBar()->addMenu(QStringLiteral("&Учёт"));
    QAction* report = reports->addAction(ToolbarIcon(TToolbarButton::ReportBtn),
                                         TReportForm::kCaption + QStringLiteral("..."));
    report->setObjectName(QStringLiteral("ReportAction"));
    connect(report, &QAction::triggered, this, &TForm1::ReportBtnClick);
    QMenu* station = menuBar()->addMenu(QStringLiteral("&Станция"));
    QAction* autostart = station->addAction(QStringLiteral("Запускать при входе в систему"));
    autostart->setObjectName(QStringLiteral("AutostartAction"));
    autostart->setCheckable(true);
    autostart->setChecked(AutostartOn());
    // When SetAutostart reports an error, the check mark is reset to the real state. The blocker
    // stops that setChecked from firing toggled again and repeating the failed call.
    connect(autostart, &QAction::toggled, this, [this, autostart](bool on) {
        if (const auto error = SetAutostart(on)) {
            ShowMessage(*error);
            const QSignalBlocker quiet(autostart);
            autostart->setChecked(AutostartOn());
        }
    });
}

QToolButton* TForm1::Button(const QString& name) const
{
    // Null when no button carries that object name.
    return findChild<QToolButton*>(name);
}

void TForm1::CreateWindows()
{
    // The sound comes before the core because OpenSoundFile, called during StartUp, goes through
    // sound_.
    sound_ = std::make_unique<TAlarmSound>();
    connect(sound_.get(), &TAlarmSound::PlayFailed, this, &TForm1::AlarmSoundFailed);
    // The core gets its own copy of the options and this window as its listener.
    core_ = std::make_unique<TMainCore>(options_, this);
    core_->OpenSoundFile = [this](const QString& file) { return sound_->Open(file); };
    core_->DozStructParShow = [this](uint8_t pos, uint8_t eNum, const TDosageStructure& s) {
        // dozWindow_ is created only after StartUp, so calls that arrive before it exists are
        // dropped.
        if (dozWindow_)
            dozWindow_->Show(pos, eNum, s);
    };
    // The line windows follow the core's lines from before they start: a line's message
    // box and its window come up while the line starts.
    for (int line = 1; line <= kLineCount; ++line)
        CreateLine(line);
    core_->StartUp();

    about_ = std::make_unique<TAboutBox>(this);
    about_->ShowProgramDir(options_.programDir, options_.programDirNote);
    editLine_ = std::make_unique<TFormEditLine>(options_.storePath, this);
    portParams_ = std::make_unique<TPortParametrs>(options_.storePath, this);
    portParams_->MqttStatus = [this] {
        return core_->Mqtt() ? core_->Mqtt()->StatusText() : QStringLiteral("MQTT: выключено");
    };
    portParams_->MqttSaved = [this] { core_->StartMqtt(); };
    dozWindow_ = std::make_unique<TDozStructPar>(
        [this](int line) -> const TLineList* {
            // Line numbers outside 1..4 give null rather than reaching LineList's bounds check.
            return (line >= 1 && line <= 4) ? &core_->LineList(line) : nullptr;
        },
        this);
    dozWindow_->OnWriteDoz = [this](int line, TMain_Karvel& terminal, const std::string& before,
                                    const std::string& after) -> uint64_t {
        // Returns tag 0 when there is no core, so no outcome can be matched to it.
        return core_ ? core_->RecordCommand(line, terminal, "doz-write", false, before, after) : 0;
    };
    setAsideModel_ = new TSetAsideModel(
        [this] { return core_->SetAsideSeqs(); },
        [this](int64_t fromSeq, int limit) { return core_->SetAsidePage(fromSeq, limit); }, this);
    setAsideModel_->Reload(); // left by an earlier run
    logFrm_ = std::make_unique<TLogFrm>();
    logFrm_->OnSendAgain = [this](const TChangeFilter& filter) { SendAgainClick(filter); };
    logFrm_->OnDiscard = [this](const TChangeFilter& filter) { DiscardClick(filter); };
    logFrm_->ShowSetAside(setAsideModel_);
    accountingRefresh_ = new QTimer(this);
    accountingRefresh_->setInterval(kAccountingRefreshMs);
    // Refreshes only while the state or report window is visible; otherwise the timer stops until
    // LogBtnClick or ReportBtnClick starts it again.
    connect(accountingRefresh_, &QTimer::timeout, this, [this] {
        if ((logFrm_ && logFrm_->isVisible()) || (report_ && report_->isVisible()))
            core_->RefreshAccountingSummary();
        else
            accountingRefresh_->stop();
    });
}

void TForm1::CreateLine(int line)
{
    // The window keeps a reference to the core's line, so the core must exist and outlive the
    // window; the destructor destroys the windows before FormDestroy.
    auto window = std::make_unique<TFormLine>(core_->Line(line));
    window->AskProductPass = [this](QWidget* parent) {
        return karvel::AskProductPass(parent, core_->AdminPassword());
    };
    window->ParamRequested = [this](int l, uint16_t externNum, bool sTypeMeh) {
        if (dozWindow_)
            dozWindow_->ParamRequested(l, externNum, sTypeMeh);
    };
    // The alarm sounds whether or not the line's window is on screen.
    connect(&core_->Line(line), &TLine::Alarm, this, &TForm1::SoundAlarm);
    // Line N is stored at index N - 1.
    lines_[static_cast<size_t>(line - 1)] = std::move(window);
}

// A weigher stopped and the alarm delay passed: beep, or start the looping sound file.
void TForm1::SoundAlarm()
{
    // The options are read fresh at each alarm. The callback runs when the sound file starts: the
    // silence button appears and any earlier sound failure leaves the status line.
    const TAlarmOptions options {core_->SoundStop(), core_->SoundMode()};
    const auto error = SoundStopAlarm(options, cs_, *sound_, [this] {
        noSoundAction_->setVisible(true);
        core_->AlarmSoundBack(); // the sound plays again
    });
    if (error)
        karvel::ShowMessage(this, *error);
}

// The audio output failed in the middle of an alarm. The operator must still hear the
// alarm and see why the sound stopped: this alarm falls back to the beeper, the status
// line says what happened and the work log keeps it. The next alarm tries the sound
// file again.
void TForm1::AlarmSoundFailed(const QString& error)
{
    // Beeping keeps this alarm audible; the core records the failure and sets the alarm status
    // line.
    sound_->Beep();
    if (core_)
        core_->AlarmSoundFailed(error);
}

void TForm1::AlarmTrouble(const QString& text)
{
    alarmStatus_->setText(text);
    UpdateStatusBar();
}

void TForm1::UpdateStatusBar()
{
    // Each label is shown only when it has text, and the status bar disappears when both are
    // empty.
    const bool alarm = !alarmStatus_->text().isEmpty();
    const bool accounting = !accountingStatus_->text().isEmpty();
    alarmStatus_->setVisible(alarm);
    accountingStatus_->setVisible(accounting);
    statusBar()->setVisible(alarm || accounting);
}

void TForm1::LineBtnClick(int line)
{
    // An empty list means the line has no terminals configured; its window is not opened.
    if (core_->LineList(line).empty()) {
        karvel::ShowMessage(this, QStringLiteral("Линия %1 несконфигурирована").arg(line));
        return;
    }
    TFormLine& window = Line(line);
    window.show();
    window.raise();
    window.activateWindow();
}

void TForm1::EditLineBtnClick()
{
    // The group's values are taken before the editor runs, so that after OK the trail row holds
    // only what differs. On cancel nothing is recorded and nothing reloads.
    const auto before = StoreValues(options_.storePath, TStoreGroup::LineComposition);
    if (!editLine_->Run())
        return;
    core_->RecordStoreChange("line-composition", before,
                             StoreValues(options_.storePath, TStoreGroup::LineComposition));
    Reload();
}

void TForm1::ComPortEdBtnClick()
{
    // Same pattern as EditLineBtnClick, for the port settings group.
    const auto before = StoreValues(options_.storePath, TStoreGroup::PortSettings);
    if (!portParams_->Run())
        return;
    core_->RecordStoreChange("port-settings", before,
                             StoreValues(options_.storePath, TStoreGroup::PortSettings));
    Reload();
}

void TForm1::BitBtn1Click()
{
    about_->exec();
}

void TForm1::NoSoundBtnClick()
{
    // RecordAction fills in the time, login and offset; only the action and outcome are set here.
    TTrailRow silenced;
    silenced.action = "alarm-off";
    silenced.outcome = "done";
    core_->RecordAction(silenced);
    core_->AlarmSoundBack(); // the operator has seen it
    // Stop returns an error text only when stopping fails.
    if (const auto error = sound_->Stop())
        karvel::ShowMessage(this, *error);
}

void TForm1::LogBtnClick()
{
    // The state window is filled from the core's current lists and chain check, the set-aside list
    // is read again, and the refresh timer runs while the window stays open.
    logFrm_->ShowData(core_->StateLists());
    logFrm_->ShowChainCheck(core_->ChainCheckLine());
    setAsideModel_->Reload();
    core_->RefreshAccountingSummary();
    accountingRefresh_->start();
    logFrm_->show();
    logFrm_->raise();
}

void TForm1::ShowChainCheck(const QString& text)
{
    if (logFrm_)
        logFrm_->ShowChainCheck(text);
}

void TForm1::ShowAccounting(const QStringList& lines)
{
    if (logFrm_)
        logFrm_->ShowAccounting(lines);
    if (report_)
        report_->ShowAccounting(lines);
}

void TForm1::ReportBtnClick()
{
    // The ledger path is the program directory joined with the ledger's file name.
    if (!report_) {
        TReportFormOptions options;
        options.ledgerPath =
            QDir(options_.programDir).filePath(QString::fromLatin1(ledger::kFileName));
        options.storePath = options_.storePath;
        options.clock = options_.clock;
        report_ = std::make_unique<TReportForm>(std::move(options));
    }
    report_->ShowReport();
    // The report then receives ShowAccounting from the core, like the state window.
    core_->RefreshAccountingSummary();
    accountingRefresh_->start();
}

void TForm1::Reload()
{
    dozWindow_->ForgetRequests(); // its answers would go to slot objects about to go
    core_->Reload(); // a failed load shows its message; the lines then stay stopped
}

void TForm1::ShowState(const QStringList& lines)
{
    if (logFrm_)
        logFrm_->ShowState(lines);
}

void TForm1::ShowMessage(const QString& text)
{
    karvel::ShowMessage(this, text);
}

void TForm1::AccountingTrouble(const QString& text)
{
    accountingStatus_->setText(text);
    UpdateStatusBar();
}

void TForm1::SetAsideAdded(const std::vector<int64_t>& seqs)
{
    if (setAsideModel_)
        setAsideModel_->Add(seqs);
}

void TForm1::SetAsideChanged()
{
    if (setAsideModel_)
        setAsideModel_->Reload();
}

void TForm1::SendAgainClick(const TChangeFilter& filter)
{
    if (!ConfirmMany(filter, QStringLiteral("Отправить их снова?")))
        return;
    // A change held after a break in polling goes out only on the administrator's word:
    // the station could not vouch for it.
    const bool held = core_->HeldAmong(filter);
    if (held && !karvel::AskProductPass(logFrm_.get(), core_->AdminPassword()))
        return;
    ShowAnswerFailure(core_->SendAgain(filter, held));
}

void TForm1::DiscardClick(const TChangeFilter& filter)
{
    if (!ConfirmMany(filter, QStringLiteral("Отбросить их?")))
        return;
    // Given up for good, so only by the administrator; the changes stay in the ledger.
    if (karvel::AskProductPass(logFrm_.get(), core_->AdminPassword()))
        ShowAnswerFailure(core_->Discard(filter));
}

// An answer for many changes names them and their number before it is given: the
// operator sees what a click on "... все" takes.
bool TForm1::ConfirmMany(const TChangeFilter& filter, const QString& question)
{
    // A nonzero seq names one change, which needs no count or confirmation.
    if (filter.seq != 0)
        return true;
    TChangeBook* book = core_->Book();
    // A missing or closed ledger counts as zero, so the operator is told there is nothing to
    // answer and the action stops.
    const int64_t count = book && book->IsOpen() ? book->Ledger().CountSetAside(filter) : 0;
    if (count == 0) {
        karvel::ShowMessage(
            logFrm_.get(),
            QStringLiteral("Отложенных изменений (%1) нет.").arg(SetAsideScopeText(filter)));
        return false;
    }
    QMessageBox box(QMessageBox::Question, QApplication::applicationName(),
                    QStringLiteral("Отложенных изменений (%1): %2.\n%3")
                        .arg(SetAsideScopeText(filter))
                        .arg(count)
                        .arg(question),
                    QMessageBox::Yes | QMessageBox::No, logFrm_.get());
    // No is the default, so pressing Enter does not answer every change.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void TForm1::ShowAnswerFailure(int64_t answered)
{
    // A negative count means the ledger failed; zero or more needs no message.
    if (answered < 0)
        karvel::ShowMessage(
            logFrm_.get(),
            QStringLiteral("Журнал учета не записан: %1")
                .arg(core_->Book() ? QString::fromStdString(core_->Book()->Ledger().LastError())
                                   : QStringLiteral("журнал не открыт")));
}

QString TForm1::AccountingStatus() const
{
    return accountingStatus_->text();
}

QString TForm1::AlarmStatus() const
{
    return alarmStatus_->text();
}

void TForm1::closeEvent(QCloseEvent* event)
{
    event->accept();
    // quit ends the event loop; the windows and core are torn down later by the destructor.
    QApplication::quit(); // closing the main window ends the program
}

} // namespace karvel
