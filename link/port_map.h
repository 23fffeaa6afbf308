#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "port_order.h"

namespace zt {

// Which device stands behind port number n (1..16) of the port list.
//
// Windows: port n is "COMn".
//
// Linux and macOS have no COM numbers, so numbers are given out as follows:
//  1. A number pinned on the command line (`--port N=DEVICE`, repeatable) or in the pins file
//     (pins_file.h) is that device, present or not; a pinned network endpoint (tcp://...,
//     modbus-tcp://...) is reached through the network on every platform.
//  2. The other numbers, ascending, get the serial ports present on the machine that are not
//     pinned, in this order:
//       a. USB adapters: ttyUSB*, ttyACM*, and any port whose USB vendor id is known;
//       b. then all others (ttyS*, ttyAMA*, ...);
//     each group sorted by the device's name in natural order: runs of digits compare as
//     numbers, so ttyUSB2 comes before ttyUSB10, and ttyACM0 before ttyUSB0.
//     A pinned device is recognised also through a symlink (/dev/serial/by-id/...).
//     On macOS a tty.* node whose cu.* twin exists is left out: cu.* opens without carrier.
//  3. Numbers left over have no device (""), and opening them fails with "no such device".
// The present ports are read by Refresh(), never behind the caller's back, so a number keeps
// its device until the next Refresh().
class PortMap {
public:
    static constexpr int kFirstPort = kFirstPortNumber;
    static constexpr int kLastPort = kLastPortNumber;

    // A serial port found on the machine.
    struct PresentPort {
        QString device;    // path to open, e.g. "/dev/ttyUSB0"
        QString name;      // name used for ordering, e.g. "ttyUSB0"
        bool usb = false;  // a USB adapter (by name or vendor id)
    };

    // Starts with no pins and no present ports; call Refresh() to read the machine's ports.
    PortMap() = default;

    // Port n is always `device`. False (and nothing changes) for n outside 1..16 or an empty
    // device.
    bool Pin(int n, const QString& device);

    // Parses the value of one `--port` option, "N=DEVICE" (N 1..16, "COM3=..." accepted too),
    // DEVICE optionally followed by ",echo" (kept in *device, for Pin).
    // DEVICE may be a network endpoint (net_endpoint.h), which must then be well formed.
    // On failure returns false and puts a one-line reason into *error.
    static bool ParsePinOption(const QString& text, int* n, QString* device, QString* error);

    // The device to open for port n, "" when there is none.
    QString DeviceForPort(int n) const;
    // Whether port n's adapter hands back what it sends: its pin ends in ",echo"
    // ("1=/dev/ttyUSB0,echo"), the exchange core's echo setting.
    bool EchoForPort(int n) const;

    // Re-reads the serial ports present on the machine.
    void Refresh();

    // Replaces the present ports by `ports` (what Refresh() does with the machine's list).
    void SetPresentPorts(const QList<PresentPort>& ports);

    // The devices of `ports` in the order in which unpinned numbers get them.
    static QStringList OrderPorts(QList<PresentPort> ports);

    // Natural order of names: true when a sorts before b.
    static bool NaturalLess(const QString& a, const QString& b);

private:
    void Assign();

    QString pins_[kLastPort + 1];
    QList<PresentPort> present_;
    QString assigned_[kLastPort + 1];
};

}  // namespace zt
