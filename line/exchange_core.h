#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mbap_stream.h"
#include "reply_check.h"
#include "requests.h"

namespace zt {

// How long a reply may take after the request's last byte is on the line before the line is
// given up on. Sensors on RS-485 take 20 to 100 ms to answer, a USB adapter holds received
// bytes up to its latency timer (16 ms on FTDI chips), and a 7-register reply takes 40 ms on
// the line at 4800 baud; a second covers all of it with room to spare, as mbpoll's and Modbus
// Poll's default does, and still tries a silent sensor again every second.
constexpr int kDefaultReplyTimeoutMs = 1000;
// Attempts after the first that a request gets by default: none, so that a fault shows at once.
constexpr int kDefaultRetries = 0;

// A steady clock's reading in microseconds; the drivers pass theirs in, the tests a fake one.
using LineTime = std::int64_t;

// What the exchange core needs to know of its line.
struct LineRules {
    enum class Framing {
        Rtu,         // a serial line, or RTU over TCP: a late reply cannot be told from the next one
        Mbap,        // Modbus TCP on the wire: the core adds the header and keeps its transaction's replies
        MbapByPort,  // Modbus TCP whose port adds the header and keeps its transaction's replies (SortReplies)
    };
    Framing framing = Framing::Rtu;
    // Bytes take 10 bits each at this rate on the line; 0 when they take no line time (a
    // network line, whatever rate its settings name).
    int baud = 0;
    int replyTimeoutMs = kDefaultReplyTimeoutMs;
    int retries = kDefaultRetries;
    // Whether a request waits for the silent interval after the last byte on the line. The
    // window's link writes its next request from the event loop, after the receive event.
    bool silentInterval = true;
    // A two-wire adapter that hands every byte it sends back first: the core takes the request's
    // own bytes before the reply and checks them, so that the adapter's copy of a write can never
    // pass for the sensor's echo. Serial framing only (a Modbus TCP gateway does not echo).
    bool echo = false;

    bool LateRepliesToldApart() const { return framing != Framing::Rtu; }
};

// One request and what came back for it, after any retries. Bytes are held as they came, one
// char each.
struct Exchange {
    static constexpr int kDroppedShown = 3;  // frames dropped for their transaction id that are kept as hex

    std::string reply;                 // every byte kept for the last attempt, stray bytes included
    ReplyVerdict verdict;              // of the last attempt
    std::vector<std::uint16_t> words;  // what an Ok reply carries (see SensorReply)
    std::vector<ReplyStatus> tries;    // verdict of every attempt, in order
    std::string portError;             // set when the port failed while waiting
    std::string dropped;               // Modbus TCP: the first few frames of the last attempt dropped for their
                                       // transaction id, as hex
    int droppedFrames = 0;             // all of them, counted
    std::string unframed;              // Modbus TCP: the start of bytes that are no Modbus TCP frame, as hex
    std::int64_t excess = 0;           // bytes past the longest reply, read and not kept
    bool timedOut = false;             // the last attempt ended at its deadline without a whole reply
    // Set by a driver that keeps the clock: from the last attempt's write to its end, so that a
    // message says how long was really waited; -1 when not known.
    int waitedMs = -1;
    // Echo set: what came back of the request's own bytes before the reply; echoDiffers when
    // those bytes were not the request (an adapter that does not echo: they are judged as reply).
    std::string echo;
    bool echoDiffers = false;
    // Echo not set: the bytes began with the request's own, as an adapter that echoes sends them.
    bool looksEchoed = false;

    bool ok() const { return verdict.status == ReplyStatus::Ok; }
    // The reply frame without stray bytes before it.
    const std::uint8_t* Frame() const { return reinterpret_cast<const std::uint8_t*>(reply.data()) + verdict.start; }
};

// What the echo rule has to say of a failed exchange, for every program's message: "the
// adapter seems to echo what it sends; set echo" where the reply began with the request's own
// bytes and echo is not set, a word on the missing copy where it is set; empty otherwise.
std::string EchoNote(const Exchange& ex, const LineRules& rules);

// The one transaction of every program, without I/O and without a clock of its own: a driver
// (the companion's blocking line, the window's event-driven link) asks it what to do next,
// does it, and feeds it the bytes that arrive, each with the time. It holds the line's rules:
// one request at a time; bytes before the request are stale; the reply awaited is judged
// against its request and no more of it is kept than the longest reply; the timeout counts
// from the request's last byte on the line; after an attempt that ended without a whole reply
// the line stays quiet until that late reply is whole or one more timeout has passed, where a
// late reply could pass for the next one; retries; and the silent interval a Modbus RTU line
// needs before each request.
class ExchangeCore {
public:
    explicit ExchangeCore(LineRules rules = LineRules()) : rules_(rules) {}

