#include "qt_serial_port.h"

#include "line_words.h"
#include "port_map.h"
#include "port_order.h"

#include <QEvent>
#include <QMetaObject>
#include <QPointer>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <utility>

#ifdef Q_OS_LINUX
#include <QSocketNotifier>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace zt {

QString OpenFailure(QSerialPort::SerialPortError error, const QString& detail)
{
    OpenProblem problem = OpenProblem::Other;
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        problem = OpenProblem::NotFound;
        break;
    case QSerialPort::PermissionError:
        // QSerialPort reports a lock file or an exclusive open held by someone else as a
        // permission error; the operator needs to know the port is taken.
        problem = detail.contains(QLatin1String("lock"), Qt::CaseInsensitive) ||
                          detail.contains(QLatin1String("busy"), Qt::CaseInsensitive)
                      ? OpenProblem::Busy
                      : OpenProblem::Permission;
        break;
    case QSerialPort::OpenError:
        problem = OpenProblem::Busy;
        break;
    case QSerialPort::UnsupportedOperationError:
        problem = OpenProblem::Unsupported;
        break;
    default:
        break;
    }
    return QString::fromStdString(OpenFailureText(problem, detail.toStdString()));
}

void PrepareLine(QSerialPort& port, const QString& device, qint32 baud)
{
    QString path = device;
    if (path.startsWith(u'/'))
        path = QString::fromStdString(CanonicalDevicePath(path.toStdString()));
    port.setPortName(path);
    port.setBaudRate(baud);
    port.setDataBits(QSerialPort::Data8);
    port.setParity(QSerialPort::NoParity);
    port.setStopBits(QSerialPort::OneStop);
    port.setFlowControl(QSerialPort::NoFlowControl);
}

// The receive threshold handed down to the tty driver: in raw mode with VTIME 0 and VMIN n,
// the descriptor polls readable only once n bytes wait, so a reply wakes the event loop once
// instead of once per byte. USB adapters and pseudo-terminals share this line discipline.
struct QtSerialPort::DriverThreshold {
#ifdef Q_OS_LINUX
    int fd = -1;
    termios tio{};                       // the line as open; the adapter changes no setting while the port is open
    int vmin = 0;                        // as set on the descriptor
    QPointer<QSocketNotifier> notifier;  // QSerialPort's read notifier
    // While a receive event is delivered from QSerialPort's read: the driver has just been
    // emptied, so Input() need not look there (what came since is flushed by the handler, as
    // it always was).
    bool justDrained = false;
    // Threshold 0: the read notifier rests from the first bytes that come on, and the driver
    // holds what came since.
    bool resting = false;
#endif
};

QtSerialPort::QtSerialPort(const PortMap& ports, QObject* parent)
    : QtSerialPort([&ports](int n) { return ports.DeviceForPort(n); }, parent)
{
}

QtSerialPort::QtSerialPort(DeviceLookup deviceForPort, QObject* parent)
    : SerialPort(parent), deviceForPort_(std::move(deviceForPort))
{
    connect(&port_, &QSerialPort::readyRead, this, &QtSerialPort::OnReadyRead);
    connect(&port_, &QSerialPort::errorOccurred, this, &QtSerialPort::OnError);
    events_.SetAfterCheck([this] { UpdateDriverThreshold(); });
}

QtSerialPort::~QtSerialPort()
{
    // The port goes down with us; errors of its last close are of no interest.
    disconnect(&port_, nullptr, this, nullptr);
}

void QtSerialPort::SetCommPort(std::int16_t n)
{
    if (n >= PortMap::kFirstPort && n <= PortMap::kLastPort)
        commPort_ = n;
}

std::int16_t QtSerialPort::CommPort() const { return commPort_; }

void QtSerialPort::SetSettings(const QString& settings)
{
    static const QRegularExpression shape(QStringLiteral("^\\s*(\\d{1,9})\\s*,\\s*[Nn]\\s*,\\s*8\\s*,\\s*1\\s*$"));
    const QRegularExpressionMatch match = shape.match(settings);
    if (!match.hasMatch())
        return;
    const qint32 rate = match.captured(1).toInt();
    if (rate > 0)
        baud_ = rate;
}

bool QtSerialPort::PortOpen() const { return port_.isOpen(); }

void QtSerialPort::SetPortOpen(bool open)
{
    PortEvents::CallScope scope(events_);
    if (open) {
        Open();
    } else {
        Close();
    }
}

void QtSerialPort::Open()
{
    if (port_.isOpen())
        return;
    lastOpenError_.clear();
    const QString device = deviceForPort_ ? deviceForPort_(commPort_) : QString();
    if (device.isEmpty()) {
        FailOpen(QStringLiteral("no such device (no device for this port number)"));
        return;
    }
    PrepareLine(port_, device, baud_);

    opening_ = true;
    const bool ok = port_.open(QIODevice::ReadWrite);
    opening_ = false;
    if (!ok) {
        const QString reason = OpenFailure(port_.error(), port_.errorString());
        if (port_.isOpen())
            Close();
        FailOpen(reason);
        return;
    }
    events_.Reset();
    ArmDriverThreshold();
}

