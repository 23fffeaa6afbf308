/*
 * Vets a calibration plan before a run and supplies the pure functions the run is built from, none
 * of which keeps state between calls. A quantity travels through them as its row, an index into
 * kCalQuantities: CalQuantityRow makes one from a name, and CheckCalibrationPlan refuses rows
 * outside 0 to 2. The functions that take a row afterwards index or cast without checking again,
 * so the check has to come first. The window statistics feed EstimateUncertainty, and the as-found
 * feeds NewOffsetHundredths.
 */
#include "calibration.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "calibration_words.h"

// The plan's checks and the procedure's small pieces: names, arithmetic, the requests and the
// statistics of a window; the procedure itself is calibration.cpp.

namespace zt {

using cal::Fixed;

std::optional<int> CalQuantityRow(std::string_view name)
{
    for (std::size_t i = 0; i < kCalQuantities.size(); ++i)
        if (name == kCalQuantities[i].name)
            return static_cast<int>(i);
    return std::nullopt;
}

// Written as "above 0" so that a NaN, for which each comparison is false, is refused as well.
bool CalToleranceValid(double tolerance) { return tolerance > 0; }

bool CalSpreadValid(double spread) { return spread > 0; }

// Gives the first problem found. The row's range is tested before it indexes the arrays, and only
// the rows in the plan have their numbers checked.
std::string CheckCalibrationPlan(const CalibrationPlan& plan)
{
    if (plan.stations.empty())
        return "no station";
    for (int s : plan.stations)
        if (s < 1 || s > 247)
            return "station " + std::to_string(s) + " is not 1 to 247";
    if (plan.referenceStation &&
        std::find(plan.stations.begin(), plan.stations.end(), *plan.referenceStation) != plan.stations.end())
        return "the reference station " + std::to_string(*plan.referenceStation) + " is among the stations";
    if (plan.rows.empty())
        return "no quantity to calibrate";
    for (int row : plan.rows) {
        if (row < 0 || row >= 3)
            return "no quantity " + std::to_string(row);
        const auto r = static_cast<std::size_t>(row);
        const std::string name = kCalQuantities[r].name;
        if (!plan.referenceStation && !plan.reference[r])
            return "no reference for " + name;
        if (!CalToleranceValid(plan.tolerance[r]))
            return "the tolerance of " + name + " is not above 0";
        if (!CalSpreadValid(plan.rule.spread[r]))
            return "the spread of " + name + " is not above 0";
        // 0 would ask the noise for a slope of exactly nothing: nothing would ever be stable.
        if (!(plan.rule.slopePerMin[r] > 0))
            return "the slope limit of " + name + " is not above 0";
    }
    if (!kCalWindowRange.Holds(plan.rule.windowS) || !kCalIntervalRange.Holds(plan.rule.intervalS) ||
        !kCalLimitRange.Holds(plan.rule.limitS))
        return "the stability rule's seconds are out of range";
    return std::string();
}

int StabilityRule::Readings() const
{
    // The default rule gives 30 / 2 + 1 = 16, counting the readings at both ends. The 1e-9 keeps a
    // quotient just under a whole number from losing a reading: 0.3 / 0.1 comes out below 3 in
    // floating point.
    const int n = intervalS > 0 ? static_cast<int>(std::floor(windowS / intervalS + 1e-9)) + 1 : 3;
    return std::max(3, n);
}

double CalUncertainty::Combined() const
{
    return std::sqrt(reference * reference + resolution * resolution + repeatability * repeatability +
                     stability * stability);
}

CalUncertainty EstimateUncertainty(const CalWindow& w, double windowS, double referenceExpanded)
{
    CalUncertainty u;
    u.reference = referenceExpanded / 2;
    u.resolution = kResolution / std::sqrt(12.0);
    u.repeatability = w.n > 0 ? w.sd / std::sqrt(static_cast<double>(w.n)) : 0;
    // A reading creeping at the slope puts the mean up to half the window's drift behind it.
    u.stability = std::fabs(w.slopePerMin) * windowS / 60 / 2 / std::sqrt(3.0);
    return u;
}

std::string ToTheSecond(const std::string& timestamp)
{
    const std::size_t dot = timestamp.find('.');
    if (dot == std::string::npos)
        return timestamp;
    // Only the digits after the dot are dropped, so a UTC offset behind them survives.
    std::size_t end = dot + 1;
    while (end < timestamp.size() && timestamp[end] >= '0' && timestamp[end] <= '9')
        ++end;
    return timestamp.substr(0, dot) + timestamp.substr(end);
}

const char* CalVerdictName(CalVerdict v)
{
    switch (v) {
    case CalVerdict::Pass:
        return "pass";
    case CalVerdict::Fail:
        return "fail";
    case CalVerdict::NotAdjusted:
        return "not adjusted";
    case CalVerdict::Writing:
        return "writing";
    case CalVerdict::Adjusted:
        return "adjusted";
    case CalVerdict::Restoring:
        return "restoring";
    }
    return "fail";
}

std::optional<CalVerdict> CalVerdictFromName(std::string_view name)
{
    // Comparing with CalVerdictName keeps the spelling in one place, but a new verdict must be
    // added to this list too or its name will not be read back.
    for (CalVerdict v : {CalVerdict::Pass, CalVerdict::Fail, CalVerdict::NotAdjusted, CalVerdict::Writing,
                         CalVerdict::Adjusted, CalVerdict::Restoring})
        if (name == CalVerdictName(v))
            return v;
    return std::nullopt;
}

bool ReferencePlausible(int row, double value, std::string* why)
{
    const CalQuantity& q = kCalQuantities[static_cast<std::size_t>(row)];
    // The margin of 1e-9 lets a value on the limit pass despite rounding; *why is left untouched
    // then.
    if (value >= q.rangeMin - 1e-9 && value <= q.rangeMax + 1e-9)
        return true;
    *why = std::string(q.name) + " " + Fixed(value) + " is outside the measuring range " + Fixed(q.rangeMin, 0) + ".." +
           Fixed(q.rangeMax, 0) + " " + q.unit;
    return false;
}

Frame CalOffsetReadRequest(int station, int row)
{
    const std::uint16_t reg = OffsetReadRegister(row);
    // Function 3 for one register, high byte first. The cast keeps only the low byte of the
    // station.
    return CloseFrame(static_cast<std::uint8_t>(station), 3, static_cast<std::uint8_t>(reg >> 8),
                      static_cast<std::uint8_t>(reg & 0xFF), 0, 1);
}

Frame CalOffsetWriteRequest(int station, int row, std::uint16_t word)
{
    const std::uint16_t reg = OffsetWriteRegister(row);
    return CloseFrame(static_cast<std::uint8_t>(station), 6, static_cast<std::uint8_t>(reg >> 8),
                      static_cast<std::uint8_t>(reg & 0xFF), static_cast<std::uint8_t>(word >> 8),
                      static_cast<std::uint8_t>(word & 0xFF));
}

// lround takes halves away from zero: old 20, reference 25.00 and as-found 25.125 give -12.5, so
// -13, and the new offset is 7. The result is not held to kOffsetLimitHundredths here.
long NewOffsetHundredths(long oldHundredths, double reference, double asFound)
{
    // In hundredths before rounding, so 0.1 + 0.2 cannot become 0.30000000000000004 on the way.
    return oldHundredths + std::lround(reference * 100.0 - asFound * 100.0);
}

}  // namespace zt
