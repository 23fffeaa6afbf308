#pragma once

// Calibration against a reference, for one or many sensors in one chamber: wait until the
// readings are stable, take the as-found, move each offset by the error, read it back, wait
// again and take the as-left. The line and the clock are passed in, so the companion, the
// window and a test with a simulated chamber and a fake clock all run this one procedure.
// Standard C++ only.
//
// Stability: a station is stable when its last N readings (one per round, a round every
// `intervalS`, N = windowS / intervalS + 1, at least 3) of every quantity calibrated lie
// within that quantity's spread (max - min), and the slope of a straight line fitted through
// them is within that quantity's limit: a reading still creeping stays inside a spread while
// the mean of the window lags behind it by half the window's drift. The mean of those readings
// is the value taken.
// All stations share the wait: each round reads every station still in the procedure, one
// transaction at a time, and the wait ends when all are stable in the same round, or at the
// time limit, where those not stable fail and the others go on.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quantities.h"
#include "requests.h"

namespace zt {

// Rows as the sensor numbers them: the quantities' table, with its default spread and tolerance.
using CalQuantity = Quantity;
inline constexpr const std::array<Quantity, kQuantityCount>& kCalQuantities = kQuantityTable;
std::optional<int> CalQuantityRow(std::string_view name);

// Offsets are signed words of hundredths.
constexpr int kOffsetLimitHundredths = 32767;

// The most a stable reading may creep, per minute, by row. A probe settling towards the chamber's
// value still has slope x time constant to go, and the window's mean lags behind the reading (by
// about an eighth of the slope per minute over the default 30 s window for a probe that settles
// within it): at 0.05 a minute the simulator's settling chamber leaves no as-left error beyond
// the offset's rounding, and the slope fitted through 16 readings 2 s apart with noise of 0.01
// (a standard error of 0.016 per minute) crosses it in a few rounds out of a hundred.
inline constexpr std::array<double, 3> kDefaultSlopePerMin{0.05, 0.05, 0.05};
// The sensor's step: readings and offsets are whole hundredths.
inline constexpr double kResolution = 0.01;

struct StabilityRule {
    double windowS = 30;
    double intervalS = 2;
    double limitS = 900;
    std::array<double, 3> spread{kCalQuantities[0].spread, kCalQuantities[1].spread, kCalQuantities[2].spread};
    std::array<double, 3> slopePerMin = kDefaultSlopePerMin;