    const LineRules& Rules() const { return rules_; }
    void SetRules(const LineRules& rules) { rules_ = rules; }

    // What the driver does next.
    struct Step {
        enum Kind {
            Write,  // drop the input waiting (feed it first: it is stale), then write `bytes`
            Wait,   // wait until `until`, or until `awaited` more bytes are in, whichever comes first
            Done,   // the exchange is finished: Result()
        };
        Kind kind = Done;
        std::string bytes;
        LineTime until = 0;
        std::size_t awaited = 1;
    };

    // Takes `request` for the line; the exchange before it must be finished. The quiet of an
    // earlier attempt and the silent interval are kept before it is written.
    void Begin(const zt::Frame& request, LineTime now);
    Step Next(LineTime now);
    // The request's bytes have left the program at `now`; a write that failed ends the exchange.
    void Written(LineTime now, bool ok, const std::string& error = std::string());

    // What bytes that arrived were, for the driver's log.
    enum class Arrival {
        Reply,    // taken for the reply awaited
        Stale,    // before the request was written: dropped
        Late,     // during the quiet after an attempt: an earlier reply, dropped
        Unasked,  // nothing is awaited or in its quiet: dropped
    };
    Arrival Feed(const char* bytes, std::size_t n, LineTime now);
    Arrival Feed(const std::string& bytes, LineTime now) { return Feed(bytes.data(), bytes.size(), now); }

    // The port failed or closed: the exchange ends with `why`, and the quiet is over (no reply
    // comes through a closed port).
    void PortFailed(const std::string& why);
    // No more attempts: an exchange underway ends at once with what came, without its quiet.
    void Abandon();
    // Forgets the quiet of a late reply and the silent interval (a port just opened).
    void Reset();

    // An exchange underway (its wait for the line included).
    bool Pending() const { return phase_ != Phase::Idle; }
    // The request is written and its reply awaited.
    bool Awaiting() const { return phase_ == Phase::Awaiting; }
    // Whether a request begun now would have to wait for the quiet of an earlier one.
    bool Quiet() const { return late_.has_value(); }
    bool Finished() const { return phase_ == Phase::Done; }
    const zt::Frame& Request() const { return request_; }
    // The exchange so far; between attempts, the attempt that ended, until the next is written.
    const Exchange& Result() const { return ex_; }
    // Hands the finished exchange over; the core is idle again (its quiet kept).
    Exchange Take();

    // The line time of `bytes` at `baud` (10 bits each), 0 for a line without one.
    static LineTime LineTimeOf(std::size_t bytes, int baud);
    // The silence a Modbus RTU line needs between frames: 3.5 characters, at least 1.75 ms.
    static LineTime SilentInterval(int baud);

private:
    enum class Phase { Idle, Ready, Awaiting, Done };
    void StartAttempt();
    Step WaitForLate() const;
    void Judge();
    void EndAttempt(LineTime now, bool timedOut);
    void TakeMbap(const char* bytes, std::size_t n, std::string* rtu, bool forReply);
    void CheckQuiet(LineTime now);
    bool TakeEcho(const char** bytes, std::size_t* n);
    bool EchoRule() const { return rules_.echo && rules_.framing == LineRules::Framing::Rtu; }
    LineTime TimeoutUs() const { return LineTime(rules_.replyTimeoutMs) * 1000; }

    LineRules rules_;
    Phase phase_ = Phase::Idle;
    zt::Frame request_{};
    int attempt_ = 0;
    LineTime deadline_ = 0;
    LineTime lastOnLine_ = 0;  // when the last byte either way was on the line
    // When the request began to wait for the silent interval (-1: not yet). A line that never
    // falls silent (a device that streams) would otherwise hold the request back for ever.
    LineTime silenceAwaitedSince_ = -1;
    bool anyTraffic_ = false;
    Exchange ex_;

    std::optional<zt::Frame> late_;  // the request whose reply may still come
    LineTime quietUntil_ = 0;
    std::string lateBytes_;

    std::string out_;                // the attempt's bytes to write
    std::size_t echoed_ = 0;         // of out_, come back as the adapter's echo
    std::uint16_t transaction_ = 0;  // Modbus TCP: of the last request written
    MbapStream wire_;                // Modbus TCP: bytes of frames not yet whole
};

}  // namespace zt
