// zt55w31-cli poll as a process against simulated sensors on three lines (a pseudo-terminal,
// RTU over TCP, Modbus TCP; 8 stations each) and a real broker: what a subscriber receives,
// through a station that falls silent, a broker that goes away and comes back, and a stop.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "broker_fixture.h"
#include "net_sim.h"
#include "sensor_sim.h"

#ifndef ZT_CLI_EXE
#error "ZT_CLI_EXE must name the zt55w31-cli executable"
#endif

using namespace zt_fleet_test;
using zt_cli_test::Child;
using zt_cli_test::Result;
using Json = nlohmann::json;

namespace {

// A Qt warning is a fault: it aborts the process that gives it, the poller (a child, which
// inherits this) or the test itself, and the test fails with the warning in its output.
const bool kQtWarningsFatal = setenv("QT_FATAL_WARNINGS", "1", 1) == 0;

// ZT_TEST_CLI runs the tests against another build of the companion (an older one, to see a test fail).
const std::string kCli = std::getenv("ZT_TEST_CLI") ? std::getenv("ZT_TEST_CLI") : ZT_CLI_EXE;

zt::SimOptions Bus(std::array<std::uint16_t, 3> values)
{
    zt::SimOptions o;
    o.line_emulation = false;
    o.values = values;
    o.stations = {1, 2, 3, 4, 5, 6, 7, 8};
    o.station = 1;
    return o;
}

std::string LineToml(const std::string& name, const std::string& port, const std::string& extra = "")
{
    return "\n[[line]]\nname = \"" + name + "\"\nport = \"" + port +
           "\"\nstations = \"1-8\"\ninterval_ms = 200\ntimeout_ms = 100\noffline_after = 2\n" + extra;
}

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

int LineCount(const std::string& text)
{
    int n = 0;
    for (char c : text)
        n += c == '\n';
    return n;
}

// The readings of one sensor as they arrived: "line/station" -> payloads.
std::map<std::string, std::vector<Json>> Readings(const std::vector<Message>& messages)
{
    std::map<std::string, std::vector<Json>> out;
    for (const Message& m : messages) {
        if (m.topic.find("/availability") != std::string::npos || m.topic.find("/poller/") != std::string::npos)
            continue;
        const Json j = Json::parse(m.payload, nullptr, false);
        if (j.is_object())
            out[j.value("line", "?") + "/" + std::to_string(j.value("station", 0))].push_back(j);
    }
    return out;
}

std::size_t DistinctReadings(const std::vector<Message>& messages)
{
    std::size_t n = 0;
    for (const auto& [sensor, list] : Readings(messages)) {
        std::set<std::string> times;
        for (const Json& j : list)
            times.insert(j["time"].get<std::string>());
        n += times.size();
    }
    return n;
}

// Index of the first message on `topic` with `payload` at or after `from`; -1 if none.
long Find(const std::vector<Message>& messages, const std::string& topic, const std::string& payload,
          std::size_t from = 0)
{
    for (std::size_t i = from; i < messages.size(); ++i)
        if (messages[i].topic == topic && messages[i].payload == payload)
            return long(i);
    return -1;
}

class PollWithBroker : public BrokerTest {
protected:
    std::string MqttToml(const std::string& extra = "")
    {
        return "[mqtt]\nhost = \"127.0.0.1\"\nport = " + std::to_string(broker_->Port()) +
               "\nclient_id = \"fleet-test\"\n" + extra;
    }
};

TEST_F(PollWithBroker, ThreeLinesOfEightThroughASilentStationAndABrokerOutage)
{
    zt::SensorSim pty(Bus({2534, 6000, 10000}));
    zt::SimOptions rtuOptions = Bus({2000, 5000, 9000});
    rtuOptions.listen_host = "127.0.0.1";
    zt::NetSim rtu(rtuOptions);
    zt::SimOptions mbapOptions = Bus({3000, 4000, 11000});
    mbapOptions.listen_host = "127.0.0.1";
    mbapOptions.mbap = true;
    zt::NetSim mbap(mbapOptions);
    std::string error;
    ASSERT_TRUE(pty.Start(&error)) << error;
    ASSERT_TRUE(rtu.Start(&error)) << error;
    ASSERT_TRUE(mbap.Start(&error)) << error;
    const std::map<std::string, std::array<double, 3>> base{{"pty", {25.34, 60.0, 100.0}},
                                                            {"rtu", {20.0, 50.0, 90.0}},
                                                            {"mbap", {30.0, 40.0, 110.0}}};

    Subscriber sub(broker_->Port(), "zt55w31/#");
    ASSERT_TRUE(sub.Start());
    const std::string config = dir_ + "/site.toml";
    WriteFile(config, MqttToml() + LineToml("pty", pty.DevicePath()) + LineToml("rtu", rtu.Endpoint()) +
                          LineToml("mbap", mbap.Endpoint()));
    Child poller;
    ASSERT_TRUE(poller.Start(kCli, {"poll", "--config", config, "--json"}));

    auto allSensors = [](std::size_t each) {
        return [each](const std::vector<Message>& m) {
            const auto r = Readings(m);
            if (r.size() < 24)
                return false;
            for (const auto& [sensor, list] : r)
                if (list.size() < each)
                    return false;
            return true;
        };
    };
    if (!sub.WaitFor(allSensors(2), milliseconds(10000))) {
        poller.Signal(SIGTERM);
        FAIL() << "not every sensor was heard\n" << poller.Finish().err;
    }

    // Station 3 of the pty line falls silent, then answers again.
    pty.SetStationFault(3, zt::Fault::Silence);
    const std::string avail3 = "zt55w31/pty/3/availability";
    ASSERT_TRUE(sub.WaitFor([&](const auto& m) { return Find(m, avail3, "offline") >= 0; }, milliseconds(5000)));
    pty.SetStationFault(3, zt::Fault::None);
    ASSERT_TRUE(sub.WaitFor(
        [&](const auto& m) { return Find(m, avail3, "online", std::size_t(Find(m, avail3, "offline"))) >= 0; },
        milliseconds(5000)));

    // The broker goes away for three seconds; the poller keeps reading.
    const std::size_t before = DistinctReadings(sub.Messages());
    broker_->Stop();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ASSERT_TRUE(broker_->Start()) << "mosquitto did not start again";
    // Everything of the outage and a little more: 24 sensors, 5 readings a second.
    ASSERT_TRUE(
        sub.WaitFor([&](const auto& m) { return DistinctReadings(m) > before + 24 * 5 * 4; }, milliseconds(15000)))
        << "the readings of the outage did not arrive";

    const std::size_t stopAt = sub.Messages().size();
    poller.Signal(SIGTERM);
    const Result end = poller.Finish();
    ASSERT_EQ(end.exit, 0) << end.err;

    // What the poller counted, from its summary.
    std::map<std::string, std::uint64_t> replies;
    std::istringstream lines(end.out);
    for (std::string line; std::getline(lines, line);) {
        const Json j = Json::parse(line, nullptr, false);
        ASSERT_TRUE(j.is_object()) << line;
        replies[j["line"].get<std::string>() + "/" + std::to_string(j["station"].get<int>())] = j["replies"];
        EXPECT_EQ(j["last_state"], "online") << line;
    }
    ASSERT_EQ(replies.size(), 24u) << end.out;

    std::uint64_t total = 0;
    for (const auto& [sensor, n] : replies)
        total += n;
    // The readings, and after them the last states the stop published.
    const bool allArrived = sub.WaitFor(
        [&](const auto& m) {
            return DistinctReadings(m) >= total && Find(m, "zt55w31/rtu/5/availability", "offline", stopAt) >= 0 &&
                   Find(m, "zt55w31/poller/fleet-test/status", "offline", stopAt) >= 0;
        },
        milliseconds(10000));
    const std::vector<Message> got = sub.Messages();
    EXPECT_TRUE(allArrived) << DistinctReadings(got) << " of " << total << " readings arrived\n" << end.err;

    for (const auto& [sensor, list] : Readings(got)) {
        SCOPED_TRACE(sensor);
        const std::string line = sensor.substr(0, sensor.find('/'));
        const int station = std::stoi(sensor.substr(sensor.find('/') + 1));
        // Once per sensor and time, in order: a repeat (QoS 1) is the same message again.
        std::map<std::string, std::string> seen;
        std::string last;
        for (const Json& j : list) {
            const std::string time = j["time"];
            const auto [it, fresh] = seen.emplace(time, j.dump());
            if (!fresh) {
                EXPECT_EQ(it->second, j.dump()) << "a repeat differs from the first";
                continue;
            }
            EXPECT_LT(last, time) << "out of order";
            last = time;
            // Each station's own values, in their units.
            const double shift = (station - 1) / 100.0;
            EXPECT_NEAR(j["temperature_C"].get<double>(), base.at(line)[0] + shift, 1e-9);
            EXPECT_NEAR(j["humidity_RH"].get<double>(), base.at(line)[1] + shift, 1e-9);
            EXPECT_NEAR(j["pressure_kPa"].get<double>(), base.at(line)[2] + shift, 1e-9);
            // ISO 8601 with milliseconds and the UTC offset (Z or +hh:mm).
            EXPECT_TRUE(time.size() >= 24 && time[10] == 'T' && (time.back() == 'Z' || time[time.size() - 3] == ':'))
                << time;
        }
        EXPECT_EQ(seen.size(), replies[sensor]) << "readings lost or made up";
    }
    // Only the silenced station went offline while the poller ran; at the end all go offline.
    // (The poller's own status may: the broker that stopped sent its last will.)
    for (std::size_t i = 0; i < stopAt; ++i) {
        if (got[i].payload == "offline" && got[i].topic.find("/availability") != std::string::npos) {
            EXPECT_EQ(got[i].topic, avail3);
        }
    }
    EXPECT_GE(Find(got, "zt55w31/rtu/5/availability", "offline", stopAt), 0);
    EXPECT_GE(Find(got, "zt55w31/poller/fleet-test/status", "offline", stopAt), 0);
}

TEST_F(PollWithBroker, WhatTheEndCannotPublishIsKeptForTheNextStart)
{
    zt::SimOptions o = Bus({2534, 6000, 10000});
    o.stations = {1, 2};
    o.listen_host = "127.0.0.1";
    zt::NetSim sim(o);
    std::string error;
    ASSERT_TRUE(sim.Start(&error)) << error;
    Subscriber sub(broker_->Port(), "zt55w31/#");
    ASSERT_TRUE(sub.Start());
    const std::string spool = dir_ + "/spool.jsonl";
    const std::string config = dir_ + "/site.toml";
    WriteFile(config, MqttToml("flush_ms = 300\nspool_file = \"" + spool + "\"\n") +
                          "\n[[line]]\nname = \"a\"\nport = \"" + sim.Endpoint() +
                          "\"\nstations = [1, 2]\ninterval_ms = 100\ntimeout_ms = 100\n");

    Child first;
    ASSERT_TRUE(first.Start(kCli, {"poll", "--config", config}));
    ASSERT_TRUE(sub.WaitFor([](const auto& m) { return DistinctReadings(m) >= 4; }, milliseconds(10000)));
    broker_->Stop();
    std::this_thread::sleep_for(milliseconds(800));
    first.Signal(SIGTERM);
    const Result r1 = first.Finish();
    ASSERT_EQ(r1.exit, 0) << r1.err;
    EXPECT_NE(r1.err.find("kept in " + spool), std::string::npos) << r1.err;

    std::set<std::string> spooled;
    std::ifstream in(spool);
    for (std::string line; std::getline(in, line);) {
        const Json j = Json::parse(line);
        if (j["reading"])
            spooled.insert(j["payload"].get<std::string>());
        // Replayed at the next start, the poller's own "offline" would follow that start's "online".
        EXPECT_NE(j["topic"], "zt55w31/poller/fleet-test/status") << line;
    }
    ASSERT_GE(spooled.size(), 4u) << "the outage's readings are not in the spool";

    ASSERT_TRUE(broker_->Start());
    Child second;
    ASSERT_TRUE(second.Start(kCli, {"poll", "--config", config}));
    const bool all = sub.WaitFor(
        [&](const auto& m) {
            std::size_t n = 0;
            for (const Message& x : m)
                n += spooled.count(x.payload);
            return n >= spooled.size();
        },
        milliseconds(10000));
    std::string status;
    for (const Message& m : sub.Messages())
        if (m.topic == "zt55w31/poller/fleet-test/status")
            status = m.payload;
    EXPECT_EQ(status, "online") << "the poller's status while it runs";
    second.Signal(SIGTERM);
    const Result r2 = second.Finish();
    EXPECT_TRUE(all) << "the spooled readings did not arrive";
    EXPECT_EQ(r2.exit, 0) << r2.err;
    EXPECT_NE(r2.err.find("messages from the spool file"), std::string::npos) << r2.err;
}

// A spool that a crash, a full disk or a hand edit left behind: what can be published is, the
// rest is skipped and counted, and the start goes on (a crash here would repeat at every start).
TEST_F(PollWithBroker, ASpoolLineThatCannotBeUsedIsSkippedNeverFatal)
{
    zt::SimOptions o = Bus({2534, 6000, 10000});
    o.stations = {1};
    o.listen_host = "127.0.0.1";
    zt::NetSim sim(o);
    std::string error;
    ASSERT_TRUE(sim.Start(&error)) << error;
    struct Case {
        const char* name;
        std::string lines;  // between two good lines
        std::string says;
    };
    const std::vector<Case> cases = {
        {"wrong types",
         "{\"topic\":\"zt55w31/x/1\",\"payload\":\"bad\",\"retain\":1}\n"
         "{\"topic\":\"zt55w31/x/1\",\"payload\":\"bad\",\"reading\":\"yes\"}\n",
         "(2 damaged lines skipped)"},
        {"not JSON", "{\"topic\":\"zt55w31/x/1\",\"pay\n\x01\xff\n", "(2 damaged lines skipped)"},
        // A topic no broker takes would hold up everything behind it for good.
        {"topics no broker takes",
         "{\"topic\":\"\",\"payload\":\"bad\"}\n{\"topic\":\"zt55w31/#\",\"payload\":\"bad\"}\n",
         "(2 messages no broker would take dropped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Subscriber sub(broker_->Port(), "spooled/#");
        ASSERT_TRUE(sub.Start());
        const std::string spool = dir_ + "/spool.jsonl";
        WriteFile(spool, "{\"topic\":\"spooled/first\",\"payload\":\"1\"}\n" + c.lines +
                             "{\"topic\":\"spooled/last\",\"payload\":\"2\"}\n");
        Child poller;
        ASSERT_TRUE(poller.Start(kCli, {"poll", "--port", sim.Endpoint(), "--stations", "1", "--broker",
                                        "127.0.0.1:" + std::to_string(broker_->Port()), "--client-id", "spool-test",
                                        "--spool", spool}));
        const bool both = sub.WaitFor([](const auto& m) { return m.size() >= 2; }, milliseconds(5000));
        poller.Signal(SIGTERM);
        const Result r = poller.Finish();
        EXPECT_EQ(r.exit, 0) << r.err;
        EXPECT_TRUE(both) << "the good lines of the spool were not published\n" << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(" 0 messages acknowledged"), std::string::npos) << r.err;
    }
}

// The spool file is the only other place of what it holds until the broker has it: a poller
// killed while it sends the spool leaves every message either with the broker or in the file.
TEST_F(PollWithBroker, AKillWhileTheSpoolIsSentLosesNothing)
{
    zt::SimOptions o = Bus({2534, 6000, 10000});
    o.stations = {1};
    o.listen_host = "127.0.0.1";
    zt::NetSim sim(o);
    std::string error;
    ASSERT_TRUE(sim.Start(&error)) << error;
    Subscriber sub(broker_->Port(), "spooled/#");
    ASSERT_TRUE(sub.Start());
    const std::string spool = dir_ + "/spool.jsonl";
    constexpr int kSpooled = 20000;
    {
        std::ofstream out(spool);
        for (int i = 0; i < kSpooled; ++i)
            out << "{\"topic\":\"spooled/" << i % 10 << "\",\"payload\":\"" << i << "\"}\n";
    }
    Child poller;
    ASSERT_TRUE(poller.Start(kCli, {"poll", "--port", sim.Endpoint(), "--stations", "1", "--broker",
                                    "127.0.0.1:" + std::to_string(broker_->Port()), "--client-id", "kill-test",
                                    "--buffer", "100000", "--spool", spool}));
    // Killed once the spool is well under way, so that the start has long been done with the file.
    ASSERT_TRUE(sub.WaitFor([](const auto& m) { return m.size() >= 200; }, milliseconds(10000)));
    poller.Signal(SIGKILL);
    poller.Finish();
    std::this_thread::sleep_for(milliseconds(300));  // what was on its way arrives

    std::set<std::string> kept;
    for (const Message& m : sub.Messages())
        kept.insert(m.payload);
    const std::size_t delivered = kept.size();
    std::ifstream in(spool);
    for (std::string line; std::getline(in, line);)
        kept.insert(Json::parse(line)["payload"].get<std::string>());
    std::printf("killed after %zu of %d spooled messages were delivered\n", delivered, kSpooled);
    EXPECT_EQ(kept.size(), std::size_t(kSpooled)) << "messages lost: neither delivered nor in the spool";
}

int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Once running, the poller never gives up on the broker: not after it went away, not after it
// came back refusing the client (its set-up in the middle of a change), and each of these is said
// once. No reading is lost within the buffer.
TEST_F(PollWithBroker, ABrokerThatComesBackRefusingThenAcceptingIsRiddenOut)
{
    zt::SimOptions o = Bus({2534, 6000, 10000});
    o.stations = {1, 2};
    o.listen_host = "127.0.0.1";
    zt::NetSim sim(o);
    std::string error;
    ASSERT_TRUE(sim.Start(&error)) << error;
    const std::string passwords = dir_ + "/guarded/passwords";
    auto setPassword = [&](const std::string& password) {
        return std::system(("mkdir -p " + dir_ + "/guarded && rm -f " + passwords + " && mosquitto_passwd -b -c " +
                            passwords + " poller " + password + " >/dev/null 2>&1")
                               .c_str()) == 0;
    };
    ASSERT_TRUE(setPassword("right"));
    // Anonymous for the test's subscriber; a client that names a user must give its password.
    Broker guarded(dir_ + "/guarded", "allow_anonymous true\npassword_file " + passwords + "\n");
    ASSERT_TRUE(guarded.Start());
    Subscriber sub(guarded.Port(), "zt55w31/#");
    ASSERT_TRUE(sub.Start());
    const std::string credentials = dir_ + "/credentials";
    WriteFile(credentials, "poller\nright\n");
    const std::string config = dir_ + "/site.toml";
    WriteFile(config, "[mqtt]\nport = " + std::to_string(guarded.Port()) +
                          "\nclient_id = \"refused-test\"\ncredentials_file = \"" + credentials +
                          "\"\n\n[[line]]\nname = \"a\"\nport = \"" + sim.Endpoint() +
                          "\"\nstations = [1, 2]\ninterval_ms = 100\ntimeout_ms = 100\n");
    Child poller;
    ASSERT_TRUE(poller.Start(kCli, {"poll", "--config", config, "--json"}));
    ASSERT_TRUE(sub.WaitFor([](const auto& m) { return DistinctReadings(m) >= 4; }, milliseconds(10000)));

    guarded.Stop();
    ASSERT_TRUE(setPassword("changed"));
    ASSERT_TRUE(guarded.Start());
    std::this_thread::sleep_for(std::chrono::seconds(3));
    guarded.Stop();
    ASSERT_TRUE(setPassword("right"));
    ASSERT_TRUE(guarded.Start());
    const std::size_t back = DistinctReadings(sub.Messages());
    const auto since = Clock::now();
    const bool flowing =
        sub.WaitFor([&](const auto& m) { return DistinctReadings(m) >= back + 20; }, milliseconds(15000));
    std::printf("readings flowing again %.1f s after the broker took the client again\n",
                std::chrono::duration<double>(Clock::now() - since).count());
    EXPECT_TRUE(flowing) << "no readings after the broker accepted the client again";

    poller.Signal(SIGTERM);
    const Result end = poller.Finish();
    ASSERT_EQ(end.exit, 0) << end.err;
    std::uint64_t replies = 0;
    std::istringstream lines(end.out);
    for (std::string line; std::getline(lines, line);)
        replies += Json::parse(line)["replies"].get<std::uint64_t>();
    EXPECT_TRUE(sub.WaitFor([&](const auto& m) { return DistinctReadings(m) >= replies; }, milliseconds(5000)))
        << DistinctReadings(sub.Messages()) << " of " << replies << " readings arrived\n"
        << end.err;
    // Each change said once.
    EXPECT_EQ(Count(end.err, "MQTT: lost the connection to 127.0.0.1:"), 1) << end.err;
    EXPECT_EQ(Count(end.err, "refused the client: Connection Refused: not authorised"), 1) << end.err;
    // One line per reason: a reconnect that happens to meet the broker's second stop also finds
    // it away, a reason of its own.
    const int held = Count(end.err, "readings held so far");
    EXPECT_TRUE(held == 1 || (held == 2 && Count(end.err, "cannot be reached") == 1)) << end.err;
    EXPECT_EQ(Count(end.err, "MQTT: connected again to 127.0.0.1:"), 1) << end.err;
    EXPECT_EQ(Count(end.err, "MQTT: the queue is sent"), 1) << end.err;
}

// A stop ends within flush_ms and one reply timeout, whatever the retries: a service manager
// waits that long (TimeoutStopSec) and then kills. Here a transaction with its retries takes 12 s.
TEST_F(PollWithBroker, AStopEndsWithinFlushAndOneReplyTimeout)
{
    zt::SimOptions o = Bus({2534, 6000, 10000});
    o.stations = {1};
    o.listen_host = "127.0.0.1";
    zt::NetSim sim(o);
    std::string error;
    ASSERT_TRUE(sim.Start(&error)) << error;
    // Station 2 is not on the bus: no reply, ever.
    const std::string config = dir_ + "/site.toml";
    WriteFile(config, MqttToml("flush_ms = 500\n") + "\n[[line]]\nport = \"" + sim.Endpoint() +
                          "\"\nstations = [1, 2]\ninterval_ms = 100\ntimeout_ms = 3000\nretries = 3\n");
    for (const int afterMs : {1500, 5000}) {
        SCOPED_TRACE(afterMs);
        Child poller;
        ASSERT_TRUE(poller.Start(kCli, {"poll", "--config", config}));
        std::this_thread::sleep_for(milliseconds(afterMs));
        const auto since = Clock::now();
        poller.Signal(SIGTERM);
        const Result r = poller.Finish();
        const double s = std::chrono::duration<double>(Clock::now() - since).count();
        std::printf("stopped %.2f s after SIGTERM (flush_ms 0.5 s, timeout 3 s, 3 retries)\n", s);
        EXPECT_EQ(r.exit, 0) << r.err;
        EXPECT_LT(s, 0.5 + 3.0 + 1.0) << r.err;
    }
}

// Each reading of a sensor has a time of its own, also when the line's thread was held up and the
// round after a late one is done within a millisecond (a device on the network answers at once): a
// store of readings keys them by sensor and time. The hold-up here is a SIGSTOP of the poller.
TEST_F(PollWithBroker, EachReadingOfASensorHasATimeOfItsOwn)
{
    zt::SimOptions o = Bus({2534, 6000, 10000});
    o.stations = {1, 2};
    o.listen_host = "127.0.0.1";
    zt::NetSim sim(o);
    std::string error;
    ASSERT_TRUE(sim.Start(&error)) << error;
    Subscriber sub(broker_->Port(), "zt55w31/#");
    ASSERT_TRUE(sub.Start());
    const std::string config = dir_ + "/site.toml";
    WriteFile(config, MqttToml() + "\n[[line]]\nname = \"held\"\nport = \"" + sim.Endpoint() +
                          "\"\nstations = [1, 2]\ninterval_ms = 100\ntimeout_ms = 100\n");
    Child poller;
    ASSERT_TRUE(poller.Start(kCli, {"poll", "--config", config, "--json"}));
    ASSERT_TRUE(sub.WaitFor([](const auto& m) { return DistinctReadings(m) >= 4; }, milliseconds(10000)));
    for (int i = 0; i < 8; ++i) {
        poller.Signal(SIGSTOP);
        std::this_thread::sleep_for(milliseconds(300));
        poller.Signal(SIGCONT);
        std::this_thread::sleep_for(milliseconds(250));
    }
    poller.Signal(SIGTERM);
    const Result end = poller.Finish();
    ASSERT_EQ(end.exit, 0) << end.err;
    std::uint64_t replies = 0;
    std::istringstream lines(end.out);
    for (std::string line; std::getline(lines, line);)
        replies += Json::parse(line)["replies"].get<std::uint64_t>();
    EXPECT_TRUE(sub.WaitFor([&](const auto& m) { return DistinctReadings(m) >= replies; }, milliseconds(5000)))
        << DistinctReadings(sub.Messages()) << " times of " << replies << " readings\n"
        << end.err;
}

// A device server that passes one request at a time on to its bus, and a sensor slower than the
// poller waits: each reply comes while the next station's request is out. It is the station
// before's, and the poller must say that its own did not come in time, not blame the address.
TEST_F(PollWithBroker, ALateReplyIsNotTheNextStationsAnswer)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
    std::thread server([listener] {
        const int c = ::accept(listener, nullptr, nullptr);
        if (c < 0)
            return;
        for (;;) {
            std::uint8_t frame[8];
            std::size_t got = 0;
            while (got < sizeof frame) {
                const ssize_t n = ::read(c, frame + got, sizeof frame - got);
                if (n <= 0) {
                    ::close(c);
                    return;
                }
                got += std::size_t(n);
            }
            zt::SimState sensor;
            sensor.station = frame[0];
            sensor.registers = {std::uint16_t(2000 + frame[0]), 6000, 10000};
            const std::vector<std::uint8_t> reply = zt::AnswerRequest(sensor, frame, sizeof frame);
            std::this_thread::sleep_for(milliseconds(200));
            if (::send(c, reply.data(), reply.size(), MSG_NOSIGNAL) != ssize_t(reply.size()))
                break;
        }
        ::close(c);
    });
    Child poller;
    ASSERT_TRUE(poller.Start(kCli, {"poll", "--port", "tcp://127.0.0.1:" + std::to_string(ntohs(a.sin_port)),
                                    "--stations", "1-3", "--interval", "100", "--timeout", "150", "--retries", "0",
                                    "--offline-after", "1", "--broker",
                                    "127.0.0.1:" + std::to_string(broker_->Port()), "--client-id", "late-test"}));
    std::this_thread::sleep_for(milliseconds(2000));
    poller.Signal(SIGTERM);
    const Result end = poller.Finish();
    ::shutdown(listener, SHUT_RDWR);
    server.join();
    ::close(listener);
    ASSERT_EQ(end.exit, 0) << end.err;
    EXPECT_EQ(end.err.find("reply from station"), std::string::npos) << end.err;
    for (const char* station : {"station 1 offline", "station 2 offline", "station 3 offline"})
        EXPECT_NE(end.err.find(std::string(station) + ": no reply within 150 ms"), std::string::npos) << end.err;
}

