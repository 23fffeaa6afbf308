#pragma once

// Modbus TCP's frame beside the RTU frame the rest of the program speaks. A
// Modbus TCP frame is the MBAP header (transaction id, protocol id 0, length of
// what follows, unit id; 16-bit fields big-endian) and the RTU frame's function
// code and data; the CRC stays off the wire, as TCP guards the bytes itself.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zt {

constexpr std::size_t kMbapHeaderLen = 7;  // up to and including the unit id
// The largest frame: a 253-byte PDU, as on a serial line.
constexpr std::size_t kMbapLongest = kMbapHeaderLen + 253;

// The Modbus TCP frame of the RTU frame `rtu` (station, PDU, CRC): the station
// becomes the unit id, the CRC is dropped. Empty when `rtu` is shorter than a
// station, a function code and the CRC.
std::vector<std::uint8_t> RtuToMbap(const std::uint8_t* rtu, std::size_t n, std::uint16_t transaction);

// What the bytes at the start of a received stream hold.
struct MbapHead {
    enum Status {
        Incomplete,  // the header or the rest of the frame is still to come
        Whole,       // a frame of `length` bytes starts the stream
        Bad,         // not a Modbus TCP frame: protocol id not 0, or a length no frame has
    };
    Status status = Incomplete;
    std::size_t length = 0;  // the whole frame's, header included (known once the header is in)
    std::uint16_t transaction = 0;
};
MbapHead ReadMbapHead(const std::uint8_t* bytes, std::size_t n);

// The RTU frame (unit id as the station, PDU, CRC computed here) of the whole
// Modbus TCP frame `adu` of `n` bytes, as ReadMbapHead measured it.
std::vector<std::uint8_t> MbapToRtu(const std::uint8_t* adu, std::size_t n);

}  // namespace zt
