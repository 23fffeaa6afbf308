#pragma once

// The sensor's three quantities, the one place that names them. Their index is the
// measurement register (0 temperature, 1 humidity, 2 pressure), the calibration row
// (offsets read at 7 + row, written at 0x0A07 + row) and the order of the window's
// value boxes; every word is in hundredths.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zt {

struct Quantity {
    const char* name;       // the companion's texts, calibrate's QUANTITY, the MQTT discovery's entity
    const char* unit;       // as the window shows it
    const char* key;        // JSON key and measurement CSV column: name and unit
    const char* offsetKey;  // JSON key of its offset, never mistaken for a measurement
    const char* shownName;  // the trend window's title
    const char* haUnit;     // Home Assistant's unit: its humidity class takes "%" alone
    const char* haClass;    // Home Assistant's device class
    std::uint16_t reg;      // measurement register
    double spread;          // calibration: default stability spread, a few steps of the hundredths above its noise
    double tolerance;       // calibration: default pass band of the as-left
    // Calibration: the measuring range, where a reference can lie at all (a typed one outside
    // is a slip of the hand, never a chamber), and the largest correction made without the
    // operator's explicit leave: a sensor that far off is broken or wrongly referenced.
    double rangeMin;
    double rangeMax;
    double maxCorrection;
};

inline constexpr std::size_t kQuantityCount = 3;
inline constexpr std::array<Quantity, kQuantityCount> kQuantityTable{{
    // Ranges: a capacitive humidity element's -40..85 °C and 0..100 %RH, a MEMS barometer's
    // 30..110 kPa (docs/calibration.md, Limits).
    {"temperature", "°C", "temperature_C", "temperature_offset_C", "温度", "°C", "temperature", 0, 0.1, 0.1, -40, 85,
     2},
    {"humidity", "%RH", "humidity_RH", "humidity_offset_RH", "湿度", "%", "humidity", 1, 0.3, 0.5, 0, 100, 5},
    // A word of hundredths: 100.00 is sea-level air.
    {"pressure", "kPa", "pressure_kPa", "pressure_offset_kPa", "大气压力", "kPa", "pressure", 2, 0.05, 0.05, 30, 110,
     1},
}};

// Whether `header` is "time" and then each quantity's key, comma-separated: the measurement
// CSV's first line, checked against the table where it is spelled.
constexpr bool NamesQuantityKeys(std::string_view header, std::string_view first = "time")
{
    if (header.substr(0, first.size()) != first)
        return false;
    header.remove_prefix(first.size());
    for (const Quantity& q : kQuantityTable) {
        const std::string_view key = q.key;
        if (header.empty() || header[0] != ',' || header.substr(1, key.size()) != key)
            return false;
        header.remove_prefix(1 + key.size());
    }
    return header.empty();
}

}  // namespace zt
