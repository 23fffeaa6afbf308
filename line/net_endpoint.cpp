#include "net_endpoint.h"

#include <QHostAddress>

namespace zt {

namespace {
const QString kRtuScheme = QStringLiteral("tcp://");
const QString kMbapScheme = QStringLiteral("modbus-tcp://");
}  // namespace

bool IsNetworkDevice(const QString& device) { return device.contains(QLatin1String("://")); }

bool ParseEndpoint(const QString& text, NetEndpoint* endpoint, QString* error)
{
    NetEndpoint ep;
    QString rest;
    if (text.startsWith(kRtuScheme, Qt::CaseInsensitive)) {
        rest = text.mid(kRtuScheme.size());
    } else if (text.startsWith(kMbapScheme, Qt::CaseInsensitive)) {
        ep.framing = NetEndpoint::Framing::Mbap;
        rest = text.mid(kMbapScheme.size());
    } else {
        *error = QStringLiteral("%1: expected tcp://HOST:PORT or modbus-tcp://HOST:PORT").arg(text);
        return false;
    }
    // The port follows the last colon; an IPv6 address has colons of its own, hence its brackets.
    const qsizetype colon = rest.lastIndexOf(u':');
    if (colon < 0) {
        *error = QStringLiteral("%1: no port (HOST:PORT)").arg(text);
        return false;
    }
    QString host = rest.left(colon);
    const QString portText = rest.mid(colon + 1);
    if (host.startsWith(u'[')) {
        if (!host.endsWith(u']')) {
            *error = QStringLiteral("%1: an IPv6 address ends with ']'").arg(text);
            return false;
        }
        host = host.mid(1, host.size() - 2);
        if (QHostAddress(host).protocol() != QAbstractSocket::IPv6Protocol) {
            *error = QStringLiteral("%1: \"%2\" is not an IPv6 address").arg(text, host);
            return false;
        }
    } else if (host.contains(u':')) {
        *error = QStringLiteral("%1: write an IPv6 address in brackets, e.g. [::1]:502").arg(text);
        return false;
    }
    if (host.isEmpty() || host.contains(u'/') || host.contains(u' ')) {
        *error = QStringLiteral("%1: no host name or address").arg(text);
        return false;
    }
    bool ok = !portText.isEmpty();
    for (const QChar c : portText)
        ok = ok && c.isDigit() && c.unicode() < 128;
    const uint port = ok ? portText.toUInt(&ok) : 0;
    if (!ok || port < 1 || port > 65535) {
        *error = QStringLiteral("%1: the port is a number from 1 to 65535").arg(text);
        return false;
    }
    ep.host = host;
    ep.port = quint16(port);
    *endpoint = ep;
    return true;
}

}  // namespace zt
