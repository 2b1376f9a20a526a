/*
 * Builds the communication parameters dialog from three panels (four line boxes, the port device
 * links, and the alarm and log options) and moves TPortParamValues between the store at storePath_
 * and the controls. Run calls ShowData, which reads the store, fills the controls through Show and
 * then calls RefreshDevices, before the modal exec. SaveBtnClick writes FromControls back and
 * accepts only when the store write did not throw. The link panel works apart from saving:
 * LinkBtnClick writes a COMn link at once through WritePortLink and repaints the port list and
 * warnings. Device listing, link warnings and the file choice go through the replaceable
 * std::function members set in the constructor.
 */
#include "dialogs/port_parametrs.h"

#include "device_link/com_port.h"
#include "dialogs/mqtt_settings_dlg.h"
#include "line/show_message.h"
#include "settings/config_keys.h"
#include "settings/config_store.h"
#include "settings/step_error.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace karvel {

namespace {

// Number of entries in each line's port list and in the link port list; also the count handed to
// PortLinkWarnings.
constexpr int kComPorts = 9;

// COM1..COM9 always, so that an entry's position is its port number less one; a port
// whose device exists carries its description as a tooltip.
void FillPorts(QComboBox* combo, const QStringList& present)
{
    // Entries are added in order 1..9, so COMn sits at index n - 1, which is the index setItemData
    // uses below for the entry just added.
    for (int n = 1; n <= kComPorts; ++n) {
        const QString name = QStringLiteral("COM%1").arg(n);
        combo->addItem(name);
        for (const QString& entry : present) {
            // A match is either exact or the name followed by a space, so an entry "COM1 ..." tags
            // COM1 while "COM10 ..." does not; a later matching entry replaces an earlier tooltip.
            if (entry == name || entry.startsWith(name + QLatin1Char(' ')))
                combo->setItemData(n - 1, entry, Qt::ToolTipRole);
        }
    }
    // No entry is chosen until Show sets one; a line left at -1 is stored as -1 by FromControls.
    combo->setCurrentIndex(-1);
}

} // namespace

QString SoundFileFilter()
{
    return QStringLiteral("MIDI (*.mid);;RMI (*.rmi);;WAV (*.wav)");
}

