#include "rs485.h"

#include "decimal_text.h"

namespace zt {

namespace {

constexpr unsigned long long kLongestDelayMs = 1000;

}  // namespace

bool ParseRs485(const std::string& text, Rs485* out, std::string* error)
{
    const std::size_t comma = text.find(',');
    const std::string mode = text.substr(0, comma);
    Rs485 r;
    if (mode == "on-send") {
        r.rts = Rs485::Rts::OnSend;
    } else if (mode == "after-send") {
        r.rts = Rs485::Rts::AfterSend;
    } else if (mode == "off" && comma == std::string::npos) {
        *out = r;
        return true;
    } else {
        *error = "'" + text + "' is no RS-485 mode: on-send or after-send, optionally with ,BEFORE,AFTER in ms; or off";
        return false;
    }
    if (comma != std::string::npos) {
        const std::string delays = text.substr(comma + 1);
        const std::size_t second = delays.find(',');
        const std::optional<unsigned long long> before =
            second == std::string::npos ? std::nullopt : ParseDecimal(delays.substr(0, second), 0, kLongestDelayMs);
        const std::optional<unsigned long long> after =
            second == std::string::npos ? std::nullopt : ParseDecimal(delays.substr(second + 1), 0, kLongestDelayMs);
        if (!before || !after) {
            *error = "'" + text + "': the delays are BEFORE,AFTER, whole milliseconds from 0 to 1000";
            return false;
        }
        r.delayBeforeMs = int(*before);
        r.delayAfterMs = int(*after);
    }
    *out = r;
    return true;
}

}  // namespace zt
