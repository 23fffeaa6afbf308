/*
 * Keeps the pins and the present ports, and works out from them which device each port number
 * gets. Pin and SetPresentPorts each change one of these inputs and then run Assign, so the
 * assigned table stays in step; Refresh goes through SetPresentPorts. A pin's ",echo" stays in the
 * pin table, where EchoForPort looks for it, and is cut off wherever a device path is needed.
 * ParsePinOption only checks and splits text; its results take effect once passed to Pin.
 */
#include "port_map.h"

#include "net_endpoint.h"
#include "port_order.h"

#include <QSerialPortInfo>
#include <QSet>

namespace zt {

namespace {

// Guards the tables, which have kLastPort + 1 entries so that a port number is its own index;
// entry 0 stays unused.
bool ValidPort(int n) { return n >= PortMap::kFirstPort && n <= PortMap::kLastPort; }

std::vector<PresentPort> Plain(const QList<PortMap::PresentPort>& ports)
{
    std::vector<PresentPort> plain;
    for (const PortMap::PresentPort& p : ports)
        plain.push_back({p.device.toStdString(), p.name.toStdString(), p.usb});
    return plain;
}

}  // namespace

bool PortMap::NaturalLess(const QString& a, const QString& b)
{
    return zt::NaturalLess(a.toStdString(), b.toStdString());
}

QStringList PortMap::OrderPorts(QList<PresentPort> ports)
{
    QStringList devices;
    for (const std::string& device : zt::OrderPorts(Plain(ports)))
        devices << QString::fromStdString(device);
    return devices;
}

namespace {

const QLatin1String kEchoSuffix(",echo");

// The device of a pin without its ",echo".
QString PinDevice(const QString& pin) { return pin.endsWith(kEchoSuffix) ? pin.chopped(kEchoSuffix.size()) : pin; }

}  // namespace

bool PortMap::EchoForPort(int n) const { return ValidPort(n) && pins_[n].endsWith(kEchoSuffix); }

bool PortMap::Pin(int n, const QString& device)
{
    if (!ValidPort(n) || device.isEmpty())
        return false;
    pins_[n] = device;
    Assign();
    return true;
}

// *n and *device are written only on success, *error only on failure. "COM3=/dev/ttyUSB0,echo"
// gives 3 and "/dev/ttyUSB0,echo".
bool PortMap::ParsePinOption(const QString& text, int* n, QString* device, QString* error)
{
    // Splits at the first '=', so a device may itself contain one.
    const qsizetype eq = text.indexOf(u'=');
    if (eq < 0) {
        *error = QStringLiteral("--port %1: expected N=DEVICE, e.g. 3=/dev/ttyUSB0").arg(text);
        return false;
    }
    QString number = text.left(eq).trimmed();
    if (number.startsWith(QLatin1String("COM"), Qt::CaseInsensitive))
        number = number.mid(3);
    bool ok = !number.isEmpty();
    // isDigit also accepts digits of other scripts, hence the ASCII limit. Signs fail here too:
    // "+3" is refused.
    for (const QChar c : number)
        ok = ok && c.isDigit() && c.unicode() < 128;
    // toInt clears ok on overflow, so 99999999999 is reported as no port number, while 17 passes
    // here and fails the range test.
    const int value = ok ? number.toInt(&ok) : 0;
    if (!ok) {
        *error = QStringLiteral("--port %1: \"%2\" is not a port number").arg(text, text.left(eq));
        return false;
    }
    if (!ValidPort(value)) {
        *error = QStringLiteral("--port %1: port number %2 is outside %3..%4")
                     .arg(text, number)
                     .arg(kFirstPort)
                     .arg(kLastPort);
        return false;
    }
    const QString pin = text.mid(eq + 1).trimmed();
    // Trimmed again for a space before the suffix: "/dev/ttyUSB0 ,echo" gives "/dev/ttyUSB0", and
    // the suffix is joined on again below. A bare ",echo" leaves an empty path and is refused.
    const QString path = PinDevice(pin).trimmed();
    if (path.isEmpty()) {
        *error = QStringLiteral("--port %1: no device after '='").arg(text);
        return false;
    }
    // A mistyped endpoint is told now, not at the first open.
    NetEndpoint endpoint;
    std::string why;
    if (IsNetworkDevice(path.toStdString()) && !ParseEndpoint(path.toStdString(), &endpoint, &why)) {
        *error = QStringLiteral("--port %1: %2").arg(text, QString::fromStdString(why));
        return false;
    }
    *n = value;
    *device = pin.endsWith(kEchoSuffix) ? path + kEchoSuffix : path;
    return true;
}

QString PortMap::DeviceForPort(int n) const
{
    if (!ValidPort(n))
        return QString();
    // A pin wins on every platform, whether or not its device is present.
    if (!pins_[n].isEmpty())
        return PinDevice(pins_[n]);
#ifdef Q_OS_WIN
    return QStringLiteral("COM%1").arg(n);
#else
    return assigned_[n];
#endif
}

void PortMap::Refresh()
{
    QList<PresentPort> ports;
    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
#ifdef Q_OS_MACOS
    // All names are gathered first, because a cu.* twin may come later in the list than its tty.*
    // node.
    QSet<QString> names;
    for (const QSerialPortInfo& info : infos)
        names.insert(info.portName());
#endif
    for (const QSerialPortInfo& info : infos) {
#ifdef Q_OS_MACOS
        if (info.portName().startsWith(QLatin1String("tty.")) &&
            names.contains(QLatin1String("cu.") + info.portName().mid(4)))
            continue;
#endif
        PresentPort port;
        port.device = info.systemLocation();
        port.name = info.portName();
        port.usb = IsUsbPortName(port.name.toStdString()) || info.hasVendorIdentifier();
        ports << port;
    }
    SetPresentPorts(ports);
}

void PortMap::SetPresentPorts(const QList<PresentPort>& ports)
{
    present_ = ports;
    Assign();
}

// Rebuilds the whole table, so a new pin can shift the devices of unpinned numbers.
void PortMap::Assign()
{
    PortNumbers pins;
    for (int n = kFirstPort; n <= kLastPort; ++n)
        pins[n] = PinDevice(pins_[n]).toStdString();
    const PortNumbers assigned = AssignPortNumbers(pins, Plain(present_));
    for (int n = kFirstPort; n <= kLastPort; ++n)
        assigned_[n] = QString::fromStdString(assigned[n]);
}

}  // namespace zt
