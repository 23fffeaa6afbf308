/*
 * Computes the Modbus CRC bit by bit in one register routine, which both the request side (Crc16)
 * and the check of a whole frame (CrcHolds) use.
 */
#include "crc16.h"

namespace zt {

std::uint16_t Crc16Register(const std::uint8_t* data, std::size_t count)
{
    std::uint16_t reg = 0xFFFF;
    for (std::size_t i = 0; i < count; ++i) {
        reg ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            reg = (reg & 1u) ? static_cast<std::uint16_t>((reg >> 1) ^ 0xA001u) : static_cast<std::uint16_t>(reg >> 1);
    }
    return reg;
}

CrcBytes Crc16(const std::uint8_t* cmdstring, std::int16_t j)
{
    // j is the last index, not a count: 5 covers six bytes. A negative j covers none and leaves
    // the start value.
    const std::uint16_t reg = j < 0 ? 0xFFFF : Crc16Register(cmdstring, static_cast<std::size_t>(j) + 1);
    return CrcBytes{static_cast<std::uint8_t>(reg & 0xFF), static_cast<std::uint8_t>(reg >> 8)};
}

bool CrcHolds(const std::uint8_t* frame, std::size_t count)
{
    // Also keeps count - 2 from wrapping around.
    if (count < 3)
        return false;
    const std::uint16_t reg = Crc16Register(frame, count - 2);
    return frame[count - 2] == (reg & 0xFF) && frame[count - 1] == (reg >> 8);
}

}  // namespace zt
