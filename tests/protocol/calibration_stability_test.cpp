// Stability that sees drift, and what a certificate is built from: the windows' statistics,
// the as-found verdict, the times and the uncertainty budget. On a fake clock, against a
// sensor that creeps as a probe still settling does and against the simulator's chamber.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>

#include "calibration.h"
#include "calibration_record.h"
#include "reply_check.h"
#include "sensor_bus.h"

namespace {

class FakeClock : public zt::CalibrationClock {
public:
    double Seconds() override { return t; }
    bool Wait(double s) override
    {
        t += s;
        return true;
    }
    std::string Timestamp() override
    {
        // Whole seconds of the fake clock, with milliseconds as the window's log writes them.
        const long s = std::lround(std::floor(t));
        char text[64];
        std::snprintf(text, sizeof text, "2024-05-06T10:%02ld:%02ld.%03ld+02:00", s / 60 % 60, s % 60,
                      std::lround((t - std::floor(t)) * 1000) % 1000);
        return text;
    }
    double t = 0;
};

// One sensor whose reading of each quantity is a function of the time; offsets are kept and
// move the reading as the sensor applies them.
class Creeper : public zt::CalibrationLine {
public:
    Creeper(FakeClock& clock, std::array<std::function<double(double)>, 3> truth) : clock_(clock), truth_(truth) {}

