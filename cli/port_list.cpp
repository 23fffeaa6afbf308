#include "port_list.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>

#include <algorithm>

#include "port_map.h"

namespace zt {

namespace {

QString Hex4(quint16 id) { return QStringLiteral("%1").arg(id, 4, 16, QLatin1Char('0')); }

// The by-id links of the machine, by the device each leads to.
QList<QPair<QString, QString>> ByIdLinks()
{
    QList<QPair<QString, QString>> links;
    const QDir dir(QStringLiteral("/dev/serial/by-id"));
    for (const QFileInfo& link : dir.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name))
        links.append({link.canonicalFilePath(), link.absoluteFilePath()});
    return links;
}

}  // namespace

std::vector<ListedPort> ListSerialPorts()
{
    // The window numbers its ports through PortMap; asking it keeps the two lists in one order.
    PortMap map;
    map.Refresh();
    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    const auto links = ByIdLinks();

    auto listed = [&](const QSerialPortInfo& info) {
        ListedPort p;
        p.device = info.systemLocation();
#ifdef Q_OS_WIN
        p.device = info.portName();  // COM3, as --port and the window's list name it
        bool ok = false;
        const int n = info.portName().mid(3).toInt(&ok);
        if (info.portName().startsWith(QLatin1String("COM")) && ok)
            p.number = n;
#endif
        const QString canonical = QFileInfo(info.systemLocation()).canonicalFilePath();
        for (const auto& [target, path] : links)
            if (!canonical.isEmpty() && target == canonical)
                p.byId = path;
        if (info.hasVendorIdentifier())
            p.vendorId = Hex4(info.vendorIdentifier());
        if (info.hasProductIdentifier())
            p.productId = Hex4(info.productIdentifier());
        p.serialNumber = info.serialNumber();
        p.description = info.description();
        p.manufacturer = info.manufacturer();
        return p;
    };

    std::vector<ListedPort> ports;
    for (const QSerialPortInfo& info : infos)
        ports.push_back(listed(info));
#ifndef Q_OS_WIN
    for (int n = PortMap::kFirstPort; n <= PortMap::kLastPort; ++n) {
        const QString device = map.DeviceForPort(n);
        for (ListedPort& p : ports)
            if (!device.isEmpty() && p.device == device)
                p.number = n;
    }
#endif
    // Numbered ones first by number; the rest (beyond the window's list, or left out of it
    // on macOS) after them by name.
    std::stable_sort(ports.begin(), ports.end(), [](const ListedPort& a, const ListedPort& b) {
        if (a.number && b.number)
            return *a.number < *b.number;
        if (a.number || b.number)
            return a.number.has_value();
        return PortMap::NaturalLess(a.device, b.device);
    });
    return ports;
}

}  // namespace zt
