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
#include "reply_check.h"
#include "sensor_bus.h"

namespace {

using Clock = zt::SensorBus::Clock;

class FakeClock : public zt::CalibrationClock {
public:
    double Seconds() override { return t; }
    bool Wait(double s) override
    {
        t += s;
        return !stopAfter || t < *stopAfter;
    }
    std::string Timestamp() override { return "2024-05-06T10:00:00.000+02:00"; }

    double t = 0;
    std::optional<double> stopAfter;
};

// Four stations with their own errors, and station 5, an unbiased reference, in one chamber.
constexpr std::array<std::uint16_t, 3> kTruth{2300, 5000, 10130};
const std::vector<zt::StationBias> kBiases{{1, {50, -200, 10}},
                                           {2, {-30, 150, -5}},
                                           {3, {120, 0, 3}},
                                           {4, {-80, 90, -12}}};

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
    Chamber(FakeClock& clock, const zt::SimOptions& o = ChamberOptions()) : clock_(clock), bus(o, Clock::time_point{})
    {
    }

    zt::CalReply Transact(const zt::Frame& request) override
    {
        if (beforeEach)
            beforeEach(request);
        clock_.t += 0.02;
        if (request[1] == 6)
            ++writes;
        const auto now =
            Clock::time_point{} + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(clock_.t));
        std::vector<std::uint8_t> bytes;
        for (const auto& out : bus.Receive(request.data(), request.size(), now))
            bytes.insert(bytes.end(), out.bytes.begin(), out.bytes.end());
        const zt::SensorReply r = zt::ReadReply(request.data(), bytes.data(), bytes.size());
        zt::CalReply reply;
        reply.ok = r.ok();
        reply.words = r.words;
        if (!reply.ok)
            reply.problem = zt::ReplyProblem(request.data(), r.verdict, bytes.data(), bytes.size(), 100);
        return reply;
    }

    // The mean of a few readings of one station, as an operator checks it afterwards.
    std::array<double, 3> Reads(int station)
    {
        std::array<double, 3> sum{};
        constexpr int kReads = 20;
        for (int i = 0; i < kReads; ++i) {
            const zt::CalReply r = Transact(zt::CalMeasurementRequest(station));
            EXPECT_TRUE(r.ok) << r.problem;
            for (std::size_t q = 0; q < 3 && r.ok; ++q)
                sum[q] += r.words[q] / 100.0 / kReads;
        }
        return sum;
    }

    FakeClock& clock_;
    zt::SensorBus bus;
    std::function<void(const zt::Frame&)> beforeEach;
    int writes = 0;
};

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

const zt::CalResult* Find(const std::vector<zt::CalResult>& results, int station, int row)
{
    for (const zt::CalResult& r : results)
        if (r.station == station && r.row == row)
            return &r;
    return nullptr;
}

