// The sample path: a decoded reply becomes a measurement (or none), and a
// measurement becomes the CSV line that the window and the companion write.
#include <gtest/gtest.h>

#include "decode.h"
#include "measurement_csv.h"
#include "test_bytes.h"

namespace zt {
namespace {

struct SampleCase {
    const char* reply;
    std::int16_t mode;
    std::int16_t startReadId;
    const char* line;  // nullptr: the reply is no sample
};

// Rows are the reply as it arrives with the kind of reply awaited.
const SampleCase kSampleCases[] = {
    // Three registers from 0: the normal measurement.
    {"01 03 06 09 E6 17 70 27 10 36 69", 1, 0, "T,25.34,60.00,100.00"},
    // Unsigned values: no sign rule for measurements.
    {"01 03 06 FE 0C 00 05 FF FF 00 00", 1, 0, "T,650.36,0.05,655.35"},
    // One register (another count): only temperature is filled.
    {"01 03 02 04 D2 00 00", 1, 0, "T,12.34,,"},
    // Two registers.
    {"01 03 04 00 64 00 C8 00 00", 1, 0, "T,1.00,2.00,"},
    // Seven registers: the first three are the sample, the rest has no box here.
    {"01 03 0E 00 01 00 02 00 03 00 04 00 05 00 06 00 07 00 00", 1, 0, "T,0.01,0.02,0.03"},
    // Byte count announcing more than arrived: the boxes show repeated values, so does the line.
    {"01 03 08 00 64 00 C8", 1, 0, "T,1.00,2.00,2.00"},
    // The calibration block (read all offsets) colours the value boxes but fills none.
    {"01 03 06 00 00 FF 6A 00 32 B0 A8", 1, 6, nullptr},
    // One offset, an offset write's echo, an address reply: no samples.
    {"01 03 02 FF 6A 79 9B", 2, 0, nullptr},
    {"01 06 0A 07 00 96 BB 8E", 3, 0, nullptr},
    {"FA 25 01 0C 00 00", 5, 0, nullptr},
    // Byte count 0 or 1, or stray bytes: nothing filled.
    {"01 03 00 00 00", 1, 0, nullptr},
    {"01 03 01 05 00 00", 1, 0, nullptr},
    {"01 03", 1, 0, nullptr},
};

TEST(MeasurementCsv, DecodedReplyToSampleToLine)
{
    for (const SampleCase& c : kSampleCases) {
        SCOPED_TRACE(c.reply);
        const auto updates = DecodeReply(c.mode, c.startReadId, 0, Hex(c.reply));
        const auto texts = MeasuredFromUpdates(updates);
        if (!c.line) {
            EXPECT_FALSE(texts.has_value());
            continue;
        }
        ASSERT_TRUE(texts.has_value());
        EXPECT_EQ(MeasurementCsvLine("T", *texts), c.line);
    }
}

TEST(MeasurementCsv, HeaderIsTheCompanionsAndLinesReadBack)
{
    EXPECT_EQ(kMeasurementCsvHeader, "time,temperature_C,humidity_RH,pressure_hPa");
    const std::string time = "2026-12-14T06:02:14.157";
    const MeasuredTexts texts{std::string("25.34"), std::nullopt, std::string("100.00")};
    const auto row = ParseMeasurementCsvLine(MeasurementCsvLine(time, texts));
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
        {"2026-12-14T06:02:14.157,25.34,60.00", false},         // a field short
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
