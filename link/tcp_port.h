#pragma once

#include "serial_port.h"

#include <QTcpSocket>
#include <QElapsedTimer>
#include <QTimer>

#include <functional>
#include <optional>

#include "line_words.h"
#include "mbap_stream.h"
#include "net_endpoint.h"
#include "port_events.h"
#include "repeat_limit.h"

namespace zt {

// SerialPort on a TCP connection to a serial device server (tcp://, RTU frames with their
// CRC as on the line) or to a Modbus TCP gateway (modbus-tcp://).
//
// The link speaks RTU frames on every port. For Modbus TCP the adapter converts: a frame
// written goes out as Modbus TCP (the station as the unit id, the CRC dropped, the next
// transaction id); a frame received is taken only when its transaction id is that of the
// last request written, and handed on as the RTU frame it carries, with a CRC computed
// here, so the link judges and shows it as any reply. Frames with another transaction id
// (a late reply to an earlier request, a peer's mistake) are dropped, and said so on stderr.
// Lines a peer can repeat at line speed (such drops, bytes that are no frame) are said a few
// times per interval (RepeatLimit), the rest counted and told when the interval is over.
//
// At most kInputBound received bytes are held: beyond that the socket is not read, so a peer
// that streams without end waits in TCP's window instead of filling memory. Bytes dropped here
// count too: at most kInputBound of them are read per kDropWindowMs, so a peer that floods
// frames nobody awaits (or bytes that are no frame) costs a few reads a second, not a core.
//
// Open connects within kConnectWaitMs and reports as a serial open does: a failure raises
// no event, LastOpenError() says why (connection refused, name not found, ...) and stderr
// has it once. The wait blocks the caller: SetPortOpen(true) must tell its outcome on
// return, like every port's open.
// A connection lost while open (the peer closed it, a network error) closes the port and
// raises kEvDeviceLost once, as an unplugged adapter does; LostReason() says why. Bytes that
// came before the end raise kEvReceive first, below the threshold too, and Input() still
// returns them on the closed port, so a reply cut short is judged as one. Opening again
// connects anew.
// The line settings and the baud rate mean nothing here and are ignored.
// Why a connection failed or ended, in the operator's words ("connection refused", "name not
// found", ...), with Qt's own text when it says more.
QString NetFailure(QAbstractSocket::SocketError error, const QString& detail);

class TcpPort : public SerialPort {
    Q_OBJECT
public:
    using DeviceLookup = std::function<QString(int)>;
    static constexpr int kConnectWaitMs = kNetConnectWaitMs;

    explicit TcpPort(DeviceLookup deviceForPort, QObject* parent = nullptr);
    ~TcpPort() override;

    void SetCommPort(std::int16_t n) override;  // 1..16; others keep the number in effect
    std::int16_t CommPort() const override;
    void SetSettings(const QString&) override {}
    bool PortOpen() const override;
    void SetPortOpen(bool open) override;
    void ClearInput() override;
    void ClearOutput() override;
    void SetInputLen(int n) override;
    void SetInputMode(int) override {}
    void SetRThreshold(int n) override;
    void SetSThreshold(int) override {}
    void Output(const QByteArray& bytes) override;
    QByteArray Input() override;
    int CommEvent() const override;
    QString LastOpenError() const override;
    QString LostReason() const override;
    bool LineTimed() const override { return false; }
    bool TellsLateReplies() const override { return endpoint_.framing == NetEndpoint::Framing::Mbap; }
    PortDrops DroppedSinceRequest() const override { return sinceRequest_; }

    static constexpr int kDropWindowMs = 100;
    // ClearInput() drops at most this much of what the kernel holds, so a peer that streams
    // faster than it is read cannot keep it going.
    static constexpr qint64 kDrainBound = 4 * 1024 * 1024;

private:
    void Open();
    void Close();
    QString Where() const;
    void TakeArrived();
    struct Repeated {
        const char* what;  // names the held lines
        RepeatLimit limit;
    };
    // `line` is only made when it is said: under a flood most are counted, not formatted.
    void Say(Repeated& kind, const std::function<QByteArray()>& line);
    void TellHeld(bool force);
    void Unwrap();
    void Discard(const char* bytes, qsizetype n);
    void OnReadyRead();
    void OnError(QAbstractSocket::SocketError error);
    void Lose(const QString& reason);

    DeviceLookup deviceForPort_;
    QTcpSocket socket_;
    NetEndpoint endpoint_;
    bool open_ = false;
    std::int16_t commPort_ = 1;
    int inputLen_ = 0;
    QString lastOpenError_;
    QString lostReason_;
    QByteArray in_;                  // RTU bytes for Input()
    MbapStream wire_;                // Modbus TCP: bytes of frames not yet whole
    std::uint16_t transaction_ = 0;  // of the last request written
    std::optional<std::uint16_t> awaited_;
    Repeated otherTransaction_{"dropped replies with another transaction id", RepeatLimit()};
    Repeated noFrame_{"dropped bytes that are no Modbus TCP frame", RepeatLimit()};
    PortDrops sinceRequest_;
    std::size_t droppedInWindow_ = 0;
    QElapsedTimer dropWindow_;
    QTimer resumeTimer_;  // reads again once the window that dropped enough is over
    QTimer heldTimer_;    // tells what the limits held once their interval is over
    QString heldWhere_;   // the port the held lines were about
    // A check from the event loop first takes in what the socket holds.
    PortEvents events_{*this, [this] { return open_ ? (TakeArrived(), in_.size()) : qsizetype(0); },
                       [this] { return open_; }};
};

}  // namespace zt
