// The calibration procedure against a simulated chamber (SensorBus with noise, settling and a
// bias per station) on a fake line and a fake clock: minutes of chamber time in milliseconds.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "calibration.h"
#include "calibration_record.h"
#include "crc16.h"
#include "reply_check.h"
#include "sensor_bus.h"

namespace {

using Clock = zt::SensorBus::Clock;

// Time moves only when a test moves it, by Wait or by the 0.02 s that Chamber::Transact adds to t,
// so a run's timing depends on its waits and requests and not on the machine. With stopAfter set,
// Wait also plays the operator's stop.
class FakeClock : public zt::CalibrationClock {
public:
    double Seconds() override { return t; }
    bool Wait(double s) override
    {
        // The time is added before the stop is judged, so a wait that ends in a stop has still
        // passed on the clock. The comparison is strict: with stopAfter at 3.0, a wait that ends
        // exactly at 3.0 reports the stop.
        t += s;
        return !stopAfter || t < *stopAfter;
    }
    // The same text at whatever fake time it is asked for, so the time column cannot tell two
    // lines of one run apart here. Tests that care about order go by the order in which the
    // journal received the lines.
    std::string Timestamp() override { return "2024-05-06T10:00:00.000+02:00"; }

    double t = 0;
    // Empty means no stop. A test may set it before the run or from a hook in the middle of it;
    // set to the present t, it makes the very next Wait return false.
    std::optional<double> stopAfter;
};

// Four stations with their own errors, and station 5, an unbiased reference, in one chamber.
constexpr std::array<std::uint16_t, 3> kTruth{2300, 5000, 10130};
// Errors in hundredths, in the order temperature, humidity, pressure: station 1 reads 0.50 high,
// 2.00 low and 0.10 high. ExpectChamberCalibrated takes station s from index s - 1 and a fault
// case changes index 1 for station 2, so the entries must stay sorted by station and without gaps.
const std::vector<zt::StationBias> kBiases{{1, {50, -200, 10}},
                                           {2, {-30, 150, -5}},
                                           {3, {120, 0, 3}},
                                           {4, {-80, 90, -12}}};

// The chamber that most tests here share. The seed is fixed so that the noise is the same on every
// run, and the settling time of 2 s is short against Plan's window of 10 s but long enough that
// the first full windows are still too wide, which the typed-reference test asserts.
zt::SimOptions ChamberOptions()
{
    zt::SimOptions o;
    o.stations = {1, 2, 3, 4, 5};
    o.values = kTruth;
    o.line_emulation = false;
    o.seed = 7;
    o.noise = 0.01;
    o.settle_s = 2;
    o.bias = kBiases;
    return o;
}

// Each transaction costs 20 ms of the fake clock, as on a 9600 baud line.
class Chamber : public zt::CalibrationLine {
public:
    // The bus starts at time_point{}, the same zero that Transact counts the fake seconds from, so
    // settling in the bus and waiting in the run go by one time. The clock is held by reference
    // and must outlive the chamber.
    Chamber(FakeClock& clock, const zt::SimOptions& o = ChamberOptions()) : clock_(clock), bus(o, Clock::time_point{})
    {
    }

    // Plays one exchange. The order matters to the hooks: beforeEach runs before the time moves,
    // before the write is counted and before the bus sees the request, so a fault set there
    // already hits this request, and writes still holds the number of earlier writes. afterEach
    // runs between the bus's answer and its decoding.
    zt::CalReply Transact(const zt::Frame& request) override
    {
        if (beforeEach)
            beforeEach(request);
        clock_.t += 0.02;
        // Function 6 is the write of a single register. It is counted when sent, whether or not
        // the station answers or keeps it, and an offset being put back counts as well.
        if (request[1] == 6)
            ++writes;
        // The bus wants a time point, so the fake seconds are turned into its own duration type: t
        // = 5.02 becomes 5.02 s after the start of the bus.
        const auto now =
            Clock::time_point{} + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(clock_.t));
        std::vector<std::uint8_t> bytes;
        // A reply later than the line's timeout is not seen: the line lets it go unread.
        for (const auto& out : bus.Receive(request.data(), request.size(), now))
            if (out.at <= now + std::chrono::seconds(1))
                bytes.insert(bytes.end(), out.bytes.begin(), out.bytes.end());
        // The bytes are changed before ReadReply checks them. A hook that alters a word must
        // therefore also remake the CRC, or the reply would be taken for a damaged one instead of
        // a whole one with another value.
        if (afterEach)
            afterEach(request, bytes);
        const zt::SensorReply r = zt::ReadReply(request.data(), bytes.data(), bytes.size());
        zt::CalReply reply;
        reply.ok = r.ok();
        reply.exception = r.verdict.status == zt::ReplyStatus::Exception;
        reply.words = r.words;
        // The text is made only for a failed exchange and ends up in a result's why: the fault
        // cases look for "no reply" behind "stopped answering at the write".
        if (!reply.ok)
            reply.problem = zt::ReplyProblem(request.data(), r.verdict, bytes.data(), bytes.size(), 100);
        return reply;
    }

    // The mean of a few readings of one station, as an operator checks it afterwards.
    std::array<double, 3> Reads(int station)
    {
        // Goes through Transact, so twenty readings move the fake clock by 0.4 s and any hook
        // still set sees them. Each reading adds its twentieth: a word of 2300 adds 1.15, and
        // twenty of them make 23.00.
        std::array<double, 3> sum{};
        constexpr int kReads = 20;
        for (int i = 0; i < kReads; ++i) {
            const zt::CalReply r = Transact(zt::MeasurementRequest(station));
            EXPECT_TRUE(r.ok) << r.problem;
            // A failed reply may hold no words, so they are not touched then. The sum comes out
            // too low in that case, and the caller's comparison fails along with the expectation
            // above.
            for (std::size_t q = 0; q < 3 && r.ok; ++q)
                sum[q] += r.words[q] / 100.0 / kReads;
        }
        return sum;
    }

    // Public, as the fault cases read the time through it to choose the moment at which a station
    // falls silent.
    FakeClock& clock_;
    zt::SensorBus bus;
    // Called with each request before it reaches the bus; an empty function is skipped. Tests use
    // it to set a fault at a chosen request or to look at the record just before a write goes out.
    std::function<void(const zt::Frame&)> beforeEach;
    // Sees, and may change, the reply's bytes as the line delivers them.
    std::function<void(const zt::Frame&, std::vector<std::uint8_t>&)> afterEach;
    int writes = 0;
};

// Four stations by two quantities give the eight results that the tests count. A window of 10 s
// read at 1 s takes 11 readings, and the limit of 120 s is the one quoted in the "never settled
// within 120 s" text, so changing these values changes expectations further down.
zt::CalibrationPlan Plan()
{
    zt::CalibrationPlan p;
    p.stations = {1, 2, 3, 4};
    p.rows = {0, 1};  // pressure stays as it is
    p.reference = {23.00, 50.00, std::nullopt};
    p.rule.windowS = 10;
    p.rule.intervalS = 1;
    p.rule.limitS = 120;
    return p;
}

// Returns the first match, or null if the run gave no result for that pair. The pointer goes into
// the vector handed in, so that vector has to live as long as the pointer is used; do not pass a
// temporary and keep the result.
const zt::CalResult* Find(const std::vector<zt::CalResult>& results, int station, int row)
{
    for (const zt::CalResult& r : results)
        if (r.station == station && r.row == row)
            return &r;
    return nullptr;
}

TEST(CalibrationArithmetic, NewOffsetMovesTheOldByTheErrorRoundedToTheHundredth)
{
    // The new offset is the old one plus the reference less the as-found, in hundredths. Old -150
    // with 48.0 read against 50.0 gives -150 + 200 = 50. Against 23.00, a reading of 23.004 is an
    // error of 0.4 hundredths and rounds to 0, while 23.006 rounds to -1. The function does not
    // clamp: 32700 + 100 stays 32800, though no signed 16-bit word holds it, and the range is
    // judged elsewhere in the run.
    const struct {
        long old;
        double reference, asFound;
        long expected;
    } cases[] = {
        {0, 23.00, 23.50, -50}, {0, 23.00, 22.50, 50},  {-150, 50.0, 48.0, 50},     {10, 0.3, 0.1, 30},
        {0, 23.00, 23.004, 0},  {0, 23.00, 23.006, -1}, {32700, 30.0, 29.0, 32800}, {-100, 101.3, 101.3, -100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.old) + " " + std::to_string(c.reference) + " " + std::to_string(c.asFound));
        EXPECT_EQ(zt::NewOffsetHundredths(c.old, c.reference, c.asFound), c.expected);
    }
}

