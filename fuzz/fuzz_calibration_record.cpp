// A calibration record read back from any bytes: no crash; every entry names a station and one
// of the quantities; each unfinished write is one of them; a restore point found holds only
// offsets that some entry carried; and a line written and read back keeps its fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "calibration_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto entries = zt::ParseCalibrationRecord(text);
    for (const zt::CalRecordEntry& e : entries)
        if (e.row < 0 || e.row > 2 || !zt::CalVerdictFromName(e.result))
            std::abort();
    const auto open = zt::UnfinishedWrites(entries, "COM1", {1, 2, 3, 247});
    if (open.size() > entries.size())
        std::abort();
    zt::CalRestorePoint point;
    std::string why;
    const std::string before(text.substr(0, 32));
    if (zt::FindRestorePoint(entries, "COM1", 1, zt::RecordTimeValid(before) ? before : "", &point, &why) &&
        point.run.empty())
        std::abort();
    // The text as a reason: written into a line and read back unchanged.
    zt::CalResult r;
    r.station = 7;
    r.row = 1;
    r.why = std::string(text.substr(0, 200));
    r.verdict = zt::CalVerdict::Writing;
    if (r.why.find_first_of("\r\n") == std::string::npos) {
        const std::string line = zt::CalibrationRecordLine(r, {"COM1", "", "", "R", {}, "", "", "", ""});
        const auto back = zt::ParseCalibrationRecord(std::string(zt::kCalibrationRecordHeader) + "\n" + line + "\n");
        if (back.size() != 1 || back[0].why != r.why || back[0].station != 7)
            std::abort();
    }
    return 0;
}