// A sensor that flaps at line speed costs a few lines of the log per 10 s and a count, not a line
// per change.
TEST_F(PollWithBroker, AFlappingSensorIsSaidAFewTimesThenCounted)
{
    zt::SimOptions o = Bus({2534, 6000, 10000});
    o.stations = {1};
    zt::SensorSim pty(o);
    std::string error;
    ASSERT_TRUE(pty.Start(&error)) << error;
    Child poller;
    ASSERT_TRUE(poller.Start(kCli, {"poll", "--port", pty.DevicePath(), "--stations", "1", "--interval", "50",
                                    "--timeout", "40", "--offline-after", "1", "--broker",
                                    "127.0.0.1:" + std::to_string(broker_->Port()), "--client-id", "flap-test"}));
    for (int i = 0; i < 40; ++i) {
        pty.SetStationFault(1, i % 2 ? zt::Fault::None : zt::Fault::Silence);
        std::this_thread::sleep_for(milliseconds(80));
    }
    poller.Signal(SIGTERM);
    const Result r = poller.Finish();
    ASSERT_EQ(r.exit, 0) << r.err;
    const int said = Count(r.err, " station 1 o");
    std::printf("%d changes said of about 40\n", said);
    // The first of each kind (online; offline with its reason) at once, then 5 per 10 s.
    EXPECT_LE(said, 7) << r.err;
    EXPECT_NE(r.err.find("more like it in the last 10 s (sensors going offline or online"), std::string::npos) << r.err;
}