void QtSerialPort::ArmDriverThreshold()
{
    driver_.reset();
#ifdef Q_OS_LINUX
    // With VMIN above 0 a read that finds nothing fails with EAGAIN, which QSerialPort takes
    // for a lost device; the guard in eventFilter() needs its read notifier. Without it the
    // driver keeps QSerialPort's VMIN 0 and every byte wakes the loop, as everywhere else.
    QSocketNotifier* notifier = nullptr;
    for (QSocketNotifier* n : port_.findChildren<QSocketNotifier*>(Qt::FindDirectChildrenOnly)) {
        if (n->type() == QSocketNotifier::Read && n->socket() == port_.handle())
            notifier = n;
    }
    if (!notifier)
        return;
    auto driver = std::make_unique<DriverThreshold>();
    driver->fd = port_.handle();
    if (::tcgetattr(driver->fd, &driver->tio) != 0 || (driver->tio.c_lflag & ICANON) || driver->tio.c_cc[VTIME] != 0)
        return;
    driver->vmin = driver->tio.c_cc[VMIN];
    driver->notifier = notifier;
    notifier->installEventFilter(this);
    driver_ = std::move(driver);
    UpdateDriverThreshold();
#endif
}

void QtSerialPort::UpdateDriverThreshold()
{
#ifdef Q_OS_LINUX
    // Threshold 0 raises nothing, so the driver may go on holding bytes: Input() takes them.
    if (!driver_ || events_.Threshold() <= 0 || !port_.isOpen())
        return;
    const qint64 missing = events_.Threshold() - port_.bytesAvailable();
    // One byte short needs no help; VMIN 0 is QSerialPort's own, under which an empty read is
    // harmless. VMIN is one byte wide: a longer wait is served in steps of 255.
    const int vmin = missing <= 1 ? 0 : int(std::min<qint64>(missing, 255));
    if (vmin == driver_->vmin)
        return;
    driver_->tio.c_cc[VMIN] = cc_t(vmin);
    if (::tcsetattr(driver_->fd, TCSANOW, &driver_->tio) == 0)
        driver_->vmin = vmin;
#endif
}

void QtSerialPort::SetJustDrained(bool drained)
{
#ifdef Q_OS_LINUX
    if (driver_)
        driver_->justDrained = drained;
#else
    Q_UNUSED(drained);
#endif
}

void QtSerialPort::TakeHeldBytes(QByteArray& bytes)
{
#ifdef Q_OS_LINUX
    // Bytes short of VMIN wait in the driver, not in QSerialPort's buffer; they arrived after
    // those already taken in. The descriptor is non-blocking: a read takes what is there.
    if (!driver_ || (driver_->vmin == 0 && !driver_->resting) || driver_->justDrained || !port_.isOpen())
        return;
    char chunk[256];
    for (;;) {
        const qint64 room = std::min<qint64>(inputLen_ > 0 ? inputLen_ : kInputBound, kInputBound) - bytes.size();
        if (room <= 0)
            return;
        const ssize_t n = ::read(driver_->fd, chunk, std::size_t(std::min<qint64>(room, sizeof chunk)));
        // Nothing held (EAGAIN), or an error that QSerialPort's notifier reports on its own.
        if (n <= 0)
            return;
        bytes.append(chunk, qsizetype(n));
        if (n < std::min<qint64>(room, sizeof chunk))
            return;
    }
#else
    Q_UNUSED(bytes);
#endif
}

bool QtSerialPort::eventFilter(QObject* watched, QEvent* event)
{
#ifdef Q_OS_LINUX
    if (driver_ && watched == driver_->notifier && event->type() == QEvent::SockAct && driver_->vmin > 0) {
        // The loop saw the descriptor readable, but a flush or a direct read in between may have
        // taken the bytes; QSerialPort's empty read would then fail with EAGAIN and count as a
        // lost device. Pass the notification on only when there is something to take: enough
        // bytes, a hang-up or an error.
        pollfd p{driver_->fd, POLLIN, 0};
        if (::poll(&p, 1, 0) == 0)
            return true;
    }
#endif
    return SerialPort::eventFilter(watched, event);
}

void QtSerialPort::FailOpen(const QString& reason)
{
    lastOpenError_ = reason;
    const QString device = deviceForPort_ ? deviceForPort_(commPort_) : QString();
    const QString name = QStringLiteral("COM%1").arg(commPort_);
    const QString where = device.isEmpty() || device == name ? name : QStringLiteral("%1 (%2)").arg(name, device);
    std::fprintf(stderr, "zt55w31: cannot open %s: %s\n", qPrintable(where), qPrintable(reason));
    std::fflush(stderr);
}

