#include "number_text.h"

#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

namespace zt {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Returns the number's text without blanks and without a leading '+', or
// empty when the text does not have the accepted form. from_chars then reads it
// without looking at the locale.
std::optional<std::string> Normalised(std::string_view text)
{
    std::size_t b = 0;
    std::size_t e = text.size();
    while (b < e && IsBlank(text[b]))
        ++b;
    while (e > b && IsBlank(text[e - 1]))
        --e;
    const std::string_view t = text.substr(b, e - b);

    std::size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        negative = t[i] == '-';
        ++i;
    }
    const std::size_t bodyStart = i;
    std::size_t intDigits = 0;
    while (i < t.size() && IsDigit(t[i])) {
        ++i;
        ++intDigits;
    }
    std::size_t fracDigits = 0;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && IsDigit(t[i])) {
            ++i;
            ++fracDigits;
        }
    }
    if (intDigits + fracDigits == 0)
        return std::nullopt;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-'))
            ++i;
        std::size_t expDigits = 0;
        while (i < t.size() && IsDigit(t[i])) {
            ++i;
            ++expDigits;
        }
        if (expDigits == 0)
            return std::nullopt;
    }
    if (i != t.size())
        return std::nullopt;
    std::string out;
    if (negative)
        out += '-';
    out.append(t.substr(bodyStart));
    return out;
}

// from_chars reports both overflow and underflow as out of range; tell them
// apart by the magnitude in a wider type, or by the exponent's sign when even
// that is out of range.
bool IsUnderflow(const std::string& s)
{
    long double wide{};
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), wide);
    if (ec == std::errc() && ptr == s.data() + s.size())
        return std::fabs(wide) < 1.0L;
    const auto epos = s.find_first_of("eE");
    return epos != std::string::npos && epos + 1 < s.size() && s[epos + 1] == '-';
}

template <typename T>
std::optional<T> Parse(const std::string& s)
{
    T value{};
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ptr != s.data() + s.size())
        return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        if (IsUnderflow(s))
            return static_cast<T>(s[0] == '-' ? -0.0 : 0.0);
        return std::nullopt;
    }
    if (ec != std::errc())
        return std::nullopt;
    return value;
}

std::optional<std::uint8_t> ToByte(std::optional<double> whole)
{
    if (!whole || *whole < 0.0 || *whole > 255.0)
        return std::nullopt;
    return static_cast<std::uint8_t>(*whole);
}

}  // namespace

std::optional<double> ReadNumber(std::string_view text)
{
    const auto s = Normalised(text);
    if (!s)
        return std::nullopt;
    return Parse<double>(*s);
}

bool IsNumeric(std::string_view text) { return ReadNumber(text).has_value(); }

std::optional<double> FloorOf(std::string_view text)
{
    const auto v = ReadNumber(text);
    if (!v)
        return std::nullopt;
    return std::floor(*v);
}

std::optional<double> RoundEvenOf(std::string_view text)
{
    const auto v = ReadNumber(text);
    if (!v)
        return std::nullopt;
    // The default floating-point environment rounds to nearest, ties to even.
    return std::nearbyint(*v);
}

std::optional<std::uint8_t> FloorByte(std::string_view text) { return ToByte(FloorOf(text)); }

std::optional<std::uint8_t> RoundEvenByte(std::string_view text) { return ToByte(RoundEvenOf(text)); }

std::optional<float> ReadSingle(std::string_view text)
{
    const auto s = Normalised(text);
    if (!s)
        return std::nullopt;
    return Parse<float>(*s);
}

}  // namespace zt
