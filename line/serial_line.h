#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "byte_stream.h"
#include "exchange_core.h"
#include "requests.h"

namespace zt {

class TrafficFile;

// A blocking serial line for a command-line program, on the line layer (line/byte_stream.h):
// it drives the exchange core (exchange_core.h), which holds every rule of the transaction,
// doing what the core says: drop stale input, write, wait until a deadline or until bytes
// come. The line may be a network endpoint (net_endpoint.h) too; for Modbus TCP the core adds
// the header and keeps only its transaction's replies, as the RTU frames they carry.
class SerialLine {
public:
    // A serial device: 8N1 at `baud`, no flow control. A network endpoint: connected
    // within a few seconds, the baud rate unused. On failure *why is "cannot open DEVICE:
    // REASON" (the reason worded as the window words it) and *permission tells whether it
    // was a permission problem.
    bool Open(const std::string& device, int baud, std::string* why, bool* permission);
    void SetLog(TrafficFile* log) { log_ = log; }
    // The adapter hands back every byte it sends (LineRules::echo); set before Open.
    void SetEcho(bool on) { echo_ = on; }
    // Direction control by the driver (byte_stream.h); set before Open, a serial device only.
    void SetRs485(const Rs485& rs485) { rs485_ = rs485; }
    const LineRules& Rules() const { return core_.Rules(); }

    // Sends `request` and reads its reply within `timeoutMs` of the request's last byte on the
    // line; sends again after no answer, an incomplete reply or a bad CRC, at most `retries`
    // times. A peer cannot make it keep more than the longest reply, however much it sends.
    Exchange Transact(const zt::Frame& request, int timeoutMs = kDefaultReplyTimeoutMs, int retries = kDefaultRetries);
    // Once *stop is true, Transact sends no more and stops waiting within kStopCheckMs.
    void SetStop(const std::atomic<bool>* stop) { stop_ = stop; }
    // The same for a stop that a function tells (a signal that waits to be taken); null: none.
    void SetStopCheck(std::function<bool()> asked) { stopAsked_ = std::move(asked); }
    static constexpr int kStopCheckMs = 100;

private:
    bool Stopped() const { return (stop_ && stop_->load()) || (stopAsked_ && stopAsked_()); }
    bool Stoppable() const { return stop_ || stopAsked_; }
    // Drops what waits before a write; the log still records that it came.
    void DropStale();

    std::unique_ptr<ByteStream> stream_;
    bool serial_ = false;
    bool echo_ = false;
    Rs485 rs485_;
    ExchangeCore core_;
    TrafficFile* log_ = nullptr;
    const std::atomic<bool>* stop_ = nullptr;
    std::function<bool()> stopAsked_;
};

// The time of a reading, as the traffic log writes it (local time with its offset).
std::string ReadingTime();

}  // namespace zt
