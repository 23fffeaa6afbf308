/*
 * Converts between the serial RTU frame and the Modbus TCP frame, which share station, function
 * and data and differ in what surrounds them. ReadMbapHead measures a received frame first;
 * MbapToRtu relies on that length, since it checks only that something follows the six leading
 * bytes.
 */
#include "mbap.h"

#include "crc16.h"

namespace zt {

std::vector<std::uint8_t> RtuToMbap(const std::uint8_t* rtu, std::size_t n, std::uint16_t transaction)
{
    if (n < 4)
        return {};
    const std::size_t unitAndPdu = n - 2;
    std::vector<std::uint8_t> adu;
    adu.reserve(6 + unitAndPdu);
    adu.push_back(static_cast<std::uint8_t>(transaction >> 8));
    adu.push_back(static_cast<std::uint8_t>(transaction & 0xFF));
    adu.push_back(0);
    adu.push_back(0);
    // The length counts the unit id as well as the PDU: an 8-byte RTU read request gives 6 here
    // and a 12-byte frame in all.
    adu.push_back(static_cast<std::uint8_t>(unitAndPdu >> 8));
    adu.push_back(static_cast<std::uint8_t>(unitAndPdu & 0xFF));
    adu.insert(adu.end(), rtu, rtu + unitAndPdu);
    return adu;
}

MbapHead ReadMbapHead(const std::uint8_t* bytes, std::size_t n)
{
    MbapHead head;
    if (n < 6)
        return head;
    head.transaction = static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
    const unsigned protocol = static_cast<unsigned>(bytes[2] << 8 | bytes[3]);
    const std::size_t following = static_cast<std::size_t>(bytes[4] << 8 | bytes[5]);
    // A unit id and a function code at least; no more than the longest PDU.
    if (protocol != 0 || following < 2 || 6 + following > kMbapLongest) {
        head.status = MbapHead::Bad;
        return head;
    }
    // Six, not kMbapHeaderLen: the unit id is already counted in `following`.
    head.length = 6 + following;
    head.status = n >= head.length ? MbapHead::Whole : MbapHead::Incomplete;
    return head;
}

std::vector<std::uint8_t> MbapToRtu(const std::uint8_t* adu, std::size_t n)
{
    if (n <= 6)
        return {};
    std::vector<std::uint8_t> rtu(adu + 6, adu + n);
    const std::uint16_t crc = Crc16Register(rtu.data(), rtu.size());
    // The low-order byte of the CRC goes first on a serial line.
    rtu.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    rtu.push_back(static_cast<std::uint8_t>(crc >> 8));
    return rtu;
}

}  // namespace zt
