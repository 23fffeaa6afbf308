/*
 * Builds the 8-byte request frames, mostly from operator text, and sets in each Request how its
 * reply is to be taken. The builders fill the first six bytes and Finish() adds the CRC, so a byte
 * changed after that no longer matches it. Read builders put 0 for text that gives no byte, while
 * write builders return nothing instead. RequestForFrame() goes the other way, from a finished
 * frame to the Request that describes it.
 */
#include "requests.h"

#include <cmath>

#include "number_text.h"

namespace zt {

namespace {

std::uint8_t ByteOrZero(std::optional<std::uint8_t> b) { return b.value_or(0); }

// The CRC is taken once the first six bytes are final, and HiByte goes out ahead of LoByte.
// CloseFrame() lays its frame out the same way, so the two must change together.
Request Finish(RequestKind kind, Frame frame)
{
    Request r;
    r.kind = kind;
    r.crc = Crc16(frame.data(), 5);
    frame[6] = r.crc.HiByte;
    frame[7] = r.crc.LoByte;
    r.frame = frame;
    return r;
}

// Station, function, byte count and two CRC bytes make 5, and each register adds 2: three
// registers give 11. The largest count byte, 255, gives 515, which fits.
std::int16_t ReadReplyLen(const Frame& f) { return static_cast<std::int16_t>(2 * f[5] + 5); }

}  // namespace

Frame CloseFrame(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, std::uint8_t b4, std::uint8_t b5)
{
    Frame f{b0, b1, b2, b3, b4, b5, 0, 0};
    const CrcBytes crc = Crc16(f.data(), 5);
    f[6] = crc.HiByte;
    f[7] = crc.LoByte;
    return f;
}

Request BuildMeasurementRead(std::string_view station, std::string_view function, std::string_view start,
                             std::string_view count)
{
    Frame f{};
    // The station is floored but the function is rounded: "3.7" is station 3 but function 4. The
    // high bytes of start and count stay 0, so "300" is outside a byte and becomes 0.
    f[0] = ByteOrZero(FloorByte(station));
    f[1] = ByteOrZero(RoundEvenByte(function));
    f[3] = ByteOrZero(FloorByte(start));
    f[5] = ByteOrZero(FloorByte(count));
    Request r = Finish(RequestKind::MeasurementRead, f);
    r.ReplyMode = kReplyRegisterBlock;
    r.ReplyLen = ReadReplyLen(r.frame);
    r.threshold = r.ReplyLen;
    r.StartReadId = 0;
    return r;
}

Request BuildReadAllOffsets(std::string_view station, std::string_view function)
{
    Frame f{};
    f[0] = ByteOrZero(FloorByte(station));
    f[1] = ByteOrZero(RoundEvenByte(function));
    f[3] = static_cast<std::uint8_t>(OffsetReadRegister(0));
    f[5] = 3;
    Request r = Finish(RequestKind::ReadAllOffsets, f);
    r.ReplyMode = kReplyRegisterBlock;
    r.ReplyLen = ReadReplyLen(r.frame);
    r.threshold = r.ReplyLen;
    r.StartReadId = 6;
    return r;
}

Request BuildReadOneOffset(std::string_view station, std::string_view function, int row)
{
    Frame f{};
    f[0] = ByteOrZero(FloorByte(station));
    f[1] = ByteOrZero(RoundEvenByte(function));
    // `row` must be 0 to 2; it is not checked here, and only the low byte of the register goes
    // into the frame.
    f[3] = static_cast<std::uint8_t>(OffsetReadRegister(row));
    f[5] = 1;
    Request r = Finish(RequestKind::ReadOneOffset, f);
    r.ReplyMode = kReplySingleOffset;
    r.ReplyLen = ReadReplyLen(r.frame);
    r.threshold = r.ReplyLen;
    r.SetIndex = static_cast<std::int16_t>(row);
    return r;
}

Request BuildReadDeviceAddress()
{
    Frame f{kAddressQueryStation, kAddressQueryFunction, 0x02, 0, 0, 1, 0, 0};
    Request r = Finish(RequestKind::ReadDeviceAddress, f);
    r.ReplyMode = kReplyDeviceAddress;
    r.ReplyLen = 7;
    // The sensor's address reply is one byte shorter than a register read of
    // one register; 6 is what it has always been armed with.
    r.threshold = 6;
    return r;
}

std::optional<std::uint16_t> OffsetWord(float value)
{
    float hundredths = value * 100.0f;
    // Negative offsets go out as two's complement: -0.5 gives -50, then 65486, which is 0xFFCE.
    if (hundredths < 0.0f)
        hundredths += 65536.0f;
    const float w = std::nearbyint(hundredths);
    // Written as a negation so that NaN, which fails both comparisons, is refused too.
    if (!(w >= 0.0f && w <= 65535.0f))
        return std::nullopt;
    return static_cast<std::uint16_t>(w);
}

std::optional<Request> BuildWriteOneOffset(std::string_view station, int row, std::string_view value)
{
    const auto stationByte = FloorByte(station);
    const auto v = ReadSingle(value);
    // No zero stands in for bad text here: it would overwrite a stored offset, and station 0 is
    // the Modbus broadcast address.
    if (!stationByte || !v || row < 0 || row > 2)
        return std::nullopt;
    const auto word = OffsetWord(*v);
    if (!word)
        return std::nullopt;
    // An offset of -0.5 for row 1 at station 1 gives 01 06 0A 08 FF CE before the CRC.
    Frame f{*stationByte,
            6,
            static_cast<std::uint8_t>(OffsetWriteRegister(row) >> 8),
            static_cast<std::uint8_t>(OffsetWriteRegister(row) & 0xFF),
            static_cast<std::uint8_t>(*word >> 8),
            static_cast<std::uint8_t>(*word & 0xFF),
            0,
            0};
    Request r = Finish(RequestKind::WriteOneOffset, f);
    r.ReplyMode = kReplyOffsetWrite;
    r.ReplyLen = 6;
    r.threshold = 6;
    return r;
}

// A builder is called for its reply settings alone, and its frame is replaced at the end, so the
// value "0" passed to the write builders is never sent. Those results can be dereferenced because
// the station comes from a byte, the row is checked and "0" always reads as a number.
Request RequestForFrame(const Frame& f)
{
    const std::string station = std::to_string(f[0]);
    const int reg = f[2] << 8 | f[3];
    Request r;
    if (f[0] == kAddressQueryStation && f[1] == kAddressQueryFunction) {
        r = BuildReadDeviceAddress();
    } else if (f[1] == 6) {
        const int row = reg - OffsetWriteRegister(0);
        if (row >= 0 && row <= 2) {
            r = *BuildWriteOneOffset(station, row, "0");
        } else if (reg == kAddressRegister) {
            r = *BuildChangeDeviceAddress(station, "0");
        } else {
            // A write to some other register borrows the offset builder, then has its reply mode
            // set to kReplyNone.
            r = *BuildWriteOneOffset(station, 0, "0");
            r.ReplyMode = kReplyNone;
        }
    } else if (reg >= OffsetReadRegister(0) && reg <= OffsetReadRegister(2) && f[4] == 0 && f[5] == 1) {
        r = BuildReadOneOffset(station, std::to_string(f[1]), reg - OffsetReadRegister(0));
    } else if (reg == OffsetReadRegister(0) && f[4] == 0 && f[5] == 3) {
        r = BuildReadAllOffsets(station, std::to_string(f[1]));
    } else {
        r = BuildMeasurementRead(station, std::to_string(f[1]), std::to_string(reg), std::to_string(f[4] << 8 | f[5]));
    }
    // The frame keeps its own CRC bytes; they are copied, not computed again.
    r.frame = f;
    r.crc = CrcBytes{f[6], f[7]};
    return r;
}

std::optional<Request> BuildChangeDeviceAddress(std::string_view present, std::string_view next)
{
    const auto from = FloorByte(present);
    const auto to = FloorByte(next);
    if (!from || !to)
        return std::nullopt;
    // The new address fits one byte, so the high byte of the value is 0.
    Frame f{*from,
            6,
            static_cast<std::uint8_t>(kAddressRegister >> 8),
            static_cast<std::uint8_t>(kAddressRegister & 0xFF),
            0,
            *to,
            0,
            0};
    Request r = Finish(RequestKind::ChangeDeviceAddress, f);
    r.ReplyMode = kReplyDeviceAddress;
    r.ReplyLen = 6;
    r.threshold = r.ReplyLen;
    return r;
}

// Reads three registers from 0; station 1 gives 01 03 00 00 00 03 and the CRC. Only the low byte
// of `station` is used.
Frame MeasurementRequest(int station) { return CloseFrame(static_cast<std::uint8_t>(station), 3, 0, 0, 0, 3); }

}  // namespace zt
