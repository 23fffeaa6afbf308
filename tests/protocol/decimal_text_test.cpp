#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "decimal_text.h"

namespace {

struct WholeCase {
    const char* text;
    unsigned long long min, max;
    const char* taken;  // the text after the check; nullptr when refused
};

// What an operator may type for a whole-number option, as the companion and the
// simulator read it: plain decimal digits within the range, nothing else.
const WholeCase kWholeCases[] = {
    {"247", 1, 247, "247"},
    {"010", 1, 247, "10"},  // decimal, not octal
    {"0", 0, 10, "0"},
    {"248", 1, 247, nullptr},
    {"0", 1, 247, nullptr},
    {"0x10", 1, 247, nullptr},
    {"+5", 1, 247, nullptr},
    {"-1", 0, 247, nullptr},
    {" 5", 1, 247, nullptr},
    {"5 ", 1, 247, nullptr},
    {"", 0, 247, nullptr},
    {"1.5", 0, 247, nullptr},
    {"18446744073709551615", 0, ULLONG_MAX, "18446744073709551615"},
    {"18446744073709551616", 0, ULLONG_MAX, nullptr},  // overflows
};

TEST(DecimalText, WholeOptionTakesPlainDigitsInRange)
{
    for (const WholeCase& c : kWholeCases) {
        std::string text = c.text;
        const std::string why = zt::TakeWholeOption(&text, c.min, c.max);
        if (c.taken) {
            EXPECT_EQ(why, "") << c.text;
            EXPECT_EQ(text, c.taken) << c.text;
            EXPECT_TRUE(zt::ParseDecimal(c.text, c.min, c.max)) << c.text;
        } else {
            EXPECT_NE(why, "") << c.text;
            EXPECT_EQ(text, c.text) << "a refused text is left as typed";
            EXPECT_FALSE(zt::ParseDecimal(c.text, c.min, c.max)) << c.text;
        }
    }
}

TEST(DecimalText, RefusalNamesTheRangeAndTheText)
{
    std::string text = "300";
    EXPECT_EQ(zt::TakeWholeOption(&text, 1, 247), "needs a whole number from 1 to 247, not '300'");
    text = "x";
    EXPECT_EQ(zt::TakeWholeOption(&text, 0, ULLONG_MAX), "needs an unsigned whole number, not 'x'");
    EXPECT_EQ(zt::WholeRange(50, 4000000), "50..4000000");
}

}  // namespace
