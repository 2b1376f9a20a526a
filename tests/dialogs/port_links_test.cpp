// The devices offered for a port number and the links written for it, against a fake
// /dev/serial/by-id folder whose names lead to pseudo-terminals.
#include "dialogs/port_links.h"
#include "tests/support/qstring_print.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace karvel {
namespace {

// A pseudo-terminal whose slave end stands for an adapter's tty.
class Pty {
public:
    Pty() : master_(posix_openpt(O_RDWR | O_NOCTTY))
    {
        if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0)
            slave_ = QString::fromLocal8Bit(ptsname(master_));
    }
    ~Pty()
    {
        if (master_ >= 0)
            close(master_);
    }
    const QString& Slave() const { return slave_; }

private:
    int master_;
    QString slave_;
};

class PortLinks : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        ASSERT_FALSE(ftdi.Slave().isEmpty());
        ASSERT_FALSE(other.Slave().isEmpty());
        previous = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
        ASSERT_TRUE(QDir().mkpath(byId()));
    }
    void TearDown() override { qputenv("XDG_CONFIG_HOME", previous); }
    QString byId() const { return home.filePath("by-id"); }
    void Name(const QString& name, const QString& target) const
    {
        ASSERT_TRUE(QFile::link(target, byId() + "/" + name));
    }

    QTemporaryDir home;
    QByteArray previous;
    Pty ftdi;
    Pty other;
};

TEST_F(PortLinks, PortsAreOfferedUnderTheirByIdNamesWithMakerAndSerialNumber)
{
    const QString ftdiName = "usb-FTDI_FT232R_USB_UART_A10KZ3Q1-if00-port0";
    const QString otherName = "usb-1a86_USB2.0-Ser_-if00-port0";
    Name(ftdiName, ftdi.Slave());
    Name(otherName, other.Slave());
    const QList<TSerialPortEntry> ports = {
        {ftdi.Slave(), "FTDI", "A10KZ3Q1", "FT232R USB UART"},
        {"/dev/ttyS3", "", "", ""}, // an on-board port: no by-id name
    };
    const QList<TPortDevice> devices = PortDevices(ports, byId());
    ASSERT_EQ(devices.size(), 3);

    auto find = [&](const QString& target) -> const TPortDevice* {
        for (const TPortDevice& d : devices)
            if (d.linkTarget == target)
                return &d;
        return nullptr;
    };
    // The link goes to the by-id name, which stays with the adapter when it is plugged in
    // again and its tty number changes.
    const TPortDevice* adapter = find(byId() + "/" + ftdiName);
    ASSERT_NE(adapter, nullptr);
    EXPECT_TRUE(adapter->label.startsWith(ftdiName)) << adapter->label.toStdString();
    EXPECT_TRUE(adapter->label.contains("FTDI")) << adapter->label.toStdString();
    EXPECT_TRUE(adapter->label.contains("№ A10KZ3Q1")) << adapter->label.toStdString();
    EXPECT_TRUE(adapter->label.contains(ftdi.Slave())) << adapter->label.toStdString();

    const TPortDevice* onBoard = find("/dev/ttyS3");
    ASSERT_NE(onBoard, nullptr);
    EXPECT_EQ(onBoard->label, "/dev/ttyS3");

    // A by-id name that no listed port matched is still offered.
    const TPortDevice* unlisted = find(byId() + "/" + otherName);
    ASSERT_NE(unlisted, nullptr);
    EXPECT_EQ(unlisted->label, otherName);
}

// Beside the by-id names, every by-path name (the USB socket): two identical adapters
// without serial numbers share one by-id name but never a socket.
TEST_F(PortLinks, ByPathNamesAreOfferedBesideByIdNames)
{
    const QString byPath = home.filePath("by-path");
    ASSERT_TRUE(QDir().mkpath(byPath));
    const QString sharedId = "usb-1a86_USB2.0-Ser_-if00-port0";
    Name(sharedId, other.Slave()); // udev gave the one name to the adapter seen last
    const QString socket1 = "pci-0000:00:14.0-usb-0:1:1.0-port0";
    const QString socket2 = "pci-0000:00:14.0-usb-0:2:1.0-port0";
    ASSERT_TRUE(QFile::link(ftdi.Slave(), byPath + "/" + socket1));
    ASSERT_TRUE(QFile::link(other.Slave(), byPath + "/" + socket2));
    const QList<TSerialPortEntry> ports = {{ftdi.Slave(), "QinHeng", "", "USB Serial"},
                                           {other.Slave(), "QinHeng", "", "USB Serial"}};
    const QList<TPortDevice> devices = PortDevices(ports, byId(), byPath);
    QStringList targets;
    for (const TPortDevice& d : devices)
        targets << d.linkTarget;
    EXPECT_TRUE(targets.contains(byId() + "/" + sharedId)) << targets.join(' ').toStdString();
    EXPECT_TRUE(targets.contains(ftdi.Slave())) << "the adapter without a by-id name";
    for (const QString& socket : {socket1, socket2}) {
        const auto it = std::find_if(devices.begin(), devices.end(), [&](const TPortDevice& d) {
            return d.linkTarget == byPath + "/" + socket;
        });
        ASSERT_NE(it, devices.end()) << socket.toStdString();
        EXPECT_TRUE(it->label.startsWith(socket) && it->label.contains("гнездо USB"))
            << it->label.toStdString();
    }
    EXPECT_EQ(PortDevices(ports, byId()).size(), 2) << "no by-path folder given: none offered";
}