    int Readings() const;  // N of the rule
};

struct CalibrationPlan {
    std::vector<int> stations;
    std::vector<int> rows;  // the quantities, each once
    // Typed references by row; unused with a reference station.
    std::array<std::optional<double>, 3> reference;
    std::optional<int> referenceStation;
    std::array<double, 3> tolerance{kCalQuantities[0].tolerance, kCalQuantities[1].tolerance,
                                    kCalQuantities[2].tolerance};
    StabilityRule rule;
    bool verifyOnly = false;
    // A correction beyond this (by row, in the quantity's unit) is not made unless allowed.
    std::array<double, 3> maxCorrection{kCalQuantities[0].maxCorrection, kCalQuantities[1].maxCorrection,
                                        kCalQuantities[2].maxCorrection};
    bool allowLarge = false;
    // A write that failed, or an as-left that failed after an offset changed, keeps the new
    // offset instead of putting the old one back.
    bool keepFailed = false;
    // What an earlier run left unfinished on a station and quantity, said beside its as-found:
    // that as-found is not the sensor's state before that calibration.
    struct Note {
        int station = 0;
        int row = 0;
        std::string text;
    };
    std::vector<Note> notes;
    // The reference's own expanded uncertainty (k = 2) by row, as its certificate states it;
    // 0 when not given, and the budget says so.
    std::array<double, 3> referenceUncertainty{};
};

// The plan's numbers as every program checks them. A tolerance and a spread are above 0: a spread
// of 0 asks the readings, in hundredths, to agree exactly, which no real sensor's noise lets a
// run ever meet. The stability rule's seconds lie in these ranges.
bool CalToleranceValid(double tolerance);
bool CalSpreadValid(double spread);
struct CalSecondsRange {
    double min;
    double max;
    bool Holds(double s) const { return s >= min && s <= max; }
};
constexpr CalSecondsRange kCalWindowRange{0, 86400};
constexpr CalSecondsRange kCalIntervalRange{0.05, 86400};
constexpr CalSecondsRange kCalLimitRange{0, 86400};
// Empty when `plan` can run; otherwise why not, in a few words.
std::string CheckCalibrationPlan(const CalibrationPlan& plan);
// The readings of one stability window: how many, their mean, standard deviation and slope.
struct CalWindow {
    int n = 0;
    double mean = 0;
    double sd = 0;
    double slopePerMin = 0;
};

// The uncertainty of an error measured against the reference, its budget written out: standard
// uncertainties combined as the root of their squares, expanded with k = 2.
struct CalUncertainty {
    double reference = 0;      // the reference's stated U / 2
    double resolution = 0;     // the sensor's step, rectangular: 0.01 / sqrt(12)
    double repeatability = 0;  // sd / sqrt(n) of the window's mean
    double stability = 0;      // the drift the slope allows over half the window, rectangular
    double Combined() const;
    double Expanded() const { return 2 * Combined(); }
};
CalUncertainty EstimateUncertainty(const CalWindow& window, double windowS, double referenceExpanded);

// Whether a typed reference can be a chamber's value at all: within the quantity's measuring
// range. False with *why set ("humidity 150.00 is outside the measuring range 0..100 %RH").
bool ReferencePlausible(int row, double value, std::string* why);

// The last three are the record's lines while a run goes on, never a final result: an offset
// about to be written, one written and read back whose as-left is still to come, and an old
// offset about to be put back. A record whose last line for a station ends in one of them was
// cut short there.
enum class CalVerdict { Pass, Fail, NotAdjusted, Writing, Adjusted, Restoring };
const char* CalVerdictName(CalVerdict v);  // "pass", "fail", "not adjusted", "writing", "adjusted", "restoring"
std::optional<CalVerdict> CalVerdictFromName(std::string_view name);

// How an offset write went, as the record's `write` column keys it.
inline constexpr const char* kWriteWritten = "written";                     // echoed and read back as sent
inline constexpr const char* kWriteEchoMismatch = "echo_mismatch";          // the echo carried another word
inline constexpr const char* kWriteNoEcho = "no_echo";                      // no good echo at all
inline constexpr const char* kWriteException = "exception";                 // the sensor refused it
inline constexpr const char* kWriteReadbackMismatch = "readback_mismatch";  // echoed, yet it holds another
inline constexpr const char* kWriteNoReadback = "no_readback";              // echoed, the read-back unanswered
inline constexpr const char* kWriteNotSent = "not_sent";                    // planned, never sent
// Whether an old offset was put back after a failure.
inline constexpr const char* kRestoreDone = "restored";          // written and read back
inline constexpr const char* kRestoreFailed = "restore_failed";  // tried; what it holds is in new_offset
inline constexpr const char* kRestoreKept = "kept";              // the operator keeps the new one

// One station and quantity, as the record keeps it.
struct CalResult {
    std::string time;
    int station = 0;
    int row = 0;
    std::optional<double> reference;
    std::string referenceSource;  // "typed" or "station N"
    std::optional<double> asFound;
    std::optional<double> oldOffset;
    std::optional<double> plannedOffset;  // what was to be written
    // What the sensor holds as read back after the write (or the old offset when none was sent);
    // empty when that is not known, with the reason in `why`.
    std::optional<double> newOffset;
    std::string write;    // kWrite..., empty when no write was planned
    std::string restore;  // kRestore..., empty when nothing needed putting back
    std::optional<double> asLeft;
    std::optional<double> referenceAfter;  // the reference when the as-left was taken
    std::optional<double> errorAfter;      // as-left minus referenceAfter
    double tolerance = 0;
    CalVerdict verdict = CalVerdict::NotAdjusted;
    std::string why;  // empty for a pass after an adjustment
    // The windows the as-found and as-left were taken from, and when (to the second).
    std::optional<CalWindow> foundWindow, leftWindow;
    std::string foundTime, leftTime;
    // The as-found judged against the tolerance, on an adjusting run too.
    std::optional<bool> foundInTolerance;
    // Of the last error measured: the as-left's, or the as-found's when nothing was written.
    std::optional<CalUncertainty> uncertainty;
};

// A timestamp to the second: "2024-05-06T10:00:00.123+02:00" without ".123".
std::string ToTheSecond(const std::string& timestamp);

// What one transaction brought: the words of an Ok reply (registers, or a write's register and
// value), else the problem in a few words.
struct CalReply {
    bool ok = false;
    bool exception = false;  // a Modbus exception reply: the sensor answered and refused
    std::vector<std::uint16_t> words;
    std::string problem;
};

class CalibrationLine {
public:
    virtual ~CalibrationLine() = default;
    virtual CalReply Transact(const Frame& request) = 0;
};

class CalibrationClock {
public:
    virtual ~CalibrationClock() = default;
    virtual double Seconds() = 0;
    // False when the operator asked to stop while waiting.
    virtual bool Wait(double seconds) = 0;
    virtual std::string Timestamp() = 0;  // for the record: local time with its UTC offset
};

struct CalStationProgress {
    int station = 0;
    bool reference = false;
    bool stable = false;
    bool failed = false;
    int readings = 0;  // in the window so far
    // By row, over the readings in the window (0 while it is empty), so that a display can
    // show a reading settle against the rule the procedure applies.
    std::array<double, 3> latest{};
    std::array<double, 3> mean{};
    std::array<double, 3> spread{};
    std::array<double, 3> slopePerMin{};
};
struct CalProgress {
    const char* phase = "";  // "as found", "as left"
    double elapsedS = 0;
    double limitS = 0;
    int readingsNeeded = 0;  // N of the rule
    std::vector<CalStationProgress> stations;
};

// An offset about to be written.
struct CalPlannedWrite {
    int station = 0;
    int row = 0;
    double oldOffset = 0;
    double newOffset = 0;
    double correction = 0;  // newOffset - oldOffset
    bool large = false;     // beyond the plan's maxCorrection
};

struct CalibrationHooks {
    std::function<void(const CalProgress&)> progress;  // after every round
    // Asked once before the first write; false leaves every offset as it is.
    std::function<bool(const std::vector<CalPlannedWrite>&)> confirm;
    // Asked after confirm when corrections beyond the limit are planned and the plan does not
    // allow them: true makes them too, false (or no hook) leaves them "not adjusted".
    std::function<bool(const std::vector<CalPlannedWrite>&)> allowLarge;
    // Each line for the record as it happens: before every write ("writing"), after it
    // ("adjusted"), before an old offset is put back ("restoring"), and every final result the
    // moment it is decided. False when the line could not be kept: from then on nothing more
    // is written to any sensor, since nothing could record it.
    std::function<bool(const CalResult&)> record;
};

// The procedure; one result per station and row, in the order of the plan, failures included.
std::vector<CalResult> RunCalibration(const CalibrationPlan& plan, CalibrationLine& line, CalibrationClock& clock,
                                      const CalibrationHooks& hooks = {});

// Puts offsets a station held back (by row; a row without a value is left alone): each line
// recorded before its write goes out, the offset read back whatever the echo said, and recorded
// with its outcome: "pass" when the sensor holds it again. `source` fills reference_source.
std::vector<CalResult> RestoreOffsets(int station, const std::array<std::optional<double>, 3>& offsets,
                                      const std::string& source, CalibrationLine& line, CalibrationClock& clock,
                                      const CalibrationHooks& hooks = {});

// The requests, as they go on the line.
Frame CalOffsetReadRequest(int station, int row);
Frame CalOffsetWriteRequest(int station, int row, std::uint16_t word);

// A new offset in hundredths: the old one moved by the error, rounded to the hundredth.
long NewOffsetHundredths(long oldHundredths, double reference, double asFound);

}  // namespace zt