// Eight silent sensors use up the line's messages for 10 s; the device that then goes away is
// a new reason, said at once rather than counted among them.
TEST_F(PollWithBroker, ANewReasonIsSaidAtOnceWhateverTheLimit)
{
    zt::SimOptions o = Bus({2534, 6000, 10000});
    o.fault = zt::Fault::Silence;
    auto pty = std::make_unique<zt::SensorSim>(o);
    std::string error;
    ASSERT_TRUE(pty->Start(&error)) << error;
    Child poller;
    ASSERT_TRUE(poller.Start(kCli, {"poll", "--port", pty->DevicePath(), "--stations", "1-8", "--interval", "50",
                                    "--timeout", "30", "--offline-after", "1", "--broker",
                                    "127.0.0.1:" + std::to_string(broker_->Port()), "--client-id", "reason-test"}));
    ASSERT_TRUE(poller.WaitFor([](const std::string&, const std::string& err) {
        return Count(err, " offline: no reply within 30 ms") >= 5;
    })) << poller.Err();
    pty.reset();  // the device goes away
    ASSERT_TRUE(poller.WaitFor([](const std::string&, const std::string& err) {
        return err.find("Input/output error") != std::string::npos || err.find("no such device") != std::string::npos;
    })) << poller.Err();
    poller.Signal(SIGTERM);
    const Result r = poller.Finish();
    EXPECT_EQ(r.exit, 0) << r.err;
}

