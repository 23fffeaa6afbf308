/*
 * Pins which texts count as numbers and how they become doubles, bytes and floats. ReadNumber and
 * IsNumeric must agree on the same table, whatever the locale. The byte and float readers add a
 * range to that syntax and give an empty result, not a clamped value, when it is exceeded.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

#include "number_text.h"

namespace zt {
namespace {

TEST(NumberText, AcceptedSyntax)
{
    struct Case {
        const char* text;
        bool numeric;
        double value;
    };
    // Blanks around the number are allowed, inside it they are not. One digit on either side of
    // the point is enough, an exponent needs digits of its own, and 1e999 is refused because it
    // overflows a double.
    const Case cases[] = {
        {"3", true, 3},    {" 3 ", true, 3},    {"\t-2.5", true, -2.5}, {"+7", true, 7},   {"7.", true, 7},
        {".5", true, 0.5}, {"1e3", true, 1000}, {"2.5E-1", true, 0.25}, {"-0", true, 0},   {"007", true, 7},
        {"", false, 0},    {"   ", false, 0},   {"abc", false, 0},      {"1a", false, 0},  {"1,5", false, 0},
        {".", false, 0},   {"+", false, 0},     {"1e", false, 0},       {"1e+", false, 0}, {"0x10", false, 0},
        {"inf", false, 0}, {"nan", false, 0},   {"1 2", false, 0},      {"--1", false, 0}, {"1e999", false, 0},
        {"１", false, 0},
    };
    for (const auto& c : cases) {
        const auto v = ReadNumber(c.text);
        EXPECT_EQ(v.has_value(), c.numeric) << '"' << c.text << '"';
        EXPECT_EQ(IsNumeric(c.text), c.numeric) << '"' << c.text << '"';
        if (v && c.numeric) {
            EXPECT_DOUBLE_EQ(*v, c.value) << c.text;
        }
    }
}

TEST(NumberText, DecimalPointIgnoresTheLocale)
{
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the string it returned.
    const std::string saved = old ? old : "C";
    // de_DE may be missing; the point must hold under whatever we get. Windows knows
    // the locale by another name, and always has it.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        std::setlocale(LC_NUMERIC, "German_Germany");
    EXPECT_DOUBLE_EQ(ReadNumber("1.5").value(), 1.5);
    EXPECT_FALSE(IsNumeric("1,5"));
    // The locale belongs to the whole process, so later tests would inherit it.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(NumberText, FloorAndRoundHalfEvenToByte)
{
    // Floor goes toward minus infinity, so -0.5 becomes -1; the rounding below sends ties to the
    // even neighbour, 2.5 to 2 and 3.5 to 4.
    EXPECT_EQ(FloorOf("2.9"), 2.0);
    EXPECT_EQ(FloorOf("-0.5"), -1.0);
    EXPECT_EQ(RoundEvenOf("2.5"), 2.0);
    EXPECT_EQ(RoundEvenOf("3.5"), 4.0);
    EXPECT_EQ(RoundEvenOf("60000.7"), 60001.0);

    // The range 0 to 255 applies after rounding: 255.9 floors to 255 and passes, while -0.5 floors
    // to -1 and is refused.
    EXPECT_EQ(FloorByte("255.9"), 255);
    EXPECT_EQ(FloorByte("0"), 0);
    EXPECT_FALSE(FloorByte("256"));
    EXPECT_FALSE(FloorByte("-1"));
    EXPECT_FALSE(FloorByte("-0.5"));
    EXPECT_FALSE(FloorByte("x"));
    EXPECT_EQ(RoundEvenByte("3.5"), 4);
    EXPECT_EQ(RoundEvenByte("255.5"), std::nullopt);  // rounds to 256
    EXPECT_EQ(RoundEvenByte("-0.5"), 0);              // rounds to -0
}

TEST(NumberText, SinglePrecisionRange)
{
    EXPECT_FLOAT_EQ(ReadSingle("1.5").value(), 1.5f);
    EXPECT_FLOAT_EQ(ReadSingle("3.4e38").value(), 3.4e38f);
    // The largest float is about 3.403e38, so this overflows; 1e-50 is merely too small and
    // becomes 0 instead of being refused.
    EXPECT_FALSE(ReadSingle("3.5e38"));
    EXPECT_FALSE(ReadSingle("-1e39"));
    EXPECT_EQ(ReadSingle("1e-50").value(), 0.0f);
    EXPECT_FALSE(ReadSingle("zz"));
}

}  // namespace
}  // namespace zt