// The one check of a plan the companion and the window's dialog both make.
TEST(CalibrationPlanCheck, WhatAPlanNeeds)
{
    // Makes a fresh valid plan for each case, so that one case's change cannot leak into the next
    // and the problem reported comes from that change alone.
    auto plan = [] {
        zt::CalibrationPlan p;
        p.stations = {1, 2};
        p.rows = {0, 1};
        p.reference[0] = 23.0;
        p.reference[1] = 50.0;
        return p;
    };
    // Each case changes the valid plan and names the whole text expected, with an empty text for a
    // plan that may run. The rule's spread is judged for the rows being calibrated: 0 for humidity
    // is refused, but 0 for pressure passes because row 2 is not in the plan.
    const struct {
        const char* what;
        std::function<void(zt::CalibrationPlan&)> change;
        const char* problem;
    } cases[] = {
        {"as given", [](zt::CalibrationPlan&) {}, ""},
        {"no station", [](zt::CalibrationPlan& p) { p.stations.clear(); }, "no station"},
        {"station 248", [](zt::CalibrationPlan& p) { p.stations.push_back(248); }, "station 248 is not 1 to 247"},
        {"no quantity", [](zt::CalibrationPlan& p) { p.rows.clear(); }, "no quantity to calibrate"},
        {"a row without its reference", [](zt::CalibrationPlan& p) { p.reference[1].reset(); },
         "no reference for humidity"},
        {"a reference station gives them",
         [](zt::CalibrationPlan& p) {
             // Clears both typed references, so that the plan can pass only because station 9
             // supplies them. Station 9 is not among stations 1 and 2, which the next case shows
             // to be a condition.
             p.reference = {};
             p.referenceStation = 9;
         },
         ""},
        {"the reference station among them", [](zt::CalibrationPlan& p) { p.referenceStation = 2; },
         "the reference station 2 is among the stations"},
        {"tolerance 0", [](zt::CalibrationPlan& p) { p.tolerance[0] = 0; },
         "the tolerance of temperature is not above 0"},
        {"spread 0", [](zt::CalibrationPlan& p) { p.rule.spread[1] = 0; }, "the spread of humidity is not above 0"},
        {"spread 0 of a quantity not calibrated", [](zt::CalibrationPlan& p) { p.rule.spread[2] = 0; }, ""},
        {"an interval too short", [](zt::CalibrationPlan& p) { p.rule.intervalS = 0.01; },
         "the stability rule's seconds are out of range"},
        {"a limit past a day", [](zt::CalibrationPlan& p) { p.rule.limitS = 86401; },
         "the stability rule's seconds are out of range"},
    };
    for (const auto& c : cases) {
        zt::CalibrationPlan p = plan();
        c.change(p);
        EXPECT_EQ(zt::CheckCalibrationPlan(p), c.problem) << c.what;
    }
    // The defaults themselves pass.
    EXPECT_TRUE(zt::CheckCalibrationPlan(plan()).empty());
}

TEST(CalibrationArithmetic, StabilityWindowCountsReadingsAtLeastThree)
{
    // Both ends of the window are read, hence one more reading than there are intervals: 30 / 2 +
    // 1 = 16, and 3 / 0.5 + 1 = 7. A window of 1 s at 1 s would give 2, which is raised to the
    // least count of 3.
    const struct {
        double window, interval;
        int readings;
    } cases[] = {{30, 2, 16}, {10, 1, 11}, {1, 1, 3}, {0.5, 1, 3}, {3, 0.5, 7}};
    for (const auto& c : cases) {
        zt::StabilityRule rule;
        rule.windowS = c.window;
        rule.intervalS = c.interval;
        EXPECT_EQ(rule.Readings(), c.readings) << c.window << " / " << c.interval;
    }
}

TEST(CalibrationArithmetic, RequestsAddressTheOffsetRegisters)
{
    // An offset is read at register 7 plus the row but written at 0x0A07 plus the row, so row 1 is
    // read at 8 and row 2 is written at 0x0A09. The word 0xFF9C is -100 as a signed 16-bit value,
    // an offset of -1.00.
    EXPECT_EQ(zt::CalOffsetReadRequest(3, 1)[3], 8);
    const zt::Frame w = zt::CalOffsetWriteRequest(3, 2, 0xFF9C);
    EXPECT_EQ(w[1], 6);
    EXPECT_EQ((w[2] << 8) | w[3], 0x0A09);
    EXPECT_EQ((w[4] << 8) | w[5], 0xFF9C);
}

// After the procedure every station reads the reference, the quantity left out keeps its
// offset, and each result carries as-found and as-left.
void ExpectChamberCalibrated(const std::vector<zt::CalResult>& results, Chamber& chamber,
                             const std::array<double, 3>& reference, const std::string& source)
{
    // Four stations by two rows. A failed ASSERT leaves this helper but not the test that called
    // it, so checks after the call still run.
    ASSERT_EQ(results.size(), 8u);
    for (int s = 1; s <= 4; ++s) {
        SCOPED_TRACE("station " + std::to_string(s));
        // Read anew through the chamber after the run, so that the outcome is judged by what the
        // station now reads and not only by the as-left that the run itself reports.
        const std::array<double, 3> now = chamber.Reads(s);
        for (int row : {0, 1}) {
            const zt::CalResult* r = Find(results, s, row);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->verdict, zt::CalVerdict::Pass) << r->why;
            EXPECT_EQ(r->referenceSource, source);
            ASSERT_TRUE(r->asFound && r->asLeft && r->oldOffset && r->newOffset);
            // The bias was found: the as-found is off by it, the as-left is not.
            const double bias =
                kBiases[static_cast<std::size_t>(s - 1)].hundredths[static_cast<std::size_t>(row)] / 100.0;
            // Besides its bias, station s reads s - 1 hundredths above the truth. For station 2's
            // humidity, a typed reference gives 1.50 + 0.01 = 1.51. Station 5 as the reference
            // reads 0.04 high itself, so the difference becomes 1.50 - 0.03 = 1.47. The 0.05
            // leaves room for the noise.
            EXPECT_NEAR(*r->asFound - *r->reference, bias + (source == "typed" ? (s - 1) / 100.0 : (s - 5) / 100.0),
                        0.05);
            EXPECT_NEAR(*r->asLeft, *r->reference, 0.05);
            EXPECT_NEAR(now[static_cast<std::size_t>(row)], reference[static_cast<std::size_t>(row)], 0.05);
        }
        EXPECT_EQ(chamber.bus.StationOffsets(static_cast<std::uint8_t>(s))[2], 0) << "pressure was not calibrated";
    }
}

TEST(CalibrationInChamber, FourStationsAgainstATypedReference)
{
    FakeClock clock;
    Chamber chamber(clock);
    std::vector<zt::CalProgress> progress;
    zt::CalibrationHooks hooks;
    // Keeps a copy of each report in order, so that the course of the settling can be checked
    // after the run has ended.
    hooks.progress = [&](const zt::CalProgress& p) { progress.push_back(p); };
    const auto results = zt::RunCalibration(Plan(), chamber, clock, hooks);
    // The 0 for pressure is a filler: the helper compares rows 0 and 1 with the reference, and for
    // pressure checks only that the offset is still 0.
    ExpectChamberCalibrated(results, chamber, {23.00, 50.00, 0}, "typed");
    // The settling start is waited out, not taken: the first rounds show nobody stable.
    ASSERT_FALSE(progress.empty());
    EXPECT_FALSE(progress.front().stations.front().stable);
    EXPECT_EQ(std::string(progress.back().phase), "as left");
    EXPECT_EQ(chamber.writes, 8);
    // What a display shows as it settles: a station is stable exactly when its window is full
    // and every spread and slope calibrated lies within the rule's; the mean lies within the spread.
    const zt::StabilityRule rule = Plan().rule;
    bool sawSettling = false;
    for (const zt::CalProgress& p : progress) {
        EXPECT_EQ(p.readingsNeeded, rule.Readings());
        for (const zt::CalStationProgress& s : p.stations) {
            // Works out stability again from the figures in the report. Only the two calibrated
            // rows count, and the 1e-9 keeps a spread that lies exactly on the limit from failing
            // by floating-point rounding.
            bool within = true;
            for (std::size_t row : {0u, 1u})
                within = within && s.spread[row] <= rule.spread[row] + 1e-9 &&
                         std::fabs(s.slopePerMin[row]) <= rule.slopePerMin[row] + 1e-9;
            // Checked in both directions: a station shown as stable must have a full window inside
            // the limits, and one that has both must be shown as stable. Otherwise a display could
            // say "settling" about a station that the run already accepts.
            EXPECT_EQ(s.stable, s.readings == p.readingsNeeded && within) << s.station << " at " << p.elapsedS;
            sawSettling = sawSettling || (s.readings == p.readingsNeeded && !within);
            for (std::size_t row : {0u, 1u})
                EXPECT_LE(std::fabs(s.mean[row] - s.latest[row]), s.spread[row] + 1e-9);
        }
    }
    EXPECT_TRUE(sawSettling) << "a full window still too wide while the probes settle";
}

