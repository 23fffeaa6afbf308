// The Modbus TCP stream reader: frames cut anywhere, frames back to back, bytes that are no frame.
#include <gtest/gtest.h>

#include <string>

#include "hex_text.h"
#include "mbap_stream.h"
#include "test_bytes.h"

namespace zt {
namespace {

// What the reader gives for `stream` fed in pieces of `piece` bytes: "T<id>:<length>" per frame,
// "X<count>" per run of bytes that is no frame, then "held <n>".
std::string Read(const std::vector<std::uint8_t>& stream, std::size_t piece)
{
    MbapStream reader;
    std::string out;
    MbapStream::Piece p;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        reader.Feed(stream.data() + at, std::min(piece, stream.size() - at));
        while (reader.Next(&p)) {
            if (p.kind == MbapStream::Piece::Frame) {
                EXPECT_EQ(p.bytes.size(), p.count);
                out += "T" + std::to_string(p.transaction) + ":" + std::to_string(p.count) + " ";
            } else {
                EXPECT_EQ(p.bytes.size(), std::min(p.count, MbapStream::kNoFrameShown));
                out += "X" + std::to_string(p.count) + " ";
            }
        }
    }
    return out + "held " + std::to_string(reader.Held());
}

TEST(MbapStream, FramesWhateverThePieces)
{
    struct Case {
        const char* name;
        const char* hex;
        const char* whole;  // fed at once
        const char* bytewise;
    };
    const Case cases[] = {
        {"one reply", "00 07 00 00 00 09 01 03 06 09 E6 17 70 27 10", "T7:15 held 0", "T7:15 held 0"},
        {"two replies in one read", "00 01 00 00 00 03 02 83 02 00 02 00 00 00 03 02 83 02", "T1:9 T2:9 held 0",
         "T1:9 T2:9 held 0"},
        {"a reply and the start of the next", "00 01 00 00 00 03 02 83 02 00 02 00 00", "T1:9 held 4", "T1:9 held 4"},
        // Protocol id 1: no frame. All that is held goes with it; bytes that come later are read
        // as a new start.
        {"no frame", "00 01 00 01 00 03 02 83 02 00 02 00 00 00 03 02 83 02", "X18 held 0", "X6 X6 X6 held 0"},
        {"a length no frame has", "00 01 00 00 01 00 02 83", "X8 held 0", "X6 held 2"},
        {"a frame then a length of 1", "00 01 00 00 00 03 02 83 02 00 02 00 00 00 01 02", "T1:9 X7 held 0",
         "T1:9 X6 held 1"},
    };
    for (const Case& c : cases) {
        const auto bytes = Hex(c.hex);
        EXPECT_EQ(Read(bytes, bytes.size()), c.whole) << c.name;
        EXPECT_EQ(Read(bytes, 1), c.bytewise) << c.name;
    }
}

TEST(MbapStream, HoldsNoMoreThanTheLongestFrame)
{
    // A header announcing the longest frame, then its bytes one at a time: held until whole.
    std::vector<std::uint8_t> frame = Hex("00 05 00 00 00 FE 01");
    frame.resize(kMbapLongest, 0x11);
    MbapStream reader;
    MbapStream::Piece p;
    for (std::size_t i = 0; i + 1 < frame.size(); ++i) {
        reader.Feed(&frame[i], 1);
        ASSERT_FALSE(reader.Next(&p));
    }
    EXPECT_EQ(reader.Held(), kMbapLongest - 1);
    reader.Feed(&frame.back(), 1);
    ASSERT_TRUE(reader.Next(&p));
    EXPECT_EQ(p.count, kMbapLongest);
    EXPECT_EQ(reader.Held(), 0u);
}

// The reply rule every Modbus TCP consumer applies: what is handed on as the reply and what is
// dropped, for streams of frames of several transactions and bytes that are no frame.
TEST(MbapStream, OnlyTheAwaitedTransactionIsTheReply)
{
    // A reply of station 1 (three registers) as transaction 0x0007 and 0x0008.
    const std::string t7 = "00 07 00 00 00 09 01 03 06 09 E6 17 70 27 10 ";
    const std::string t8 = "00 08 00 00 00 09 01 03 06 09 E6 17 70 27 10 ";
    const std::string rtu = "01 03 06 09 E6 17 70 27 10 36 69 ";
    struct Case {
        const char* name;
        std::string hex;
        std::optional<std::uint16_t> awaited;
        std::string replies;  // the RTU frames handed on
        std::string dropped;  // "T<id>" per frame, "X<count>" per run that is no frame
        std::string droppedBytewise = "";  // where that differs fed one byte at a time
    };
    const Case cases[] = {
        {"the awaited one", t8, 8, rtu, ""},
        {"a late one, then the awaited one", t7 + t8, 8, rtu, "T7 "},
        {"the awaited one twice", t8 + t8, 8, rtu + rtu, ""},
        {"none awaited drops all", t7 + t8, std::nullopt, "", "T7 T8 "},
        {"another transaction only", t7, 8, "", "T7 "},
        {"out of step: no frame", "00 08 00 01 00 09 01 03 06 09 E6 17 70 27 10", 8, "", "X15 ",
         // found at each header's worth, the last bytes held as the start of a frame
         "X6 X6 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> bytes = Hex(c.hex);
        // Whole, and one byte at a time: the rule sees only whole pieces.
        for (const std::size_t piece : {bytes.size(), std::size_t(1)}) {
            MbapStream stream;
            std::string replies;
            std::string dropped;
            for (std::size_t at = 0; at < bytes.size(); at += piece) {
                stream.Feed(bytes.data() + at, std::min(piece, bytes.size() - at));
                SortReplies(
                    stream, c.awaited,
                    [&](const std::vector<std::uint8_t>& f) { replies += RequestHexText(f.data(), f.size()); },
                    [&](const MbapStream::Piece& p) {
                        dropped += (p.kind == MbapStream::Piece::Frame ? "T" + std::to_string(p.transaction)
                                                                        : "X" + std::to_string(p.count)) +
                                   " ";
                    });
            }
            EXPECT_EQ(replies, c.replies);
            EXPECT_EQ(dropped, piece == 1 && !c.droppedBytewise.empty() ? c.droppedBytewise : c.dropped);
        }
    }
}

}  // namespace
}  // namespace zt
