#pragma once
// Serial device files behind the port numbers, exclusive opening and the port lists: the
// port numbers whose device exists, the serial ports the system lists and the stable names
// that lead to them.

#include <QList>
#include <QStringList>

#include <string>
#include <vector>

namespace karvel {

// Where the system keeps the stable names of serial devices: by-id (maker, model, serial
// number: follows the adapter) and by-path (the USB socket or bus position: follows the
// socket, so two identical adapters without serial numbers keep their lines). Tests put
// directories of their own in place.
struct TSerialNameDirs {
    std::string byId = "/dev/serial/by-id";
    std::string byPath = "/dev/serial/by-path";
};
const TSerialNameDirs& SerialNameDirs();
void SetSerialNameDirs(const TSerialNameDirs& dirs);

// One stable name of a serial device: an entry of a by-id or by-path folder.
struct TSerialName {
    std::string name; // usb-FTDI_FT232R_USB_UART_A10KZ3Q1-if00-port0
    std::string path; // the entry itself, what a port's link can point to
    std::string device; // the device file it leads to now; empty when it leads nowhere
};
// The names in `dir`, sorted by name (none when the folder is missing): what the port list,
// the device picker and a port's identity read of the name folders.
std::vector<TSerialName> SerialNames(const std::string& dir);

// The entries of `dir` that resolve to the same device file as `device`, sorted.
std::vector<std::string> NamesOf(const std::string& device, const std::string& dir);

// The device behind `path` as the system names it for good: "by-id NAME by-path NAME"
// (the names there are), else its resolved device file. Tells two adapters apart that
// came back under each other's device file.
std::string DeviceIdentity(const std::string& path);

// COMn is the user's link "$XDG_CONFIG_HOME/Vistam/dosdevices/comN" when that link
// exists (even when its target is missing: a configured but unplugged adapter must not
// silently become another port), otherwise /dev/ttyS<n-1>. Empty for n < 1.
std::string ComDevicePath(int number);
// The user's link for COMn, whether it exists or not. Empty for n < 1.
std::string ComLinkPath(int number);
// Whether that link is there now (a dangling link counts: its target may come back).
bool ComLinkPresent(int number);

// Opens a tty for reading and writing without waiting for carrier, locked against every
// other opener (flock for processes that respect it, TIOCEXCL for the rest). -1 when the
// device is missing, is not a tty or is in use.
int OpenComDevice(const std::string& path);
// Why a device did not open, for the operator: the system's text for `error`, and for a
// refused permission what to do about it (the group dialout).
QString OpenErrorText(int error);
// Lifts the exclusive mode (so the device can be opened again) and closes it.
void CloseComDevice(int fd);

// Every COMn (n = 1..256) whose device exists, as "COMn"; with `withDescription`, each
// followed by a blank and the name under `byIdDir` that leads to the same device, when
// there is one.
QStringList ListComPorts(bool withDescription, const std::string& byIdDir = SerialNameDirs().byId);

// One serial port the system lists.
struct TSerialPortEntry {
    QString systemLocation; // /dev/ttyUSB0
    QString manufacturer;
    QString serialNumber;
    QString description;
};
// The serial ports Qt Serial Port lists on this machine.
QList<TSerialPortEntry> SystemSerialPorts();

} // namespace karvel
