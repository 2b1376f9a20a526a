/*
 * Builds a fixed-size Qt form of four combo boxes for a serial port's speed, data bits, parity and
 * stop bits, and copies the choices back into the port. A combo's row index is the enum value of
 * its setting in both directions: the constructor selects a row by casting the enum to int, and
 * Result casts the indices back. CommDialog runs the dialog modally and passes the result to
 * ApplyCommSettings. That function stores it on the port and sends the DCB to the handle only
 * while the port is connected.
 */
#include "dialogs/comm_dialog.h"

#include "device_link/com_port.h"
#include "device_link/serial_line.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPushButton>

namespace karvel {

namespace {

QComboBox* Combo(const QStringList& entries, int current, QWidget* parent)
{
    auto* combo = new QComboBox(parent);
    combo->addItems(entries);
    combo->setCurrentIndex(current);
    return combo;
}

QStringList BaudRates()
{
    QStringList rates;
    // Entries follow TBaudRate order 0..kBaudRateCount-1, so row i shows the rate of enum value i.
    for (int i = 0; i < kBaudRateCount; ++i)
        rates << QString::number(BaudRateValue(static_cast<TBaudRate>(i)));
    return rates;
}

} // namespace

TCommConfigDlg::TCommConfigDlg(const QString& portName, const TComProp& prop, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Свойства: %1").arg(portName));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    baud_ = Combo(BaudRates(), static_cast<int>(prop.BaudRate()), this);
    // Row 0 is "5", so 8 data bits is row 3; the TByteSize values must follow this order.
    bytes_ = Combo({"5", "6", "7", "8", "9"}, static_cast<int>(prop.ByteSize()), this);
    parity_ = Combo({QStringLiteral("Нет"), QStringLiteral("Нечет"), QStringLiteral("Чет"),
                     QStringLiteral("Маркер"), QStringLiteral("Пробел")},
                    static_cast<int>(prop.Parity()), this);
    stop_ = Combo({"1", "1.5", "2"}, static_cast<int>(prop.Stopbits()), this);

    auto* form = new QFormLayout(this);
    form->addRow(QStringLiteral("Бит в секунду:"), baud_);
    form->addRow(QStringLiteral("Биты данных:"), bytes_);
    form->addRow(QStringLiteral("Четность:"), parity_);
    form->addRow(QStringLiteral("Стоповые биты:"), stop_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
    form->setSizeConstraint(QLayout::SetFixedSize);
}

// Starts from a default TComProp, so only these four settings come from the dialog; the port's
// other settings are replaced by the defaults.
TComProp TCommConfigDlg::Result() const
{
    TComProp prop;
    prop.SetBaudRate(static_cast<TBaudRate>(baud_->currentIndex()));
    prop.SetByteSize(static_cast<TByteSize>(bytes_->currentIndex()));
    prop.SetParity(static_cast<TParity>(parity_->currentIndex()));
    prop.SetStopbits(static_cast<TStopbits>(stop_->currentIndex()));
    return prop;
}

bool ApplyCommSettings(TComPort& port, const TComProp& prop)
{
    port.ComProp() = prop;
    // A closed port only stores the settings, and this counts as success.
    if (!port.Connected())
        return true;
    return ApplyDcb(port.Handle(), prop.DCB());
}

bool CommDialog(QWidget* parent, TComPort& port)
{
    TCommConfigDlg dialog(port.GetComName(false), port.ComProp(), parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // The apply result is dropped: the return reports only the operator's confirmation, even when
    // the open line refused the settings.
    ApplyCommSettings(port, dialog.Result());
    return true;
}

} // namespace karvel
