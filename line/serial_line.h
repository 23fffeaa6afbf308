#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "byte_stream.h"
#include "mbap_stream.h"
#include "reply_check.h"
#include "requests.h"

namespace zt {

class TrafficFile;

// One request and what came back for it, after any retries. Bytes are held as they came, one
// char each.
struct Exchange {
    static constexpr int kDroppedShown = 3;  // frames dropped for their transaction id that are kept as hex

    std::string reply;                 // every byte read for the last attempt, stray bytes included
    ReplyVerdict verdict;              // of the last attempt
    std::vector<std::uint16_t> words;  // what an Ok reply carries (see SensorReply)
    std::vector<ReplyStatus> tries;    // verdict of every attempt, in order
    std::string portError;             // set when the port failed while waiting
    std::string dropped;               // Modbus TCP: the first few frames of the last attempt dropped for their
                                       // transaction id, as hex
    int droppedFrames = 0;             // all of them, counted
    std::string unframed;              // Modbus TCP: the start of bytes that are no Modbus TCP frame, as hex
    std::int64_t excess = 0;           // bytes past the longest reply, read and not kept

    bool ok() const { return verdict.status == ReplyStatus::Ok; }
    // The reply frame without stray bytes before it.
    const std::uint8_t* Frame() const { return reinterpret_cast<const std::uint8_t*>(reply.data()) + verdict.start; }
};

// A blocking serial line for a command-line program, on the line layer (line/byte_stream.h):
// each Transact drains stale input, writes the request and reads until the reply is complete
// or the time is up. The line may be a network endpoint (net_endpoint.h) too. For Modbus TCP
// the line converts as the window's port does: requests go out with the MBAP header, and a
// reply counts only with the request's transaction id; it is kept as the RTU frame it
// carries, with a CRC computed here, so every command reads it as from a serial line.
class SerialLine {
public:
    // A serial device: 8N1 at `baud`, no flow control. A network endpoint: connected
    // within a few seconds, the baud rate unused. On failure *why is "cannot open DEVICE:
    // REASON" (the reason worded as the window words it) and *permission tells whether it
    // was a permission problem.
    bool Open(const std::string& device, int baud, std::string* why, bool* permission);
    void SetLog(TrafficFile* log) { log_ = log; }

    // Sends `request` and reads its reply within `timeoutMs`; sends again after
    // no answer, an incomplete reply or a bad CRC, at most `retries` times. A peer
    // cannot make it keep more than the longest reply, however much it sends.
    Exchange Transact(const zt::Frame& request, int timeoutMs, int retries);
    // Once *stop is true, Transact sends no more and stops waiting within kStopCheckMs.
    void SetStop(const std::atomic<bool>* stop) { stop_ = stop; }
    static constexpr int kStopCheckMs = 100;

private:
    void Attempt(const zt::Frame& request, int timeoutMs, Exchange* ex);
    // After a request that got no good reply, its reply may still be on its way: waits up to
    // `timeoutMs` for it to be whole, and drops what came.
    void AwaitLateReply(int timeoutMs, Exchange* ex);
    // Reads what waits (within `waitMs`); Modbus TCP frames come back as RTU frames.
    ByteStream::Result TakeArrived(int waitMs, std::string* rtu, Exchange* ex);

    std::unique_ptr<ByteStream> stream_;
    bool serial_ = false;
    bool mbap_ = false;
    std::uint16_t transaction_ = 0;  // of the last request written
    std::optional<zt::Frame> late_;  // the last request, while its reply may still come late
    MbapStream wire_;                // Modbus TCP: bytes of frames not yet whole
    TrafficFile* log_ = nullptr;
    const std::atomic<bool>* stop_ = nullptr;
};

// The measurement read of the commands and the poller: registers 0..2 of `station`.
zt::Frame MeasurementRequest(int station);

// The time of a reading, as the traffic log writes it (local time with its offset).
std::string ReadingTime();

}  // namespace zt