// The warnings the installer gets: two port numbers on one device, identical adapters
// whose by-id name is not their own.
TEST_F(PortLinks, LinksToOneDeviceAndSharedByIdNamesAreWarnedAbout)
{
    struct Case {
        const char* name;
        QList<std::pair<int, QString>> links;
        QList<TSerialPortEntry> ports;
        QStringList expected; // a text each warning must contain, in order
    };
    const QList<Case> cases = {
        {"all well",
         {{1, ftdi.Slave()}, {2, other.Slave()}},
         {{ftdi.Slave(), "FTDI", "A1", "UART"}, {other.Slave(), "FTDI", "A2", "UART"}},
         {}},
        {"two numbers, one device", {{1, ftdi.Slave()}, {3, ftdi.Slave()}}, {}, {"COM1, COM3"}},
        {"identical adapters",
         {{1, ftdi.Slave()}},
         {{ftdi.Slave(), "QinHeng", "", "USB Serial"},
          {other.Slave(), "QinHeng", "", "USB Serial"}},
         {"by-path"}},
    };
    for (const Case& c : cases) {
        QDir(home.filePath("Vistam/dosdevices")).removeRecursively();
        QString error;
        for (const auto& [number, target] : c.links)
            ASSERT_TRUE(WritePortLink(number, target, error)) << error.toStdString();
        const QStringList warnings = PortLinkWarnings(c.ports, 9);
        ASSERT_EQ(warnings.size(), c.expected.size())
            << c.name << ": " << warnings.join('|').toStdString();
        for (qsizetype i = 0; i < warnings.size(); ++i)
            EXPECT_TRUE(warnings[i].contains(c.expected[i]))
                << c.name << ": " << warnings[i].toStdString();
    }
}

TEST_F(PortLinks, AMissingByIdFolderOffersThePortsByTheirOwnNames)
{
    const QList<TPortDevice> devices =
        PortDevices({{ftdi.Slave(), "FTDI", "", ""}}, home.filePath("no-such-folder"));
    ASSERT_EQ(devices.size(), 1);
    EXPECT_EQ(devices[0].linkTarget, ftdi.Slave());
    EXPECT_EQ(devices[0].label, ftdi.Slave() + " (FTDI)");
}

TEST_F(PortLinks, TheLinkIsWrittenReplacedAndRemoved)
{
    EXPECT_EQ(PortDeviceText(2), "/dev/ttyS1") << "no link: the on-board port";
    QString error;
    ASSERT_TRUE(WritePortLink(2, ftdi.Slave(), error)) << error.toStdString();
    const QString link = home.filePath("Vistam/dosdevices/com2");
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), ftdi.Slave());
    EXPECT_EQ(PortDeviceText(2), ftdi.Slave());

    ASSERT_TRUE(WritePortLink(2, other.Slave(), error)) << error.toStdString();
    EXPECT_EQ(PortDeviceText(2), other.Slave());
    EXPECT_FALSE(QFileInfo::exists(link + ".new")) << "no temporary left behind";

    ASSERT_TRUE(WritePortLink(2, QString(), error)) << error.toStdString();
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_EQ(PortDeviceText(2), "/dev/ttyS1");
}

TEST_F(PortLinks, ALinkThatCannotBeWrittenIsAnErrorNamingIt)
{
    // A folder where the link should go: it cannot be replaced by a link.
    ASSERT_TRUE(QDir().mkpath(home.filePath("Vistam/dosdevices/com4")));
    QString error;
    EXPECT_FALSE(WritePortLink(4, ftdi.Slave(), error));
    EXPECT_TRUE(error.contains("com4")) << error.toStdString();
}

} // namespace
} // namespace karvel
