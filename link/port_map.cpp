#include "port_map.h"

#include "net_endpoint.h"

#include <QFileInfo>
#include <QSerialPortInfo>
#include <QSet>

#include <algorithm>

namespace zt {

namespace {

bool ValidPort(int n) { return n >= PortMap::kFirstPort && n <= PortMap::kLastPort; }

// The file a path finally stands for, so that a by-id link and its tty count as one device.
QString Canonical(const QString& path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

bool IsUsbName(const QString& name)
{
    return name.startsWith(QLatin1String("ttyUSB")) || name.startsWith(QLatin1String("ttyACM"));
}

// Compares two runs of decimal digits by value; leading zeros do not count.
int CompareNumbers(QStringView a, QStringView b)
{
    while (a.size() > 1 && a.front() == u'0')
        a = a.mid(1);
    while (b.size() > 1 && b.front() == u'0')
        b = b.mid(1);
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

int NaturalCompare(const QString& a, const QString& b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        const bool digitA = a.at(i).isDigit();
        const bool digitB = b.at(j).isDigit();
        qsizetype endA = i;
        while (endA < a.size() && a.at(endA).isDigit() == digitA)
            ++endA;
        qsizetype endB = j;
        while (endB < b.size() && b.at(endB).isDigit() == digitB)
            ++endB;
        const QStringView runA = QStringView(a).mid(i, endA - i);
        const QStringView runB = QStringView(b).mid(j, endB - j);
        int c;
        if (digitA && digitB) {
            c = CompareNumbers(runA, runB);
        } else if (digitA != digitB) {
            c = digitA ? -1 : 1;  // digits before letters, as in plain character order
        } else {
            c = runA.compare(runB, Qt::CaseInsensitive);
        }
        if (c != 0)
            return c;
        i = endA;
        j = endB;
    }
    if (i < a.size() || j < b.size())
        return i < a.size() ? 1 : -1;
    return a.compare(b);  // equal up to case or leading zeros: any fixed order will do
}

}  // namespace

bool PortMap::NaturalLess(const QString& a, const QString& b) { return NaturalCompare(a, b) < 0; }

QStringList PortMap::OrderPorts(QList<PresentPort> ports)
{
    std::stable_sort(ports.begin(), ports.end(), [](const PresentPort& a, const PresentPort& b) {
        if (a.usb != b.usb)
            return a.usb;
        return NaturalLess(a.name, b.name);
    });
    QStringList devices;
    for (const PresentPort& port : ports)
        devices << port.device;
    return devices;
}

bool PortMap::Pin(int n, const QString& device)
{
    if (!ValidPort(n) || device.isEmpty())
        return false;
    pins_[n] = device;
    Assign();
    return true;
}

bool PortMap::ParsePinOption(const QString& text, int* n, QString* device, QString* error)
{
    const qsizetype eq = text.indexOf(u'=');
    if (eq < 0) {
        *error = QStringLiteral("--port %1: expected N=DEVICE, e.g. 3=/dev/ttyUSB0").arg(text);
        return false;
    }
    QString number = text.left(eq).trimmed();
    if (number.startsWith(QLatin1String("COM"), Qt::CaseInsensitive))
        number = number.mid(3);
    bool ok = !number.isEmpty();
    for (const QChar c : number)
        ok = ok && c.isDigit() && c.unicode() < 128;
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
    const QString path = text.mid(eq + 1).trimmed();
    if (path.isEmpty()) {
        *error = QStringLiteral("--port %1: no device after '='").arg(text);
        return false;
    }
    // A mistyped endpoint is told now, not at the first open.
    NetEndpoint endpoint;
    QString why;
    if (IsNetworkDevice(path) && !ParseEndpoint(path, &endpoint, &why)) {
        *error = QStringLiteral("--port %1: %2").arg(text, why);
        return false;
    }
    *n = value;
    *device = path;
    return true;
}

QString PortMap::DeviceForPort(int n) const
{
    if (!ValidPort(n))
        return QString();
    if (!pins_[n].isEmpty())
        return pins_[n];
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
        port.usb = IsUsbName(port.name) || info.hasVendorIdentifier();
        ports << port;
    }
    SetPresentPorts(ports);
}

void PortMap::SetPresentPorts(const QList<PresentPort>& ports)
{
    present_ = ports;
    Assign();
}

void PortMap::Assign()
{
    QSet<QString> pinned;
    for (int n = kFirstPort; n <= kLastPort; ++n) {
        assigned_[n].clear();
        if (pins_[n].isEmpty())
            continue;
        pinned.insert(pins_[n]);
        pinned.insert(Canonical(pins_[n]));
    }
    QList<PresentPort> free;
    for (const PresentPort& port : present_) {
        if (!pinned.contains(port.device) && !pinned.contains(Canonical(port.device)))
            free << port;
    }
    const QStringList order = OrderPorts(free);
    qsizetype next = 0;
    for (int n = kFirstPort; n <= kLastPort && next < order.size(); ++n) {
        if (pins_[n].isEmpty())
            assigned_[n] = order.at(next++);
    }
}

}  // namespace zt
