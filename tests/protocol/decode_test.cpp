/*
 * Feeds raw reply bytes to DecodeReply and compares the resulting display updates, flattened by
 * Render into one line of text. The mode decides how the bytes are read: 1 as a block of
 * registers, 2 as one offset, 5 as a device address, while 0, 3 and 4 must yield nothing. Order
 * counts, since a box's text comes before the black update that follows it. The CRC plays no part
 * here: several rows end in zeros or lack it and still decode.
 */
#include <gtest/gtest.h>

#include "decode.h"
#include "requests.h"
#include "test_bytes.h"

namespace zt {
namespace {

// Compact form of an update list: "V0=25.34 V0:black S1=-1.50 ID0=12 ST=12".
std::string Render(const std::vector<DisplayUpdate>& updates)
{
    std::string out;
    for (const auto& u : updates) {
        if (!out.empty())
            out += ' ';
        switch (u.family) {
        case BoxFamily::txtValue: out += "V" + std::to_string(u.index); break;
        case BoxFamily::txtsetValue: out += "S" + std::to_string(u.index); break;
        case BoxFamily::txtSetID: out += "ID" + std::to_string(u.index); break;
        case BoxFamily::txtStationID: out += "ST"; break;
        }
        // Any kind other than Text is rendered as black, so a further kind would need its own mark
        // here to be told apart.
        out += u.kind == DisplayUpdate::Kind::Text ? "=" + u.text : ":black";
    }
    return out;
}

struct DecodeCase {
    const char* name;
    std::int16_t mode;
    // Shifts the words of a block to their boxes: with start 6 the first word lands in S0, with
    // start 0 the seventh does.
    std::int16_t start;
    // Picks the S box in mode 2, where the reply itself doesn't say which offset it carries; the
    // block rows leave it 0.
    std::int16_t setIndex;
    const char* reply;
    const char* expected;
};

TEST(DecodeReply, Table)
{
    // Words are high byte first: 09 E6 is 2534, shown as 25.34. Measurements are unsigned, so FE
    // 0C is 650.36, while offsets are signed, so FF 6A is -1.50. Bytes that did not arrive keep
    // their previous value: after 00 64, a lone 01 gives 0x0164 = 356, or 3.56. In mode 5 an echo
    // with function 06 holds the address in bytes 4 and 5 (01 2C is 300), any other reply shown
    // holds it in byte 3.
    const DecodeCase cases[] = {
        {"measurement", 1, 0, 0, "01 03 06 09 E6 17 70 27 10 36 69",
         "V0=25.34 V0:black V1=60.00 V1:black V2=100.00 V2:black"},
        {"calibration block", 1, 6, 0, "01 03 06 00 00 FF 6A 00 32 B0 A8",
         "S0=0.00 V0:black S1=-1.50 V1:black S2=0.50 V2:black"},
        {"single offset", 2, 0, 1, "01 03 02 FF 6A 79 9B", "S1=-1.50"},
        {"unsigned measurement", 1, 0, 0, "01 03 02 FE 0C 00 00", "V0=650.36 V0:black"},
        {"byte count 0", 1, 0, 0, "01 03 00 00 00", ""},
        {"byte count 1", 1, 0, 0, "01 03 01 05 00 00", ""},
        {"odd count ignores the last byte", 1, 0, 0, "01 03 05 00 01 00 02 07 00 00",
         "V0=0.01 V0:black V1=0.02 V1:black"},
        {"announced more than arrived", 1, 0, 0, "01 03 08 00 64 00 C8",
         "V0=1.00 V0:black V1=2.00 V1:black V2=2.00 V2:black V3=200 V3:black"},
        {"last pair only its high byte", 1, 0, 0, "01 03 04 00 64 01", "V0=1.00 V0:black V1=3.56 V1:black"},
        {"seven registers reach the offset box", 1, 0, 0,
         "01 03 0E 00 01 00 02 00 03 00 04 00 05 00 06 FF 6A 00 00",
         "V0=0.01 V0:black V1=0.02 V1:black V2=0.03 V2:black V3=4 V3:black V4=0.05 V4:black "
         "S-1=0.06 V5:black S0=-1.50 V6:black"},
        {"one register from start 3", 1, 0, 0, "01 03 02 04 D2 00 00", "V0=12.34 V0:black"},
        {"address", 5, 0, 0, "FA 25 01 0C 00 00", "ID0=12 ST=12"},
        {"address reply too short", 5, 0, 0, "FA 25 01", ""},
        {"change answered by its echo", 5, 0, 0, "01 06 0B 00 00 05 4B ED", "ID0=5 ST=5"},
        {"echo cut after the receive threshold", 5, 0, 0, "01 06 0B 00 00 05", "ID0=5 ST=5"},
        {"echo without its data word", 5, 0, 0, "01 06 0B 00 00", ""},
        {"echo of a word above a byte", 5, 0, 0, "01 06 0B 00 01 2C", "ID0=300 ST=300"},
        {"address reply whose byte 3 is 6", 5, 0, 0, "FA 25 01 06 00 00", "ID0=6 ST=6"},
        {"short single offset", 2, 0, 2, "01 03 02", "S2=0.00"},
        {"block too short for its count", 1, 0, 0, "01 03", ""},
        {"offset write decodes nothing", 3, 0, 0, "01 06 0A 07 00 96 BB 8E", ""},
        {"nothing awaited", 0, 0, 0, "01 03 06 09 E6 17 70 27 10 36 69", ""},
        {"unknown mode", 4, 0, 0, "01 03 06 09 E6 17 70 27 10 36 69", ""},
        {"no bytes at all", 1, 0, 0, "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Render(DecodeReply(c.mode, c.start, c.setIndex, Hex(c.reply))), c.expected) << c.name;
}

TEST(DecodeReply, ValueTexts)
{
    EXPECT_EQ(TwoDecimalText(0), "0.00");
    EXPECT_EQ(TwoDecimalText(5), "0.05");
    EXPECT_EQ(TwoDecimalText(2534), "25.34");
    EXPECT_EQ(TwoDecimalText(65535), "655.35");
    // The sign changes only above 32768, unlike a cast to a 16-bit integer: 32768 stays 327.68,
    // while 32769 - 65536 = -32767 gives -327.67.
    EXPECT_EQ(SignedTwoDecimalText(32768), "327.68");
    EXPECT_EQ(SignedTwoDecimalText(32769), "-327.67");
    EXPECT_EQ(SignedTwoDecimalText(65386), "-1.50");
    EXPECT_EQ(SignedTwoDecimalText(65535), "-0.01");
    EXPECT_EQ(SignedTwoDecimalText(40000), "-255.36");
}

TEST(DecodeReply, OverviewExampleEndToEnd)
{
    // The mode and start come from the request here, not from a table, so builder and decoder must
    // agree on them.
    const Request r = BuildMeasurementRead("1", "3", "0", "3");
    EXPECT_EQ(Render(DecodeReply(r.ReplyMode, *r.StartReadId, 0, Hex("01 03 06 09 E6 17 70 27 10 36 69"))),
              "V0=25.34 V0:black V1=60.00 V1:black V2=100.00 V2:black");
}

}  // namespace
}  // namespace zt
