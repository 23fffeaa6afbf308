/*
 * Finds and judges the reply to a Modbus RTU request in a buffer that may hold stray bytes or only
 * part of a frame. CheckReply tries each offset that could start a reply, gets the length from
 * ReplyFrameLength and, once the CRC holds, lets Judge compare the frame with the request.
 * ReadReply extracts the words of a good reply, and ReplyProblem puts any other verdict into text.
 * Requests come without a length and must hold at least six bytes.
 */
#include "reply_check.h"

#include "crc16.h"
#include "hex_text.h"

namespace zt {

namespace {

constexpr std::uint8_t kExceptionBit = 0x80;
constexpr std::size_t kMinFrame = 4;  // station, function, two CRC bytes

constexpr std::uint8_t kAddressQueryStation = 0xFA;
constexpr std::uint8_t kAddressQueryFunction = 0x25;

bool IsRegisterRead(std::uint8_t function) { return function == 0x03 || function == 0x04; }

// The reply to this one request may carry another station number than 0xFA, so CheckReply must not
// filter on the station byte for it.
bool AnyStationAnswers(const std::uint8_t* request)
{
    return request[0] == kAddressQueryStation && request[1] == kAddressQueryFunction;
}

std::uint16_t WordAt(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

ReplyVerdict Verdict(ReplyStatus status, bool complete, std::size_t start, std::size_t length)
{
    ReplyVerdict v;
    v.status = status;
    v.complete = complete;
    v.start = start;
    v.length = length;
    return v;
}

// A frame at `frame` whose CRC holds: what it says about the request.
ReplyVerdict Judge(const std::uint8_t* request, const std::uint8_t* frame, std::size_t start, std::size_t length,
                   bool complete)
{
    if (frame[1] != request[1]) {  // only the exception form of the function gets here
        ReplyVerdict v = Verdict(ReplyStatus::Exception, complete, start, length);
        v.exceptionCode = frame[2];
        return v;
    }
    if (IsRegisterRead(request[1])) {
        // Two bytes per register: a request for 3 registers expects a byte count of 6. The product
        // is kept wider than a byte, so 128 registers give 256, which no byte count matches,
        // instead of wrapping to 0.
        const std::size_t asked = 2u * (static_cast<std::size_t>(request[4]) << 8 | request[5]);
        if (frame[2] != asked)
            return Verdict(ReplyStatus::WrongByteCount, complete, start, length);
    }
    return Verdict(ReplyStatus::Ok, complete, start, length);
}

}  // namespace

std::optional<std::size_t> ReplyFrameLength(const std::uint8_t* bytes, std::size_t count)
{
    if (count < 2)
        return std::nullopt;
    const std::uint8_t function = bytes[1];
    // Tested first, as an exception has one layout whatever the function: station, function, code
    // and two CRC bytes.
    if (function & kExceptionBit)
        return 5;
    if (IsRegisterRead(function)) {
        if (count < 3)
            return std::nullopt;
        return 5u + bytes[2];
    }
    if (function == 0x06)
        return 8;
    if (function == 0x25)
        return 6;
    return std::nullopt;
}

std::optional<std::size_t> AwaitedReplyLength(const std::uint8_t* request)
{
    // For a single write, bytes 4 and 5 hold the value and not a register count; ReplyFrameLength
    // ignores the third head byte then.
    const std::size_t bytes = 2u * WordAt(request + 4);
    // A reply states its byte count in one byte, so more than 127 registers cannot be answered in
    // one frame; without this test the cast below would wrap.
    if (IsRegisterRead(request[1]) && bytes > 255)
        return std::nullopt;
    // The head of the reply the request asks for.
    const std::uint8_t head[3] = {request[0], request[1], static_cast<std::uint8_t>(bytes)};
    return ReplyFrameLength(head, sizeof head);
}

ReplyVerdict CheckReply(const std::uint8_t* request, const std::uint8_t* bytes, std::size_t count)
{
    if (count == 0)
        return Verdict(ReplyStatus::NoReply, false, 0, 0);

    const std::uint8_t station = request[0];
    const std::uint8_t function = request[1];
    std::optional<ReplyVerdict> first;  // the first start that did not give a good frame
    bool pending = false;               // some start could still become a good frame

    const bool anyStation = AnyStationAnswers(request);
    // Each matching byte is tried as a start, since noise can precede the reply. A start that
    // fails does not end the search: the first failure is kept in `first` and returned only if no
    // later start gives a frame whose CRC holds.
    for (std::size_t i = 0; i < count; ++i) {
        if (bytes[i] != station && !anyStation)
            continue;
        // With any station accepted, the last byte always qualifies as a start and would keep
        // every failed reply pending, so it counts only while no earlier start was found.
        if (i + 1 == count) {
            // The station byte may be the beginning of the reply.
            if (anyStation && first)
                continue;
            pending = true;
            if (!first)
                first = Verdict(ReplyStatus::Incomplete, false, i, 1);
            continue;
        }
        const std::uint8_t f = bytes[i + 1];
        if (f != function && f != (function | kExceptionBit))
            continue;
        const std::size_t left = count - i;
        const std::optional<std::size_t> length = ReplyFrameLength(bytes + i, left);
        // With the length unknown, all bytes to the end are tried as one frame; a match is
        // returned with complete false, since nothing shows that the frame ends there.
        if (!length) {
            // With four bytes or more an unknown length means a function of unknown layout.
            if (left >= kMinFrame && CrcHolds(bytes + i, left))
                return Judge(request, bytes + i, i, left, false);
            pending = true;
            if (!first)
                first = Verdict(ReplyStatus::Incomplete, false, i, left);
            continue;
        }
        if (left < *length) {
            pending = true;
            if (!first)
                first = Verdict(ReplyStatus::Incomplete, false, i, *length);
            continue;
        }
        if (!CrcHolds(bytes + i, *length)) {
            if (!first)
                first = Verdict(ReplyStatus::BadCrc, true, i, *length);
            continue;
        }
        return Judge(request, bytes + i, i, *length, true);
    }

    if (first) {
        // One start with a bad CRC may be followed by another that is still growing: the status
        // stays that of the first failure, while complete is false as long as more bytes could
        // give a good frame.
        first->complete = !pending;
        return *first;
    }
    // Nothing from the station asked for this function: judge the bytes as they begin.
    const ReplyStatus status = bytes[0] != station ? ReplyStatus::WrongStation : ReplyStatus::WrongFunction;
    const std::optional<std::size_t> length = ReplyFrameLength(bytes, count);
    // Complete only when the foreign frame's own length is known, has arrived and passes its CRC;
    // ReplyProblem names the replying station only then.
    const bool complete = !pending && length && count >= *length && CrcHolds(bytes, *length);
    return Verdict(status, complete, 0, length ? *length : count);
}

SensorReply ReadReply(const std::uint8_t* request, const std::uint8_t* bytes, std::size_t count)
{
    SensorReply reply;
    reply.verdict = CheckReply(request, bytes, count);
    if (!reply.ok())
        return reply;
    const std::uint8_t* frame = bytes + reply.verdict.start;
    const std::size_t length = reply.verdict.length;
    if (IsRegisterRead(request[1])) {
        // The byte count has matched the request and the frame length includes it, so these reads
        // stay inside the frame.
        for (std::size_t i = 0; i < frame[2] / 2u; ++i)
            reply.words.push_back(WordAt(frame + 3 + 2 * i));
    } else if (request[1] == 0x06 && length >= 8) {
        reply.words = {WordAt(frame + 2), WordAt(frame + 4)};
    } else if (request[1] == kAddressQueryFunction && length >= 6) {
        reply.words = {frame[3]};
    }
    return reply;
}

std::string ReplyProblem(const std::uint8_t* request, const ReplyVerdict& v, const std::uint8_t* bytes,
                         std::size_t count, int timeoutMs)
{
    const std::uint8_t* frame = bytes + v.start;
    switch (v.status) {
    case ReplyStatus::Ok:
        return {};
    case ReplyStatus::NoReply:
        return "no reply within " + std::to_string(timeoutMs) + " ms";
    case ReplyStatus::Incomplete:
        // When the layout is known, v.length is the full length expected; when it is not, it
        // equals the bytes held, so this test fails and no total is named.
        if (count - v.start < v.length)
            return "incomplete reply: " + std::to_string(count - v.start) + " of " + std::to_string(v.length) +
                   " bytes within " + std::to_string(timeoutMs) + " ms";
        return "incomplete reply: " + std::to_string(count - v.start) + " bytes of unknown layout within " +
               std::to_string(timeoutMs) + " ms";
    case ReplyStatus::BadCrc:
        return "CRC error";
    case ReplyStatus::WrongStation:
        if (v.complete)
            return "reply from station " + std::to_string(frame[0]);
        return "no reply from station " + std::to_string(request[0]) + ", only " + std::to_string(count) +
               " stray bytes";
    case ReplyStatus::WrongFunction:
        return "reply for function " + FormatHex(frame[1]) + " instead of " + FormatHex(request[1]);
    case ReplyStatus::WrongByteCount:
        return "reply with " + std::to_string(frame[2]) + " data bytes where " +
               std::to_string(2 * WordAt(request + 4)) + " were asked for";
    case ReplyStatus::Exception:
        return "exception " + FormatHex(v.exceptionCode) + ": " + ExceptionName(v.exceptionCode);
    }
    return {};
}

const char* ExceptionName(std::uint8_t code)
{
    switch (code) {
    case 0x01:
        return "illegal function";
    case 0x02:
        return "illegal data address";
    case 0x03:
        return "illegal data value";
    case 0x04:
        return "server device failure";
    case 0x05:
        return "acknowledge";
    case 0x06:
        return "server device busy";
    case 0x08:
        return "memory parity error";
    case 0x0A:
        return "gateway path unavailable";
    case 0x0B:
        return "gateway target failed to respond";
    default:
        return "unknown exception";
    }
}

}  // namespace zt