    zt::CalReply Transact(const zt::Frame& f) override
    {
        clock_.t += 0.02;
        zt::CalReply r;
        r.ok = true;
        const int reg = f[2] << 8 | f[3];
        if (f[1] == 6) {
            offsets_[static_cast<std::size_t>(reg - 0x0A07)] = static_cast<std::int16_t>(f[4] << 8 | f[5]);
            r.words = {static_cast<std::uint16_t>(reg), static_cast<std::uint16_t>(f[4] << 8 | f[5])};
        } else if (reg >= 7 && reg <= 9) {
            r.words = {static_cast<std::uint16_t>(offsets_[static_cast<std::size_t>(reg - 7)])};
        } else {
            for (std::size_t q = 0; q < 3; ++q)
                r.words.push_back(
                    static_cast<std::uint16_t>(std::lround(truth_[q](clock_.t) * 100) + offsets_[q]));
        }
        return r;
    }

private:
    FakeClock& clock_;
    std::array<std::function<double(double)>, 3> truth_;
    std::array<int, 3> offsets_{};
};

zt::CalibrationPlan HumidityPlan()
{
    zt::CalibrationPlan p;
    p.stations = {1};
    p.rows = {1};
    p.reference = {std::nullopt, 45.0, std::nullopt};
    p.rule.limitS = 300;
    return p;
}

double Constant(double) { return 23.0; }

TEST(CalibrationStability, AReadingStillCreepingInsideTheSpreadIsNotStable)
{
    // Humidity rising 0.48 %RH/min: 0.24 over the 30 s window, inside the 0.3 spread.
    const struct {
        const char* name;
        std::function<double(double)> humidity;
        zt::CalVerdict verdict;
        const char* why;
    } cases[] = {
        {"creeps for good", [](double t) { return 44.0 + 0.48 * t / 60; }, zt::CalVerdict::NotAdjusted,
         "humidity crept by 0.4"},
        {"creeps slower than the limit", [](double t) { return 44.0 + 0.03 * t / 60; }, zt::CalVerdict::Pass, ""},
        // The creep stops at 120 s: the as-found waits for it and is taken from the level reached.
        {"creeps, then holds", [](double t) { return 44.0 + 0.48 * std::min(t, 120.0) / 60; }, zt::CalVerdict::Pass,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        Creeper sensor(clock, {Constant, c.humidity, Constant});
        const auto results = zt::RunCalibration(HumidityPlan(), sensor, clock);
        ASSERT_EQ(results.size(), 1u);
        const zt::CalResult& r = results[0];
        EXPECT_EQ(r.verdict, c.verdict) << r.why;
        EXPECT_NE(r.why.find(c.why), std::string::npos) << r.why;
        if (c.verdict != zt::CalVerdict::Pass)
            continue;
        // A slow creep goes on after the write: the as-left is off by what it crept since the
        // as-found, never by more than the limit allows over the window and the wait.
        ASSERT_TRUE(r.asLeft && r.foundWindow);
        EXPECT_NEAR(*r.asLeft, 45.0, std::string(c.name) == "creeps, then holds" ? 0.015 : 0.1);
        EXPECT_LE(std::fabs(r.foundWindow->slopePerMin), zt::kDefaultSlopePerMin[1]);
        if (std::string(c.name) == "creeps, then holds") {
            EXPECT_GE(clock.t, 120.0) << "the as-found was taken while it crept";
        }
    }
}

TEST(CalibrationStability, TheSlopeLimitIsTheRulesPerQuantity)
{
    // 0.48 %RH/min is stable under a limit of 0.5 and not under the default.
    FakeClock clock;
    Creeper sensor(clock, {Constant, [](double t) { return 44.0 + 0.48 * t / 60; }, Constant});
    zt::CalibrationPlan plan = HumidityPlan();
    plan.rule.slopePerMin[1] = 0.5;
    plan.verifyOnly = true;
    const auto results = zt::RunCalibration(plan, sensor, clock);
    ASSERT_EQ(results.size(), 1u);
    ASSERT_TRUE(results[0].foundWindow) << results[0].why;
    EXPECT_NEAR(results[0].foundWindow->slopePerMin, 0.48, 0.02);
    EXPECT_LT(clock.t, 40.0) << "stable as soon as the window was full";
}

// The simulator's settling chamber of 8: probes carried in 10 %RH drier approach the
// chamber's value with a time constant of 5 s. With the spread alone, the as-found is taken
// while they still creep and the correction overshoots: every as-left error lies above the
// reference by more than the offset's own rounding (half a hundredth).
TEST(CalibrationStability, InTheSettlingChamberTheAsLeftErrorsAreNotAllOfOneSign)
{
    zt::SimOptions o;
    o.stations = {1, 2, 3, 4, 5, 6, 7, 8};
    o.values = std::array<std::uint16_t, 3>{2300, 5000, 10130};
    o.line_emulation = false;
    o.seed = 11;
    o.noise = 0.01;
    o.settle_s = 5;

    struct Outcome {
        int positive = 0, negative = 0, pass = 0;
        double worst = 0;
    };
    auto run = [&](double humiditySlope) {
        FakeClock clock;
        zt::SensorBus bus(o, zt::SensorBus::Clock::time_point{});
        struct Line : zt::CalibrationLine {
            FakeClock& clock;
            zt::SensorBus& bus;
            Line(FakeClock& c, zt::SensorBus& b) : clock(c), bus(b) {}
            zt::CalReply Transact(const zt::Frame& f) override
            {
                clock.t += 0.02;
                const auto now = zt::SensorBus::Clock::time_point{} +
                                 std::chrono::duration_cast<zt::SensorBus::Clock::duration>(
                                     std::chrono::duration<double>(clock.t));
                std::vector<std::uint8_t> bytes;
                for (const auto& out : bus.Receive(f.data(), f.size(), now))
                    bytes.insert(bytes.end(), out.bytes.begin(), out.bytes.end());
                const zt::SensorReply r = zt::ReadReply(f.data(), bytes.data(), bytes.size());
                zt::CalReply reply;
                reply.ok = r.ok();
                reply.words = r.words;
                reply.problem = r.ok() ? "" : "no reply";
                return reply;
            }
        } line(clock, bus);
        zt::CalibrationPlan plan;
        plan.stations = {1, 2, 3, 4, 5, 6, 7, 8};
        plan.rows = {1};
        plan.reference = {std::nullopt, 50.0, std::nullopt};
        plan.rule.slopePerMin[1] = humiditySlope;
        Outcome out;
        for (const zt::CalResult& r : zt::RunCalibration(plan, line, clock)) {
            if (!r.errorAfter)
                continue;
            // The truth after the run: station i reads i - 1 hundredths above 50.00 before its offset.
            const double error = *r.errorAfter;
            out.positive += error > 0.005 + 1e-9;
            out.negative += error < -0.005 - 1e-9;
            out.pass += r.verdict == zt::CalVerdict::Pass;
            out.worst = std::max(out.worst, std::fabs(error));
        }
        std::printf("humidity slope limit %.2f %%RH/min: as-left errors %d above, %d below, worst %.3f, %d pass\n",
                    humiditySlope, out.positive, out.negative, out.worst, out.pass);
        return out;
    };
    const Outcome spreadOnly = run(1e9);
    EXPECT_EQ(spreadOnly.negative, 0) << "the fault this guards against: the lagging mean";
    EXPECT_EQ(spreadOnly.positive, 8);
    EXPECT_GT(spreadOnly.worst, 0.04);
    const Outcome drift = run(zt::kDefaultSlopePerMin[1]);
    EXPECT_EQ(drift.pass, 8);
    EXPECT_LT(drift.positive + drift.negative, 8) << "some lie within the rounding: no one-sided lag";
    EXPECT_LT(drift.worst, spreadOnly.worst / 2);
}

TEST(CalibrationCertificate, TheUncertaintyBudgetAddsItsPartsAsSquares)
{
    const struct {
        const char* name;
        zt::CalWindow window;
        double windowS, referenceU;
        double reference, repeatability, stability, expanded;
    } cases[] = {
        // Resolution alone: 0.01 / sqrt(12) = 0.00289, expanded 0.0058.
        {"a still reading, no reference stated", {16, 50, 0, 0}, 30, 0, 0, 0, 0, 0.00577},
        // The reference's U of 0.6 (k = 2) dominates.
        {"a stated reference", {16, 50, 0, 0}, 30, 0.6, 0.3, 0, 0, 0.60006},
        // sd 0.04 over 16: 0.01; 0.1 per minute over half of 30 s, rectangular: 0.0144.
        {"noise and a slope", {16, 50, 0.04, -0.1}, 30, 0, 0, 0.01, 0.01443, 0.03561},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const zt::CalUncertainty u = zt::EstimateUncertainty(c.window, c.windowS, c.referenceU);
        EXPECT_NEAR(u.reference, c.reference, 1e-5);
        EXPECT_NEAR(u.resolution, 0.002887, 1e-5);
        EXPECT_NEAR(u.repeatability, c.repeatability, 1e-5);
        EXPECT_NEAR(u.stability, c.stability, 1e-5);
        EXPECT_NEAR(u.Expanded(), c.expanded, 1e-4);
    }
}

TEST(CalibrationCertificate, EachResultCarriesItsWindowsTimesAndTheAsFoundVerdict)
{
    // Humidity reads 45.30 against 45.0: in a tolerance of 0.5, out of one of 0.2; either way
    // the run adjusts, and the as-found verdict is kept beside the as-left's.
    const struct {
        double tolerance;
        bool foundIn;
    } cases[] = {{0.5, true}, {0.2, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tolerance);
        FakeClock clock;
        Creeper sensor(clock, {Constant, [](double) { return 45.3; }, Constant});
        zt::CalibrationPlan plan = HumidityPlan();
        plan.tolerance[1] = c.tolerance;
        plan.referenceUncertainty[1] = 0.6;
        const auto results = zt::RunCalibration(plan, sensor, clock);
        ASSERT_EQ(results.size(), 1u);
        const zt::CalResult& r = results[0];
        EXPECT_EQ(r.verdict, zt::CalVerdict::Pass) << r.why;
        ASSERT_TRUE(r.foundInTolerance && r.foundWindow && r.leftWindow && r.uncertainty);
        EXPECT_EQ(*r.foundInTolerance, c.foundIn);
        EXPECT_EQ(r.foundWindow->n, 16);
        EXPECT_NEAR(r.foundWindow->mean, 45.3, 1e-9);
        EXPECT_NEAR(r.leftWindow->mean, 45.0, 1e-9);
        EXPECT_EQ(r.leftWindow->sd, 0);
        EXPECT_NEAR(r.uncertainty->Expanded(), 0.60006, 1e-4);
        // To the second, the as-left after the as-found: the first window is full at 30 s.
        EXPECT_EQ(r.foundTime, "2024-05-06T10:00:30+02:00");
        EXPECT_EQ(r.leftTime, "2024-05-06T10:01:00+02:00");
    }
}

TEST(CalibrationCertificate, TheRecordLineCarriesTheCertificatesColumnsInTheHeadersOrder)
{
    FakeClock clock;
    Creeper sensor(clock, {Constant, [](double) { return 45.3; }, Constant});
    zt::CalibrationPlan plan = HumidityPlan();
    plan.tolerance[1] = 0.2;
    plan.referenceUncertainty[1] = 0.6;
    const auto results = zt::RunCalibration(plan, sensor, clock);
    ASSERT_EQ(results.size(), 1u);
    zt::CalRecordContext c;
    c.port = "/dev/ttyUSB0";
    c.tags = {{1, "SN 0042, line 3"}, {2, "other"}};
    c.certificate = "CNAS L1234-2024-077";
    c.due = "2025-03-31";
    c.ambient = "23 °C, 45 %RH";
    c.runStart = "2024-05-06T10:00:00.000+02:00";
    const std::string line = zt::CalibrationRecordLine(results[0], c);
    // Split as a CSV reader would; only the tag is quoted.
    std::vector<std::string> fields;
    std::string f;
    bool quoted = false;
    for (const char ch : line) {
        if (ch == '"')
            quoted = !quoted;
        else if (ch == ',' && !quoted) {
            fields.push_back(f);
            f.clear();
        } else
            f += ch;
    }
    fields.push_back(f);
    std::vector<std::string> names;
    std::string header(zt::kCalibrationRecordHeader);
    for (std::size_t at = 0; at != std::string::npos;) {
        const std::size_t comma = header.find(',', at);
        names.push_back(header.substr(at, comma == std::string::npos ? comma : comma - at));
        at = comma == std::string::npos ? comma : comma + 1;
    }
    ASSERT_EQ(fields.size(), names.size()) << line;
    std::map<std::string, std::string> by;
    for (std::size_t i = 0; i < names.size(); ++i)
        by[names[i]] = fields[i];
    EXPECT_EQ(by["reference_instrument"], "");
    EXPECT_EQ(by["tag"], "SN 0042, line 3");
    EXPECT_EQ(by["reference_certificate"], "CNAS L1234-2024-077");
    EXPECT_EQ(by["reference_due"], "2025-03-31");
    EXPECT_EQ(by["ambient"], "23 °C, 45 %RH");
    EXPECT_EQ(by["as_found_time"], "2024-05-06T10:00:30+02:00");
    EXPECT_EQ(by["as_found_n"], "16");
    EXPECT_EQ(by["as_found_sd"], "0.0000");
    EXPECT_EQ(by["as_found_result"], "out of tolerance");
    EXPECT_EQ(by["as_left_time"], "2024-05-06T10:01:00+02:00");
    EXPECT_EQ(by["as_left_n"], "16");
    EXPECT_EQ(by["u_reference"], "0.3000");
    EXPECT_EQ(by["u_resolution"], "0.0029");
    EXPECT_EQ(by["uncertainty_k2"], "0.6000");
    EXPECT_EQ(by["report_number"], zt::CalReportNumber(c, 1));
    EXPECT_EQ(by["result"], "pass");
}

TEST(CalibrationCertificate, ReportNumbersDifferByStationPortAndSecond)
{
    zt::CalRecordContext a;
    a.port = "/dev/ttyUSB0";
    a.runStart = "2024-05-06T10:00:00.000+02:00";
    zt::CalRecordContext otherPort = a, otherSecond = a;
    otherPort.port = "/dev/ttyUSB1";
    otherSecond.runStart = "2024-05-06T10:00:01.000+02:00";
    const std::string n = zt::CalReportNumber(a, 3);
    EXPECT_EQ(n.substr(0, 19), "ZT-20240506-100000-");
    EXPECT_EQ(n.substr(n.size() - 3), "-03");
    EXPECT_EQ(zt::CalReportNumber(a, 3), n) << "one run, one number";
    for (const std::string& other : {zt::CalReportNumber(a, 4), zt::CalReportNumber(otherPort, 3),
                                     zt::CalReportNumber(otherSecond, 3)})
        EXPECT_NE(other, n);
}

TEST(CalibrationCertificate, DueDatesAreCalendarDates)
{
    for (const char* good : {"2025-03-31", "2024-02-29", "2000-02-29"})
        EXPECT_TRUE(zt::CalDateValid(good)) << good;
    for (const char* bad : {"2025-3-31", "2023-02-29", "1900-02-29", "2025-04-31", "2025-13-01", "31.03.2025", ""})
        EXPECT_FALSE(zt::CalDateValid(bad)) << bad;
    EXPECT_TRUE(zt::CalDateValid(zt::CalToday()));
}

}  // namespace
