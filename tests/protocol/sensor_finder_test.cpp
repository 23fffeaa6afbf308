// The finder's questions and verdicts against simulated sensors, each at its own rate.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sensor_core.h"
#include "sensor_finder.h"

namespace zt {
namespace {

struct Sensor {
    int baud;
    std::uint8_t station;
};

// What comes back on the line: each sensor at the question's rate answers; two answering at
// once collide into bytes that neither sent.
std::vector<std::uint8_t> Line(const std::vector<Sensor>& bus, const SensorFinder::Question& q)
{
    std::vector<std::uint8_t> out;
    for (const Sensor& s : bus) {
        if (s.baud != q.baud)
            continue;
        // The state is fresh for each question, so nothing carries over from one to the next.
        SimState state;
        state.station = s.station;
        const std::vector<std::uint8_t> reply = AnswerRequest(state, q.frame.data(), q.frame.size());
        // A sensor that stays silent leaves out empty, and the next one's reply is then taken
        // whole.
        if (out.empty()) {
            out = reply;
            continue;
        }
        // A bit stays 1 only where both sent 1, so 01 and 02 in the same place leave 00. Bytes
        // beyond the shorter reply stay as the first sensor sent them, and an empty second reply
        // changes nothing.
        for (std::size_t i = 0; i < out.size() && i < reply.size(); ++i)
            out[i] &= reply[i];
    }
    return out;
}

std::string Found(const SensorFinder& f)
{
    std::string text;
    for (const FoundSensor& s : f.Found())
        text += std::to_string(s.baud) + "/" + std::to_string(s.station) + " ";
    return text;
}

TEST(SensorFinder, AsksEachRateAndTellsWhatItHeard)
{
    // Without a station list each rate gets one question, written as station 0, and the address
    // found comes from the reply: 19200/0 finds 19200/7. With a list, all stations are asked at
    // one rate before the next rate begins.
    const struct {
        const char* what;
        std::vector<Sensor> bus;
        std::vector<int> bauds;
        std::vector<std::uint8_t> stations;
        int closedBaud;  // a rate the port cannot be opened at
        std::string questions;
        std::string found;
        int noOneSensor;
    } cases[] = {
        {"one sensor: the address query at each rate", {{19200, 7}}, kSensorRates, {}, 0,
         "4800/0 9600/0 14400/0 19200/0 ", "19200/7 ", 0},
        {"two at once: bytes no one sensor sent", {{9600, 1}, {9600, 2}}, {9600}, {}, 0, "9600/0 ", "", 1},
        {"a bus scanned station by station", {{9600, 2}, {9600, 3}, {19200, 5}}, {9600, 19200}, {2, 3, 5}, 0,
         "9600/2 9600/3 9600/5 19200/2 19200/3 19200/5 ", "9600/2 9600/3 19200/5 ", 0},
        {"a rate that cannot be opened is passed over whole", {{19200, 4}}, {4800, 9600, 19200}, {3, 4}, 9600,
         "4800/3 4800/4 19200/3 19200/4 ", "19200/4 ", 0},
        {"nobody at these rates", {{19200, 1}}, {4800, 9600}, {}, 0, "4800/0 9600/0 ", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SensorFinder finder(c.bauds, c.stations);
        std::string asked;
        int noOne = 0;
        // Each question is settled before the next is fetched, by Take with what was heard or by
        // SkipRate, which drops the rate's remaining stations as well.
        while (const auto q = finder.Next()) {
            if (q->baud == c.closedBaud) {
                finder.SkipRate();
                continue;
            }
            asked += std::to_string(q->baud) + "/" + std::to_string(q->station) + " ";
            const std::vector<std::uint8_t> bytes = Line(c.bus, *q);
            // The second argument tells silence from bytes that make no valid reply; a collision
            // has to count as NoOneSensor, an empty line must not.
            const SensorFinder::Heard heard =
                finder.Take(ReadReply(q->frame.data(), bytes.data(), bytes.size()), !bytes.empty());
            noOne += heard == SensorFinder::Heard::NoOneSensor;
        }
        EXPECT_EQ(asked, c.questions);
        EXPECT_EQ(Found(finder), c.found);
        EXPECT_EQ(noOne, c.noOneSensor);
        // Skipped questions count as done: with 9600 closed only four of the six are asked, yet
        // Done still reaches Total and no time is left.
        EXPECT_EQ(finder.Done(), finder.Total());
        EXPECT_EQ(finder.SecondsLeft(400), 0.0);
    }
}

// An exception reply is a sensor at that station too; a reply from another station is not.
TEST(SensorFinder, AStationIsThereWhenItsOwnWellFormedReplyComes)
{
    SensorFinder finder({9600}, {4, 5});
    // Two questions at 250 ms each make half a second.
    EXPECT_DOUBLE_EQ(finder.SecondsLeft(250), 0.5);
    ReplyVerdict v;
    v.status = ReplyStatus::Exception;
    // Take moves on by itself, with no call to Next between: this verdict belongs to station 4 and
    // the following one to station 5.
    EXPECT_EQ(finder.Take({v, {}}, true), SensorFinder::Heard::Sensor);
    v.status = ReplyStatus::WrongStation;
    EXPECT_EQ(finder.Take({v, {}}, true), SensorFinder::Heard::Nothing);
    EXPECT_EQ(Found(finder), "9600/4 ");
    EXPECT_FALSE(finder.Next());
}

TEST(SensorFinder, RateLists)
{
    // Rates run from 50 to 4000000, both included, and keep the order they were typed in. One
    // empty or unreadable item refuses the whole list.
    const struct {
        const char* text;
        std::vector<int> rates;  // empty: refused
    } cases[] = {
        {"9600", {9600}},
        {"19200,9600,115200", {19200, 9600, 115200}},
        {"50,4000000", {50, 4000000}},
        {"49", {}},
        {"4000001", {}},
        {"9600,", {}},
        {"9600,,19200", {}},
        {"", {}},
        {"96OO", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The preset 1 lies below the lowest accepted rate, so finding it afterwards shows that
        // the list was not touched.
        std::vector<int> rates = {1};
        std::string why;
        EXPECT_EQ(ParseRateList(c.text, &rates, &why), !c.rates.empty());
        if (c.rates.empty())
            EXPECT_EQ(rates, std::vector<int>{1}) << "a refused list leaves the rates as they were";
        else
            EXPECT_EQ(rates, c.rates);
    }
}

}  // namespace
}  // namespace zt
