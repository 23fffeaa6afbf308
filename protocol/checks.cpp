/*
 * Judges the texts an operator typed and returns the first rule they break, or Ok. Each check
 * first makes sure that its text is a number, then tests the range, mostly on the floor of the
 * value, so a fraction does not push an entry over an upper limit. IntervalMs builds on
 * CheckInterval; the checks share no state.
 */
#include "checks.h"

#include <cmath>

#include "number_text.h"
#include "requests.h"

namespace zt {

FieldsCheck CheckModbusFields(std::string_view station, std::string_view function, std::string_view length,
                              std::string_view start)
{
    if (!IsNumeric(station))
        return FieldsCheck::StationNotNumeric;
    if (!IsNumeric(function))
        return FieldsCheck::FunctionNotNumeric;
    if (!IsNumeric(length))
        return FieldsCheck::LengthNotNumeric;
    if (!IsNumeric(start))
        return FieldsCheck::StartNotNumeric;
    // The IsNumeric tests above must come first, as the result of FloorOf is dereferenced
    // untested. A length of 7.9 counts as 7 and passes; 0.9 counts as 0 and fails.
    const double count = *FloorOf(length);
    if (count > 7 || count < 1)
        return FieldsCheck::LengthOutOfRange;
    return FieldsCheck::Ok;
}

IntervalCheck CheckInterval(std::string_view text)
{
    const auto floor = FloorOf(text);
    if (!floor)
        return IntervalCheck::NotNumeric;
    if (*floor > 60000 || *floor < 50)
        return IntervalCheck::OutOfRange;
    return IntervalCheck::Ok;
}

int IntervalMs(std::string_view text)
{
    // 0 marks a refused text; it cannot be mistaken for an accepted interval, which is at least
    // 50.
    if (CheckInterval(text) != IntervalCheck::Ok)
        return 0;
    return static_cast<int>(*RoundEvenOf(text));
}

OffsetValueCheck CheckOffsetValue(std::string_view text)
{
    const auto v = ReadSingle(text);
    // NaN has to be stopped here, since it would pass both comparisons below.
    if (!v || !std::isfinite(*v))
        return OffsetValueCheck::NotSingle;
    if (*v > 65535.0f || *v < -65535.0f)
        return OffsetValueCheck::BeyondBounds;
    const auto word = OffsetWord(*v);
    if (!word)
        return OffsetValueCheck::WordOutOfRange;
    // The sensor shows a word above 32768 as negative, so a value beyond
    // +-327.67 comes back as another one (400 as -255.36). 32768 itself is
    // refused too: it shows as 327.68 but is -327.68 in the sensor's own terms.
    const float hundredths = std::nearbyint(*v * 100.0f);
    // Reads the word as two's complement: 65386 becomes -150, which agrees with an entry of -1.5.
    const long readBack = *word < 32768 ? long(*word) : long(*word) - 65536;
    if (hundredths < -32767.0f || hundredths > 32767.0f || *word == 32768 || float(readBack) != hundredths)
        return OffsetValueCheck::NotReadBack;
    return OffsetValueCheck::Ok;
}

AddressChangeCheck CheckAddressChange(std::string_view present, std::string_view next)
{
    if (!IsNumeric(present))
        return AddressChangeCheck::PresentNotNumeric;
    if (!IsNumeric(next))
        return AddressChangeCheck::NewNotNumeric;
    const double from = *FloorOf(present);
    const double to = *FloorOf(next);
    // Works on floors, so 0.5 is refused as zero, while a new address of 35.9 passes as 35.
    if (from == 0 || to == 0)
        return AddressChangeCheck::ZeroAddress;
    if (to > 35)
        return AddressChangeCheck::NewAbove35;
    return AddressChangeCheck::Ok;
}

}  // namespace zt
