#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "crc16.h"

namespace zt {

using Frame = std::array<std::uint8_t, 8>;

enum class RequestKind {
    MeasurementRead,
    ReadAllOffsets,
    ReadOneOffset,
    WriteOneOffset,
    ReadDeviceAddress,
    ChangeDeviceAddress,
};

// ReplyMode values: what kind of reply the last request awaits.
enum ReplyModeValue : std::int16_t {
    kReplyNone = 0,
    kReplyRegisterBlock = 1,
    kReplySingleOffset = 2,
    kReplyOffsetWrite = 3,
    kReplyDeviceAddress = 5,
};

// A built request and what it leaves for its reply. The send sequences apply
// these values to the link state in their own order.
struct Request {
    RequestKind kind = RequestKind::MeasurementRead;
    Frame frame{};
    CrcBytes crc;
    std::int16_t ReplyMode = 0;
    std::int16_t ReplyLen = 0;
    std::int16_t threshold = 0;  // receive threshold
    std::optional<std::int16_t> StartReadId;
    std::optional<std::int16_t> SetIndex;
};

// Requests of the reads: a text that cannot be converted leaves its byte 0.
Request BuildMeasurementRead(std::string_view station, std::string_view function, std::string_view start,
                             std::string_view count);
Request BuildReadAllOffsets(std::string_view station, std::string_view function);
Request BuildReadOneOffset(std::string_view station, std::string_view function, int row);
Request BuildReadDeviceAddress();

// The two writes never send a wrong byte: empty when the station, an address
// or the offset word cannot be carried.
std::optional<Request> BuildWriteOneOffset(std::string_view station, int row, std::string_view value);
std::optional<Request> BuildChangeDeviceAddress(std::string_view present, std::string_view next);

// The request for a frame built elsewhere (the calibration's), as the builders above make it:
// its kind, and what its reply is awaited and shown as; the frame is kept as it came. A write
// to a register of no offset and no address is a write whose echo is awaited and shown nowhere.
Request RequestForFrame(const Frame& frame);

// A calibration value on the line: hundredths in 32-bit float, a negative
// value carried as 65536 plus its hundredths, a half rounded to even.
// Empty when the word falls outside 0..65535.
std::optional<std::uint16_t> OffsetWord(float value);

// Register of the calibration row at which it is read (7 + row) and written (0x0A07 + row).
constexpr std::uint16_t OffsetReadRegister(int row) { return static_cast<std::uint16_t>(7 + row); }
constexpr std::uint16_t OffsetWriteRegister(int row) { return static_cast<std::uint16_t>(0x0A07 + row); }
constexpr std::uint16_t kAddressRegister = 0x0B00;
constexpr std::uint8_t kAddressQueryStation = 0xFA;
constexpr std::uint8_t kAddressQueryFunction = 0x25;

// The measurement read that every program asks: registers 0..2 of `station` (1..247).
Frame MeasurementRequest(int station);

// A frame of six given bytes closed with its CRC; shared by the builders and
// by anything else that speaks to the sensor.
Frame CloseFrame(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, std::uint8_t b4, std::uint8_t b5);

}  // namespace zt
