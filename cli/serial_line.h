#pragma once

#include <QByteArray>
#include <QSerialPort>
#include <QString>

#include <cstdint>
#include <vector>

#include "reply_check.h"
#include "requests.h"

namespace zt {

class TrafficLog;

// One request and what came back for it, after any retries.
struct Exchange {
    QByteArray reply;               // every byte read for the last attempt, stray bytes included
    ReplyVerdict verdict;           // of the last attempt
    std::vector<std::uint16_t> words;  // what an Ok reply carries (see SensorReply)
    std::vector<ReplyStatus> tries; // verdict of every attempt, in order
    QString portError;              // set when the port failed while waiting

    bool ok() const { return verdict.status == ReplyStatus::Ok; }
    // The reply frame without stray bytes before it.
    const std::uint8_t* Frame() const
    {
        return reinterpret_cast<const std::uint8_t*>(reply.constData()) + verdict.start;
    }
};

// A blocking serial line for a command-line program: each Transact drains stale
// input, writes the request and reads until the reply is complete or the time is up.
class SerialLine {
public:
    // 8N1 at `baud`, no flow control. On failure *reason says why and
    // *permission tells whether it was a permission problem.
    bool Open(const QString& device, int baud, QString* reason, bool* permission);
    void SetLog(TrafficLog* log) { log_ = log; }

    // Sends `request` and reads its reply within `timeoutMs`; sends again after
    // no answer, an incomplete reply or a bad CRC, at most `retries` times.
    Exchange Transact(const zt::Frame& request, int timeoutMs, int retries);

private:
    void Attempt(const zt::Frame& request, int timeoutMs, Exchange* ex);

    QSerialPort port_;
    TrafficLog* log_ = nullptr;
};

}  // namespace zt
