// The port-configuration dialog of a serial port, on a pseudo-terminal.
#include "device_link/com_port.h"
#include "dialogs/comm_dialog.h"
#include "tests/dialogs/modal.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace karvel {
namespace {

using test::WhenModal;

// Each test gets a temporary config home whose Vistam/dosdevices/com3 link points at the slave
// side of a fresh pseudo-terminal. A TComPort numbered 3 then opens a real tty, and its termios
// settings can be read back.
class CommDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        // The com3 link below is created under this directory, so the port must resolve its device
        // through XDG_CONFIG_HOME for the tests to reach the pseudo-terminal.
        qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
        ASSERT_TRUE(QDir().mkpath(home.path() + "/Vistam/dosdevices"));
        char name[128] = {};
        // openpty writes the slave's device path into name, and that path becomes the link target
        // below.
        ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        ASSERT_TRUE(
            QFile::link(QString::fromLocal8Bit(name), home.path() + "/Vistam/dosdevices/com3"));
        // The number 3 matches the com3 link name created above.
        port.SetComNumber(3);
    }
    void TearDown() override
    {
        // The port is closed while the pseudo-terminal it was opened on still exists; only then
        // are both pty descriptors closed.
        port.Close();
        ::close(slave);
        ::close(master);
    }
    // Reads the output speed the kernel currently holds for the port's descriptor, not what
    // ComProp says. The result of tcgetattr is not checked; on failure tio stays zero-initialized.
    speed_t LineSpeed() const
    {
        termios tio {};
        tcgetattr(port.Handle(), &tio);
        return cfgetospeed(&tio);
    }

    QTemporaryDir home;
    int master = -1;
    int slave = -1;
    TComPort port;
};

TEST_F(CommDialogTest, ConfirmedSettingsGoIntoComPropAndOntoTheOpenLine)
{
    port.ComProp().SetBaudRate(TBaudRate::br19200);
    port.ComProp().SetByteSize(TByteSize::bs8);
    port.Open();
    ASSERT_TRUE(port.Connected());
    ASSERT_EQ(LineSpeed(), B19200);
    QString title;
    int shownRate = -1;
    WhenModal([&](QWidget* w) {
        auto* dialog = qobject_cast<TCommConfigDlg*>(w);
        ASSERT_NE(dialog, nullptr);
        title = dialog->windowTitle();
        shownRate = dialog->BaudRate()->currentText().toInt();
        // The index is taken from the enum value, so this relies on the combo listing rates and
        // parities in enum order.
        dialog->BaudRate()->setCurrentIndex(static_cast<int>(TBaudRate::br9600));
        dialog->Parity()->setCurrentIndex(static_cast<int>(TParity::ptEVEN));
        dialog->accept();
    });
    // CommDialog returns true on accept. The settings were changed while the port was open, so the
    // new 9600 rate must appear on the line itself; the untouched byte size stays 8.
    EXPECT_TRUE(CommDialog(nullptr, port));
    EXPECT_TRUE(title.endsWith("COM3"));
    EXPECT_EQ(shownRate, 19200);
    EXPECT_EQ(port.ComProp().BaudRate(), TBaudRate::br9600);
    EXPECT_EQ(port.ComProp().Parity(), TParity::ptEVEN);
    EXPECT_EQ(port.ComProp().ByteSize(), TByteSize::bs8);
    EXPECT_EQ(LineSpeed(), B9600);
}

TEST_F(CommDialogTest, CancelChangesNothing)
{
    port.ComProp().SetBaudRate(TBaudRate::br19200);
    WhenModal([&](QWidget* w) {
        auto* dialog = qobject_cast<TCommConfigDlg*>(w);
        ASSERT_NE(dialog, nullptr);
        dialog->BaudRate()->setCurrentIndex(0);
        dialog->reject();
    });
    // Reject returns false, and the index changed in the combo must not reach ComProp.
    EXPECT_FALSE(CommDialog(nullptr, port));
    EXPECT_EQ(port.ComProp().BaudRate(), TBaudRate::br19200);
}

TEST_F(CommDialogTest, AClosedPortKeepsTheSettingsForItsNextOpen)
{
    TComProp prop;
    prop.SetBaudRate(TBaudRate::br9600);
    prop.SetByteSize(TByteSize::bs8);
    // Applied while the port is still closed, the settings are kept and used by the following
    // Open.
    EXPECT_TRUE(ApplyCommSettings(port, prop));
    port.Open();
    ASSERT_TRUE(port.Connected());
    EXPECT_EQ(LineSpeed(), B9600);
}

} // namespace
} // namespace karvel
