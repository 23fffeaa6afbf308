// Several simulated sensors on one line: each answers its own station with its own
// values, a station of its own can fall silent, and nobody answers a station that is
// not on the bus. Frames from an independent CRC computation.

#include <gtest/gtest.h>

#include "../sim/hex_bytes.h"
#include "sensor_bus.h"

using zt_sim_test::Bytes;
using zt_sim_test::Hex;
using Clock = zt::SensorBus::Clock;

namespace {

std::string Reply(zt::SensorBus& bus, const std::string& request, Clock::time_point at)
{
    const auto bytes = Bytes(request);
    std::vector<std::uint8_t> all;
    for (const auto& o : bus.Receive(bytes.data(), bytes.size(), at))
        all.insert(all.end(), o.bytes.begin(), o.bytes.end());
    return Hex(all);
}

TEST(SensorBus, EachStationAnswersWithItsOwnValues)
{
    zt::SimOptions o;
    o.values = std::array<std::uint16_t, 3>{2534, 6000, 10000};
    o.stations = {1, 2, 3, 4, 5, 6, 7, 8};
    o.line_emulation = false;
    o.seed = 1;
    const Clock::time_point t0 = Clock::now();
    zt::SensorBus bus(o, t0);
    EXPECT_EQ(bus.Stations(), o.stations);

    struct Row {
        const char* request;
        const char* reply;  // empty: nobody answers
    };
    const Row rows[] = {
        {"01 03 00 00 00 03 05 CB", "01 03 06 09 E6 17 70 27 10 36 69"},  // the first: the values as given
        {"02 03 00 00 00 03 05 F8", "02 03 06 09 E7 17 71 27 11 8F 59"},  // the second: one hundredth more
        {"08 03 00 00 00 03 05 52", "08 03 06 09 ED 17 77 27 17 09 FB"},
        {"09 03 00 00 00 03 04 83", ""},  // not on the bus
    };
    Clock::time_point at = t0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.request);
        at += std::chrono::milliseconds(50);  // a silence between requests
        EXPECT_EQ(Reply(bus, r.request, at), r.reply);
    }

    // Station 3 falls silent; its neighbours go on answering.
    EXPECT_TRUE(bus.SetStationFault(3, zt::Fault::Silence));
    EXPECT_FALSE(bus.SetStationFault(9, zt::Fault::Silence));
    at += std::chrono::milliseconds(50);
    EXPECT_EQ(Reply(bus, "03 03 00 00 00 03 04 29", at), "");
    at += std::chrono::milliseconds(50);
    EXPECT_EQ(Reply(bus, "02 03 00 00 00 03 05 F8", at), "02 03 06 09 E7 17 71 27 11 8F 59");
    bus.SetStationFault(3, zt::Fault::None);
    at += std::chrono::milliseconds(50);
    EXPECT_NE(Reply(bus, "03 03 00 00 00 03 04 29", at), "");

    // Requests are counted once for the line, replies of all stations.
    const zt::SimCounters c = bus.Counters();
    EXPECT_EQ(c.requests, 7u);
    EXPECT_EQ(c.replies, 5u);
    EXPECT_EQ(c.faults[static_cast<int>(zt::Fault::Silence)], 1u);
}

}  // namespace
