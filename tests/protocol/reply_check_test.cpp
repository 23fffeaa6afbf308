#include <gtest/gtest.h>

#include "reply_check.h"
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

TEST(ReplyCheck, FrameLengthFromFunctionCode)
{
    const struct {
        const char* bytes;
        std::optional<std::size_t> length;
    } cases[] = {
        {"01 03 06", 11},    {"01 04 02", 7}, {"01 03", std::nullopt}, {"01 06", 8},
        {"FA 25", 6},        {"01 83", 5},    {"01 86", 5},            {"01 11 02", std::nullopt},
        {"01", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto bytes = Hex(c.bytes);
        EXPECT_EQ(ReplyFrameLength(bytes.data(), bytes.size()), c.length) << c.bytes;
    }
}

TEST(ReplyCheck, ExceptionNames)
{
    const struct {
        std::uint8_t code;
        const char* name;
    } cases[] = {
        {0x01, "illegal function"},        {0x02, "illegal data address"},
        {0x03, "illegal data value"},      {0x04, "server device failure"},
        {0x05, "acknowledge"},             {0x06, "server device busy"},
        {0x08, "memory parity error"},     {0x0A, "gateway path unavailable"},
        {0x0B, "gateway target failed to respond"}, {0x07, "unknown exception"},
        {0x00, "unknown exception"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(ExceptionName(c.code), c.name) << int(c.code);
}

}  // namespace
}  // namespace zt