TEST(CalibrationArithmetic, NewOffsetMovesTheOldByTheErrorRoundedToTheHundredth)
{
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
    auto plan = [] {
        zt::CalibrationPlan p;
        p.stations = {1, 2};
        p.rows = {0, 1};
        p.reference[0] = 23.0;
        p.reference[1] = 50.0;
        return p;
    };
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
    ASSERT_EQ(results.size(), 8u);
    for (int s = 1; s <= 4; ++s) {
        SCOPED_TRACE("station " + std::to_string(s));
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
    hooks.progress = [&](const zt::CalProgress& p) { progress.push_back(p); };
    const auto results = zt::RunCalibration(Plan(), chamber, clock, hooks);
    ExpectChamberCalibrated(results, chamber, {23.00, 50.00, 0}, "typed");
    // The settling start is waited out, not taken: the first rounds show nobody stable.
    ASSERT_FALSE(progress.empty());
    EXPECT_FALSE(progress.front().stations.front().stable);
    EXPECT_EQ(std::string(progress.back().phase), "as left");
    EXPECT_EQ(chamber.writes, 8);
    // What a display shows as it settles: a station is stable exactly when its window is full
    // and every spread calibrated lies within the rule's; the mean lies within the spread.
    const zt::StabilityRule rule = Plan().rule;
    bool sawSettling = false;
    for (const zt::CalProgress& p : progress) {
        EXPECT_EQ(p.readingsNeeded, rule.Readings());
        for (const zt::CalStationProgress& s : p.stations) {
            const bool within = s.spread[0] <= rule.spread[0] + 1e-9 && s.spread[1] <= rule.spread[1] + 1e-9;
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
    plan.reference = {};
    plan.referenceStation = 5;
    const auto results = zt::RunCalibration(plan, chamber, clock);
    // Station 5 reads the truth plus its place on the bus, 0.04.
    ExpectChamberCalibrated(results, chamber, {23.04, 50.04, 0}, "station 5");
    EXPECT_EQ(chamber.bus.StationOffsets(5), (std::array<std::uint16_t, 3>{0, 0, 0})) << "the reference is left alone";
}

TEST(CalibrationInChamber, EachFaultFailsItsStationAloneAndTheOthersPass)
{
    const struct {
        const char* name;
        std::function<void(Chamber&)> fault;
        int station;
        zt::CalVerdict verdict;
        const char* why;
        std::function<zt::SimOptions()> options;
    } cases[] = {
        {"never settles", [](Chamber& c) { c.bus.SetStationNoise(3, 1.0); }, 3, zt::CalVerdict::NotAdjusted,
         "never settled within 120 s: temperature varied by", ChamberOptions},
        {"offset out of range", [](Chamber&) {}, 2, zt::CalVerdict::NotAdjusted, "outside -327.67..327.67",
         [] {
             zt::SimOptions o = ChamberOptions();
             o.bias[1].hundredths[0] = 33000;
             return o;
         }},
        {"read-back differs", [](Chamber& c) { c.bus.SetStationOffsetWritesLost(3, true); }, 3, zt::CalVerdict::Fail,
         "read back 0.00 after writing", ChamberOptions},
        {"stops answering at the write",
         [](Chamber& c) {
             c.beforeEach = [&c](const zt::Frame& f) {
                 if (f[0] == 4 && f[1] == 6)
                     c.bus.SetStationFault(4, zt::Fault::Silence);
             };
         },
         4, zt::CalVerdict::Fail, "stopped answering at the write: no reply", ChamberOptions},
        {"stops answering while settling",
         [](Chamber& c) {
             c.beforeEach = [&c](const zt::Frame&) {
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
    plan.tolerance = {1.5, 1.0, 0.05};
    const auto results = zt::RunCalibration(plan, chamber, clock);
    EXPECT_EQ(chamber.writes, 0);
    ASSERT_EQ(results.size(), 8u);
    for (const zt::CalResult& r : results) {
        SCOPED_TRACE("station " + std::to_string(r.station) + " row " + std::to_string(r.row));
        EXPECT_FALSE(r.newOffset || r.asLeft);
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
        dir_ = std::filesystem::temp_directory_path() /
               ("zt-cal-record-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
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
    zt::CalResult r;
    r.time = "2024-05-06T10:00:00.000+02:00";
    r.station = 3;
    r.row = 1;
    r.reference = 50;
    r.referenceSource = "typed";
    r.asFound = 51.5049;
    r.oldOffset = -1.5;
    r.newOffset = -3.0;
    r.asLeft = 50.004;
    r.errorAfter = 0.004;
    r.tolerance = 0.5;
    r.verdict = zt::CalVerdict::Pass;
    return r;
}

TEST_F(CalibrationRecordFile, LinesCarryEveryColumnAndQuoteWhatNeedsIt)
{
    zt::CalResult failed = Result();
    failed.verdict = zt::CalVerdict::NotAdjusted;
    failed.why = "never settled, \"humidity\"";
    failed.asLeft.reset();
    failed.errorAfter.reset();
    const zt::CalRecordContext context{"/dev/ttyUSB0", "Ann, QA", "Vaisala HMK15"};
    EXPECT_EQ(zt::CalibrationRecordLine(Result(), context),
              "2024-05-06T10:00:00.000+02:00,/dev/ttyUSB0,3,humidity,%RH,50.000,typed,51.505,-1.500,-3.000,50.004,"
              "0.004,0.500,pass,,\"Ann, QA\",Vaisala HMK15");
    EXPECT_EQ(zt::CalibrationRecordLine(failed, context),
              "2024-05-06T10:00:00.000+02:00,/dev/ttyUSB0,3,humidity,%RH,50.000,typed,51.505,-1.500,-3.000,,,0.500,"
              "not adjusted,\"never settled, \"\"humidity\"\"\",\"Ann, QA\",Vaisala HMK15");
}

TEST_F(CalibrationRecordFile, AppendsAfterItsHeaderAndNeverDestroysAnotherFile)
{
    const std::string header = std::string(zt::kCalibrationRecordHeader) + "\n";
    const std::string line = zt::CalibrationRecordLine(Result(), {}) + "\n";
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
        EXPECT_EQ(zt::CalibrationRecordAppendable(path, &why), c.ok) << why;
        EXPECT_EQ(zt::AppendCalibrationRecord(path, {Result()}, {}, &why), c.ok) << why;
        EXPECT_EQ(Text(path), c.after);
        if (!c.ok) {
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
        }
    }
    std::string why;
    EXPECT_FALSE(zt::AppendCalibrationRecord(dir_.string(), {Result()}, {}, &why));
    EXPECT_EQ(why, "Is a directory");
#ifndef _WIN32
    EXPECT_FALSE(zt::CalibrationRecordAppendable("/dev/null", &why));
    EXPECT_NE(why.find("not a regular file"), std::string::npos);
#endif
}

}  // namespace