TPortParametrs::TPortParametrs(QString storePath, QWidget* parent)
    : QDialog(parent), storePath_(std::move(storePath))
{
    setWindowTitle(QStringLiteral("Коммуникационные параметры"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // Default hooks for the live system; tests may replace them after construction, before
    // ShowData or a button press calls them.
    ChooseSoundFile = [](QWidget* owner) {
        return QFileDialog::getOpenFileName(owner, QString(), QString(), SoundFileFilter());
    };
    ListDevices = [] {
        const TSerialNameDirs& dirs = SerialNameDirs();
        // SerialNameDirs gives std::string paths; decodeName turns them into QString with the
        // local file name encoding.
        return PortDevices(SystemSerialPorts(), QFile::decodeName(dirs.byId.c_str()),
                           QFile::decodeName(dirs.byPath.c_str()));
    };
    LinkWarnings = [] { return PortLinkWarnings(SystemSerialPorts(), kComPorts); };

    saveBtn_ = new QPushButton(style()->standardIcon(QStyle::SP_DialogSaveButton),
                               QStringLiteral("Сохранить"), this);
    saveBtn_->setObjectName(QStringLiteral("SaveBtn"));
    // Enter saves; the other buttons turn autoDefault off so that focusing them never takes over
    // that role.
    saveBtn_->setDefault(true);
    connect(saveBtn_, &QPushButton::clicked, this, &TPortParametrs::SaveBtnClick);
    cancelBtn_ = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton),
                                 QStringLiteral("Отмена"), this);
    cancelBtn_->setObjectName(QStringLiteral("BitBtn2"));
    cancelBtn_->setAutoDefault(false);
    connect(cancelBtn_, &QPushButton::clicked, this, &QDialog::reject);

    mqttBtn_ = new QPushButton(QStringLiteral("MQTT..."), this);
    mqttBtn_->setObjectName(QStringLiteral("MqttBtn"));
    mqttBtn_->setAutoDefault(false);
    connect(mqttBtn_, &QPushButton::clicked, this, &TPortParametrs::MqttBtnClick);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(mqttBtn_);
    buttons->addStretch(1);
    buttons->addWidget(saveBtn_);
    buttons->addWidget(cancelBtn_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(BuildLines());
    layout->addWidget(BuildDevices());
    layout->addWidget(BuildOptions());
    layout->addLayout(buttons);
    // The dialog takes its layout's size hint and cannot be resized by the user; it grows by
    // itself when linkState_ is shown.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

QWidget* TPortParametrs::BuildLines()
{
    QStringList present;
    // Enumerated once and shared by all four lines, so the tooltips describe the ports present
    // when the dialog was built.
    TComPort::EnumComPortsEx(present);
    auto* lines = new QWidget(this);
    auto* row = new QHBoxLayout(lines);
    row->setContentsMargins(0, 0, 0, 0);
    // Four lines to match the four-element control arrays; every array gets its entry line - 1 in
    // the same pass.
    for (int line = 1; line <= 4; ++line) {
        auto* box = new QGroupBox(QStringLiteral("Линия %1").arg(line), lines);
        auto* column = new QVBoxLayout(box);
        auto* port = new QComboBox(box);
        port->setObjectName(QStringLiteral("PortL%1").arg(line));
        FillPorts(port, present);
        auto* speed = new QComboBox(box);
        speed->setObjectName(QStringLiteral("SpeedL%1").arg(line));
        // The speed is stored as the entry's position: 0 for 9600, 1 for 19200.
        speed->addItems({QStringLiteral("9600 бод"), QStringLiteral("19200 бод")});
        speed->setCurrentIndex(-1);
        column->addWidget(new QLabel(QStringLiteral("Порт"), box));
        column->addWidget(port);
        auto* rs485 = new QCheckBox(QStringLiteral("Режим RS-485"), box);
        rs485->setObjectName(QStringLiteral("RS485L%1").arg(line));
        rs485->setToolTip(QStringLiteral("Направление линии переключает драйвер порта: RTS "
                                         "поднят на время передачи.\nДля адаптеров и портов "
                                         "без автоматического переключения."));
        column->addWidget(new QLabel(QStringLiteral("Скорость"), box));
        column->addWidget(speed);
        column->addWidget(rs485);
        // RTS delays of the mode: explicit, so that nothing a driver or an earlier program
        // left drives the bus over the terminal's answer.
        const auto delay = [&](const QString& name, const QString& label, const QString& tip) {
            auto* spin = new QSpinBox(box);
            spin->setObjectName(name);
            // Show's setValue clamps a stored delay outside 0..kMaxRs485DelayValue to the nearer
            // bound.
            spin->setRange(0, kMaxRs485DelayValue);
            spin->setSuffix(QStringLiteral(" мс"));
            spin->setToolTip(tip);
            column->addWidget(new QLabel(label, box));
            column->addWidget(spin);
            return spin;
        };
        rs485BeforeL_[static_cast<size_t>(line - 1)] =
            delay(Rs485BeforeLValue(line), QStringLiteral("RTS до передачи"),
                  QStringLiteral("Сколько RTS поднят до первого бита запроса (режим RS-485)"));
        rs485AfterL_[static_cast<size_t>(line - 1)] =
            delay(Rs485AfterLValue(line), QStringLiteral("RTS после передачи"),
                  QStringLiteral("Сколько RTS держится после последнего бита запроса.\nБольше "
                                 "времени до ответа терминала — ответ будет потерян."));
        row->addWidget(box);
        portL_[static_cast<size_t>(line - 1)] = port;
        speedL_[static_cast<size_t>(line - 1)] = speed;
        rs485L_[static_cast<size_t>(line - 1)] = rs485;
    }
    return lines;
}

QWidget* TPortParametrs::BuildOptions()
{
    auto* box = new QGroupBox(this);
    checkBox1_ = new QCheckBox(QStringLiteral("Звуковой сигнал при остановке весов"), box);
    checkBox1_->setObjectName(QStringLiteral("CheckBox1"));
    radio1_ = new QRadioButton(QStringLiteral("Beeper"), box);
    radio1_->setObjectName(QStringLiteral("RadioButton1"));
    radio2_ = new QRadioButton(QStringLiteral("Звуковая  карта --------->"), box);
    radio2_->setObjectName(QStringLiteral("RadioButton2"));
    edit1_ = new QLineEdit(box);
    edit1_->setObjectName(QStringLiteral("Edit1"));
    edit1_->setMinimumWidth(220);
    button1_ = new QPushButton(QStringLiteral("***"), box);
    button1_->setObjectName(QStringLiteral("Button1"));
    button1_->setFixedWidth(32);
    checkBox2_ = new QCheckBox(QStringLiteral("Вести лог работы весов"), box);
    checkBox2_->setObjectName(QStringLiteral("CheckBox2"));

    // Both tick boxes run the same enabling rule.
    connect(checkBox1_, &QCheckBox::clicked, this, &TPortParametrs::CheckBox1Click);
    connect(checkBox2_, &QCheckBox::clicked, this, &TPortParametrs::CheckBox1Click);
    connect(button1_, &QPushButton::clicked, this, &TPortParametrs::Button1Click);

    auto* grid = new QGridLayout(box);
    grid->addWidget(checkBox1_, 0, 0, 1, 3);
    grid->addWidget(radio1_, 1, 0, 1, 3);
    grid->addWidget(radio2_, 2, 0);
    grid->addWidget(edit1_, 2, 1);
    grid->addWidget(button1_, 2, 2);
    grid->addWidget(checkBox2_, 3, 0, 1, 3);
    // The file name column takes the extra width.
    grid->setColumnStretch(1, 1);
    return box;
}

QWidget* TPortParametrs::BuildDevices()
{
    auto* box = new QGroupBox(QStringLiteral("Устройства портов"), this);
    linkPort_ = new QComboBox(box);
    linkPort_->setObjectName(QStringLiteral("LinkPort"));
    linkDevice_ = new QComboBox(box);
    linkDevice_->setObjectName(QStringLiteral("LinkDevice"));
    // Device names are long: the boxes keep a readable width, their lists and tooltips
    // show the names whole.
    linkPort_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // The minimum width, in characters, that each box sizes to, whatever its entries.
    linkPort_->setMinimumContentsLength(22);
    linkDevice_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    linkDevice_->setMinimumContentsLength(34);
    linkBtn_ = new QPushButton(QStringLiteral("Связать"), box);
    linkBtn_->setObjectName(QStringLiteral("LinkBtn"));
    linkBtn_->setAutoDefault(false);
    auto* refresh = new QPushButton(QStringLiteral("Обновить"), box);
    refresh->setObjectName(QStringLiteral("RefreshBtn"));
    refresh->setAutoDefault(false);
    linkState_ = new QLabel(box);
    linkState_->setObjectName(QStringLiteral("LinkState"));
    linkState_->setWordWrap(true);
    linkState_->hide(); // until a link is written
    connect(linkBtn_, &QPushButton::clicked, this, &TPortParametrs::LinkBtnClick);
    connect(refresh, &QPushButton::clicked, this, &TPortParametrs::RefreshDevices);

    auto* grid = new QGridLayout(box);
    grid->addWidget(new QLabel(QStringLiteral("Порт"), box), 0, 0);
    grid->addWidget(new QLabel(QStringLiteral("Устройство"), box), 0, 1);
    grid->addWidget(linkPort_, 1, 0);
    grid->addWidget(linkDevice_, 1, 1);
    grid->addWidget(linkBtn_, 1, 2);
    grid->addWidget(refresh, 1, 3);
    grid->addWidget(linkState_, 2, 0, 1, 4);
    grid->setColumnStretch(1, 1);
    // The port list shows its targets from the start; the device list stays empty until ShowData
    // calls RefreshDevices.
    ShowLinkTargets();
    return box;
}

// Each port number with the device it stands for now.
void TPortParametrs::ShowLinkTargets()
{
    // Taken before clear, which resets the index to -1, so the choice survives the refill; -1 on
    // the first build becomes 0, i.e. COM1.
    const int chosen = std::max(linkPort_->currentIndex(), 0);
    linkPort_->clear();
    for (int n = 1; n <= kComPorts; ++n)
        linkPort_->addItem(QStringLiteral("COM%1 → %2").arg(n).arg(PortDeviceText(n)), n);
    linkPort_->setCurrentIndex(chosen);
    // The tooltip holds the whole text of the narrow box; it is set only on refill, not when the
    // choice changes.
    linkPort_->setToolTip(linkPort_->currentText());
}

void TPortParametrs::RefreshDevices()
{
    linkDevice_->clear();
    // The first entry carries an empty target, which WritePortLink takes as removing the link.
    linkDevice_->addItem(QStringLiteral("встроенный порт (без ссылки)"), QString());
    // A null ListDevices hook leaves only the on-board entry.
    for (const TPortDevice& device : ListDevices ? ListDevices() : QList<TPortDevice> {}) {
        linkDevice_->addItem(device.label, device.linkTarget);
        linkDevice_->setItemData(linkDevice_->count() - 1, device.label, Qt::ToolTipRole);
    }
    // Preselects the first real device when there is one, else the on-board entry, so a refresh
    // drops the previous device choice.
    linkDevice_->setCurrentIndex(linkDevice_->count() > 1 ? 1 : 0);
    ShowLinkTargets();
    ShowLinkWarnings();
}

void TPortParametrs::ShowLinkWarnings()
{
    const QStringList warnings = LinkWarnings ? LinkWarnings() : QStringList();
    // Without warnings the label keeps its earlier text, and stays hidden if nothing was shown
    // yet.
    if (warnings.isEmpty())
        return;
    linkState_->show();
    // E.g. warnings A and B read "ВНИМАНИЕ: A.\nB".
    linkState_->setText(QStringLiteral("ВНИМАНИЕ: ") + warnings.join(QStringLiteral(".\n")));
}

void TPortParametrs::LinkBtnClick()
{
    // The port number (1..9) is the item data set in ShowLinkTargets, not the index; the target is
    // the device entry's data, empty for the on-board entry.
    const int number = linkPort_->currentData().toInt();
    const QString target = linkDevice_->currentData().toString();
    QString error;
    // On failure only the message box appears; the lists and label keep their state.
    if (!WritePortLink(number, target, error)) {
        ShowMessage(this, error);
        return;
    }
    // Repainted after the write, and the line below reads PortDeviceText afresh, so both show the
    // link as it now stands.
    ShowLinkTargets();
    linkState_->show();
    linkState_->setText(QStringLiteral("COM%1 → %2. Линии возьмут устройство при следующем запуске "
                                       "(после «Сохранить»).")
                            .arg(number)
                            .arg(PortDeviceText(number)));
    // Warnings are appended to the success line here, where ShowLinkWarnings replaces the label's
    // text.
    const QStringList warnings = LinkWarnings ? LinkWarnings() : QStringList();
    if (!warnings.isEmpty())
        linkState_->setText(linkState_->text() + QStringLiteral("\nВНИМАНИЕ: ") +
                            warnings.join(QStringLiteral(".\n")));
}

bool TPortParametrs::ShowData()
{
    try {
        // A TStepError from opening or reading the store ends in the message box, and
        // RefreshDevices is then skipped.
        const TConfigStore store(storePath_);
        // No value when the key is absent: the controls stay as built.
        if (const auto values = ReadPortParam(store))
            Show(*values);
        RefreshDevices();
        return true;
    } catch (const TStepError& error) {
        ShowMessage(this, error.text());
        return false;
    }
}

void TPortParametrs::Show(const TPortParamValues& values)
{
    for (size_t i = 0; i < 4; ++i) {
        // A stored position outside the list chooses no entry.
        portL_[i]->setCurrentIndex(values.port[i] < portL_[i]->count() ? values.port[i] : -1);
        speedL_[i]->setCurrentIndex(values.speed[i] < speedL_[i]->count() ? values.speed[i] : -1);
        rs485L_[i]->setChecked(values.rs485[i]);
        rs485BeforeL_[i]->setValue(values.rs485Before[i]);
        rs485AfterL_[i]->setValue(values.rs485After[i]);
    }
    checkBox1_->setChecked(values.soundStop);
    checkBox2_->setChecked(values.logWr);
    (values.soundMode ? radio1_ : radio2_)->setChecked(true);
    edit1_->setText(values.soundFileName);
    // Only disables: with the box ticked the controls keep the state they had, enabled since
    // construction.
    if (!checkBox1_->isChecked()) {
        radio1_->setEnabled(false);
        radio2_->setEnabled(false);
        edit1_->setEnabled(false);
    }
}

void TPortParametrs::CheckBox1Click()
{
    // Both tick boxes call this, but only checkBox1_ decides; clicking checkBox2_ just reapplies
    // checkBox1_'s state.
    const bool on = checkBox1_->isChecked();
    radio1_->setEnabled(on);
    radio2_->setEnabled(on);
    edit1_->setEnabled(on);
}

void TPortParametrs::Button1Click()
{
    // A null hook or a cancelled choice leaves the file name unchanged.
    const QString file = ChooseSoundFile ? ChooseSoundFile(this) : QString();
    if (!file.isEmpty())
        edit1_->setText(file);
}

TPortParamValues TPortParametrs::FromControls() const
{
    TPortParamValues values;
    for (size_t i = 0; i < 4; ++i) {
        // Positions, not texts: -1 when no entry is chosen.
        values.port[i] = portL_[i]->currentIndex();
        values.speed[i] = speedL_[i]->currentIndex();
        values.rs485[i] = rs485L_[i]->isChecked();
        values.rs485Before[i] = rs485BeforeL_[i]->value();
        values.rs485After[i] = rs485AfterL_[i]->value();
    }
    values.soundStop = checkBox1_->isChecked();
    values.logWr = checkBox2_->isChecked();
    // false when the sound card button is checked, the inverse of Show's choice.
    values.soundMode = radio1_->isChecked();
    values.soundFileName = edit1_->text();
    return values;
}

void TPortParametrs::SaveBtnClick()
{
    try {
        TConfigStore store(storePath_);
        // Disabled controls are read too: the sound mode and file name are saved as they stand.
        WritePortParam(store, FromControls());
    } catch (const TStepError& error) {
        // Nothing reliable was stored: the dialog stays open rather than report success.
        ShowMessage(this, error.text());
        return;
    }
    // Reached only after a write that did not throw, so Run returns true only then.
    accept();
}

bool TPortParametrs::Run()
{
    // A failed read returns false without showing the dialog, the same answer the caller gets for
    // Cancel.
    if (!ShowData())
        return false;
    return exec() == QDialog::Accepted;
}

// The MQTT settings are saved by their own window and take effect at once: "Отмена" here
// does not take them back.
void TPortParametrs::MqttBtnClick()
{
    TMqttSettingsDlg dialog(storePath_, this);
    // The status hook is passed on as it is; MqttSaved runs only when that window reports a save
    // and the hook is set.
    dialog.StatusText = MqttStatus;
    if (dialog.Run() && MqttSaved)
        MqttSaved();
}

} // namespace karvel
