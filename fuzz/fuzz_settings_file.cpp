// Any content of the settings file: parsing ends, and what it reads survives
// a write and a second read unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "settings_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view content(reinterpret_cast<const char*>(data), size);
    const zt::CommSettings s = zt::ParseCommSettings(content);
    const zt::CommSettings again = zt::ParseCommSettings(zt::FormatCommSettings(s));
    if (again.CommNum != s.CommNum || again.CommRate != s.CommRate)
        std::abort();
    return 0;
}
