#pragma once

#include <QByteArray>
#include <QSerialPort>
#include <QTcpSocket>
#include <QString>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "reply_check.h"
#include "requests.h"

namespace zt {

class TrafficLog;

// One request and what came back for it, after any retries.
struct Exchange {
    static constexpr int kDroppedShown = 3;  // frames dropped for their transaction id that are kept as hex

    QByteArray reply;                  // every byte read for the last attempt, stray bytes included
    ReplyVerdict verdict;              // of the last attempt
    std::vector<std::uint16_t> words;  // what an Ok reply carries (see SensorReply)
    std::vector<ReplyStatus> tries;    // verdict of every attempt, in order
    QString portError;                 // set when the port failed while waiting
    QString dropped;                   // Modbus TCP: the first few frames of the last attempt dropped for their
                                       // transaction id, as hex
    int droppedFrames = 0;             // all of them, counted
    QString unframed;                  // Modbus TCP: the start of bytes that are no Modbus TCP frame, as hex
    qint64 excess = 0;                 // bytes past the longest reply, read and not kept

    bool ok() const { return verdict.status == ReplyStatus::Ok; }
    // The reply frame without stray bytes before it.
    const std::uint8_t* Frame() const
    {
        return reinterpret_cast<const std::uint8_t*>(reply.constData()) + verdict.start;
    }
};

// A blocking serial line for a command-line program: each Transact drains stale
// input, writes the request and reads until the reply is complete or the time is up.
// The line may be a network endpoint (net_endpoint.h) too. For Modbus TCP the line
// converts as the window's port does: requests go out with the MBAP header, and a
// reply counts only with the request's transaction id; it is kept as the RTU frame it
// carries, with a CRC computed here, so every command reads it as from a serial line.
class SerialLine {
public:
    // A serial device: 8N1 at `baud`, no flow control. A network endpoint: connected
    // within a few seconds, the baud rate unused. On failure *why is "cannot open DEVICE:
    // REASON" (the reason worded as the window words it) and *permission tells whether it
    // was a permission problem.
    bool Open(const std::string& device, int baud, std::string* why, bool* permission);
    void SetLog(TrafficLog* log) { log_ = log; }

    // Sends `request` and reads its reply within `timeoutMs`; sends again after
    // no answer, an incomplete reply or a bad CRC, at most `retries` times. A peer
    // cannot make it keep more than the longest reply, however much it sends.
    Exchange Transact(const zt::Frame& request, int timeoutMs, int retries);
    // Once *stop is true, Transact sends no more and stops waiting within kStopCheckMs.
    void SetStop(const std::atomic<bool>* stop) { stop_ = stop; }
    static constexpr int kStopCheckMs = 100;

private:
    bool OpenPort(const QString& device, int baud, QString* reason, bool* permission);
    void Attempt(const zt::Frame& request, int timeoutMs, Exchange* ex);
    bool OpenNetwork(const QString& device, QString* reason);
    QByteArray TakeArrived(Exchange* ex);

    QSerialPort port_;
    QTcpSocket socket_;
    QIODevice* io_ = &port_;
    bool mbap_ = false;
    std::uint16_t transaction_ = 0;  // of the last request written
    QByteArray wire_;                // Modbus TCP: bytes of frames not yet whole
    TrafficLog* log_ = nullptr;
    const std::atomic<bool>* stop_ = nullptr;
};

// The measurement read of the commands and the poller: registers 0..2 of `station`.
zt::Frame MeasurementRequest(int station);

// The time of a reading, as the traffic log writes it (local time with its offset).
std::string ReadingTime();

}  // namespace zt