// Each mistake the poller meets before it polls: one line on stderr and its own exit code.
TEST_F(PollWithBroker, MistakesAtTheStartGiveOneLineAndTheirExitCodes)
{
    zt::SimOptions o = Bus({2534, 6000, 10000});
    o.listen_host = "127.0.0.1";
    zt::NetSim sim(o);
    std::string error;
    ASSERT_TRUE(sim.Start(&error)) << error;

    Broker locked(dir_ + "/locked", "allow_anonymous false\npassword_file " + dir_ + "/locked/passwords\n");
    ASSERT_EQ(std::system(("mkdir -p " + dir_ + "/locked && mosquitto_passwd -b -c " + dir_ +
                           "/locked/passwords reader right-secret >/dev/null 2>&1")
                              .c_str()),
              0);
    ASSERT_TRUE(locked.Start());

    const std::string bad = dir_ + "/bad.toml";
    WriteFile(bad, "[mqtt]\nport = 1883\n\n[[line]]\nport = \"" + sim.Endpoint() + "\"\nstations = \"8-1\"\n");
    const std::string bogus = dir_ + "/bogus.toml";
    WriteFile(bogus, "[mqtt]\nport = 1883\n\n[[line]]\nport = \"bogus://x\"\nstations = \"1\"\n");
    const std::string credentials = dir_ + "/credentials";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string password;  // ZT_MQTT_PASSWORD, if not empty
        int exit;
        std::string says;
    };
    const std::string one = sim.Endpoint();
    const std::vector<Case> cases = {
        {"bad configuration", {"--config", bad}, "", 6, bad + ":6: line[1].stations: the range 8-1 runs backwards"},
        {"no configuration file", {"--config", dir_ + "/none.toml"}, "", 6, "none.toml: cannot be read"},
        {"a port that is no endpoint", {"--config", bogus}, "", 6, bogus + ":5: line[1].port: "},
        {"one line's port that is no endpoint",
         {"--port", "tcp://nohost", "--stations", "1"},
         "",
         6,
         "poll: line[1].port: "},
        {"credentials file missing",
         {"--port", one, "--stations", "1", "--credentials", dir_ + "/none"},
         "",
         6,
         "cannot be read"},
        {"unreachable broker",
         {"--port", one, "--stations", "1", "--broker", "127.0.0.1:" + std::to_string(FreePort())},
         "",
         7,
         "cannot reach the MQTT broker at 127.0.0.1:"},
        {"wrong password",
         {"--port", one, "--stations", "1", "--broker", "127.0.0.1:" + std::to_string(locked.Port())},
         "wrong-secret",
         8,
         "refused the client"},
        {"no password",
         {"--port", one, "--stations", "1", "--broker", "127.0.0.1:" + std::to_string(locked.Port())},
         "",
         8,
         "refused the client"},
        {"client id no topic can hold",
         {"--port", one, "--stations", "1", "--client-id", "site#1"},
         "",
         6,
         "mqtt.client_id: 'site#1' cannot be part of a topic"},
        {"usage", {"--port", one}, "", 1, "--stations"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"poll"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        if (!c.password.empty()) {
            setenv("ZT_MQTT_USERNAME", "reader", 1);
            setenv("ZT_MQTT_PASSWORD", c.password.c_str(), 1);
        }
        const Result r = zt_cli_test::RunProcess(kCli, args);
        unsetenv("ZT_MQTT_USERNAME");
        unsetenv("ZT_MQTT_PASSWORD");
        EXPECT_EQ(r.exit, c.exit) << r.err;
        EXPECT_EQ(LineCount(r.err), 1) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }

    // The right password, from a file, is let in.
    WriteFile(credentials, "reader\nright-secret\n");
    Child ok;
    ASSERT_TRUE(ok.Start(kCli, {"poll", "--port", one, "--stations", "1", "--broker",
                                "127.0.0.1:" + std::to_string(locked.Port()), "--credentials", credentials}));
    std::this_thread::sleep_for(milliseconds(500));
    ok.Signal(SIGTERM);
    const Result r = ok.Finish();
    EXPECT_EQ(r.exit, 0) << r.err;
}

}  // namespace

