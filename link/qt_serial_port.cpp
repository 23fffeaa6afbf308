#include "qt_serial_port.h"

#include "port_map.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QRegularExpression>

#include <cstdio>
#include <utility>

namespace zt {

namespace {

// Why an open failed, in the operator's words, with Qt's own text when it says more.
QString OpenFailure(QSerialPort::SerialPortError error, const QString& detail) {
    QString kind;
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        kind = QStringLiteral("no such device");
        break;
    case QSerialPort::PermissionError:
        // QSerialPort reports a lock file or an exclusive open held by someone else as a
        // permission error; the operator needs to know the port is taken.
        kind = detail.contains(QLatin1String("lock"), Qt::CaseInsensitive) ||
                       detail.contains(QLatin1String("busy"), Qt::CaseInsensitive)
                   ? QStringLiteral("busy")
                   : QStringLiteral("permission denied");
        break;
    case QSerialPort::OpenError:
        kind = QStringLiteral("busy");
        break;
    case QSerialPort::UnsupportedOperationError:
        kind = QStringLiteral("unsupported line settings");
        break;
    default:
        kind = QStringLiteral("cannot open");
        break;
    }
    if (detail.isEmpty()) return kind;
    if (detail.compare(kind, Qt::CaseInsensitive) == 0) return detail;
    return QStringLiteral("%1 (%2)").arg(kind, detail);
}

// Opening through the final path keeps the lock file the same for a by-id link and its tty,
// so two programs reaching one adapter by different names still exclude each other.
QString PathToOpen(const QString& device) {
    if (!device.startsWith(u'/')) return device;
    const QString canonical = QFileInfo(device).canonicalFilePath();
    return canonical.isEmpty() ? device : canonical;
}

}  // namespace

QtSerialPort::QtSerialPort(const PortMap& ports, QObject* parent)
    : QtSerialPort([&ports](int n) { return ports.DeviceForPort(n); }, parent) {}

QtSerialPort::QtSerialPort(DeviceLookup deviceForPort, QObject* parent)
    : SerialPort(parent), deviceForPort_(std::move(deviceForPort)) {
    connect(&port_, &QSerialPort::readyRead, this, &QtSerialPort::OnReadyRead);
    connect(&port_, &QSerialPort::errorOccurred, this, &QtSerialPort::OnError);
}

QtSerialPort::~QtSerialPort() {
    // The port goes down with us; errors of its last close are of no interest.
    disconnect(&port_, nullptr, this, nullptr);
}

void QtSerialPort::SetCommPort(std::int16_t n) {
    if (n >= PortMap::kFirstPort && n <= PortMap::kLastPort) commPort_ = n;
}

std::int16_t QtSerialPort::CommPort() const { return commPort_; }

void QtSerialPort::SetSettings(const QString& settings) {
    static const QRegularExpression shape(
        QStringLiteral("^\\s*(\\d{1,9})\\s*,\\s*[Nn]\\s*,\\s*8\\s*,\\s*1\\s*$"));
    const QRegularExpressionMatch match = shape.match(settings);
    if (!match.hasMatch()) return;
    const qint32 rate = match.captured(1).toInt();
    if (rate > 0) baud_ = rate;
}

bool QtSerialPort::PortOpen() const { return port_.isOpen(); }

void QtSerialPort::SetPortOpen(bool open) {
    CallScope scope(this);
    if (open) {
        Open();
    } else {
        Close();
    }
}

void QtSerialPort::Open() {
    if (port_.isOpen()) return;
    lastOpenError_.clear();
    const QString device = deviceForPort_ ? deviceForPort_(commPort_) : QString();
    if (device.isEmpty()) {
        FailOpen(QStringLiteral("no such device (no device for this port number)"));
        return;
    }
    port_.setPortName(PathToOpen(device));
    port_.setBaudRate(baud_);
    port_.setDataBits(QSerialPort::Data8);
    port_.setParity(QSerialPort::NoParity);
    port_.setStopBits(QSerialPort::OneStop);
    port_.setFlowControl(QSerialPort::NoFlowControl);

    opening_ = true;
    const bool ok = port_.open(QIODevice::ReadWrite);
    opening_ = false;
    if (!ok) {
        const QString reason = OpenFailure(port_.error(), port_.errorString());
        if (port_.isOpen()) Close();
        FailOpen(reason);
        return;
    }
    receiveCheckQueued_ = false;
}

