/*
 * Formats words by integer division and remainder, so neither float rounding nor the locale
 * affects the digits.
 */
#include "value_text.h"

namespace zt {

std::string TwoDecimalText(std::uint16_t raw)
{
    std::string text = std::to_string(raw / 100);
    const unsigned cents = raw % 100;
    text += '.';
    text += static_cast<char>('0' + cents / 10);
    text += static_cast<char>('0' + cents % 10);
    return text;
}

std::string SignedTwoDecimalText(std::uint16_t raw)
{
    // 32768 itself stays positive as "327.68", while 65535 becomes "-0.01".
    if (raw <= 32768)
        return TwoDecimalText(raw);
    return "-" + TwoDecimalText(static_cast<std::uint16_t>(65536 - raw));
}

}  // namespace zt