TEST(CalibrationInChamber, FourStationsAgainstAReferenceStationReadAtTheSameTime)
{
    FakeClock clock;
    Chamber chamber(clock);
    zt::CalibrationPlan plan = Plan();
    // With the typed values cleared, the reference can come only from station 5. It lies outside
    // the plan's stations 1 to 4, so it is read along with them but gets no result of its own.
    plan.reference = {};
    plan.referenceStation = 5;
    const auto results = zt::RunCalibration(plan, chamber, clock);
    // Station 5 reads the truth plus its place on the bus, 0.04.
    ExpectChamberCalibrated(results, chamber, {23.04, 50.04, 0}, "station 5");
    EXPECT_EQ(chamber.bus.StationOffsets(5), (std::array<std::uint16_t, 3>{0, 0, 0})) << "the reference is left alone";
}

TEST(CalibrationInChamber, EachFaultFailsItsStationAloneAndTheOthersPass)
{
    // Each case spoils one station and states how its rows must end. The other stations must pass
    // in the same run, which shows that a fault neither stops the run nor changes the verdict on
    // its neighbours.
    const struct {
        const char* name;
        // Called once on the finished chamber before the run starts. A fault that has to come
        // later is therefore set up here as a beforeEach hook; a case that needs other chamber
        // settings gets them from options instead.
        std::function<void(Chamber&)> fault;
        int station;
        zt::CalVerdict verdict;
        const char* why;
        std::function<zt::SimOptions()> options;
        // Humidity, when it ends otherwise than temperature.
        std::optional<zt::CalVerdict> humidityVerdict = std::nullopt;
        const char* humidityWhy = "";
    } cases[] = {
        {"never settles", [](Chamber& c) { c.bus.SetStationNoise(3, 1.0); }, 3, zt::CalVerdict::NotAdjusted,
         "never settled within 120 s: temperature varied by", ChamberOptions},
        {"offset out of range", [](Chamber&) {}, 2, zt::CalVerdict::NotAdjusted, "outside -327.67..327.67",
         [] {
             zt::SimOptions o = ChamberOptions();
             // Index 1 is station 2. A temperature error of 330.00 is more than the 327.67 an
             // offset can take away, so nothing can be written for that row, while humidity of the
             // same station is still corrected and passes.
             o.bias[1].hundredths[0] = 33000;
             return o;
         }},
        {"read-back differs", [](Chamber& c) { c.bus.SetStationOffsetWritesLost(3, true); }, 3, zt::CalVerdict::Fail,
         "read back 0.00 after writing", ChamberOptions},
        {"stops answering at the write",
         [](Chamber& c) {
             c.beforeEach = [&c](const zt::Frame& f) {
                 // The silence begins with the first write to station 4, so that write is already
                 // unanswered. Its settling and as-found were normal, which is why temperature
                 // ends as Fail and not as NotAdjusted. The fault is not lifted again, so later
                 // requests to the station stay unanswered too.
                 if (f[0] == 4 && f[1] == 6)
                     c.bus.SetStationFault(4, zt::Fault::Silence);
             };
         },
         4, zt::CalVerdict::Fail, "stopped answering at the write: no reply", ChamberOptions,
         // Never sent once the station was gone: it holds its old offset.
         zt::CalVerdict::NotAdjusted, "not sent: station 4 stopped answering at the write of temperature"},
        {"stops answering while settling",
         [](Chamber& c) {
             c.beforeEach = [&c](const zt::Frame&) {
                 // At 5 s the 10 s window cannot be full yet, so station 1 is lost before it has
                 // an as-found, and both its rows end as not adjusted.
                 if (c.clock_.t > 5)
                     c.bus.SetStationFault(1, zt::Fault::Silence);
             };
         },
         1, zt::CalVerdict::NotAdjusted, "stopped answering: no reply", ChamberOptions},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        Chamber chamber(clock, c.options());
        c.fault(chamber);
        const auto results = zt::RunCalibration(Plan(), chamber, clock);
        // Still eight: a station that fails keeps its place in the results with a verdict and a
        // reason, and is not dropped from them.
        ASSERT_EQ(results.size(), 8u);
        for (const zt::CalResult& r : results) {
            SCOPED_TRACE("station " + std::to_string(r.station) + " row " + std::to_string(r.row));
            EXPECT_FALSE(r.time.empty());
            if (r.station != c.station) {
                EXPECT_EQ(r.verdict, zt::CalVerdict::Pass) << r.why;
                continue;
            }
            if (c.station == 2 && r.row == 1) {
                EXPECT_EQ(r.verdict, zt::CalVerdict::Pass) << "only temperature leaves the range: " << r.why;
                continue;
            }
            // When temperature's write goes unanswered, humidity's is not sent at all. The two
            // rows of one station then end differently, and humidity has its own verdict and
            // reason to match.
            if (c.humidityVerdict && r.row == 1) {
                EXPECT_EQ(r.verdict, *c.humidityVerdict) << r.why;
                EXPECT_NE(r.why.find(c.humidityWhy), std::string::npos) << r.why;
                continue;
            }
            EXPECT_EQ(r.verdict, c.verdict) << r.why;
            EXPECT_NE(r.why.find(c.why), std::string::npos) << r.why;
        }
    }
}

TEST(CalibrationInChamber, VerifyOnlyWritesNothingAndJudgesTheAsFound)
{
    FakeClock clock;
    Chamber chamber(clock);
    zt::CalibrationPlan plan = Plan();
    plan.verifyOnly = true;
    // Chosen so that the known errors fall on both sides. Temperature is at most 1.22 off, at
    // station 3, within 1.5. For humidity, station 4 is 0.93 high and within 1.0, while stations 1
    // and 2 are out by 2.00 and 1.51. The pressure value plays no part, as row 2 is not in the
    // plan.
    plan.tolerance = {1.5, 1.0, 0.05};
    const auto results = zt::RunCalibration(plan, chamber, clock);
    EXPECT_EQ(chamber.writes, 0);
    ASSERT_EQ(results.size(), 8u);
    for (const zt::CalResult& r : results) {
        SCOPED_TRACE("station " + std::to_string(r.station) + " row " + std::to_string(r.row));
        // No correction is planned and there is no second window. The verdict rests on the
        // as-found alone, so these fields must stay empty rather than repeat it.
        EXPECT_FALSE(r.plannedOffset || r.asLeft);
        EXPECT_EQ(r.newOffset, r.oldOffset) << "it holds what it held";
        EXPECT_EQ(r.write, "");
        // Station 2 humidity is 1.51 high, station 1 humidity 2.00 low; the rest lie within.
        const bool out = r.row == 1 && (r.station == 1 || r.station == 2);
        EXPECT_EQ(r.verdict, out ? zt::CalVerdict::Fail : zt::CalVerdict::Pass) << r.why;
        EXPECT_NE(r.why.find("verify only"), std::string::npos);
    }
}

