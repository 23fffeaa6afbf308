// The operator's number reader with any text: no crash, and the derived
// conversions agree with the reader.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "checks.h"
#include "number_text.h"
#include "requests.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto v = zt::ReadNumber(text);
    if (v.has_value() != zt::IsNumeric(text))
        std::abort();
    if (v && !std::isfinite(*v))
        std::abort();
    const auto b = zt::FloorByte(text);
    // FloorByte may refuse what ReadNumber accepts, but not the reverse; a byte it gives for
    // "12.7" has to be 12.
    if (b && (!v || std::floor(*v) != *b))
        std::abort();
    const auto f = zt::ReadSingle(text);
    if (f && !v)
        std::abort();
    // One way only: a value the check passes must be one a request can be built from.
    if (zt::CheckOffsetValue(text) == zt::OffsetValueCheck::Ok && !zt::BuildWriteOneOffset("1", 0, text))
        std::abort();
    // Nothing to compare here; the volatile store keeps the compiler from dropping the calls.
    volatile int sink = static_cast<int>(zt::CheckInterval(text)) + zt::IntervalMs(text);
    (void)sink;
    return 0;
}
