// Which boxes the words of a checked reply go to, by the request that asked.
#include <gtest/gtest.h>

#include "reply_display.h"
#include "requests.h"
#include "value_text.h"

namespace zt {
namespace {

// Compact form of an update list: "V0=25.34 V0:black S1=-1.50 ID0=12 ST=12".
std::string Render(const std::vector<DisplayUpdate>& updates)
{
    std::string out;
    for (const auto& u : updates) {
        // A space goes before each item but the first, so the expected strings need no trailing
        // blank.
        if (!out.empty())
            out += ' ';
        switch (u.family) {
        case BoxFamily::txtValue:
            out += "V" + std::to_string(u.index);
            break;
        case BoxFamily::txtsetValue:
            out += "S" + std::to_string(u.index);
            break;
        case BoxFamily::txtSetID:
            out += "ID" + std::to_string(u.index);
            break;
        case BoxFamily::txtStationID:
            // The station box is written without its index, so a test on this string cannot notice
            // a change there.
            out += "ST";
            break;
        }
        out += u.kind == DisplayUpdate::Kind::Text ? "=" + u.text : ":black";
    }
    return out;
}

// Fills in the verdict and words by hand, with no frame or CRC behind them, so DecodeReply is
// tested apart from the parsing of bytes.
SensorReply Good(std::vector<std::uint16_t> words)
{
    SensorReply r;
    r.verdict.status = ReplyStatus::Ok;
    r.verdict.complete = true;
    r.words = std::move(words);
    return r;
}

TEST(DecodeReply, Table)
{
    const Request measure = BuildMeasurementRead("1", "3", "0", "3");
    const Request measureSeven = BuildMeasurementRead("1", "3", "0", "7");
    const Request measureFrom3 = BuildMeasurementRead("1", "3", "3", "1");
    const Request offsets = BuildReadAllOffsets("1", "3");
    const Request offset1 = BuildReadOneOffset("1", "3", 1);
    const Request write = *BuildWriteOneOffset("1", 0, "1.5");
    const Request address = BuildReadDeviceAddress();
    const Request change = *BuildChangeDeviceAddress("1", "5");
    // Rows refer to the requests above, which must outlive the table. The same kind of word reads
    // differently by request: 65036 in a measurement is unsigned, 650.36, while 65386 in an offset
    // is 65386 - 65536 = -150, so -1.50. With seven registers, the sixth and seventh texts go to
    // S-1 and S0 (position minus 6), yet the blackening stays on V5 and V6.
    const struct {
        const char* name;
        const Request& request;
        std::vector<std::uint16_t> words;
        const char* expected;
    } cases[] = {
        {"measurement", measure, {2534, 6000, 10000}, "V0=25.34 V0:black V1=60.00 V1:black V2=100.00 V2:black"},
        {"unsigned measurement", measure, {65036}, "V0=650.36 V0:black"},
        {"seven registers reach the offset box",
         measureSeven,
         {1, 2, 3, 4, 5, 6, 65386},
         "V0=0.01 V0:black V1=0.02 V1:black V2=0.03 V2:black V3=4 V3:black V4=0.05 V4:black "
         "S-1=0.06 V5:black S0=-1.50 V6:black"},
        {"one register from start 3", measureFrom3, {1234}, "V0=12.34 V0:black"},
        {"calibration block", offsets, {0, 65386, 50}, "S0=0.00 V0:black S1=-1.50 V1:black S2=0.50 V2:black"},
        {"single offset", offset1, {65386}, "S1=-1.50"},
        {"offset write decodes nothing", write, {0x0A07, 150}, ""},
        {"address", address, {12}, "ID0=12 ST=12"},
        {"change answered by its echo", change, {0x0B00, 5}, "ID0=5 ST=5"},
    };
    // The comparison is of whole strings, so the order of the updates counts as well as their
    // content.
    for (const auto& c : cases)
        EXPECT_EQ(Render(DecodeReply(c.request, Good(c.words))), c.expected) << c.name;
}

TEST(DecodeReply, ARefusedReplyChangesNoBox)
{
    const Request measure = BuildMeasurementRead("1", "3", "0", "3");
    for (const ReplyStatus status :
         {ReplyStatus::NoReply, ReplyStatus::Incomplete, ReplyStatus::BadCrc, ReplyStatus::WrongStation,
          ReplyStatus::WrongFunction, ReplyStatus::WrongByteCount, ReplyStatus::Exception}) {
        // These words would fill three boxes under an Ok status, and complete stays true, so the
        // status alone must empty the list.
        SensorReply r = Good({2534, 6000, 10000});
        r.verdict.status = status;
        EXPECT_TRUE(DecodeReply(measure, r).empty()) << int(status);
    }
}

TEST(DecodeReply, ValueTexts)
{
    EXPECT_EQ(TwoDecimalText(0), "0.00");
    EXPECT_EQ(TwoDecimalText(5), "0.05");
    EXPECT_EQ(TwoDecimalText(2534), "25.34");
    EXPECT_EQ(TwoDecimalText(65535), "655.35");
    // 32768 is still positive, unlike in a 16-bit two's complement reading; 65536 is taken off
    // only from 32769 up, as in 32769 - 65536 = -32767.
    EXPECT_EQ(SignedTwoDecimalText(32768), "327.68");
    EXPECT_EQ(SignedTwoDecimalText(32769), "-327.67");
    EXPECT_EQ(SignedTwoDecimalText(65386), "-1.50");
    // A value between -1 and 0 keeps both its sign and its leading zero.
    EXPECT_EQ(SignedTwoDecimalText(65535), "-0.01");
    EXPECT_EQ(SignedTwoDecimalText(40000), "-255.36");
}

}  // namespace
}  // namespace zt