void QtSerialPort::Close()
{
    if (!port_.isOpen())
        return;
    driver_.reset();  // closing restores the line as it was before the open, VMIN included
    closing_ = true;
    port_.close();
    closing_ = false;
}

void QtSerialPort::ClearInput()
{
    // clear() drops QSerialPort's buffer and flushes what the driver holds; on a closed port
    // it would only complain.
    if (!port_.isOpen())
        return;
    port_.clear(QSerialPort::Input);
    UpdateDriverThreshold();
}

void QtSerialPort::ClearOutput()
{
    if (port_.isOpen())
        port_.clear(QSerialPort::Output);
}

void QtSerialPort::SetInputLen(int n) { inputLen_ = n > 0 ? n : 0; }

void QtSerialPort::SetInputMode(int) {}

void QtSerialPort::SetRThreshold(int n)
{
    events_.SetThreshold(n);
    // Threshold 0 asks for no event: the read notifier rests (from the first bytes that come),
    // so a device that streams costs nothing meanwhile and the driver holds its bytes (a full queue drops them, a pty's writer
    // waits). Any read by QSerialPort wakes the notifier again, as does a threshold above 0.
    RestNotifier(events_.Threshold() == 0);
    UpdateDriverThreshold();
}

void QtSerialPort::RestNotifier(bool rest)
{
#ifdef Q_OS_LINUX
    if (!driver_ || !driver_->notifier)
        return;
    driver_->resting = rest;
    // The notifier goes off only once bytes come while none are asked for (OnReadyRead): every
    // request sets the threshold to 0 and back at once, and switching the notifier off and on
    // again cost more than all the rest of the port's share of an exchange.
    if (!rest)
        driver_->notifier->setEnabled(true);
#else
    Q_UNUSED(rest);
#endif
}

void QtSerialPort::SetSThreshold(int) {}

void QtSerialPort::Output(const QByteArray& bytes)
{
    PortEvents::CallScope scope(events_);
    if (!port_.isOpen() || bytes.isEmpty())
        return;
#ifdef Q_OS_LINUX
    // A request fits the driver's queue at once: writing it here spares the event loop the two
    // turns QSerialPort takes to send. Whatever the driver does not take (a full queue, an
    // error) goes the usual way, which also reports errors as before.
    if (port_.bytesToWrite() == 0) {
        const ssize_t n = ::write(port_.handle(), bytes.constData(), std::size_t(bytes.size()));
        if (n == bytes.size())
            return;
        if (n > 0) {
            port_.write(bytes.mid(qsizetype(n)));
            return;
        }
    }
#endif
    port_.write(bytes);  // queued; QSerialPort sends from the event loop
}

QByteArray QtSerialPort::Input()
{
    PortEvents::CallScope scope(events_);
    if (!port_.isOpen())
        return QByteArray();
    QByteArray bytes = inputLen_ > 0 ? port_.read(inputLen_) : port_.readAll();
    TakeHeldBytes(bytes);
    // QSerialPort's read woke its notifier.
    if (events_.Threshold() == 0)
        RestNotifier(true);
    UpdateDriverThreshold();
    return bytes;
}

int QtSerialPort::CommEvent() const { return events_.Code(); }

QString QtSerialPort::LastOpenError() const { return lastOpenError_; }

void QtSerialPort::OnReadyRead()
{
    // A device that babbles faster than the bytes are read keeps no more than the newest
    // kInputBound here. Not QSerialPort's own read-buffer limit: with it, on Linux, the last byte
    // of a reply split 7 + 1 at times raised no readyRead.
    if (const qint64 over = port_.bytesAvailable() - kInputBound; over > 0)
        port_.skip(over);
    if (!events_.Reached(port_.bytesAvailable())) {
#ifdef Q_OS_LINUX
        // Nothing asked for: the driver holds what comes next.
        if (events_.Threshold() == 0 && driver_ && driver_->resting && driver_->notifier)
            driver_->notifier->setEnabled(false);
#endif
        UpdateDriverThreshold();  // the driver waits for the rest only
        return;
    }
    if (!events_.InCall()) {
        const QPointer<QtSerialPort> self(this);
        SetJustDrained(true);
        events_.Deliver(kEvReceive);
        if (!self)
            return;
        SetJustDrained(false);
        UpdateDriverThreshold();  // a handler may leave bytes waiting
        return;
    }
    // Bytes came in during one of our calls: checked again from the event loop.
    events_.QueueCheck();
}

void QtSerialPort::OnError(QSerialPort::SerialPortError error)
{
    if (error == QSerialPort::NoError || opening_ || closing_ || !port_.isOpen())
        return;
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
        events_.Post(kEvDeviceLost);
        return;
    default:
        // A failing write can repeat on every turn of the event loop; one event per turn
        // is enough for the operator's count.
        events_.Post(kEvIoError, true);
        return;
    }
}

}  // namespace zt
