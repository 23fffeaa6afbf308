/*
 * Pins the CRC and hex text helpers to fixed bytes. Hex turns spaced text into the buffers that
 * the routines read, and the expected results are literals, so an error shared by two routines
 * still shows. The length arguments differ: Crc16 takes the index of the last byte covered,
 * Crc16Register a count, and CrcHolds the frame size including its two CRC bytes.
 */
#include <gtest/gtest.h>

#include "crc16.h"
#include "hex_text.h"
#include "test_bytes.h"

namespace zt {
namespace {

struct CrcCase {
    const char* bytes;
    std::uint8_t hi;  // sent first
    std::uint8_t lo;
};

// Expected bytes computed independently with pymodbus.utilities.computeCRC.
const CrcCase kCrcCases[] = {
    {"02 03 00 00 00 03", 0x05, 0xF8},
    {"01 03 00 00 00 01", 0x84, 0x0A},
    {"FA 25 02 00 00 01", 0x99, 0xFE},
    {"01 03 00 00 00 03", 0x05, 0xCB},
    {"02 06 0A 07 00 96", 0xBB, 0x8E},
    {"01 06 0B 00 00 05", 0x4B, 0xED},
    {"11 03 00 6B 00 03", 0x76, 0x87},
    {"01 10 00 01 00 02 04 00 0A 01 02", 0x92, 0x30},
    {"FF", 0xFF, 0x00},
    {"00", 0xBF, 0x40},
};

TEST(Crc16, MatchesIndependentVectors)
{
    for (const auto& c : kCrcCases) {
        const auto b = Hex(c.bytes);
        // The second argument is the last index, not the size: six bytes pass 5. Passing the size
        // would take in one byte past the buffer.
        const CrcBytes crc = Crc16(b.data(), static_cast<std::int16_t>(b.size() - 1));
        EXPECT_EQ(crc.HiByte, c.hi) << c.bytes;
        EXPECT_EQ(crc.LoByte, c.lo) << c.bytes;
    }
}

TEST(Crc16, PublishedCheckValueAndCoverage)
{
    const std::string digits = "123456789";
    const auto* d = reinterpret_cast<const std::uint8_t*>(digits.data());
    // The register's low byte goes out first, so 0x4B37 must come back as HiByte 0x37 and LoByte
    // 0x4B.
    EXPECT_EQ(Crc16Register(d, 9), 0x4B37);
    const CrcBytes crc = Crc16(d, 8);
    EXPECT_EQ(crc.HiByte, 0x37);
    EXPECT_EQ(crc.LoByte, 0x4B);

    // j = 0 covers exactly byte 0: the rest of the buffer must not matter.
    const auto a = Hex("FF 11 22");
    const auto b = Hex("FF 99 88");
    EXPECT_EQ(Crc16(a.data(), 0).HiByte, 0xFF);
    EXPECT_EQ(Crc16(a.data(), 0).LoByte, 0x00);
    EXPECT_EQ(Crc16(b.data(), 0).HiByte, 0xFF);
}

TEST(Crc16, CrcHoldsOnlyForIntactFrames)
{
    EXPECT_TRUE(CrcHolds(Hex("01 03 06 09 E6 17 70 27 10 36 69").data(), 11));
    EXPECT_FALSE(CrcHolds(Hex("01 03 06 09 E6 17 70 27 10 36 68").data(), 11));
    // Two bytes leave nothing in front of a CRC, so such a frame must be refused.
    EXPECT_FALSE(CrcHolds(Hex("01 03").data(), 2));
}

TEST(HexText, FormatHexIsTwoUpperCaseDigits)
{
    EXPECT_EQ(FormatHex(0), "00");
    EXPECT_EQ(FormatHex(10), "0A");
    EXPECT_EQ(FormatHex(165), "A5");
    EXPECT_EQ(FormatHex(255), "FF");
}

TEST(HexText, RequestEchoAndReceiveDumpPlaceTheBlanksOppositely)
{
    const auto frame = Hex("02 03 00 00 00 03 05 F8");
    const std::string echo = RequestHexText(frame.data(), frame.size());
    EXPECT_EQ(echo, "02 03 00 00 00 03 05 F8 ");
    // A byte takes three characters, two digits and a blank: 8 * 3 = 24.
    EXPECT_EQ(echo.size(), 24u);

    const auto reply = Hex("01 03 06 09 E6 17 70 27 10 36 69");
    const std::string dump = ReceiveDump(reply.data(), reply.size());
    EXPECT_EQ(dump, " 01 03 06 09 E6 17 70 27 10 36 69");
    EXPECT_EQ(dump.size(), 33u);
    // With a count of 0 there is no byte to read behind the null pointer, and no lone blank may
    // appear.
    EXPECT_EQ(ReceiveDump(nullptr, 0), "");
}

}  // namespace
}  // namespace zt
