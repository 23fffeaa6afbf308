// Any request and any bytes from the line: the frame reader must end, stay
// inside the bytes, hand words only from a reply it judged good, and find a
// good reply exactly as long as the request awaits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "reply_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    constexpr std::size_t kRequest = 8;
    if (size < kRequest)
        return 0;
    const std::uint8_t* bytes = data + kRequest;
    const std::size_t count = size - kRequest;
    const zt::SensorReply reply = zt::ReadReply(data, bytes, count);
    const zt::ReplyVerdict& v = reply.verdict;
    if (v.start > count)
        std::abort();
    if (v.complete && v.start + v.length > count)
        std::abort();
    if (!reply.ok() && !reply.words.empty())
        std::abort();
    if (reply.words.size() > 128)
        std::abort();
    // A good reply is as long as the request awaits: the length the link waits for.
    if (reply.ok() && v.complete) {
        const std::optional<std::size_t> awaited = zt::AwaitedReplyLength(data);
        if (!awaited || *awaited != v.length)
            std::abort();
    }
    const std::string why = zt::ReplyProblem(data, v, bytes, count, 1000);
    if (why.empty() != (v.status == zt::ReplyStatus::Ok))
        std::abort();
    return static_cast<int>(why.size() & 0);
}
