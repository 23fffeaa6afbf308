#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace zt {

// What the command-line companion makes of the bytes that came back for one
// request. The window reads replies without testing them; scripts need to know
// whether a value can be trusted.
enum class ReplyStatus {
    Ok,
    NoReply,         // nothing arrived
    Incomplete,      // a reply started but fewer bytes than its function code announces arrived
    BadCrc,
    WrongStation,    // bytes arrived, none of them a reply from the station asked
    WrongFunction,   // from the station asked, but for another function
    WrongByteCount,  // a register read that carries another number of bytes than asked for
    Exception,       // a Modbus exception reply (function code with its high bit set)
};

struct ReplyVerdict {
    ReplyStatus status = ReplyStatus::NoReply;
    // True when more bytes cannot change the verdict, so the reader may stop.
    bool complete = false;
    std::size_t start = 0;     // first byte of the reply, after any stray bytes
    std::size_t length = 0;    // bytes of the reply from `start` (awaited length when incomplete)
    std::uint8_t exceptionCode = 0;  // for Exception
};

// Length of the reply frame that begins at bytes[0], from its function code:
// 03/04 5 + byte count, 06 8, 0x25 6, an exception 5. Empty while the byte count
// has not arrived yet, and for function codes of unknown layout.
std::optional<std::size_t> ReplyFrameLength(const std::uint8_t* bytes, std::size_t count);

// Checks `count` received bytes against the 8-byte `request`. Stray bytes before
// the reply are skipped by looking for the request's station followed by its
// function code (or that code with the exception bit); of several such starts the
// first whose frame holds its CRC wins. A reply with a function code of unknown
// layout is Ok, but never complete, once its CRC holds over all that arrived.
ReplyVerdict CheckReply(const std::uint8_t* request, const std::uint8_t* bytes, std::size_t count);

// The Modbus exception code in words ("illegal data address"); "unknown exception" otherwise.
const char* ExceptionName(std::uint8_t code);

}  // namespace zt