TEST(CalibrationInChamber, DecliningOrStoppingWritesNothingAndSaysWhy)
{
    const struct {
        const char* name;
        bool accept;
        std::optional<double> stopAfter;
        const char* why;
    } cases[] = {
        {"declined", false, std::nullopt, "the operator declined the write"},
        {"stopped while settling", true, 3.0, "stopped by the operator while waiting for stable readings"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        // Stopped at 3 s, before the 10 s window can be full. No write has been worked out by
        // then, so the question to the operator must not come up at all.
        clock.stopAfter = c.stopAfter;
        Chamber chamber(clock);
        zt::CalibrationHooks hooks;
        std::size_t asked = 0;
        hooks.confirm = [&](const std::vector<zt::CalPlannedWrite>& w) {
            asked = w.size();
            return c.accept;
        };
        const auto results = zt::RunCalibration(Plan(), chamber, clock, hooks);
        EXPECT_EQ(chamber.writes, 0);
        // The confirm hook gets all the planned writes in one call, eight for four stations and
        // two rows. In the stopped case it is not called and asked keeps its 0.
        EXPECT_EQ(asked, c.stopAfter ? 0u : 8u);
        for (const zt::CalResult& r : results) {
            EXPECT_EQ(r.verdict, zt::CalVerdict::NotAdjusted);
            EXPECT_EQ(r.why, c.why);
        }
    }
}

TEST(CalibrationInChamber, AReferenceStationThatNeverSettlesFailsEveryStation)
{
    FakeClock clock;
    Chamber chamber(clock);
    chamber.bus.SetStationNoise(5, 1.0);
    zt::CalibrationPlan plan = Plan();
    // Plan's typed references are still set here. The reason expected below names station 5, so
    // with a reference station given it is that station's readings the run waits for.
    plan.referenceStation = 5;
    const auto results = zt::RunCalibration(plan, chamber, clock);
    EXPECT_EQ(chamber.writes, 0);
    for (const zt::CalResult& r : results) {
        EXPECT_EQ(r.verdict, zt::CalVerdict::NotAdjusted);
        EXPECT_NE(r.why.find("the reference, station 5, never settled"), std::string::npos) << r.why;
    }
}

// ---- the record -------------------------------------------------------------------------

class CalibrationRecordFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test's name is part of the folder's name, so tests of this fixture that run at the
        // same time in separate processes do not write into each other's files.
        dir_ = std::filesystem::temp_directory_path() /
               ("zt-cal-record-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    // Removes the folder with whatever the test left in it. It also runs after a failed ASSERT, as
    // the framework calls TearDown once SetUp has succeeded.
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    static std::string Text(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Binary, as the record is written: the same bytes on Windows.
    static void Write(const std::string& path, const std::string& text)
    {
        std::ofstream(path, std::ios::binary) << text;
    }

    std::filesystem::path dir_;
};

zt::CalResult Result()
{
    // The figures agree with one another: -1.5 + (50 - 51.5049) = -3.0049, which to the hundredth
    // is the planned -3.00. The as-found has four decimals on purpose, so that the record's
    // rounding to 51.505 shows.
    zt::CalResult r;
    r.time = "2024-05-06T10:00:00.000+02:00";
    r.station = 3;
    r.row = 1;
    r.reference = 50;
    r.referenceSource = "typed";
    r.asFound = 51.5049;
    r.oldOffset = -1.5;
    r.plannedOffset = -3.0;
    r.newOffset = -3.0;
    r.write = zt::kWriteWritten;
    r.asLeft = 50.004;
    r.referenceAfter = 50;
    r.errorAfter = 0.004;
    r.tolerance = 0.5;
    r.verdict = zt::CalVerdict::Pass;
    return r;
}

TEST_F(CalibrationRecordFile, LinesCarryEveryColumnAndQuoteWhatNeedsIt)
{
    // The same result spoilt in the ways that change the line's form: a reason with a comma and
    // quotes, two values that are absent, and texts in the write and restore columns.
    zt::CalResult failed = Result();
    failed.verdict = zt::CalVerdict::NotAdjusted;
    failed.why = "never settled, \"humidity\"";
    failed.asLeft.reset();
    failed.errorAfter.reset();
    failed.write = zt::kWriteReadbackMismatch;
    failed.restore = zt::kRestoreDone;
    zt::CalRecordContext context;
    context.port = "/dev/ttyUSB0";
    context.operatorName = "Ann, QA";
    context.instrument = "Vaisala HMK15";
    context.run = "20240506T100000-0a1b";
    // The certificate's columns follow, empty for a result that has none of it.
    const std::string noCertificate(19, ',');
    // Only the operator's name is quoted, because of its comma; the instrument has a space and
    // stays plain. The empty field after "pass" is the reason, and the one after "written" is the
    // put-back.
    EXPECT_EQ(zt::CalibrationRecordLine(Result(), context),
              "2024-05-06T10:00:00.000+02:00,/dev/ttyUSB0,3,humidity,%RH,50.000,typed,51.505,-1.500,-3.000,50.004,"
              "0.004,0.500,pass,,\"Ann, QA\",Vaisala HMK15,20240506T100000-0a1b,-3.000,written,,50.000" +
                  noCertificate);
    // The reason is put in quotes and the quotes inside it are doubled, as CSV asks. The missing
    // as-left and error leave their fields empty between commas, so the later columns keep their
    // places.
    EXPECT_EQ(zt::CalibrationRecordLine(failed, context),
              "2024-05-06T10:00:00.000+02:00,/dev/ttyUSB0,3,humidity,%RH,50.000,typed,51.505,-1.500,-3.000,,,0.500,"
              "not adjusted,\"never settled, \"\"humidity\"\"\",\"Ann, QA\",Vaisala HMK15,20240506T100000-0a1b,"
              "-3.000,readback_mismatch,restored,50.000" +
                  noCertificate);
}

TEST_F(CalibrationRecordFile, AppendsAfterItsHeaderAndNeverDestroysAnotherFile)
{
    const std::string header = std::string(zt::kCalibrationRecordHeader) + "\n";
    const std::string line = zt::CalibrationRecordLine(Result(), {}) + "\n";
    // Each case gives the file before and the exact bytes after. In "cut short" the last line has
    // no line end, so one is added first; otherwise the new line would run into the half line and
    // both would be lost to a reader. A file with another header is refused and must stay byte for
    // byte as it was.
    const struct {
        const char* name;
        std::string before;  // empty: no file
        bool ok;
        std::string after;  // the whole file afterwards
        const char* why;
    } cases[] = {
        {"new", "", true, header + line, ""},
        {"with lines", header + line, true, header + line + line, ""},
        {"cut short", header + "2024,cut", true, header + "2024,cut\n" + line, ""},
        {"a measurement recording", "time,temperature_C,humidity_RH,pressure_kPa\n1,2,3,4\n", false,
         "time,temperature_C,humidity_RH,pressure_kPa\n1,2,3,4\n", "not a calibration record of this program"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path(std::string(c.name) + ".csv");
        if (!c.before.empty())
            Write(path, c.before);
        std::string why;
        // The check runs on the same path just before the append, and the whole file is compared
        // afterwards, so the check must not add anything itself: a header written by both would
        // show up twice.
        EXPECT_EQ(zt::CalibrationRecordAppendable(path, &why), c.ok) << why;
        EXPECT_EQ(zt::AppendCalibrationRecord(path, {Result()}, {}, &why), c.ok) << why;
        EXPECT_EQ(Text(path), c.after);
        if (!c.ok) {
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
        }
    }
    std::string why;
    // A folder can be opened for writing by nobody, so the failure comes from the system and its
    // own text is handed on as the reason.
    EXPECT_FALSE(zt::AppendCalibrationRecord(dir_.string(), {Result()}, {}, &why));
    EXPECT_EQ(why, "Is a directory");
#ifndef _WIN32
    // Exists only on POSIX systems. Writing there would seem to succeed and keep nothing, so a
    // path that is no regular file has to be refused before a run relies on it.
    EXPECT_FALSE(zt::CalibrationRecordAppendable("/dev/null", &why));
    EXPECT_NE(why.find("not a regular file"), std::string::npos);
#endif
}

// ---- what the record says against what the sensors hold ---------------------------------

// The lines a run hands to the record, as they come.
struct Journal {
    // The lines that were accepted, in the order in which they came. A refused line is not among
    // them, just as it would be missing from the file.
    std::vector<zt::CalResult> lines;
    std::function<bool(const zt::CalResult&)> failFrom;  // a line that cannot be kept
    zt::CalibrationHooks Hooks()
    {
        zt::CalibrationHooks h;
        // The false returned here tells the run that the line was not kept. The lambda holds a
        // pointer to this journal, so the journal must outlive the hooks and must not be moved
        // while a run uses them.
        h.record = [this](const zt::CalResult& r) {
            if (failFrom && failFrom(r))
                return false;
            lines.push_back(r);
            return true;
        };
        return h;
    }
    // The verdicts that one quantity of one station went through, oldest first. A correction that
    // goes well gives Writing, Adjusted, Pass.
    std::vector<zt::CalVerdict> Stages(int station, int row) const
    {
        std::vector<zt::CalVerdict> v;
        for (const zt::CalResult& r : lines)
            if (r.station == station && r.row == row)
                v.push_back(r.verdict);
        return v;
    }
};

// Turns the register of an offset write back into its row: 0x0A07 is temperature and gives 0,
// 0x0A08 is humidity and gives 1. It has meaning only for function 6, as offsets are read at other
// registers.
int RowOfWrite(const zt::Frame& f) { return ((f[2] << 8) | f[3]) - 0x0A07; }

// Asks the simulated sensor directly and not over the line. It therefore costs no fake time, sets
// off no hook and works for a station that has gone silent, which makes it a witness independent
// of what the run believes.
double Held(Chamber& c, int station, int row)
{
    // The bus hands out the raw 16-bit word, which has to be read as signed: 65436 is -100 and so
    // -1.00, not 654.36.
    return static_cast<std::int16_t>(
               c.bus.StationOffsets(static_cast<std::uint8_t>(station))[static_cast<std::size_t>(row)]) /
           100.0;
}

TEST(CalibrationRecordAhead, EveryWriteHasItsLineBeforeItGoesOutAndAfterItsOutcome)
{
    FakeClock clock;
    Chamber chamber(clock);
    Journal journal;
    int checked = 0;
    // Runs before the request reaches the bus. The line must already be in the journal at this
    // moment, since a program killed right after the write would otherwise leave a changed sensor
    // and no trace of it.
    chamber.beforeEach = [&](const zt::Frame& f) {
        if (f[1] != 6)
            return;
        // The last line on the record is this very write, with the word it carries.
        ASSERT_FALSE(journal.lines.empty());
        const zt::CalResult& last = journal.lines.back();
        EXPECT_EQ(last.verdict, zt::CalVerdict::Writing);
        EXPECT_EQ(last.station, f[0]);
        EXPECT_EQ(last.row, RowOfWrite(f));
        ASSERT_TRUE(last.plannedOffset && last.oldOffset && last.asFound);
        EXPECT_EQ(std::lround(*last.plannedOffset * 100), static_cast<std::int16_t>((f[4] << 8) | f[5]));
        ++checked;
    };
    const auto results = zt::RunCalibration(Plan(), chamber, clock, journal.Hooks());
    // Makes sure that the hook did its checks for all eight writes. An ASSERT that fails in the
    // lambda only leaves the lambda, and a hook that was never called would fail nothing.
    EXPECT_EQ(checked, 8);
    for (const zt::CalResult& r : results) {
        SCOPED_TRACE("station " + std::to_string(r.station) + " row " + std::to_string(r.row));
        // Three lines per quantity: the intention before the write, the outcome after it, and the
        // verdict from the as-left. A run broken off in between can be told by the last of them.
        EXPECT_EQ(journal.Stages(r.station, r.row),
                  (std::vector<zt::CalVerdict>{zt::CalVerdict::Writing, zt::CalVerdict::Adjusted,
                                               zt::CalVerdict::Pass}));
        EXPECT_EQ(r.write, zt::kWriteWritten);
        ASSERT_TRUE(r.newOffset);
        EXPECT_DOUBLE_EQ(*r.newOffset, Held(chamber, r.station, r.row));
        EXPECT_EQ(r.referenceAfter, r.reference) << "a typed reference holds still";
    }
}

// A sensor that misbehaves at the write, as failing ones do: afterwards every result's
// new_offset is what the sensor holds (or empty when that cannot be known), the write column
// says how it went, an offset left wrong is put back unless kept, and nothing of that station
// reads "pass".
TEST(CalibrationWriteFaults, TheRecordSaysWhatTheSensorHolds)
{
    // Returns a function that builds the chamber's options with fault f at station 3. The inner
    // lambda takes f by copy, as it is called long after writeFault has returned.
    const auto writeFault = [](zt::WriteFault f) {
        return [f] {
            zt::SimOptions o = ChamberOptions();
            o.write_faults = {{3, f}};
            return o;
        };
    };
    const struct {
        const char* name;
        std::function<zt::SimOptions()> options;
        bool keepFailed;
        std::function<void(Chamber&)> fault;
        // Station 3, by row (temperature, humidity): the write column, the put-back, and what
        // it holds afterwards (empty: the record cannot know).
        std::array<const char*, 2> write, restore;
        std::array<std::optional<double>, 2> holds;  // nullopt: planned; NAN: unknown
        std::array<zt::CalVerdict, 2> verdict;
    } cases[] = {
        // Temperature needs -1.22, beyond what it keeps; humidity needs -0.02, within.
        {"keeps at most 1.00",
         writeFault(zt::WriteFault::KeepWithin1),
         false,
         [](Chamber&) {},
         {zt::kWriteReadbackMismatch, zt::kWriteWritten},
         {zt::kRestoreDone, ""},
         {0.0, std::nullopt},
         {zt::CalVerdict::Fail, zt::CalVerdict::Pass}},
        {"keeps at most 1.00, kept",
         writeFault(zt::WriteFault::KeepWithin1),
         true,
         [](Chamber&) {},
         {zt::kWriteReadbackMismatch, zt::kWriteWritten},
         {zt::kRestoreKept, ""},
         {-1.0, std::nullopt},
         {zt::CalVerdict::Fail, zt::CalVerdict::Pass}},
        {"ignores writes",
         writeFault(zt::WriteFault::Ignore),
         false,
         [](Chamber&) {},
         {zt::kWriteReadbackMismatch, zt::kWriteReadbackMismatch},
         {"", ""},
         {0.0, 0.0},
         {zt::CalVerdict::Fail, zt::CalVerdict::Fail}},
        // The temperature write is kept but its echo comes too late; then nothing answers.
        {"echoes late, then falls silent",
         writeFault(zt::WriteFault::LateThenSilent),
         false,
         [](Chamber&) {},
         {zt::kWriteNoEcho, zt::kWriteNotSent},
         {zt::kRestoreFailed, ""},
         {NAN, 0.0},
         {zt::CalVerdict::Fail, zt::CalVerdict::NotAdjusted}},
        {"refuses the write",
         ChamberOptions,
         false,
         [](Chamber& c) {
             c.beforeEach = [&c](const zt::Frame& f) {
                 // Set again before each request: on for a write to station 3, off for anything
                 // else. The station thus refuses the write but still answers when it is read, so
                 // the run can learn that the old offset of 0 is still held.
                 c.bus.SetStationFault(3, f[0] == 3 && f[1] == 6 ? zt::Fault::Exception : zt::Fault::None);
             };
         },
         {zt::kWriteException, zt::kWriteException},
         {"", ""},
         {0.0, 0.0},
         {zt::CalVerdict::Fail, zt::CalVerdict::Fail}},
        {"echoes another word",
         ChamberOptions,
         false,
         [](Chamber& c) {
             c.afterEach = [](const zt::Frame& f, std::vector<std::uint8_t>& bytes) {
                 // A whole echo of a function 6 write has 8 bytes: address, function, register,
                 // value and CRC. Replies of another length or from other stations pass unchanged.
                 if (f[0] != 3 || f[1] != 6 || bytes.size() != 8)
                     return;
                 // Flips the lowest bit of the echoed value, so the echo differs by one hundredth
                 // from what was sent, while the sensor itself has kept the right word. Putting
                 // the old offset back is a write too and gets the same false echo, yet it must
                 // still end as restored.
                 bytes[5] ^= 0x01;
                 // The second argument is the index of the last byte covered, not a length: 5
                 // takes in bytes 0 to 5. HiByte goes into the frame first. Without a fresh CRC
                 // this would be a damaged reply and not the echo mismatch the case is about.
                 const zt::CrcBytes crc = zt::Crc16(bytes.data(), 5);
                 bytes[6] = crc.HiByte;
                 bytes[7] = crc.LoByte;
             };
         },
         {zt::kWriteEchoMismatch, zt::kWriteEchoMismatch},
         {zt::kRestoreDone, zt::kRestoreDone},
         {0.0, 0.0},
         {zt::CalVerdict::Fail, zt::CalVerdict::Fail}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        Chamber chamber(clock, c.options());
        c.fault(chamber);
        zt::CalibrationPlan plan = Plan();
        plan.keepFailed = c.keepFailed;
        Journal journal;
        const auto results = zt::RunCalibration(plan, chamber, clock, journal.Hooks());
        chamber.beforeEach = nullptr;
        chamber.afterEach = nullptr;
        ASSERT_EQ(results.size(), 8u);
        for (const zt::CalResult& r : results) {
            SCOPED_TRACE("station " + std::to_string(r.station) + " row " + std::to_string(r.row) + ": " + r.why);
            // The record's last line for each is the result itself.
            const auto stages = journal.Stages(r.station, r.row);
            ASSERT_FALSE(stages.empty());
            // The journal and the returned results must end alike, or the file would tell a
            // different story from the one the operator sees.
            EXPECT_EQ(stages.back(), r.verdict);
            if (r.station != 3) {
                EXPECT_EQ(r.verdict, zt::CalVerdict::Pass);
                continue;
            }
            const auto i = static_cast<std::size_t>(r.row);
            EXPECT_EQ(r.verdict, c.verdict[i]);
            EXPECT_EQ(r.write, c.write[i]);
            EXPECT_EQ(r.restore, c.restore[i]);
            // An empty entry in the table stands for the planned offset, known only after the run
            // because it depends on the readings. For "keeps at most 1.00", temperature must be
            // back at 0.0 while humidity falls back to its planned value.
            const std::optional<double> holds = c.holds[i] ? c.holds[i] : r.plannedOffset;
            // NAN in the table marks the case where the run can't learn what is held. The new
            // offset must then be empty rather than guessed, although the direct look at the
            // sensor shows that the late write did take effect.
            if (holds && std::isnan(*holds)) {
                EXPECT_FALSE(r.newOffset) << "what it holds cannot be known";
                EXPECT_NE(r.why.find("unknown"), std::string::npos);
                EXPECT_DOUBLE_EQ(Held(chamber, 3, r.row), *r.plannedOffset) << "the late write was kept";
                continue;
            }
            ASSERT_TRUE(r.newOffset);
            EXPECT_DOUBLE_EQ(*r.newOffset, *holds);
            EXPECT_DOUBLE_EQ(Held(chamber, 3, r.row), *holds) << "the record and the sensor agree";
            // Leaves the rows for which a put-back was sent and answered for. The second last line
            // must then be Restoring, the last being the verdict. The texts are wrapped in
            // std::string so that their characters are compared and not their addresses.
            if (!std::string(c.restore[i]).empty() && c.restore[i] != std::string(zt::kRestoreKept)) {
                EXPECT_EQ(journal.Stages(3, r.row).end()[-2], zt::CalVerdict::Restoring)
                    << "the put-back is on the record before it goes out";
            }
        }
    }
}

TEST(CalibrationRecordAhead, ARecordThatCannotBeWrittenStopsEveryWrite)
{
    FakeClock clock;
    Chamber chamber(clock);
    Journal journal;
    int lines = 0;
    // The two lines kept are Writing and Adjusted of station 1's temperature. The third is the
    // Writing line of the next write; as it is refused, that write must not go out, nor any after
    // it.
    journal.failFrom = [&](const zt::CalResult&) { return ++lines > 2; };  // a disk full after two lines
    int writesAfter = 0;
    // Counts writes that go out once a line has been refused. A put-back is a write as well, so
    // the 0 expected below also means that no offset is put back without a record.
    chamber.beforeEach = [&](const zt::Frame& f) { writesAfter += f[1] == 6 && lines > 2; };
    const auto results = zt::RunCalibration(Plan(), chamber, clock, journal.Hooks());
    EXPECT_EQ(chamber.writes, 1) << "the one whose writing line was kept";
    EXPECT_EQ(writesAfter, 0);
    for (const zt::CalResult& r : results) {
        if (r.station == 1 && r.row == 0)
            continue;
        // Everything except the first write ends as not sent, with its offset as before. The first
        // is left out of the loop, since it did go out and holds the new value.
        EXPECT_EQ(r.write, zt::kWriteNotSent) << r.station << " " << r.row;
        EXPECT_NE(r.why.find("the record could not be written"), std::string::npos) << r.why;
        ASSERT_TRUE(r.newOffset);
        EXPECT_DOUBLE_EQ(*r.newOffset, Held(chamber, r.station, r.row));
    }
}

TEST(CalibrationRecordAhead, AStopDuringTheWritesSendsNoMoreAndPutsTheWrittenBack)
{
    FakeClock clock;
    Chamber chamber(clock);
    // The count goes up after this hook, so writes == 2 means that the third write is about to go.
    // That write is still carried out, and the run learns of the stop at its next Wait.
    chamber.beforeEach = [&](const zt::Frame& f) {
        if (f[1] == 6 && chamber.writes == 2 && !clock.stopAfter)
            clock.stopAfter = clock.t;  // the operator's stop while the third write goes out
    };
    Journal journal;
    const auto results = zt::RunCalibration(Plan(), chamber, clock, journal.Hooks());
    int notSent = 0, putBack = 0;
    for (const zt::CalResult& r : results) {
        SCOPED_TRACE("station " + std::to_string(r.station) + " row " + std::to_string(r.row) + ": " + r.why);
        EXPECT_NE(r.verdict, zt::CalVerdict::Pass);
        notSent += r.write == zt::kWriteNotSent;
        putBack += r.restore == zt::kRestoreDone;
        EXPECT_EQ(Held(chamber, r.station, r.row), 0.0) << "every offset as it was";
        ASSERT_TRUE(r.newOffset);
        EXPECT_EQ(*r.newOffset, 0.0);
    }
    // Of eight planned writes three had gone out when the stop was seen, which leaves five unsent.
    // The three are put back although the operator has stopped the run, so no station is left with
    // a correction that was not verified.
    EXPECT_EQ(notSent, 5);
    EXPECT_EQ(putBack, 3);
}

TEST(CalibrationLimits, ATypedReferenceOutsideTheMeasuringRangeIsRefused)
{
    const struct {
        int row;
        double value;
        bool plausible;
    } cases[] = {{1, 150, false}, {1, -5, false},    {1, 100, true},  {1, 0, true},    {0, -40, true},
                 {0, 85, true},   {0, 85.01, false}, {0, -41, false}, {2, 4.5, false}, {2, 101.3, true}};
    // The ends of a range belong to it: 0 and 100 %RH and -40 and 85 °C are accepted, while 85.01
    // is refused. The reason is passed to the trace so that a failure shows why a value was turned
    // down.
    for (const auto& c : cases) {
        std::string why;
        EXPECT_EQ(zt::ReferencePlausible(c.row, c.value, &why), c.plausible) << c.row << " " << c.value;
        if (!c.plausible) {
            EXPECT_NE(why.find("outside the measuring range"), std::string::npos) << why;
        }
    }
}

TEST(CalibrationLimits, ALargeCorrectionIsMadeOnlyWithLeave)
{
    // Station 1 reads humidity 2.00 low; a limit of 1.40 makes that large, and station 2 (1.51 high) too.
    const struct {
        const char* name;
        bool allowLarge;
        std::optional<bool> asked;  // the hook's answer; none: no hook
        zt::CalVerdict verdict;
    } cases[] = {
        {"refused", false, std::nullopt, zt::CalVerdict::NotAdjusted},
        {"declined at the second question", false, false, zt::CalVerdict::NotAdjusted},
        {"allowed at the second question", false, true, zt::CalVerdict::Pass},
        {"allowed by the plan", true, std::nullopt, zt::CalVerdict::Pass},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        Chamber chamber(clock);
        zt::CalibrationPlan plan = Plan();
        // Lies between station 4's humidity error of 0.93 and station 2's 1.51, so exactly
        // stations 1 and 2 need leave for humidity. The limit is per quantity, and temperature
        // keeps its own.
        plan.maxCorrection[1] = 1.4;
        plan.allowLarge = c.allowLarge;
        zt::CalibrationHooks hooks;
        std::vector<zt::CalPlannedWrite> large;
        // With no answer in the table the hook stays unset, and a large correction then counts as
        // refused unless the plan itself allows it.
        if (c.asked)
            hooks.allowLarge = [&](const std::vector<zt::CalPlannedWrite>& w) {
                large = w;
                return *c.asked;
            };
        const auto results = zt::RunCalibration(plan, chamber, clock, hooks);
        if (c.asked) {
            ASSERT_EQ(large.size(), 2u) << "station 1 (-2.00 low) and 2 (1.51 high)";
            EXPECT_TRUE(large[0].large);
            // The correction has the sign of the change and not of the error: a station that reads
            // 2.00 low gets +2.0.
            EXPECT_NEAR(large[0].correction, 2.0, 0.1);
        }
        const zt::CalResult* h1 = Find(results, 1, 1);
        ASSERT_NE(h1, nullptr);
        EXPECT_EQ(h1->verdict, c.verdict) << h1->why;
        if (c.verdict == zt::CalVerdict::NotAdjusted) {
            // Only the start of the figure is matched, as its decimals follow the noise in the
            // readings.
            EXPECT_NE(h1->why.find("the correction would be +2."), std::string::npos) << h1->why;
            EXPECT_NE(h1->why.find("more than 1.40"), std::string::npos) << h1->why;
            EXPECT_EQ(Held(chamber, 1, 1), 0.0);
        }
        EXPECT_EQ(Find(results, 3, 1)->verdict, zt::CalVerdict::Pass) << "a small one is made regardless";
    }
}

TEST(CalibrationReferenceStation, AReferenceThatMovedBetweenTheTwoMeansFailsAndTheOffsetsGoBack)
{
    FakeClock clock;
    Chamber chamber(clock);
    // After the first write, the reference reads 0.30 °C warmer: the chamber's door, near it.
    chamber.afterEach = [&](const zt::Frame& f, std::vector<std::uint8_t>& bytes) {
        // Lets through everything but station 5's reading of three words, 11 bytes: address,
        // function, byte count, six bytes of data and two of CRC. As long as nothing has been
        // written the reading stays true, so only the second mean of the reference is shifted.
        if (f[0] != 5 || f[1] != 3 || bytes.size() != 11 || chamber.writes == 0)
            return;
        // The first data word is the temperature in hundredths, so 30 is 0.30 °C. It is split into
        // high and low byte again, and the CRC is remade over bytes 0 to 8 so that the reply still
        // counts as whole.
        const int t = ((bytes[3] << 8) | bytes[4]) + 30;
        bytes[3] = static_cast<std::uint8_t>(t >> 8);
        bytes[4] = static_cast<std::uint8_t>(t & 0xFF);
        const zt::CrcBytes crc = zt::Crc16(bytes.data(), 8);
        bytes[9] = crc.HiByte;
        bytes[10] = crc.LoByte;
    };
    zt::CalibrationPlan plan = Plan();
    plan.reference = {};
    plan.referenceStation = 5;
    const auto results = zt::RunCalibration(plan, chamber, clock);
    for (const zt::CalResult& r : results) {
        SCOPED_TRACE("station " + std::to_string(r.station) + " row " + std::to_string(r.row) + ": " + r.why);
        ASSERT_TRUE(r.reference && r.referenceAfter) << "both means of the reference are kept";
        // Only temperature was shifted. A moved reference is judged per quantity, so humidity of
        // the same stations passes and keeps its new offset.
        if (r.row == 1) {
            EXPECT_EQ(r.verdict, zt::CalVerdict::Pass) << "humidity's reference held still";
            continue;
        }
        EXPECT_NEAR(*r.referenceAfter - *r.reference, 0.30, 0.03);
        EXPECT_EQ(r.verdict, zt::CalVerdict::Fail);
        EXPECT_NE(r.why.find("the reference, station 5, moved by +0."), std::string::npos);
        // With the reference in motion, the as-left cannot show whether the correction was right,
        // so the old offset of 0 has to be back in the sensor and the record has to say so.
        EXPECT_EQ(r.restore, zt::kRestoreDone);
        EXPECT_EQ(Held(chamber, r.station, 0), 0.0);
    }
}

// ---- reading the record back ------------------------------------------------------------

std::string RecordOf(const std::vector<std::string>& lines)
{
    // The header comes first and each line gets its own line end, since CalibrationRecordLine
    // returns the line without one. That is the form AppendCalibrationRecord leaves in the file.
    std::string text = std::string(zt::kCalibrationRecordHeader) + "\n";
    for (const std::string& l : lines)
        text += l + "\n";
    return text;
}

// One record line: station, quantity row, result, write, new offset ("" for none), run, time.
std::string Line(int station, int row, zt::CalVerdict v, const std::string& write, std::optional<double> held,
                 const std::string& run = "R1", const std::string& time = "2024-05-06T10:00:00.000+02:00",
                 const std::string& port = "COM1")
{
    zt::CalResult r;
    r.time = time;
    r.station = station;
    r.row = row;
    r.referenceSource = "typed";
    // Old and planned differ so that the held value shows which side of the write a line
    // describes: 0.5 is still the old offset, 1.25 is the new one.
    r.oldOffset = 0.5;
    r.plannedOffset = 1.25;
    r.newOffset = held;
    r.write = write;
    r.verdict = v;
    // Quotes and commas are in every line made here, so each test that reads a record back also
    // relies on the quoting being undone properly; otherwise the columns behind the reason would
    // shift.
    r.why = "a reason, with \"quotes\", and commas";
    // The context is filled by position: port, operator, instrument, run, then the rest. Inserting
    // a field into CalRecordContext or changing their order would silently put these texts into
    // other columns.
    return zt::CalibrationRecordLine(r, {port, "Ann", "Ref", run, {}, "", "", "", ""});
}

TEST(CalibrationRecordRead, ALineReadsBackAsItWasWritten)
{
    const auto e = zt::ParseCalibrationRecord(RecordOf({Line(3, 1, zt::CalVerdict::Adjusted, "written", 1.25)}));
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].station, 3);
    EXPECT_EQ(e[0].row, 1);
    EXPECT_EQ(e[0].result, "adjusted");
    EXPECT_EQ(e[0].write, "written");
    EXPECT_EQ(e[0].run, "R1");
    EXPECT_EQ(e[0].port, "COM1");
    EXPECT_EQ(e[0].why, "a reason, with \"quotes\", and commas");
    EXPECT_EQ(e[0].oldOffset, 0.5);
    EXPECT_EQ(e[0].plannedOffset, 1.25);
    EXPECT_EQ(e[0].newOffset, 1.25);
}

// A record is a file anyone may have edited: a station no int can hold leaves its line out,
// and the lines beside it are read.
TEST(CalibrationRecordRead, AStationBeyondAnyNumberLeavesItsLineOut)
{
    const std::string good = Line(3, 1, zt::CalVerdict::Adjusted, "written", 1.25);
    // 4294967299 is 2^32 + 3: cut down to 32 bits it would be station 3 and look valid. The others
    // are out of any integer's range or no number at all, where converting first and checking
    // afterwards would be undefined.
    for (const char* station : {"1e300", "-1e300", "4294967299", "nan", "inf"}) {
        SCOPED_TRACE(station);
        std::string bad = good;
        const std::size_t at = bad.find(",COM1,3,");
        ASSERT_NE(at, std::string::npos);
        // Replaces the 8 characters ",COM1,3," with the same port and the bad station, so nothing
        // else in the line differs from the good one.
        bad.replace(at, 8, std::string(",COM1,") + station + ",");
        // The bad line stands before the good one, which shows that reading goes on after a line
        // that is left out.
        const auto e = zt::ParseCalibrationRecord(RecordOf({bad, good}));
        ASSERT_EQ(e.size(), 1u);
        EXPECT_EQ(e[0].station, 3);
    }
}

TEST(CalibrationRecordRead, UnfinishedWritesAreThoseTheLastLinesLeaveOpen)
{
    using V = zt::CalVerdict;
    // The last line that says something about a quantity decides. Writing, Adjusted and Restoring
    // leave it open, as no verdict followed; so does a failed write with no new offset, since
    // nobody knows what is held. A later line closes it only if it gives an offset: NotAdjusted
    // without one, in run R2, leaves it open.
    const struct {
        const char* name;
        std::vector<std::string> lines;
        std::vector<std::pair<int, int>> open;  // station, row
    } cases[] = {
        {"killed before the write", {Line(1, 0, V::Writing, "", 0.5)}, {{1, 0}}},
        {"killed before the as-left",
         {Line(1, 0, V::Writing, "", 0.5), Line(1, 0, V::Adjusted, "written", 1.25)},
         {{1, 0}}},
        {"killed while putting back", {Line(2, 1, V::Restoring, "readback_mismatch", 1.0)}, {{2, 1}}},
        {"finished", {Line(1, 0, V::Writing, "", 0.5), Line(1, 0, V::Pass, "written", 1.25)}, {}},
        {"a write whose outcome was never learnt", {Line(1, 0, V::Fail, "no_echo", std::nullopt)}, {{1, 0}}},
        {"a later check that could not read it either",
         {Line(1, 0, V::Fail, "no_echo", std::nullopt), Line(1, 0, V::NotAdjusted, "", std::nullopt, "R2")},
         {{1, 0}}},
        {"a later run that read it", {Line(1, 0, V::Writing, "", 0.5), Line(1, 0, V::Pass, "", 1.25, "R2")}, {}},
        {"never sent", {Line(1, 1, V::NotAdjusted, "not_sent", 0.5)}, {}},
        {"another port", {Line(1, 0, V::Writing, "", 0.5, "R1", "2024-05-06T10:00", "COM2")}, {}},
        {"another station", {Line(9, 0, V::Writing, "", 0.5)}, {}},
        {"a cut line after a whole one",
         {Line(1, 0, V::Writing, "", 0.5), "2024-05-06T10:00:01.000+02:00,COM1,1,humidity,%RH,50.0,\"typ"},
         {{1, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Asks for port COM1 and stations 1 to 3, so the open write on COM2 and the one at station
        // 9 must not appear: they concern sensors that are not part of this question.
        const auto open = zt::UnfinishedWrites(zt::ParseCalibrationRecord(RecordOf(c.lines)), "COM1", {1, 2, 3});
        std::vector<std::pair<int, int>> got;
        for (const auto& e : open)
            got.emplace_back(e.station, e.row);
        EXPECT_EQ(got, c.open);
    }
}

TEST(CalibrationRecordRead, TheRestorePointIsTheLastRunThatWroteBeforeTheTimeGiven)
{
    using V = zt::CalVerdict;
    // R1 and R2 wrote temperature and V only checked it. R1's humidity line has no write, so a
    // restore to before R1 has a value for temperature alone.
    const std::string record = RecordOf({
        Line(1, 0, V::Writing, "", 0.5, "R1", "2024-05-06T10:00:00.000+02:00"),
        Line(1, 0, V::Pass, "written", 1.25, "R1", "2024-05-06T10:01:00.000+02:00"),
        Line(1, 1, V::NotAdjusted, "", 0.5, "R1", "2024-05-06T10:01:00.000+02:00"),  // not written: left alone
        Line(1, 0, V::Pass, "", 1.25, "V", "2024-05-06T11:00:00.000+02:00"),         // a check writes nothing
        Line(1, 0, V::Writing, "", 0.5, "R2", "2024-05-06T12:00:00.000+02:00"),
        Line(1, 0, V::Pass, "written", 1.25, "R2", "2024-05-06T12:01:00.000+02:00"),
    });
    // With no time the latest run that wrote is taken. The time is a strict bound: at exactly
    // 12:00, when R2 began, R2 is out and so is the check V, which leaves R1. A time without a
    // zone is read as the record's own, while 10:30Z is 12:30 at +02:00 and so lies after R2.
    // Before R1 there is nothing to find.
    const struct {
        std::string before;
        std::string run;  // empty: none found
    } cases[] = {
        {"", "R2"},
        {"2024-05-06T12:00", "R1"},
        {"2024-05-06T12:00:00.000+02:00", "R1"},
        {"2024-05-06T10:30:00Z", "R2"},  // 12:30 in the record's zone
        {"2024-05-06T09:59", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        zt::CalRestorePoint p;
        std::string why;
        const bool found = zt::FindRestorePoint(zt::ParseCalibrationRecord(record), "COM1", 1, c.before, &p, &why);
        EXPECT_EQ(found, !c.run.empty()) << why;
        if (!found)
            continue;
        EXPECT_EQ(p.run, c.run);
        // The point holds the offset from before the run, 0.5, and not the 1.25 that the run
        // wrote: restoring means undoing that run.
        EXPECT_EQ(p.offsets[0], 0.5);
        EXPECT_FALSE(p.offsets[1]) << "humidity was not written by that run";
        EXPECT_FALSE(p.offsets[2]);
    }
    zt::CalRestorePoint p;
    std::string why;
    // A text that is no time is refused with a reason, and is not treated like an empty one, which
    // would quietly choose the latest run.
    EXPECT_FALSE(zt::FindRestorePoint(zt::ParseCalibrationRecord(record), "COM1", 1, "yesterday", &p, &why));
    EXPECT_NE(why.find("--before needs a time"), std::string::npos);
}

TEST(CalibrationRestore, EachOffsetGoesBackReadBackAndRecorded)
{
    FakeClock clock;
    Chamber chamber(clock);
    zt::CalibrationPlan plan = Plan();
    // Calibrates first, so that there are offsets other than 0 to put back; the next line makes
    // sure of it, since going from 0 to 0 would prove nothing.
    zt::RunCalibration(plan, chamber, clock);
    ASSERT_NE(Held(chamber, 1, 0), 0.0);
    // Set after the calibration: station 2 holds its calibrated offsets and from here on loses
    // what is written to it, so only the read-back can reveal that the restore failed.
    chamber.bus.SetStationOffsetWritesLost(2, true);
    Journal journal;
    for (int station : {1, 2}) {
        SCOPED_TRACE(station);
        const double humidity = Held(chamber, station, 1);
        const auto results =
            zt::RestoreOffsets(station, {0.0, std::nullopt, 0.0}, "restore of run R", chamber, clock, journal.Hooks());
        ASSERT_EQ(results.size(), 2u);
        EXPECT_EQ(Held(chamber, station, 1), humidity) << "a row without a value is left alone";
        for (const zt::CalResult& r : results) {
            // A restore keeps the same order as a calibration: the line with the intention comes
            // before the write.
            EXPECT_EQ(journal.Stages(station, r.row).front(), zt::CalVerdict::Writing);
            ASSERT_TRUE(r.newOffset);
            EXPECT_DOUBLE_EQ(*r.newOffset, Held(chamber, station, r.row));
            // Station 2 ignores the write: its temperature keeps the calibrated offset, its
            // pressure held 0 all along.
            EXPECT_EQ(r.verdict, station == 2 && r.row == 0 ? zt::CalVerdict::Fail : zt::CalVerdict::Pass) << r.why;
        }
    }
    EXPECT_EQ(Held(chamber, 1, 0), 0.0);
}

// A record edited by hand (or damaged) may hold any number: one no word can carry is never sent.
TEST(CalibrationRestore, AnOffsetNoWordCanCarryIsNotSent)
{
    FakeClock clock;
    Chamber chamber(clock);
    const std::array<double, 3> held = {Held(chamber, 1, 0), Held(chamber, 1, 1), Held(chamber, 1, 2)};
    Journal journal;
    // Three ways of not fitting: 1e300 is beyond any integer, NaN is no number and passes no
    // comparison, and 400.0 is an ordinary number whose 40000 hundredths exceed the 32767 of a
    // signed word.
    const auto results = zt::RestoreOffsets(1, {1e300, std::nan(""), 400.0}, "restore of run R", chamber, clock,
                                            journal.Hooks());
    ASSERT_EQ(results.size(), 3u);
    for (const zt::CalResult& r : results) {
        EXPECT_EQ(r.verdict, zt::CalVerdict::NotAdjusted) << r.why;
        EXPECT_EQ(r.write, zt::kWriteNotSent);
        EXPECT_NE(r.why.find("beyond what the sensor holds"), std::string::npos) << r.why;
        // Written out in full, 1e300 has 301 digits. The bound makes sure that the reason stays a
        // readable line in the record whatever the number was.
        EXPECT_LT(r.why.size(), 120u) << r.why;
        EXPECT_EQ(Held(chamber, 1, r.row), held[std::size_t(r.row)]);
    }
}

}  // namespace
