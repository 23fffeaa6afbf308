/*
 * Turns the text of calibrate's options into a plan and the details kept in the record, without
 * sending anything. ReadCalibrate takes the options in a fixed order and returns at the first
 * problem, with one message in *error that in most cases names the option. Its helpers split
 * QUANTITY=VALUE texts, store values by quantity row and check ranges. Single values are checked
 * as they are read, and CheckCalibrationPlan then judges the plan built up to that point. A limit
 * that is not given leaves the plan's own default in place.
 */
#include "calibrate_options.h"

#include <array>
#include <cmath>
#include <optional>
#include <sstream>
#include <vector>

#include "calibration_record.h"
#include "number_text.h"
#include "station_list.h"

namespace zt {

namespace {

// QUANTITY=VALUE, or QUANTITY alone when `valueless`.
bool ReadQuantityValue(const std::string& option, const std::string& text, bool valueless, int* row,
                       std::optional<double>* value, std::string* error)
{
    // The first '=' splits the text: "humidity=45.5" gives the name "humidity" and the value 45.5.
    // Without one, substr takes the whole text as the name.
    const std::size_t eq = text.find('=');
    const std::string name = text.substr(0, eq);
    const std::optional<int> r = CalQuantityRow(name);
    if (!r) {
        *error = option + ": '" + name + "' is no quantity: temperature, humidity or pressure";
        return false;
    }
    *row = *r;
    // Cleared first, so that a quantity named alone returns true with no value, whatever the
    // caller's variable held before.
    value->reset();
    if (eq == std::string::npos) {
        if (valueless)
            return true;
        *error = option + " " + text + ": give the value as " + name + "=VALUE";
        return false;
    }
    // Refused, not ignored: a typed value beside a reference station would leave two sources for
    // the same reference.
    if (valueless) {
        *error = option + " " + text + ": the reference station gives the value; name the quantity alone";
        return false;
    }
    *value = ReadNumber(text.substr(eq + 1));
    if (!*value) {
        *error = option + " " + text + ": '" + text.substr(eq + 1) + "' is not a number";
        return false;
    }
    return true;
}

// Each QUANTITY=VALUE given to `option` into its row of *into (CLI11 hands repeated options
// over last first, so the last given wins); a value `valid` refuses is refused with `rule`.
bool ReadPerQuantity(const std::string& option, const std::vector<std::string>& texts, bool (*valid)(double),
                     const char* rule, std::array<double, 3>* into, std::string* error)
{
    // Rows that are not named keep what *into already holds. Values are stored as they are read,
    // so a failure at a later text leaves the earlier ones in place, and the caller has to drop
    // the plan.
    for (auto t = texts.rbegin(); t != texts.rend(); ++t) {
        int row = 0;
        std::optional<double> value;
        if (!ReadQuantityValue(option, *t, false, &row, &value, error))
            return false;
        if (!valid(*value)) {
            *error = option + " " + *t + ": " + rule;
            return false;
        }
        (*into)[static_cast<std::size_t>(row)] = *value;
    }
    return true;
}

// Like any ordered comparison, this test and the next are false for NaN, so a NaN is refused along
// with negative numbers.
bool Positive(double v) { return v > 0; }
bool NotNegative(double v) { return v >= 0; }

bool ReadSeconds(const std::string& option, const std::optional<std::string>& text, const CalSecondsRange& range,
                 double* out, std::string* error)
{
    // An option that was not given is no error, and *out keeps its default.
    if (!text)
        return true;
    const std::optional<double> v = ReadNumber(*text);
    if (!v || !range.Holds(*v)) {
        // A stream prints the limits in short form, 60 as "60", where std::to_string would give
        // "60.000000".
        std::ostringstream words;
        words << option << " needs seconds from " << range.min << " to " << range.max << ", not '" << *text << "'";
        *error = words.str();
        return false;
    }
    *out = *v;
    return true;
}

}  // namespace

// Expects a fresh *out: rows are appended to the plan, so a second call on the same object would
// report its quantities as given twice. After a false return *out may be partly filled and must
// not be used.
bool ReadCalibrate(const CliOptions& o, CalibrateArgs* out, std::string* error)
{
    CalibrationPlan& plan = out->plan;
    std::vector<std::uint8_t> stations;
    if (o.stations.empty()) {
        *error = "calibrate needs --stations LIST";
        return false;
    }
    if (!ParseStationList(o.stations, &stations, error)) {
        *error = "--stations: " + *error;
        return false;
    }
    plan.stations.assign(stations.begin(), stations.end());
    plan.referenceStation = o.referenceStation;
    // A station cannot be measured against itself, so the reference station may not also be one of
    // those to calibrate.
    if (plan.referenceStation &&
        std::find(plan.stations.begin(), plan.stations.end(), *plan.referenceStation) != plan.stations.end()) {
        *error = "the reference station " + std::to_string(*plan.referenceStation) + " is among the stations";
        return false;
    }
    if (o.references.empty()) {
        *error = "calibrate needs --reference QUANTITY=VALUE (or QUANTITY with --reference-station)";
        return false;
    }
    // CLI11 hands repeated options over last first.
    for (auto it = o.references.rbegin(); it != o.references.rend(); ++it) {
        int row = 0;
        std::optional<double> value;
        // The third argument makes the two forms exclusive: with a reference station each quantity
        // must be named alone, without one each needs a value.
        if (!ReadQuantityValue("--reference", *it, plan.referenceStation.has_value(), &row, &value, error))
            return false;
        // A repeated quantity is refused here, unlike in ReadPerQuantity, where the last one given
        // wins.
        if (std::find(plan.rows.begin(), plan.rows.end(), row) != plan.rows.end()) {
            *error =
                "--reference: " + std::string(kCalQuantities[static_cast<std::size_t>(row)].name) + " is given twice";
            return false;
        }
        plan.rows.push_back(row);
        plan.reference[static_cast<std::size_t>(row)] = value;
        std::string implausible;
        // Only a typed value can be judged now; with a reference station `value` is empty and
        // there is nothing to check yet.
        if (value && !ReferencePlausible(row, *value, &implausible)) {
            *error = "--reference " + *it + ": " + implausible;
            return false;
        }
    }
    // Puts the quantities in row order, so the plan does not depend on the order in which they
    // were typed.
    std::sort(plan.rows.begin(), plan.rows.end());
    if (!ReadPerQuantity("--tolerance", o.tolerances, CalToleranceValid, "a tolerance is above 0", &plan.tolerance,
                         error) ||
        !ReadPerQuantity("--stable-spread", o.spreads, CalSpreadValid, "a spread is above 0", &plan.rule.spread,
                         error) ||
        !ReadPerQuantity("--stable-slope", o.slopes, Positive, "a slope limit is above 0", &plan.rule.slopePerMin,
                         error))
        return false;
    if (!ReadSeconds("--stable-window", o.window, kCalWindowRange, &plan.rule.windowS, error) ||
        !ReadSeconds("--stable-every", o.every, kCalIntervalRange, &plan.rule.intervalS, error) ||
        !ReadSeconds("--stable-limit", o.limit, kCalLimitRange, &plan.rule.limitS, error))
        return false;
    if (!ReadPerQuantity("--max-correction", o.maxCorrections, Positive, "a limit is above 0", &plan.maxCorrection,
                         error))
        return false;
    plan.allowLarge = o.allowLarge;
    plan.keepFailed = o.keepFailed;
    // What the options let through, the one check of every program still judges.
    const std::string problem = CheckCalibrationPlan(plan);
    if (!problem.empty()) {
        *error = "calibrate: " + problem;
        return false;
    }
    plan.verifyOnly = o.verifyOnly;
    out->recordPath = o.recordPath;
    out->operatorName = o.operatorName;
    out->instrument = o.instrument;
    if (!ReadPerQuantity("--instrument-uncertainty", o.uncertainties, NotNegative, "an uncertainty is not below 0",
                         &plan.referenceUncertainty, error))
        return false;
    for (auto t = o.tags.rbegin(); t != o.tags.rend(); ++t) {
        const std::size_t eq = t->find('=');
        // An entry without '=' gives no station number and is refused by the test below, which
        // also keeps t->substr(eq + 1) from being reached with npos.
        const auto station = eq == std::string::npos ? std::nullopt : ReadNumber(t->substr(0, eq));
        // Within a byte before it becomes an int: a number beyond int's range has no int at all.
        if (!station || *station != std::floor(*station) || *station < 0 || *station > 255 ||
            std::find(plan.stations.begin(), plan.stations.end(), static_cast<int>(*station)) == plan.stations.end()) {
            *error = "--tag " + *t + ": STATION=TEXT for a station among --stations";
            return false;
        }
        // Only the first '=' separates, so the text may contain more: "12=shelf=3" tags station 12
        // with "shelf=3". For a station tagged twice, the later tag replaces the earlier.
        out->tags[static_cast<int>(*station)] = t->substr(eq + 1);
    }
    out->certificate = o.certificate;
    out->ambient = o.ambient;
    out->due = o.due;
    if (!o.due.empty()) {
        if (!CalDateValid(o.due)) {
            *error = "--instrument-due " + o.due + ": a date as YYYY-MM-DD";
            return false;
        }
        const std::string today = CalToday();
        // Comparing the strings gives date order because year, month and day stand in that order
        // with fixed widths, which is why the form is checked first. An instrument due today still
        // passes; one due yesterday needs --accept-overdue.
        if (o.due < today && !o.acceptOverdue) {
            *error = "the reference instrument's calibration was due on " + o.due + " (today is " + today +
                     "): give --accept-overdue to calibrate with it all the same";
            return false;
        }
    }
    out->yes = o.yes;
    return true;
}

}  // namespace zt
