// The Modbus TCP stream reader: frames cut anywhere, frames back to back, bytes that are no frame.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace zt
