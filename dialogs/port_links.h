#pragma once
// The devices behind the port numbers, as the communication parameters window shows and
// sets them: each COMn is the user's link "dosdevices/comN" (or, without one, the on-board
// port /dev/ttyS<n-1>), and the serial ports present are offered under their stable
// names: /dev/serial/by-id (maker, model, serial number: follows the adapter) and
// /dev/serial/by-path (the USB socket: follows the socket, so two identical adapters
// without serial numbers keep their lines).

#include "device_link/serial_device.h"

#include <QList>
#include <QString>

namespace karvel {

// A device that can be linked to a port number.
struct TPortDevice {
    QString linkTarget; // what the link will point to: the by-id path when there is one
    QString label; // what the operator reads
};

// The ports of `ports` (SystemSerialPorts), each under the name in `byIdDir`
// (SerialNameDirs) that leads to it when there is one, with maker and serial number; then the names
// in `byIdDir` that no listed port matched; then, when `byPathDir` is given, every name in it,
// labelled as following the socket. Sorted by label within by-id and by-path.
QList<TPortDevice> PortDevices(const QList<TSerialPortEntry>& ports, const QString& byIdDir,
                               const QString& byPathDir = QString());

// What the installer must know about the links of COM1..COM`count`: two port numbers that
// lead to one device, and identical adapters without serial numbers among `ports` (they
// share one by-id name, which then names either of them). Empty when all is well.
QStringList PortLinkWarnings(const QList<TSerialPortEntry>& ports, int count);

// What COMn stands for now: the link's target, or the on-board port when there is no link.
QString PortDeviceText(int number);

// Points COMn's link at `target` (replacing it in one step), or removes the link when
// `target` is empty so that COMn is the on-board port again. False with `error` set when
// the link could not be written.
bool WritePortLink(int number, const QString& target, QString& error);

} // namespace karvel
