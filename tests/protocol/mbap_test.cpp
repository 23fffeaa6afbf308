/*
 * Checks the conversion between serial RTU frames and Modbus TCP frames in both directions, and
 * the reading of a TCP frame's head. Both framings carry the same station, function and data; TCP
 * puts six bytes of transaction, protocol id and length in front and drops the CRC. Fixed pairs
 * drive the round trip, and further tables cover partial, invalid and too short input.
 */
#include <gtest/gtest.h>

#include "mbap.h"
#include "test_bytes.h"

namespace zt {
namespace {

// The same message in both framings, built independently with pymodbus 3.0's
// ModbusRtuFramer and ModbusSocketFramer.
struct Pair {
    const char* rtu;
    const char* mbap;
};
const Pair kPairs[] = {
    {"01 03 00 00 00 03 05 CB", "00 07 00 00 00 06 01 03 00 00 00 03"},
    {"01 03 06 09 E6 17 70 27 10 36 69", "12 34 00 00 00 09 01 03 06 09 E6 17 70 27 10"},
    {"01 06 0B 00 00 05 4B ED", "FF FF 00 00 00 06 01 06 0B 00 00 05"},
    {"02 83 02 30 F1", "01 00 00 00 00 03 02 83 02"},
};

// Bytes 0 and 1, high byte first: 12 34 gives 0x1234. The caller must pass at least two bytes.
std::uint16_t Transaction(const std::vector<std::uint8_t>& mbap) { return std::uint16_t(mbap[0] << 8 | mbap[1]); }

TEST(Mbap, BothWaysMatchAnIndependentPeer)
{
    for (const Pair& p : kPairs) {
        const auto rtu = Hex(p.rtu);
        const auto mbap = Hex(p.mbap);
        // RTU has no transaction number, so it is taken from the expected frame and handed in.
        EXPECT_EQ(RtuToMbap(rtu.data(), rtu.size(), Transaction(mbap)), mbap) << p.rtu;
        const MbapHead head = ReadMbapHead(mbap.data(), mbap.size());
        EXPECT_EQ(head.status, MbapHead::Whole) << p.mbap;
        EXPECT_EQ(head.length, mbap.size()) << p.mbap;
        EXPECT_EQ(head.transaction, Transaction(mbap)) << p.mbap;
        // The CRC isn't in the TCP frame, so this match shows that it was computed anew.
        EXPECT_EQ(MbapToRtu(mbap.data(), mbap.size()), rtu) << p.mbap;
    }
}

TEST(MbapHead, StreamsThatDoNotStartWithAWholeFrame)
{
    struct Case {
        const char* bytes;
        MbapHead::Status status;
        // Size of the whole frame: the length field plus the six bytes up to its end, so 00 09
        // gives 15 and 00 FE gives 260. It stays 0 until that field has arrived.
        std::size_t length;
    };
    const Case cases[] = {
        {"", MbapHead::Incomplete, 0},
        {"00 07 00 00 00", MbapHead::Incomplete, 0},                  // length not in yet
        {"00 07 00 00 00 09 01 03 06 09", MbapHead::Incomplete, 15},  // frame still coming
        {"00 07 00 00 00 03 02 83 02 00 08 00", MbapHead::Whole, 9},  // the next frame behind it
        {"00 07 00 01 00 06 01 03 00 00 00 03", MbapHead::Bad, 0},    // protocol id 1
        {"00 07 00 00 00 01 01", MbapHead::Bad, 0},                   // no function code
        {"00 07 00 00 00 FF", MbapHead::Bad, 0},                      // longer than any PDU
        {"00 07 00 00 00 FE", MbapHead::Incomplete, 260},             // the longest one
    };
    for (const Case& c : cases) {
        const auto b = Hex(c.bytes);
        const MbapHead head = ReadMbapHead(b.data(), b.size());
        EXPECT_EQ(head.status, c.status) << c.bytes;
        // A bad head promises no length, so the 0 in those rows is not compared.
        if (c.status != MbapHead::Bad) {
            EXPECT_EQ(head.length, c.length) << c.bytes;
        }
    }
}

TEST(Mbap, TooShortToConvert)
{
    // Without its two CRC bytes only the station is left, with no function code to send.
    const auto rtu = Hex("01 03 05");
    EXPECT_TRUE(RtuToMbap(rtu.data(), rtu.size(), 1).empty());
    const auto adu = Hex("00 01 00 00 00 00");
    EXPECT_TRUE(MbapToRtu(adu.data(), adu.size()).empty());
}

}  // namespace
}  // namespace zt
