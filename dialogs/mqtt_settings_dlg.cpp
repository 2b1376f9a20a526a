/*
 * A dialog that edits the MQTT settings kept in the store at storePath_. Show copies a
 * TMqttSettings into the controls, and FromControls reads them back. It trims the host, CA file
 * and prefix but not the user or password. UpdateEnabled greys out controls according to the
 * on/off box, the TLS box and the delivery choice. Run fills the controls from the store and runs
 * the dialog modally. The save button checks enabled settings with CheckMqttSettings, stores them
 * and accepts, and any error keeps the dialog open. StatusText and ChooseCaFile are replaceable
 * callbacks.
 */
#include "dialogs/mqtt_settings_dlg.h"

#include "line/show_message.h"
#include "settings/config_store.h"
#include "settings/step_error.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>

namespace karvel {

TMqttSettingsDlg::TMqttSettingsDlg(QString storePath, QWidget* parent)
    : QDialog(parent), storePath_(std::move(storePath))
{
    setWindowTitle(QStringLiteral("Передача данных по MQTT"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // The default chooser. Assigning an empty function makes the button do nothing, because the
    // lambda below checks for it.
    ChooseCaFile = [](QWidget* owner) {
        return QFileDialog::getOpenFileName(owner, QString(), QString(),
                                            QStringLiteral("Сертификаты (*.crt *.pem);;Все (*)"));
    };

    enabled_ = new QCheckBox(QStringLiteral("Передавать учет и значения весов брокеру MQTT"), this);
    host_ = new QLineEdit(this);
    port_ = new QSpinBox(this);
    // QSpinBox clamps values, so a stored port outside 1..65535 shows as the nearest bound.
    port_->setRange(1, 65535);
    tls_ = new QCheckBox(QStringLiteral("Шифрование TLS"), this);
    caFile_ = new QLineEdit(this);
    caBtn_ = new QPushButton(QStringLiteral("***"), this);
    caBtn_->setAutoDefault(false);
    connect(caBtn_, &QPushButton::clicked, this, [this] {
        // A cancelled chooser returns an empty text, which leaves the current file name in place.
        const QString file = ChooseCaFile ? ChooseCaFile(this) : QString();
        if (!file.isEmpty())
            caFile_->setText(file);
    });
    user_ = new QLineEdit(this);
    password_ = new QLineEdit(this);
    password_->setEchoMode(QLineEdit::Password);
    prefix_ = new QLineEdit(this);
    delivered_ = new QComboBox(this);
    delivered_->addItem(QStringLiteral("когда учет подтвердил запись"));
    delivered_->addItem(QStringLiteral("когда брокер принял (учет не подтверждает)"));
    delivered_->setToolTip(QStringLiteral(
        "Брокер может принять сообщение и потерять его; надежно только подтверждение учета"));
    ackTimeout_ = new QSpinBox(this);
    // A stored timeout outside 5..86400 seconds is clamped by setValue.
    ackTimeout_->setRange(5, 86400);
    ackTimeout_->setSuffix(QStringLiteral(" с"));
    ackTimeout_->setToolTip(QStringLiteral("Изменение без подтверждения учета отправляется "
                                           "снова, пока учет на связи"));
    status_ = new QLabel(this);
    status_->setWordWrap(true);
    status_->setMinimumWidth(360);
    connect(enabled_, &QCheckBox::toggled, this, &TMqttSettingsDlg::UpdateEnabled);
    connect(tls_, &QCheckBox::toggled, this, &TMqttSettingsDlg::UpdateEnabled);
    // Any of the three changes recomputes the whole enabled state.
    connect(delivered_, &QComboBox::currentIndexChanged, this, &TMqttSettingsDlg::UpdateEnabled);

    auto* ca = new QHBoxLayout;
    ca->addWidget(caFile_, 1);
    ca->addWidget(caBtn_);
    auto* form = new QFormLayout;
    form->addRow(enabled_);
    form->addRow(QStringLiteral("Брокер:"), host_);
    form->addRow(QStringLiteral("Порт:"), port_);
    form->addRow(tls_);
    form->addRow(QStringLiteral("Сертификат ЦС:"), ca);
    form->addRow(QStringLiteral("Пользователь:"), user_);
    form->addRow(QStringLiteral("Пароль:"), password_);
    form->addRow(QStringLiteral("Префикс тем:"), prefix_);
    form->addRow(QStringLiteral("Изменение доставлено:"), delivered_);
    form->addRow(QStringLiteral("Ждать подтверждения:"), ackTimeout_);
    form->addRow(QStringLiteral("Состояние:"), status_);

    saveBtn_ = new QPushButton(style()->standardIcon(QStyle::SP_DialogSaveButton),
                               QStringLiteral("Сохранить"), this);
    saveBtn_->setDefault(true);
    connect(saveBtn_, &QPushButton::clicked, this, &TMqttSettingsDlg::SaveBtnClick);
    auto* cancel = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton),
                                   QStringLiteral("Отмена"), this);
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(saveBtn_);
    buttons->addWidget(cancel);
    form->addRow(buttons);
    setLayout(form);
    // Defaults fill the controls so they are consistent before ShowData. Show also runs
    // UpdateEnabled.
    Show(TMqttSettings {});
}

void TMqttSettingsDlg::Show(const TMqttSettings& s)
{
    enabled_->setChecked(s.enabled);
    host_->setText(s.host);
    port_->setValue(s.port);
    tls_->setChecked(s.tls);
    caFile_->setText(s.caFile);
    user_->setText(s.user);
    password_->setText(s.password);
    prefix_->setText(s.topicPrefix);
    // Index 0 means accounting's acknowledgement and index 1 means the broker's. FromControls and
    // UpdateEnabled use the same mapping.
    delivered_->setCurrentIndex(s.accountingAck ? 0 : 1);
    ackTimeout_->setValue(s.ackTimeoutS);
    UpdateEnabled();
}

TMqttSettings TMqttSettingsDlg::FromControls() const
{
    TMqttSettings s;
    s.enabled = enabled_->isChecked();
    s.host = host_->text().trimmed();
    s.port = port_->value();
    s.tls = tls_->isChecked();
    s.caFile = caFile_->text().trimmed();
    // The user and password are kept exactly as typed, including any blanks.
    s.user = user_->text();
    s.password = password_->text();
    s.topicPrefix = prefix_->text().trimmed();
    s.accountingAck = delivered_->currentIndex() == 0;
    s.ackTimeoutS = ackTimeout_->value();
    return s;
}

void TMqttSettingsDlg::UpdateEnabled()
{
    const bool on = enabled_->isChecked();
    // Everything but the CA file row and the timeout follows the on/off box alone.
    for (QWidget* w : std::initializer_list<QWidget*> {host_, port_, tls_, user_, password_,
                                                       prefix_, delivered_})
        w->setEnabled(on);
    // The timeout only applies while waiting for accounting's acknowledgement.
    ackTimeout_->setEnabled(on && delivered_->currentIndex() == 0);
    // The CA file and its button need both the link and TLS on.
    caFile_->setEnabled(on && tls_->isChecked());
    caBtn_->setEnabled(on && tls_->isChecked());
}

bool TMqttSettingsDlg::ShowData()
{
    try {
        TConfigStore store(storePath_);
        Show(LoadMqttSettings(store));
    } catch (const TStepError& error) {
        ShowMessage(this, error.text());
        // The controls keep their previous values, the status is not updated, and Run does not
        // open the window.
        return false;
    }
    // Empty when no StatusText is set. The text is read once per ShowData and does not refresh
    // while the window is open.
    status_->setText(StatusText ? StatusText() : QString());
    return true;
}

bool TMqttSettingsDlg::Run()
{
    // The short-circuit means a failed load returns false without showing the window.
    return ShowData() && exec() == QDialog::Accepted;
}

void TMqttSettingsDlg::SaveBtnClick()
{
    const TMqttSettings s = FromControls();
    // Settings that are off need not work yet; they are kept as typed.
    if (s.enabled) {
        // CheckMqttSettings returns a message only for settings that cannot be used. The dialog
        // stays open for correction.
        if (const auto error = CheckMqttSettings(s)) {
            ShowMessage(this, *error);
            return;
        }
    }
    try {
        TConfigStore store(storePath_);
        SaveMqttSettings(store, s);
    } catch (const TStepError& error) {
        ShowMessage(this, error.text());
        return;
    }
    // Reached only after a successful store. Any check or store failure returns earlier with the
    // window still open.
    accept();
}

} // namespace karvel
