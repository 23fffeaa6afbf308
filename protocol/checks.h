#pragma once

#include <string_view>

namespace zt {

// The operator's checks, in the order in which they run; the first failing one
// is the result. The window and the command-line companion name each result in
// their own words.

enum class FieldsCheck {
    Ok,
    StationNotNumeric,
    FunctionNotNumeric,
    LengthNotNumeric,
    StartNotNumeric,
    LengthOutOfRange,  // floor of the count outside 1..7
};
FieldsCheck CheckModbusFields(std::string_view station, std::string_view function, std::string_view length,
                              std::string_view start);

enum class IntervalCheck { Ok, NotNumeric, OutOfRange };  // floor outside 50..60000
IntervalCheck CheckInterval(std::string_view text);
// The accepted interval in milliseconds, rounded half to even (60000.7 -> 60001).
int IntervalMs(std::string_view text);

enum class OffsetValueCheck {
    Ok,
    NotSingle,       // not a number, or beyond single precision
    BeyondBounds,    // above 65535 or below -65535 before scaling
    WordOutOfRange,  // the offset word falls outside 0..65535
    NotReadBack,     // the word would read back as another value: offsets lie in -327.67..327.67
};
OffsetValueCheck CheckOffsetValue(std::string_view text);

enum class AddressChangeCheck {
    Ok,
    PresentNotNumeric,
    NewNotNumeric,
    ZeroAddress,  // floor of either address is 0
    NewAbove35,
};
AddressChangeCheck CheckAddressChange(std::string_view present, std::string_view next);

}  // namespace zt
