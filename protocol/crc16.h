#pragma once

#include <cstddef>
#include <cstdint>

namespace zt {

// The two CRC bytes in the order they go on the wire. Modbus RTU sends the
// low-order byte of the CRC register first, which is why the first byte is
// called HiByte here: it is the high-order byte of the frame's tail.
struct CrcBytes {
    std::uint8_t HiByte = 0;  // register bits 0..7, frame byte 6
    std::uint8_t LoByte = 0;  // register bits 8..15, frame byte 7
};

// CRC-16/MODBUS register over `count` bytes (0xFFFF start, reflected 0xA001).
std::uint16_t Crc16Register(const std::uint8_t* data, std::size_t count);

// CRC over cmdstring[0..j] inclusive, as the request builders use it.
CrcBytes Crc16(const std::uint8_t* cmdstring, std::int16_t j);

// True when the last two bytes of `frame` are the CRC of the bytes before them.
bool CrcHolds(const std::uint8_t* frame, std::size_t count);

}  // namespace zt
