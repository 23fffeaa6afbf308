#include <gtest/gtest.h>

#include "reply_check.h"
#include "requests.h"
#include "test_bytes.h"

namespace zt {
namespace {

// CRCs of the replies below come from pymodbus's computeCRC, not from our own code.
TEST(ReplyCheck, VerdictTable)
{
    const struct {
        const char* request;
        const char* reply;
        ReplyStatus status;
        bool complete;
        std::size_t start, length;
        std::uint8_t exception;
    } cases[] = {
        // Replies as the sensor gives them.
        {"01 03 00 00 00 03 05 CB", "01 03 06 09 E6 17 70 27 10 36 69", ReplyStatus::Ok, true, 0, 11, 0},
        {"01 03 00 08 00 01 05 C8", "01 03 02 FF 6A 79 9B", ReplyStatus::Ok, true, 0, 7, 0},
        {"FA 25 02 00 00 01 99 FE", "FA 25 01 05 E0 A4", ReplyStatus::Ok, true, 0, 6, 0},
        {"01 06 0A 07 00 96 BB BD", "01 06 0A 07 00 96 BB BD", ReplyStatus::Ok, true, 0, 8, 0},
        // More bytes than the reply: the verdict is taken at its end.
        {"01 03 00 00 00 03 05 CB", "01 03 06 09 E6 17 70 27 10 36 69 00", ReplyStatus::Ok, true, 0, 11, 0},
        // Stray bytes before the reply, one of them the station itself.
        {"01 03 00 00 00 03 05 CB", "7F 01 33 01 03 06 09 E6 17 70 27 10 36 69", ReplyStatus::Ok, true, 3, 11, 0},
        // A false start (01 03 inside stray bytes) whose frame fails its CRC; the real reply follows.
        {"01 03 00 00 00 03 05 CB", "01 03 00 01 03 06 09 E6 17 70 27 10 36 69", ReplyStatus::Ok, true, 3, 11, 0},
        // Nothing, or not yet enough.
        {"01 03 00 00 00 03 05 CB", "", ReplyStatus::NoReply, false, 0, 0, 0},
        {"01 03 00 00 00 03 05 CB", "01", ReplyStatus::Incomplete, false, 0, 1, 0},
        {"01 03 00 00 00 03 05 CB", "01 03", ReplyStatus::Incomplete, false, 0, 2, 0},
        {"01 03 00 00 00 03 05 CB", "01 03 06 09 E6", ReplyStatus::Incomplete, false, 0, 11, 0},
        {"FA 25 02 00 00 01 99 FE", "FA 25 01", ReplyStatus::Incomplete, false, 0, 6, 0},
        {"01 03 00 00 00 03 05 CB", "7F 7E", ReplyStatus::WrongStation, false, 0, 2, 0},
        // Damaged or foreign replies.
        {"01 03 00 00 00 03 05 CB", "01 03 06 09 E6 17 70 27 10 36 96", ReplyStatus::BadCrc, true, 0, 11, 0},
        {"01 03 00 00 00 03 05 CB", "02 03 06 09 E6 17 70 27 10 22 99", ReplyStatus::WrongStation, true, 0, 11, 0},
        {"01 03 00 00 00 03 05 CB", "01 04 06 09 E6 17 70 27 10 77 8F", ReplyStatus::WrongFunction, true, 0, 11, 0},
        {"01 03 00 00 00 03 05 CB", "01 03 04 09 E6 17 70 16 4C", ReplyStatus::WrongByteCount, true, 0, 9, 0},
        // Exceptions, their code kept for naming.
        {"01 03 00 00 00 03 05 CB", "01 83 04 40 F3", ReplyStatus::Exception, true, 0, 5, 4},
        {"01 03 00 00 00 03 05 CB", "01 83 0B 00 F7", ReplyStatus::Exception, true, 0, 5, 0x0B},
        {"01 06 0A 07 00 96 BB BD", "01 86 02 C3 A1", ReplyStatus::Exception, true, 0, 5, 2},
        // A function of unknown layout: good once its CRC holds, but the reader waits for the timeout.
        {"01 11 00 00 00 00 00 00", "01 11 02 AB CD 03 99", ReplyStatus::Ok, false, 0, 7, 0},
        {"01 11 00 00 00 00 00 00", "01 11 02", ReplyStatus::Incomplete, false, 0, 3, 0},
    };
    for (const auto& c : cases) {
        const auto request = Hex(c.request);
        const auto reply = Hex(c.reply);
        const ReplyVerdict v = CheckReply(request.data(), reply.data(), reply.size());
        SCOPED_TRACE(std::string(c.request) + " <- " + c.reply);
        EXPECT_EQ(v.status, c.status);
        EXPECT_EQ(v.complete, c.complete);
        EXPECT_EQ(v.start, c.start);
        EXPECT_EQ(v.length, c.length);
        EXPECT_EQ(v.exceptionCode, c.exception);
    }
}

// What reaches a box, a sample or a file: words only from a reply that answers its
// request. CRCs from pymodbus's computeCRC.
TEST(ReadReply, WordsOnlyFromAReplyThatAnswersItsRequest)
{
    const struct {
        const char* request;
        const char* reply;
        ReplyStatus status;
        std::vector<std::uint16_t> words;
        const char* problem;
    } cases[] = {
        {"01 03 00 00 00 03 05 CB", "01 03 06 09 E6 17 70 27 10 36 69", ReplyStatus::Ok, {2534, 6000, 10000}, ""},
        {"01 03 00 08 00 01 05 C8", "01 03 02 FF 6A 79 9B", ReplyStatus::Ok, {65386}, ""},
        {"01 03 00 07 00 03 B4 0A", "01 03 06 00 00 FF 6A 00 32 B0 A8", ReplyStatus::Ok, {0, 65386, 50}, ""},
        // The tail of a reply that came late, then the reply to this request.
        {"01 03 00 00 00 03 05 CB",
         "27 10 36 69 01 03 06 09 E6 17 70 27 10 36 69",
         ReplyStatus::Ok,
         {2534, 6000, 10000},
         ""},
        {"01 06 0A 07 00 64 3A 38", "01 06 0A 07 00 64 3A 38", ReplyStatus::Ok, {0x0A07, 100}, ""},
        {"01 06 0B 00 00 05 4B ED", "01 06 0B 00 00 05 4B ED", ReplyStatus::Ok, {0x0B00, 5}, ""},
        {"FA 25 02 00 00 01 99 FE", "FA 25 01 05 E0 A4", ReplyStatus::Ok, {5}, ""},
        // Every sensor hears station 250; one that answers from its own address still counts.
        {"FA 25 02 00 00 01 99 FE", "01 25 01 07 50 41", ReplyStatus::Ok, {7}, ""},
        {"01 03 00 00 00 03 05 CB", "01 03 06 09 E6 17 70 27 10 36 96", ReplyStatus::BadCrc, {}, "CRC error"},
        {"01 03 00 00 00 03 05 CB",
         "05 03 06 09 E6 17 70 27 10 04 A9",
         ReplyStatus::WrongStation,
         {},
         "reply from station 5"},
        {"01 03 00 00 00 03 05 CB",
         "01 04 06 09 E6 17 70 27 10 77 8F",
         ReplyStatus::WrongFunction,
         {},
         "reply for function 04 instead of 03"},
        {"01 03 00 00 00 03 05 CB",
         "01 03 04 09 E6 17 70 16 4C",
         ReplyStatus::WrongByteCount,
         {},
         "reply with 4 data bytes where 6 were asked for"},
        {"01 03 00 00 00 03 05 CB", "01 83 02 C0 F1", ReplyStatus::Exception, {}, "exception 02: illegal data address"},
        {"01 03 00 00 00 03 05 CB", "", ReplyStatus::NoReply, {}, "no reply within 1000 ms"},
        {"01 03 00 00 00 03 05 CB",
         "01 03 06 09 E6",
         ReplyStatus::Incomplete,
         {},
         "incomplete reply: 5 of 11 bytes within 1000 ms"},
        // The late tail alone: it may still be followed by the reply, so it ends nothing.
        {"01 03 00 00 00 03 05 CB",
         "09 E6 17 70 27 10 36 69",
         ReplyStatus::WrongStation,
         {},
         "no reply from station 1, only 8 stray bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.request) + " <- " + c.reply);
        const auto request = Hex(c.request);
        const auto reply = Hex(c.reply);
        const SensorReply r = ReadReply(request.data(), reply.data(), reply.size());
        EXPECT_EQ(r.verdict.status, c.status);
        EXPECT_EQ(r.words, c.words);
        EXPECT_EQ(ReplyProblem(request.data(), r.verdict, reply.data(), reply.size(), 1000), c.problem);
    }
    const auto request = Hex("01 03 00 00 00 03 05 CB");
    const auto tail = Hex("09 E6 17 70 27 10 36 69");
    EXPECT_FALSE(CheckReply(request.data(), tail.data(), tail.size()).complete);
}

TEST(ReplyCheck, FrameLengthFromFunctionCode)
{
    const struct {
        const char* bytes;
        std::optional<std::size_t> length;
    } cases[] = {
        {"01 03 06", 11}, {"01 04 02", 7}, {"01 03", std::nullopt},    {"01 06", 8},         {"FA 25", 6},
        {"01 83", 5},     {"01 86", 5},    {"01 11 02", std::nullopt}, {"01", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto bytes = Hex(c.bytes);
        EXPECT_EQ(ReplyFrameLength(bytes.data(), bytes.size()), c.length) << c.bytes;
    }
}

// What a request awaits, read by the same rule as the reply's own head.
TEST(ReplyCheck, AwaitedLengthOfARequest)
{
    const struct {
        const char* request;
        std::optional<std::size_t> length;
    } cases[] = {
        {"01 03 00 00 00 03 05 CB", 11},
        {"02 04 00 00 00 07 B1 FB", 19},
        {"01 03 00 00 00 7F 00 00", 259},          // the longest read
        {"01 03 00 00 00 80 00 00", std::nullopt},  // no byte count carries 256
        {"01 06 0A 07 00 96 BB BD", 8},
        {"01 06 0B 00 00 05 4B ED", 8},
        {"FA 25 02 00 00 01 99 FE", 6},
        {"01 11 00 00 00 00 00 00", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AwaitedReplyLength(Hex(c.request).data()), c.length) << c.request;
}

// The window arms a receive threshold per request; the good reply always reaches it, so
// the event never waits past the reply's end.
TEST(ReplyCheck, EveryRequestsThresholdIsReachedByItsReply)
{
    std::vector<Request> requests{BuildMeasurementRead("1", "3", "0", "3"), BuildMeasurementRead("2", "4", "0", "7"),
                                  BuildReadAllOffsets("1", "3"), BuildReadDeviceAddress()};
    for (int row = 0; row < 3; ++row)
        requests.push_back(BuildReadOneOffset("1", "3", row));
    requests.push_back(*BuildWriteOneOffset("1", 0, "1.5"));
    requests.push_back(*BuildChangeDeviceAddress("1", "5"));
    for (const Request& r : requests) {
        const std::optional<std::size_t> awaited = AwaitedReplyLength(r.frame.data());
        ASSERT_TRUE(awaited) << int(r.frame[1]);
        EXPECT_LE(std::size_t(r.threshold), *awaited) << int(r.frame[1]);
    }
}

TEST(ReplyCheck, ExceptionNames)
{
    const struct {
        std::uint8_t code;
        const char* name;
    } cases[] = {
        {0x01, "illegal function"},
        {0x02, "illegal data address"},
        {0x03, "illegal data value"},
        {0x04, "server device failure"},
        {0x05, "acknowledge"},
        {0x06, "server device busy"},
        {0x08, "memory parity error"},
        {0x0A, "gateway path unavailable"},
        {0x0B, "gateway target failed to respond"},
        {0x07, "unknown exception"},
        {0x00, "unknown exception"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(ExceptionName(c.code), c.name) << int(c.code);
}

}  // namespace
}  // namespace zt