namespace {

// TLS to the broker, its certificate checked against the CA file given; another CA is refused.
TEST(PollWithTls, TheBrokerIsCheckedAgainstTheCaFile)
{
    const std::string dir = TempDir();
    ASSERT_FALSE(dir.empty());
    const std::string make =
        "cd " + dir +
        " && for ca in ca other; do openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
        " -keyout $ca.key -out $ca.crt -subj /CN=zt-test-$ca -days 1; done"
        " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr"
        " -subj /CN=127.0.0.1"
        " && printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext"
        " && openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out server.crt -days 1"
        " -extfile san.ext";
    ASSERT_EQ(std::system((make + " >/dev/null 2>&1").c_str()), 0) << "openssl could not make the certificates";
    {
        Broker broker(dir,
                      "cafile " + dir + "/ca.crt\ncertfile " + dir + "/server.crt\nkeyfile " + dir + "/server.key\n");
        ASSERT_TRUE(broker.Start()) << "mosquitto with TLS did not start";
        zt::SimOptions o;
        o.line_emulation = false;
        o.values = std::array<std::uint16_t, 3>{2534, 6000, 10000};
        o.listen_host = "127.0.0.1";
        zt::NetSim sim(o);
        std::string error;
        ASSERT_TRUE(sim.Start(&error)) << error;
        const std::vector<std::string> args{"poll",       "--port",   sim.Endpoint(),
                                            "--stations", "1",        "--interval",
                                            "100",        "--broker", "127.0.0.1:" + std::to_string(broker.Port())};

        auto with = [&](const std::string& ca) {
            std::vector<std::string> a = args;
            a.insert(a.end(), {"--tls-ca", dir + "/" + ca});
            return a;
        };
        Child poller;
        ASSERT_TRUE(poller.Start(kCli, with("ca.crt")));
        std::this_thread::sleep_for(milliseconds(700));
        poller.Signal(SIGTERM);
        const Result r = poller.Finish();
        EXPECT_EQ(r.exit, 0) << r.err;
        EXPECT_EQ(r.err.find(" 0 messages acknowledged"), std::string::npos) << r.err;

        // Each TLS mistake named as what it is, not as the library's code.
        struct Case {
            const char* name;
            std::string ca;
            int exit;
            std::string says;
        };
        const Case cases[] = {
            {"another CA", "other.crt", 7, "certificate failed verification against the CA file " + dir + "/other.crt"},
            {"no CA file", "none.crt", 6, "the CA file " + dir + "/none.crt cannot be read: No such file"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const Result r = zt_cli_test::RunProcess(kCli, with(c.ca));
            EXPECT_EQ(r.exit, c.exit) << r.err;
            EXPECT_EQ(LineCount(r.err), 1) << r.err;
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        }
    }
    std::system(("rm -rf " + dir).c_str());
}

}  // namespace
