/*
 * Checks the bytes and the awaited reply of requests built from operator texts, with no port or
 * sensor involved. Finished frames are compared with literal hex, and the fields that steer reply
 * handling (ReplyMode, ReplyLen, threshold, StartReadId, SetIndex) with fixed numbers.
 * RequestForFrame then gets bare frames and must arrive at the same fields as the builders, so a
 * change to a builder's fields has to be matched there. The remaining tests settle rounding, the
 * encoding of offsets and which texts the write builders refuse.
 */
#include <gtest/gtest.h>

#include "hex_text.h"
#include "requests.h"
#include "test_bytes.h"

namespace zt {
namespace {

// The text has a space after the last byte as well, so the expected literals end with one.
std::string FrameHex(const Frame& f) { return RequestHexText(f.data(), f.size()); }

struct ReadCase {
    const char* name;
    Request request;
    const char* frame;
    // For a register read this counts the whole frame: station, function, byte count, two bytes
    // per register and the CRC. Three registers give 3 + 2 * 3 + 2 = 11.
    std::int16_t replyLen;
};

TEST(Requests, ReadsFromOperatorTexts)
{
    // A read is not refused for a station that no byte can hold: 256 and -1 both go out as station
    // 0, while the write builders return nothing for them. Offset row n is read from register 7 +
    // n.
    const ReadCase cases[] = {
        {"start-up fields", BuildMeasurementRead("1", "3", "0", "3"), "01 03 00 00 00 03 05 CB ", 11},
        {"station 2", BuildMeasurementRead("2", "3", "0", "3"), "02 03 00 00 00 03 05 F8 ", 11},
        {"count 7", BuildMeasurementRead("2", "3", "0", "7"), "02 03 00 00 00 07 04 3B ", 19},
        {"count 1", BuildMeasurementRead("2", "3", "0", "1"), "02 03 00 00 00 01 84 39 ", 7},
        {"count 7.9 floors", BuildMeasurementRead("1", "3", "0", "7.9"), "01 03 00 00 00 07 04 08 ", 19},
        {"station 256 sends 0", BuildMeasurementRead("256", "3", "0", "3"), "00 03 00 00 00 03 04 1A ", 11},
        {"station -1 sends 0", BuildMeasurementRead("-1", "3", "0", "3"), "00 03 00 00 00 03 04 1A ", 11},
        {"read all offsets", BuildReadAllOffsets("2", "3"), "02 03 00 07 00 03 B4 39 ", 11},
        {"read offset row 0", BuildReadOneOffset("2", "3", 0), "02 03 00 07 00 01 35 F8 ", 7},
        {"read offset row 1", BuildReadOneOffset("2", "3", 1), "02 03 00 08 00 01 05 FB ", 7},
        {"read offset row 2", BuildReadOneOffset("2", "3", 2), "02 03 00 09 00 01 54 3B ", 7},
        {"read address", BuildReadDeviceAddress(), "FA 25 02 00 00 01 99 FE ", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FrameHex(c.request.frame), c.frame);
        EXPECT_EQ(c.request.ReplyLen, c.replyLen);
        // Modbus RTU sends the low-order CRC byte first. HiByte is therefore the first one on the
        // line, not the numerically high one: for the first row the CRC is 0xCB05, HiByte is 05
        // and LoByte is CB.
        EXPECT_EQ(c.request.crc.HiByte, c.request.frame[6]);
        EXPECT_EQ(c.request.crc.LoByte, c.request.frame[7]);
    }
}

TEST(Requests, AwaitedReplyPerKind)
{
    const Request m = BuildMeasurementRead("1", "3", "0", "3");
    EXPECT_EQ(m.ReplyMode, 1);
    EXPECT_EQ(m.threshold, 11);
    EXPECT_EQ(m.StartReadId, 0);
    EXPECT_FALSE(m.SetIndex);

    const Request all = BuildReadAllOffsets("1", "3");
    EXPECT_EQ(all.ReplyMode, 1);
    // This is not the register number: the frame reads from register 7, and the id that goes with
    // it is 6.
    EXPECT_EQ(all.StartReadId, 6);

    const Request one = BuildReadOneOffset("1", "3", 2);
    EXPECT_EQ(one.ReplyMode, 2);
    EXPECT_EQ(one.threshold, 7);
    // A single offset is placed by its row, so SetIndex is filled and StartReadId stays empty; a
    // measurement read has it the other way round.
    EXPECT_EQ(one.SetIndex, 2);
    EXPECT_FALSE(one.StartReadId);

    const Request addr = BuildReadDeviceAddress();
    EXPECT_EQ(addr.ReplyMode, 5);
    EXPECT_EQ(addr.ReplyLen, 7);
    EXPECT_EQ(addr.threshold, 6);  // one less than the reply length, as the sensor expects

    const Request change = *BuildChangeDeviceAddress("1", "5");
    EXPECT_EQ(FrameHex(change.frame), "01 06 0B 00 00 05 4B ED ");
    EXPECT_EQ(change.ReplyMode, 5);
    EXPECT_EQ(change.ReplyLen, 6);
    // The echo of a function 06 write is 8 bytes long, so 6 is reached before the echo ends. A
    // threshold above 8 would never be met by a good reply.
    EXPECT_EQ(change.threshold, 6);

    const Request write = *BuildWriteOneOffset("2", 0, "1.5");
    EXPECT_EQ(write.ReplyMode, 3);
    EXPECT_EQ(write.ReplyLen, 6);
    EXPECT_EQ(write.threshold, 6);
}

TEST(Requests, AFrameBuiltElsewhereIsTakenAsItsBuilderMakesIt)
{
    // Every request the window builds, and ones the calibration sends, met again as bare frames:
    // the same kind and the same reply expected, shown and armed for.
    const struct {
        const char* name;
        Request built;
    } cases[] = {
        {"measurement", BuildMeasurementRead("1", "3", "0", "3")},
        {"measurement, station 7, function 4", BuildMeasurementRead("7", "4", "0", "3")},
        {"seven registers from 2", BuildMeasurementRead("1", "3", "2", "7")},
        {"all offsets", BuildReadAllOffsets("2", "3")},
        {"offset row 0", BuildReadOneOffset("2", "3", 0)},
        {"offset row 2", BuildReadOneOffset("9", "3", 2)},
        {"device address", BuildReadDeviceAddress()},
        {"write offset row 1", *BuildWriteOneOffset("3", 1, "-1.25")},
        {"write offset row 2", *BuildWriteOneOffset("1", 2, "0")},
        {"change address", *BuildChangeDeviceAddress("1", "5")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the eight bytes go in, so everything else has to be derived from function, register
        // and count. Three registers from 7 mean all offsets, one register from 7 means offset row
        // 0, and a write to 0A 08 means offset row 1.
        const Request r = RequestForFrame(c.built.frame);
        EXPECT_EQ(FrameHex(r.frame), FrameHex(c.built.frame));
        EXPECT_EQ(r.kind, c.built.kind);
        EXPECT_EQ(r.ReplyMode, c.built.ReplyMode);
        EXPECT_EQ(r.ReplyLen, c.built.ReplyLen);
        EXPECT_EQ(r.threshold, c.built.threshold);
        EXPECT_EQ(r.StartReadId, c.built.StartReadId);
        EXPECT_EQ(r.SetIndex, c.built.SetIndex);
        EXPECT_EQ(r.crc.HiByte, c.built.crc.HiByte);
        EXPECT_EQ(r.crc.LoByte, c.built.crc.LoByte);
    }
    // A write to a register of no offset: its echo is awaited, and shown in no offset's box.
    const Request other = RequestForFrame(CloseFrame(1, 6, 0x0C, 0x00, 0, 1));
    // The kind alone does not say that an offset box is to be filled; for this register only
    // ReplyMode tells the difference.
    EXPECT_EQ(other.kind, RequestKind::WriteOneOffset);
    EXPECT_EQ(other.ReplyMode, kReplyNone);
    EXPECT_EQ(other.threshold, 6);
}

TEST(Requests, FunctionCodeRoundsHalfToEvenStationFloors)
{
    // The texts 3.5 and 2.5 both lie halfway and go to the even neighbour, 4 and 2; rounding
    // halves up would send function 3 for 2.5. The station just loses its fraction, 2.9 to 2.
    EXPECT_EQ(BuildMeasurementRead("2.9", "3.5", "0", "3").frame[0], 2);
    EXPECT_EQ(BuildMeasurementRead("2.9", "3.5", "0", "3").frame[1], 4);
    EXPECT_EQ(BuildMeasurementRead("1", "2.5", "0", "3").frame[1], 2);
    // Read one offset runs no checks: unreadable texts send 0.
    EXPECT_EQ(BuildReadOneOffset("abc", "", 0).frame[0], 0);
    EXPECT_EQ(BuildReadOneOffset("abc", "", 0).frame[1], 0);
}

TEST(Requests, OffsetWriteFrames)
{
    // The value travels as hundredths in two's complement: 1.5 becomes 150, 00 96, and -1 becomes
    // 65536 - 100 = 65436, FF 9C. Row 0 is written to register 0A 07 and row 1 to 0A 08.
    const struct {
        const char* station;
        int row;
        const char* value;
        const char* frame;
    } cases[] = {
        {"2", 0, "1.5", "02 06 0A 07 00 96 BB 8E "},
        {"2", 0, "-1", "02 06 0A 07 FF 9C 7A 79 "},
        {"2", 1, "-0.01", "02 06 0A 08 FF FF 0A 53 "},
    };
    for (const auto& c : cases) {
        const auto r = BuildWriteOneOffset(c.station, c.row, c.value);
        // An empty optional must not be dereferenced below, so a refusal ends the whole test here,
        // not just this case.
        ASSERT_TRUE(r) << c.value;
        EXPECT_EQ(FrameHex(r->frame), c.frame) << c.value;
    }
}

TEST(Requests, OffsetWordInSinglePrecision)
{
    // Negative values get 65536 added after scaling, and the result must fit 0 to 65535. Positive
    // values may pass the signed range, so 400 gives 40000, the same word as -255.36. The half in
    // 0.125, 12.5 once scaled, goes to the even 12.
    const struct {
        float value;
        std::optional<std::uint16_t> word;
    } cases[] = {
        {0.57f, 57},
        {0.125f, 12},
        {1.5f, 0x0096},
        {-1.0f, 0xFF9C},
        {327.67f, 0x7FFF},
        {-327.68f, 0x8000},
        {655.35f, 0xFFFF},
        {-655.36f, 0x0000},
        {400.0f, 40000},
        {655.36f, std::nullopt},
        {-655.37f, std::nullopt},
        {2000.0f, std::nullopt},
        {-0.004f, std::nullopt},  // -0.4 + 65536 rounds to 65536
    };
    for (const auto& c : cases)
        EXPECT_EQ(OffsetWord(c.value), c.word) << c.value;
}

TEST(Requests, WritesRefuseWhatABytePairCannotCarry)
{
    EXPECT_FALSE(BuildWriteOneOffset("256", 0, "1"));
    EXPECT_FALSE(BuildWriteOneOffset("-1", 0, "1"));
    EXPECT_FALSE(BuildWriteOneOffset("x", 0, "1"));
    // 700 scales to 70000, more than the 65535 a word can hold.
    EXPECT_FALSE(BuildWriteOneOffset("1", 0, "700"));
    EXPECT_FALSE(BuildChangeDeviceAddress("256", "5"));
    EXPECT_FALSE(BuildChangeDeviceAddress("1", "-2"));
    EXPECT_TRUE(BuildChangeDeviceAddress("100", "5"));
    EXPECT_EQ(FrameHex(BuildChangeDeviceAddress("100", "5")->frame), "64 06 0B 00 00 05 42 18 ");
    // The new address loses its fraction too and sits in the low data byte.
    EXPECT_EQ(BuildChangeDeviceAddress("1", "35.9")->frame[5], 35);
}

}  // namespace
}  // namespace zt
