// A measurement becomes the CSV line that the window and the companion write,
// and the line reads back.
#include <gtest/gtest.h>

#include "measurement_csv.h"

namespace zt {
namespace {

TEST(MeasurementCsv, WordsToLine)
{
    const struct {
        std::vector<std::uint16_t> words;
        const char* line;
    } cases[] = {
        {{2534, 6000, 10000}, "T,25.34,60.00,100.00"},
        {{65036, 5, 65535}, "T,650.36,0.05,655.35"},  // unsigned: no sign rule for measurements
        {{1234}, "T,12.34,,"},                        // a read of one register fills temperature only
        {{100, 200}, "T,1.00,2.00,"},
        {{1, 2, 3, 4, 5, 6, 7}, "T,0.01,0.02,0.03"},  // the rest has no box
    };
    for (const auto& c : cases)
        EXPECT_EQ(MeasurementCsvLine("T", MeasuredFromWords(c.words)), c.line);
}

TEST(MeasurementCsv, HeaderIsTheCompanionsAndLinesReadBack)
{
    EXPECT_EQ(kMeasurementCsvHeader, "time,temperature_C,humidity_RH,pressure_kPa");
    EXPECT_TRUE(IsMeasurementCsvHeader("time,temperature_C,humidity_RH,pressure_kPa\r"));
    EXPECT_TRUE(IsMeasurementCsvHeader("time,temperature_C,humidity_RH,pressure_hPa"));  // files written before
    EXPECT_FALSE(IsMeasurementCsvHeader("time,temperature_C,humidity_RH"));
    const std::string time = "2026-12-14T06:02:14.157";
    const MeasuredWords words{std::uint16_t(2534), std::nullopt, std::uint16_t(10000)};
    const auto row = ParseMeasurementCsvLine(MeasurementCsvLine(time, words));
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->time, time);
    EXPECT_DOUBLE_EQ(*row->values[0], 25.34);
    EXPECT_FALSE(row->values[1].has_value());
    EXPECT_DOUBLE_EQ(*row->values[2], 100.0);
}

TEST(MeasurementCsv, DamagedLinesAreNoRows)
{
    const struct {
        const char* line;
        bool row;
    } cases[] = {
        {"2026-12-14T06:02:14.157,25.34,60.00,100.00", true},
        {"2026-12-14T06:02:14.157,25.34,60.00,100.00\r", true},  // written on Windows
        {"2026-12-14T06:02:14.157,-1.50,0,7", true},
        {"2026-12-14T06:02:14.157,25.34,60.00", false},  // a field short
        {"2026-12-14T06:02:14.157,25.34,60.00,100.00,1", false},
        {"2026-12-14T06:02:14.157,25.34,6O.00,100.00", false},  // letter O
        {"2026-12-14T06:02:14.157,25,34,60.00,100.00", false},  // decimal comma
        {"2026-12-14T06:02:14.157,1e3,60.00,100.00", false},
        {"2026-12-14T06:02:14.157,nan,60.00,100.00", false},
        {"2026-12-14T06:02:14.157, 25.34,60.00,100.00", false},
        {"2026-12-14T06:02:14.157,.,60.00,100.00", false},
        {"2026-12-14T06:02:14.157,,,", false},  // nothing measured
        {",25.34,60.00,100.00", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(ParseMeasurementCsvLine(c.line).has_value(), c.row);
    }
}

}  // namespace
}  // namespace zt
