/*
 * Runs tables of typed text through the input checks and compares the verdict for each row. The
 * checks take raw text, so empty and non-numeric input are ordinary cases. Rows with several bad
 * fields fix which fault is reported first, and rows next to a limit fix how fractions are
 * treated. The tests share no state, and a conversion is tried only on text that its check has
 * accepted.
 */
#include <gtest/gtest.h>

#include "checks.h"

namespace zt {
namespace {

// The length counts by its whole part: 7.9 passes as 7, while 0.9 is refused as 0, so 1 to 7 are
// allowed. All fields are tested for being numbers before the range is looked at.
TEST(Checks, ModbusFieldsInOrder)
{
    const struct {
        const char *station, *function, *length, *start;
        FieldsCheck expected;
    } cases[] = {
        {"1", "3", "3", "0", FieldsCheck::Ok},
        {"1", "3", "7.9", "0", FieldsCheck::Ok},
        {"x", "y", "z", "w", FieldsCheck::StationNotNumeric},
        {"1", "", "3", "0", FieldsCheck::FunctionNotNumeric},
        {"1", "3", "a", "b", FieldsCheck::LengthNotNumeric},  // count before start register
        {"1", "3", "3", "b", FieldsCheck::StartNotNumeric},
        {"1", "3", "8", "0", FieldsCheck::LengthOutOfRange},
        {"1", "3", "0", "0", FieldsCheck::LengthOutOfRange},
        {"1", "3", "-3", "0", FieldsCheck::LengthOutOfRange},
        {"1", "3", "0.9", "0", FieldsCheck::LengthOutOfRange},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckModbusFields(c.station, c.function, c.length, c.start), c.expected)
            << c.station << ' ' << c.function << ' ' << c.length << ' ' << c.start;
}

// The range test and the conversion treat fractions differently. 60000.7 is accepted, as its whole
// part is 60000, and is then rounded to 60001 ms, although 60001 typed as such is refused.
TEST(Checks, Interval)
{
    const struct {
        const char* text;
        IntervalCheck expected;
        int ms;
    } cases[] = {
        {"1000", IntervalCheck::Ok, 1000},       {"50", IntervalCheck::Ok, 50},
        {"60000", IntervalCheck::Ok, 60000},     {"60000.7", IntervalCheck::Ok, 60001},
        {"49", IntervalCheck::OutOfRange, 0},    {"49.9", IntervalCheck::OutOfRange, 0},
        {"60001", IntervalCheck::OutOfRange, 0}, {"abc", IntervalCheck::NotNumeric, 0},
        {"", IntervalCheck::NotNumeric, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CheckInterval(c.text), c.expected) << c.text;
        // The 0 in refused rows is only a filler and is not compared.
        if (c.expected == IntervalCheck::Ok) {
            EXPECT_EQ(IntervalMs(c.text), c.ms) << c.text;
        }
    }
}

TEST(Checks, OffsetValue)
{
    const struct {
        const char* text;
        OffsetValueCheck expected;
    } cases[] = {
        {"1.5", OffsetValueCheck::Ok},
        {"-1.5", OffsetValueCheck::Ok},
        {"-0.01", OffsetValueCheck::Ok},
        {"0", OffsetValueCheck::Ok},
        {"-0", OffsetValueCheck::Ok},
        {"327.67", OffsetValueCheck::Ok},
        {"-327.67", OffsetValueCheck::Ok},
        {"327.674", OffsetValueCheck::Ok},  // two decimals as always: written as 327.67
        {"327.68", OffsetValueCheck::NotReadBack},
        {"-327.68", OffsetValueCheck::NotReadBack},
        {"400", OffsetValueCheck::NotReadBack},
        {"600", OffsetValueCheck::NotReadBack},
        {"655.35", OffsetValueCheck::NotReadBack},
        {"-655.36", OffsetValueCheck::NotReadBack},
        {"655.36", OffsetValueCheck::WordOutOfRange},
        {"-655.37", OffsetValueCheck::WordOutOfRange},
        {"2000", OffsetValueCheck::WordOutOfRange},
        {"-0.004", OffsetValueCheck::WordOutOfRange},
        {"65535.5", OffsetValueCheck::BeyondBounds},
        {"-65535.5", OffsetValueCheck::BeyondBounds},
        {"1e39", OffsetValueCheck::NotSingle},
        {"abc", OffsetValueCheck::NotSingle},
        {"", OffsetValueCheck::NotSingle},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckOffsetValue(c.text), c.expected) << c.text;
}

// Both addresses count by their whole part, so 35.9 is accepted as 35 and 0.5 is refused as zero.
TEST(Checks, AddressChange)
{
    const struct {
        const char *present, *next;
        AddressChangeCheck expected;
    } cases[] = {
        {"1", "5", AddressChangeCheck::Ok},
        {"100", "5", AddressChangeCheck::Ok},  // the present address is not held to 35
        {"1", "35.9", AddressChangeCheck::Ok},
        {"x", "y", AddressChangeCheck::PresentNotNumeric},
        {"1", "", AddressChangeCheck::NewNotNumeric},
        {"0", "5", AddressChangeCheck::ZeroAddress},
        {"1", "0.5", AddressChangeCheck::ZeroAddress},
        {"0", "36", AddressChangeCheck::ZeroAddress},  // zero is tested before the upper bound
        {"1", "36", AddressChangeCheck::NewAbove35},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckAddressChange(c.present, c.next), c.expected) << c.present << " -> " << c.next;
}

}  // namespace
}  // namespace zt