void QtSerialPort::FailOpen(const QString& reason) {
    lastOpenError_ = reason;
    const QString device = deviceForPort_ ? deviceForPort_(commPort_) : QString();
    const QString name = QStringLiteral("COM%1").arg(commPort_);
    const QString where =
        device.isEmpty() || device == name ? name : QStringLiteral("%1 (%2)").arg(name, device);
    std::fprintf(stderr, "zt55w31: cannot open %s: %s\n", qPrintable(where), qPrintable(reason));
    std::fflush(stderr);
}

void QtSerialPort::Close() {
    if (!port_.isOpen()) return;
    closing_ = true;
    port_.close();
    closing_ = false;
}

void QtSerialPort::ClearInput() {
    // clear() drops QSerialPort's buffer and flushes what the driver holds; on a closed port
    // it would only complain.
    if (port_.isOpen()) port_.clear(QSerialPort::Input);
}

void QtSerialPort::ClearOutput() {
    if (port_.isOpen()) port_.clear(QSerialPort::Output);
}

void QtSerialPort::SetInputLen(int n) { inputLen_ = n > 0 ? n : 0; }

void QtSerialPort::SetInputMode(int) {}

void QtSerialPort::SetRThreshold(int n) { rThreshold_ = n > 0 ? n : 0; }

void QtSerialPort::SetSThreshold(int) {}

void QtSerialPort::Output(const QByteArray& bytes) {
    CallScope scope(this);
    if (!port_.isOpen() || bytes.isEmpty()) return;
    port_.write(bytes);  // queued; QSerialPort sends from the event loop
}

QByteArray QtSerialPort::Input() {
    CallScope scope(this);
    if (!port_.isOpen()) return QByteArray();
    return inputLen_ > 0 ? port_.read(inputLen_) : port_.readAll();
}

int QtSerialPort::CommEvent() const { return commEvent_; }

QString QtSerialPort::LastOpenError() const { return lastOpenError_; }

void QtSerialPort::OnReadyRead() {
    if (rThreshold_ <= 0 || port_.bytesAvailable() < rThreshold_) return;
    if (callDepth_ == 0) {
        Deliver(kEvReceive);
        return;
    }
    // Bytes came in during one of our calls: check again from the event loop.
    if (receiveCheckQueued_) return;
    receiveCheckQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            receiveCheckQueued_ = false;
            if (port_.isOpen() && rThreshold_ > 0 && port_.bytesAvailable() >= rThreshold_)
                Deliver(kEvReceive);
        },
        Qt::QueuedConnection);
}

void QtSerialPort::OnError(QSerialPort::SerialPortError error) {
    if (error == QSerialPort::NoError || opening_ || closing_ || !port_.isOpen()) return;
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
    case QSerialPort::PermissionError:
    case QSerialPort::OpenError:
    case QSerialPort::NotOpenError:
        return;
    case QSerialPort::ResourceError:
    case QSerialPort::ReadError:
        // The device is gone. QSerialPort keeps reporting it in a busy loop while the port
        // stays open, so close at once: the operator sees one event and a closed port.
        Close();
        RaiseQueued(kEvDeviceLost);
        return;
    default:
        // A failing write can repeat on every turn of the event loop; one event per turn
        // is enough for the operator's count.
        if (ioErrorQueued_) return;
        ioErrorQueued_ = true;
        RaiseQueued(kEvIoError);
        return;
    }
}

void QtSerialPort::RaiseQueued(int code) {
    QMetaObject::invokeMethod(this, [this, code] { Deliver(code); }, Qt::QueuedConnection);
}

void QtSerialPort::Deliver(int code) {
    if (code == kEvIoError) ioErrorQueued_ = false;
    commEvent_ = code;
    emit OnComm();
}

}  // namespace zt
