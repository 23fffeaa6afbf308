#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zt {

// The one frame reader: what the bytes that came back for one request are, judged
// against that request. The window, its traffic log and the command-line
// companion all read replies through it, so a value reaches a box, a file or a
// script only from a reply that answers the request that asked for it.
enum class ReplyStatus {
    Ok,
    NoReply,     // nothing arrived
    Incomplete,  // a reply started but fewer bytes than its function code announces arrived
    BadCrc,
    WrongStation,    // bytes arrived, none of them a reply from the station asked
    WrongFunction,   // from the station asked, but for another function
    WrongByteCount,  // a register read that carries another number of bytes than asked for
    Exception,       // a Modbus exception reply (function code with its high bit set)
};

// The most bytes worth reading for one reply: no reply of this sensor is longer than a
// read of 127 registers (byte count 255), with a few stray bytes before it. Past this,
// more bytes without a verdict are noise, and the line is given up on as at a timeout.
constexpr std::size_t kReplyReadLimit = 5 + 255 + 8;

struct ReplyVerdict {
    ReplyStatus status = ReplyStatus::NoReply;
    // True when more bytes cannot change the verdict, so the reader may stop.
    bool complete = false;
    std::size_t start = 0;           // first byte of the reply, after any stray bytes
    std::size_t length = 0;          // bytes of the reply from `start` (awaited length when incomplete)
    std::uint8_t exceptionCode = 0;  // for Exception
};

// Length of the reply frame that begins at bytes[0], from its function code:
// 03/04 5 + byte count, 06 8, 0x25 6, an exception 5. Empty while the byte count
// has not arrived yet, and for function codes of unknown layout.
std::optional<std::size_t> ReplyFrameLength(const std::uint8_t* bytes, std::size_t count);

// Length of the good reply to the 8-byte `request`, as ReplyFrameLength reads it: a register
// read 5 + 2 x count, a write's echo 8, the address query 6. Empty for a function of unknown
// layout and for a read of more registers than a reply's byte count can carry.
std::optional<std::size_t> AwaitedReplyLength(const std::uint8_t* request);

// Checks `count` received bytes against the 8-byte `request`. Stray bytes before
// the reply are skipped by looking for the request's station followed by its
// function code (or that code with the exception bit); of several such starts the
// first whose frame holds its CRC wins. The address query goes to station 250,
// which every sensor hears; its reply counts from whichever station sends it.
// A reply with a function code of unknown layout is Ok, but never complete, once
// its CRC holds over all that arrived. Bytes with nothing from the station asked
// are complete only as a whole foreign frame with a good CRC: stray bytes alone
// may still be followed by the reply.
ReplyVerdict CheckReply(const std::uint8_t* request, const std::uint8_t* bytes, std::size_t count);

// What the sensor sent for one request: the verdict and, when it is Ok, the
// words it carries. Register reads: the registers in order. A write's echo: the
// register and the value. The address query: the address.
struct SensorReply {
    ReplyVerdict verdict;
    std::vector<std::uint16_t> words;

    bool ok() const { return verdict.status == ReplyStatus::Ok; }
};
SensorReply ReadReply(const std::uint8_t* request, const std::uint8_t* bytes, std::size_t count);

// A well-formed reply from the station asked, an exception or a wrong byte count included: a
// sensor is there at that address, whatever it made of the request.
inline bool StationAnswered(ReplyStatus st)
{
    return st == ReplyStatus::Ok || st == ReplyStatus::Exception || st == ReplyStatus::WrongByteCount;
}

// Why a finished exchange gave no usable reply, in a few words for the operator
// ("CRC error", "exception 02: illegal data address", "reply from station 5",
// "no reply within 1000 ms"); empty for an Ok reply. `bytes` are all that came.
std::string ReplyProblem(const std::uint8_t* request, const ReplyVerdict& verdict, const std::uint8_t* bytes,
                         std::size_t count, int timeoutMs);

// The Modbus exception code in words ("illegal data address"); "unknown exception" otherwise.
const char* ExceptionName(std::uint8_t code);

}  // namespace zt
