// Offset commands through a real broker to simulated stations with biases of their own, the
// poller as a process: written, read back, answered and recorded; a read-back that differs; a
// silent station; refused payloads; no start without a record; retained
// and repeated commands; commands off; subscriptions the broker refuses; the drift from a
// reference station; an adjust to it while the other stations' polls go on.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <mosquitto.h>
#include <nlohmann/json.hpp>

#include "../cli/cli_process.h"
#include "broker_fixture.h"
#include "calibration_record.h"
#include "sensor_sim.h"

#ifndef ZT_CLI_EXE
#error "ZT_CLI_EXE must name the zt55w31-cli executable"
#endif

using namespace zt_fleet_test;
using Json = nlohmann::json;

namespace {

// Drives the command-line poller as a child process between a real broker and a simulated line of
// three stations, and checks what offset commands do. The fixture brings up broker, simulator and
// subscriber; a test then writes a config, starts the poller and usually waits for its ready text
// before it publishes, since a command sent earlier could miss the subscription. Results are read
// from four places: messages at the subscriber, offsets in the simulator, the CSV record and the
// poller's stderr. Where older messages could be taken for new ones, a test notes the message
// count first and searches from there.
const bool kQtWarningsFatal = setenv("QT_FATAL_WARNINGS", "1", 1) == 0;

// A file that cannot be opened gives an empty string, the same as an empty file does.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Publishes at QoS 1 and waits for the broker's acknowledgement.
class Publisher {
public:
    // The callback is set before connecting and before the network thread starts, so no
    // acknowledgement can arrive without being counted. A failed connect leaves ok_ false, and
    // Publish then returns false at once.
    explicit Publisher(int port)
    {
        mosquitto_lib_init();
        // With no id given the library makes up its own, which it allows only together with a
        // clean session. The last argument comes back to the callback as its user pointer.
        mosq_ = mosquitto_new(nullptr, true, this);
        // A lambda without captures converts to the C callback type, so the object is reached
        // through the user pointer. It runs on the library's network thread, hence the lock around
        // the counter.
        mosquitto_publish_callback_set(mosq_, [](mosquitto*, void* self, int) {
            auto* p = static_cast<Publisher*>(self);
            std::lock_guard<std::mutex> lock(p->mu_);
            ++p->acked_;
            p->changed_.notify_all();
        });
        ok_ = mosquitto_connect(mosq_, "127.0.0.1", port, 30) == MOSQ_ERR_SUCCESS &&
              mosquitto_loop_start(mosq_) == MOSQ_ERR_SUCCESS;
    }
    ~Publisher()
    {
        // The order matters: without force, mosquitto_loop_stop waits for the network thread to
        // end, and it ends because of the disconnect before it. Only then may the handle be
        // destroyed.
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, false);
        mosquitto_destroy(mosq_);
    }
    bool Publish(const std::string& topic, const std::string& payload, bool retain = false)
    {
        // The count is taken before publishing, so an acknowledgement that comes in before the
        // wait begins still counts. The lock is not held during the publish, because the callback
        // needs it on the other thread. Acknowledgements are counted and not matched by message
        // id, so one object serves one Publish at a time.
        std::unique_lock<std::mutex> lock(mu_);
        const int before = acked_;
        lock.unlock();
        // mosquitto_publish returns 0 on success, so any other value ends here as a failure.
        if (!ok_ || mosquitto_publish(mosq_, nullptr, topic.c_str(), int(payload.size()), payload.data(), 1, retain))
            return false;
        lock.lock();
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return acked_ > before; });
    }

private:
    mosquitto* mosq_ = nullptr;
    bool ok_ = false;
    std::mutex mu_;
    std::condition_variable changed_;
    int acked_ = 0;
};

// Takes exact topic matches only, in order of arrival. A payload that is no JSON becomes a
// discarded value and not an exception, and it still takes a place in the result, so an empty
// result means that no message came at all.
std::vector<Json> On(const std::vector<Message>& messages, const std::string& topic)
{
    std::vector<Json> out;
    for (const Message& m : messages)
        if (m.topic == topic)
            out.push_back(Json::parse(m.payload, nullptr, false));
    return out;
}

class Commands : public BrokerTest {
protected:
    void SetUp() override
    {
        BrokerTest::SetUp();
        // A failed ASSERT in the base class only returns from the base SetUp, so it has to be
        // asked for here before broker_ is used.
        if (HasFatalFailure())
            return;
        zt::SimOptions o;
        o.line_emulation = false;
        // Raw values are in hundredths: 2500 is 25.00 °C.
        o.values = std::array<std::uint16_t, 3>{2500, 5000, 10000};
        o.stations = {1, 2, 3};
        o.noise = 0.02;
        // A fixed seed gives the same noise sequence in each run.
        o.seed = 7;
        o.bias = {{2, {50, 0, 0}}};  // station 2 reads 0.5 °C high
        o.write_faults = {{1, zt::WriteFault::Ignore}};  // station 1 echoes a write and keeps nothing
        sim_ = std::make_unique<zt::SensorSim>(o);
        std::string error;
        ASSERT_TRUE(sim_->Start(&error)) << error;
        // Subscribed before any poller starts, so its messages are seen from the first one on. The
        // wildcard also brings in the commands the tests publish on the set topics, which is why
        // the helpers compare whole topics.
        sub_ = std::make_unique<Subscriber>(broker_->Port(), "zt55w31/#");
        ASSERT_TRUE(sub_->Start());
        record_ = dir_ + "/commands.csv";
    }
    void TearDown() override
    {
        // The poller goes first, while broker and simulator still run, so that its exit code tells
        // of an orderly stop and not of a lost connection.
        StopPoller();
        sub_.reset();
        sim_.reset();
        BrokerTest::TearDown();
    }

    // Writes the site file and returns its path; each call replaces the file before it. In TOML a
    // key belongs to the table header above it, so mqttExtra has to come before [[line]] and
    // lineExtra after it.
    std::string Config(bool commands, const std::string& lineExtra = "", const std::string& mqttExtra = "")
    {
        const std::string path = dir_ + "/site.toml";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a poller is given the path.
        std::ofstream(path) << "[mqtt]\nport = " << broker_->Port() << "\nclient_id = \"cmd-test\"\n"
                            << (commands ? "commands = true\ncommand_record = \"" + record_ + "\"\n" : "") << mqttExtra
                            << "\n[[line]]\nname = \"a\"\nport = \"" << sim_->DevicePath()
                            << "\"\nstations = \"1-3\"\ninterval_ms = 200\ntimeout_ms = 200\n"
                            << lineExtra;
        return path;
    }

    // Started, and with commands on, subscribed: what is published next reaches it.
    void StartPoller(const std::string& config, bool commands)
    {
        poller_ = std::make_unique<zt::ChildProcess>();
        ASSERT_TRUE(poller_->Start(ZT_CLI_EXE, {"poll", "--config", config}));
        // The 3 in both texts comes from stations = "1-3" in Config and has to change with it.
        const std::string ready = commands ? "commands: subscribed to the 3 set topics" : "polling 3 sensors";
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        // Pump takes in the child's output in steps of 50 ms. The loop ends on the ready text, at
        // the deadline or when Pump returns false, and the assertion after it tells these apart.
        while (poller_->Err().find(ready) == std::string::npos && Clock::now() < deadline && poller_->Pump(50)) {
        }
        ASSERT_NE(poller_->Err().find(ready), std::string::npos) << poller_->Err();
    }
    // Asks for an orderly end and expects exit code 0 within 30 s. The stderr text is copied out
    // before the process object goes. With no poller running it returns an empty string, so
    // TearDown can call it after a test has already done so.
    std::string StopPoller()
    {
        if (!poller_)
            return "";
        poller_->Signal(SIGTERM);
        const int code = poller_->Finish(30000);
        EXPECT_EQ(code, 0) << poller_->Err();
        const std::string err = poller_->Err();
        poller_.reset();
        return err;
    }
    // The next answer on the station's result topic after `from` messages.
    Json Answer(int station, std::size_t from = 0, std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        const std::string topic = "zt55w31/a/" + std::to_string(station) + "/result";
        Json got;
        // The outcome of the wait is not looked at: on a timeout `got` stays null, and callers
        // find that out with is_object().
        sub_->WaitFor(
            [&](const std::vector<Message>& m) {
                for (std::size_t i = from; i < m.size(); ++i)
                    if (m[i].topic == topic) {
                        // Bad JSON gives a discarded value, which is no object either, so callers
                        // catch it with the same check.
                        got = Json::parse(m[i].payload, nullptr, false);
                        return true;
                    }
                return false;
            },
            limit);
        return got;
    }
    // Readings of `station` that arrived after `from` messages, once at least `n` have.
    std::size_t WaitReadings(int station, std::size_t from, std::size_t n)
    {
        // The bare station topic carries the readings; result and drift topics below it are not
        // equal to it and are not counted.
        const std::string topic = "zt55w31/a/" + std::to_string(station);
        std::size_t count = 0;
        sub_->WaitFor(
            [&](const std::vector<Message>& m) {
                // The predicate can run many times, each time over the whole list, so the count
                // starts again from 0.
                count = 0;
                for (std::size_t i = from; i < m.size(); ++i)
                    count += m[i].topic == topic;
                return count >= n;
            },
            std::chrono::seconds(20));
        // Also returned after a timeout, and then smaller than n.
        return count;
    }

    std::string record_;
    std::unique_ptr<zt::SensorSim> sim_;
    std::unique_ptr<Subscriber> sub_;
    // Null whenever no poller runs; StopPoller relies on that.
    std::unique_ptr<zt::ChildProcess> poller_;
};

TEST_F(Commands, WrittenReadBackAnsweredAndRecordedAndARepeatedIdIsNotWrittenAgain)
{
    // The poller is waited for before the command goes out, as a command that is not retained is
    // lost when nobody is subscribed.
    StartPoller(Config(true), true);
    Publisher pub(broker_->Port());
    const std::string cmd = R"({"id": "c1", "offsets": {"temperature": 1.50, "humidity": -0.80}})";
    ASSERT_TRUE(pub.Publish("zt55w31/a/3/set", cmd));
    const Json a = Answer(3);
    ASSERT_TRUE(a.is_object()) << poller_->Err();
    EXPECT_EQ(a["id"], "c1");
    EXPECT_EQ(a["ok"], true) << a.dump();
    EXPECT_DOUBLE_EQ(a["offsets"]["temperature"].get<double>(), 1.5);
    EXPECT_DOUBLE_EQ(a["offsets"]["humidity"].get<double>(), -0.8);
    // The command does not name pressure, yet the answer carries all three offsets as the sensor
    // holds them.
    EXPECT_DOUBLE_EQ(a["offsets"]["pressure"].get<double>(), 0.0);
    // Offsets are 16-bit two's complement in hundredths: 1.50 is 150, and -0.80 is -80, held as
    // 65536 - 80 = 65456.
    const std::array<std::uint16_t, 3> held{150, 65536 - 80, 0};
    EXPECT_EQ(sim_->StationOffsets(3), held);
    EXPECT_EQ(sim_->StationOffsets(2), (std::array<std::uint16_t, 3>{}));

    // Each write: its line before it, then what the sensor holds as read back.
    const std::vector<zt::CalRecordEntry> lines = zt::ParseCalibrationRecord(ReadFile(record_));
    // Two quantities with two lines each: temperature at 0 and 1, humidity at 2 and 3.
    ASSERT_EQ(lines.size(), 4u) << ReadFile(record_);
    EXPECT_EQ(lines[0].result, "writing");
    EXPECT_EQ(*lines[0].plannedOffset, 1.5);
    EXPECT_EQ(*lines[0].oldOffset, 0.0);
    EXPECT_EQ(lines[1].result, "pass");
    EXPECT_EQ(lines[1].write, "written");
    EXPECT_EQ(*lines[1].newOffset, 1.5);
    EXPECT_EQ(lines[2].result, "writing");
    // Rows count from 0 in the order temperature, humidity, pressure, so 1 is humidity.
    EXPECT_EQ(lines[3].row, 1);
    EXPECT_EQ(*lines[3].newOffset, -0.8);
    for (const zt::CalRecordEntry& e : lines)
        EXPECT_EQ(e.run, "c1");

    // The same id again, after the sensor was changed by hand: answered as before, not written.
    const std::size_t mark = sub_->Messages().size();
    sim_->SetValues(std::nullopt);
    // The value differs from the first command's on purpose: an equal answer and an unchanged
    // register show that the id alone decides.
    ASSERT_TRUE(pub.Publish("zt55w31/a/3/set", R"({"id": "c1", "offsets": {"temperature": 0.5}})"));
    const Json again = Answer(3, mark);
    EXPECT_EQ(again, a);
    EXPECT_EQ(zt::ParseCalibrationRecord(ReadFile(record_)).size(), 4u);
    EXPECT_EQ(sim_->StationOffsets(3), held);
}

TEST_F(Commands, AReadBackThatDiffersIsAnsweredNotOkWithWhatTheSensorHolds)
{
    StartPoller(Config(true), true);
    Publisher pub(broker_->Port());
    // Station 1 acknowledges a write and drops it, so only the read-back can reveal that 1.25 did
    // not take.
    ASSERT_TRUE(pub.Publish("zt55w31/a/1/set", R"({"id": "d1", "offsets": {"temperature": 1.25}})"));
    const Json a = Answer(1);
    ASSERT_TRUE(a.is_object()) << poller_->Err();
    EXPECT_EQ(a["ok"], false);
    EXPECT_DOUBLE_EQ(a["offsets"]["temperature"].get<double>(), 0.0) << a.dump();  // what it holds, not 1.25
    EXPECT_NE(a.value("reason", "").find("it holds 0.00 after writing 1.25"), std::string::npos) << a.dump();
    const std::vector<zt::CalRecordEntry> lines = zt::ParseCalibrationRecord(ReadFile(record_));
    // One quantity gives two lines: the attempt is recorded before the write and stays there when
    // the read-back fails.
    ASSERT_EQ(lines.size(), 2u) << ReadFile(record_);
    EXPECT_EQ(lines[0].result, "writing");
    EXPECT_EQ(lines[1].result, "fail");
    EXPECT_EQ(lines[1].write, "readback_mismatch");
    EXPECT_EQ(*lines[1].newOffset, 0.0);
}

TEST_F(Commands, ASilentStationIsAnsweredNoAnswerWithNothingWritten)
{
    StartPoller(Config(true), true);
    // Silenced only once the poller is up, so it is the command that meets the silence and not the
    // start.
    sim_->SetStationFault(3, zt::Fault::Silence);
    Publisher pub(broker_->Port());
    ASSERT_TRUE(pub.Publish("zt55w31/a/3/set", R"({"id": "s1", "offsets": {"temperature": 1}})"));
    const Json a = Answer(3);
    ASSERT_TRUE(a.is_object()) << poller_->Err();
    EXPECT_EQ(a["ok"], false);
    EXPECT_NE(a.value("reason", "").find("nothing written: the offsets could not be read first"), std::string::npos)
        << a.dump();
    EXPECT_TRUE(a["offsets"]["temperature"].is_null()) << a.dump();  // nothing it could truthfully say
    sim_->SetStationFault(3, zt::Fault::None);
    EXPECT_EQ(sim_->StationOffsets(3), (std::array<std::uint16_t, 3>{}));
    // Not even a "writing" line: the old offsets are read before anything is recorded, and that
    // read failed.
    EXPECT_TRUE(zt::ParseCalibrationRecord(ReadFile(record_)).empty());
}

TEST_F(Commands, NoStartWithoutARecordThatCanBeWritten)
{
    // The cases that name no record have to run without a directory taken from the environment.
    unsetenv("STATE_DIRECTORY");
    const std::string sim = sim_->DevicePath(), port = std::to_string(broker_->Port());
    const std::string noRecord = dir_ + "/no-record.toml";
    std::ofstream(noRecord) << "[mqtt]\nport = " << port << "\ncommands = true\n[[line]]\nport = \"" << sim
                            << "\"\nstations = \"1\"\n";
    const std::string folder = dir_ + "/folder.toml";
    // The record path is the test's own directory, which exists but cannot be opened as a file to
    // write.
    std::ofstream(folder) << "[mqtt]\nport = " << port << "\ncommands = true\ncommand_record = \"" << dir_
                          << "\"\n[[line]]\nport = \"" << sim << "\"\nstations = \"1\"\n";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string said;
    };
    const std::vector<Case> cases{
        {"no record named", {"poll", "--config", noRecord}, "commands need a record"},
        {"one line, --commands alone",
         {"poll", "--port", sim, "--stations", "1", "--broker", "127.0.0.1:" + port, "--commands"},
         "commands need a record"},
        {"a folder for a record", {"poll", "--config", folder}, "the command record " + dir_ + " cannot be written"},
        {"a record another poller holds", {"poll", "--config", Config(true)}, "the command record " + record_},
    };
    // Started after the cases are built and kept running through the loop, so that the last case
    // meets a record already in use. Both use the same config text, and with it the same record
    // path.
    StartPoller(Config(true), true);  // holds the record
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const zt_cli_test::Result r = zt_cli_test::RunProcess(ZT_CLI_EXE, c.args);
        // Each of these refusals ends with the same exit code, so the text on stderr is what tells
        // them apart.
        EXPECT_EQ(r.exit, 6) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
}

TEST_F(Commands, BadPayloadsAreAnsweredNotOkWithNothingWritten)
{
    StartPoller(Config(true), true);
    Publisher pub(broker_->Port());
    // hasId says whether the answer can name the command: without a usable id in the payload, the
    // answer's id is null.
    struct Case {
        std::string payload;
        std::string reason;
        bool hasId;
    };
    // The bounds are those of a signed 16-bit value in hundredths, taken evenly to both sides:
    // 32767 / 100 = 327.67, so -327.68 is refused although -32768 would fit the register. 2.5 is
    // in that range but over the limit of 2.00 for a command. The last payload does hold an id,
    // yet its answer has none, because with more than 1100 bytes it is refused for its size.
    const std::vector<Case> cases{
        {"not json", "no JSON object", false},
        {R"({"offsets": {"temperature": 1}})", "\"id\"", false},
        {R"({"id": 5, "offsets": {"temperature": 1}})", "\"id\"", false},
        {R"({"id": "b1", "offsets": {"temperature": 400}})", "outside -327.67..327.67", true},
        {R"({"id": "b2", "offsets": {"temperature": -327.68}})", "outside -327.67..327.67", true},
        {R"({"id": "b3", "offsets": {"temperature": 2.5}})", "more than the limit 2.00", true},
        {R"({"id": "b4", "offsets": {"humidity": "1"}})", "needs a number", true},
        {R"({"id": "b5", "offsets": {"dew": 1}})", "unknown quantity", true},
        {R"({"id": "b6", "offsets": {}})", "\"offsets\" must be", true},
        {R"({"id": "b7", "offsets": {"temperature": 1}, "adjust": ["temperature"]})", "either", true},
        {R"({"id": "b8", "address": 9})", "unknown key", true},
        {R"({"id": "b9", "adjust": ["temperature"]})", "no reference_station", true},
        {R"({"id": "b10", "offsets": {"temperature": 1}, "pad": ")" + std::string(1100, 'x') + "\"}",
         "larger than 1024", false},
    };
    for (const Case& c : cases) {
        // Taken anew for each case, as all answers come on the same topic and the one before would
        // match at once.
        const std::size_t mark = sub_->Messages().size();
        ASSERT_TRUE(pub.Publish("zt55w31/a/1/set", c.payload));
        const Json a = Answer(1, mark);
        ASSERT_TRUE(a.is_object()) << c.payload.substr(0, 80);
        EXPECT_EQ(a["ok"], false) << c.payload.substr(0, 80);
        EXPECT_NE(a.value("reason", "").find(c.reason), std::string::npos) << a.dump();
        EXPECT_EQ(a["id"].is_null(), !c.hasId) << a.dump();
        EXPECT_FALSE(a.contains("offsets") && a["ok"] == true);
    }
    EXPECT_EQ(sim_->StationOffsets(1), (std::array<std::uint16_t, 3>{}));
    // Station 1 keeps no write in this fixture, so the empty record is what shows that none was
    // tried.
    EXPECT_TRUE(zt::ParseCalibrationRecord(ReadFile(record_)).empty()) << ReadFile(record_);
}

TEST_F(Commands, ARetainedCommandIsNeverCarriedOutAlsoAfterARestart)
{
    {
        // Published and acknowledged before any poller exists, so the broker holds it and hands it
        // over at each later subscription.
        Publisher pub(broker_->Port());
        ASSERT_TRUE(pub.Publish("zt55w31/a/2/set", R"({"id": "r1", "offsets": {"temperature": 1}})", true));
    }
    // The first start meets r1 at the broker and r2 live; the second meets both as held messages.
    for (int start = 0; start < 2; ++start) {
        const std::size_t mark = sub_->Messages().size();
        StartPoller(Config(true), true);
        // A command sent after it, through the same subscription, shows the retained one had its turn.
        Publisher pub(broker_->Port());
        // Each start gets an id of its own, because a repeated id would be answered from before
        // without a new write.
        const std::string id = "after" + std::to_string(start);
        ASSERT_TRUE(pub.Publish("zt55w31/a/1/set", R"({"id": ")" + id + R"(", "offsets": {"pressure": 0.1}})"));
        // Only the id counts here: station 1 drops writes, so the command itself is answered as
        // not ok.
        ASSERT_EQ(Answer(1, mark)["id"], id);
        if (start == 0) {
            // Published retained while the poller listens: it arrives live, and is still no command.
            const std::size_t live = sub_->Messages().size();
            // By default a broker clears the retain flag on what it forwards to an existing
            // subscription and sets it only on messages delivered at subscribing. So r2 takes
            // another path than r1 and needs a check of its own.
            ASSERT_TRUE(pub.Publish("zt55w31/a/3/set", R"({"id": "r2", "offsets": {"temperature": 1}})", true));
            ASSERT_TRUE(pub.Publish("zt55w31/a/1/set", R"({"id": "after-live", "offsets": {"pressure": 0.2}})"));
            ASSERT_EQ(Answer(1, live)["id"], "after-live");
        }
        const std::string err = StopPoller();
        EXPECT_NE(err.find("a retained command on zt55w31/a/2/set is not carried out"), std::string::npos) << err;
        // From the first start on: retained at the broker since.
        EXPECT_NE(err.find("a retained command on zt55w31/a/3/set is not carried out"), std::string::npos) << err;
        // Looked for in the messages of both starts and not from the mark, so a late answer from
        // the first start would show in the second round.
        EXPECT_TRUE(On(sub_->Messages(), "zt55w31/a/3/result").empty());
        EXPECT_EQ(sim_->StationOffsets(3), (std::array<std::uint16_t, 3>{}));
        EXPECT_TRUE(On(sub_->Messages(), "zt55w31/a/2/result").empty());
        EXPECT_EQ(sim_->StationOffsets(2), (std::array<std::uint16_t, 3>{}));
    }
}

TEST_F(Commands, OffNothingIsSubscribedNorWritten)
{
    // Without commands there is no subscription to wait for, so the ready text is the one about
    // polling.
    StartPoller(Config(false), false);
    Publisher pub(broker_->Port());
    const std::size_t mark = sub_->Messages().size();
    ASSERT_TRUE(pub.Publish("zt55w31/a/3/set", R"({"id": "off1", "offsets": {"temperature": 1}})"));
    // Rounds go by after the command arrived at the broker.
    WaitReadings(3, mark, 5);
    const std::string err = StopPoller();
    // The word must not appear anywhere in stderr, which rules out a subscription message as well
    // as a refusal.
    EXPECT_EQ(err.find("commands"), std::string::npos) << err;
    EXPECT_TRUE(On(sub_->Messages(), "zt55w31/a/3/result").empty());
    EXPECT_EQ(sim_->StationOffsets(3), (std::array<std::uint16_t, 3>{}));
    // With commands off the record file is not even created.
    EXPECT_FALSE(std::ifstream(record_).good());
}

// A broker whose access control refuses every subscription (mosquitto's dynamic security with
// subscribing denied by default): said once for the connection, with the count, and the poller
// never claims to be subscribed.
TEST_F(Commands, RefusedSubscriptionsAreSaidOnceWithTheirCount)
{
    // The subscriber belongs to the broker that is about to be replaced. The test needs none, as
    // it reads only stderr.
    sub_.reset();
    const std::string acl = dir_ + "/dynamic-security.json";
    std::ofstream(acl) << R"({"defaultACLAccess": {"publishClientSend": true, "publishClientReceive": true,)"
                       << R"( "subscribe": false, "unsubscribe": true}, "clients": [], "groups": [], "roles": []})";
    // The assignment destroys the first broker before Start runs the second. Config is called
    // after this, so the file gets the new broker's port.
    broker_ = std::make_unique<Broker>(dir_, "plugin " ZT_MOSQUITTO_DYNSEC "\nplugin_opt_config_file " + acl + "\n");
    ASSERT_TRUE(broker_->Start()) << "mosquitto did not start with " ZT_MOSQUITTO_DYNSEC;
    poller_ = std::make_unique<zt::ChildProcess>();
    // Not through StartPoller, which would wait for the subscribed text that must not come here.
    ASSERT_TRUE(poller_->Start(ZT_CLI_EXE, {"poll", "--config", Config(true)}));
    const std::string refused = "refused 3 of the 3 subscriptions to set topics";
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (poller_->Err().find(refused) == std::string::npos && Clock::now() < deadline && poller_->Pump(50)) {
    }
    // This also checks that a poller with its subscriptions refused keeps running and still ends
    // with exit code 0.
    const std::string err = StopPoller();
    ASSERT_NE(err.find(refused), std::string::npos) << err;
    // The search goes on behind the first hit, so a second refusal message of any wording with
    // that word would fail.
    EXPECT_EQ(err.find("refused", err.find(refused) + refused.size()), std::string::npos) << err;
    EXPECT_EQ(err.find("subscribed to the"), std::string::npos) << err;
}

TEST_F(Commands, DriftFromTheReferenceAndAnAdjustToItWhileTheOtherStationsArePolled)
{
    // A window of 2 s read every 0.25 s holds 9 readings, counting both ends.
    const std::string line =
        "reference_station = 1\nverify_every_s = 1\nstability_window_s = 2\n"
        "stability_interval_s = 0.25\nstability_limit_s = 30\n"
        // A short window: its fitted slope, with the noise of 0.02, scatters by about 0.6 per minute.
        "stability_slope_per_min = [3, 3, 3]\n";
    StartPoller(Config(true, line, "ha_discovery = true\n"), true);
    // The simulator's stations read their place in the list in hundredths apart: station 2
    // is 0.51 °C above station 1, and 0.01 in the other two.
    auto drift = [&](std::size_t from) {
        Json got;
        sub_->WaitFor(
            [&](const std::vector<Message>& m) {
                // No early return: the newest drift in the list wins, so a call with an old start
                // index still gives the latest value.
                for (std::size_t i = from; i < m.size(); ++i)
                    if (m[i].topic == "zt55w31/a/2/drift")
                        got = Json::parse(m[i].payload, nullptr, false);
                return got.is_object();
            },
            std::chrono::seconds(20));
        return got;
    };
    const Json before = drift(0);
    ASSERT_TRUE(before.is_object());
    EXPECT_EQ(before["reference_station"], 1);
    EXPECT_NEAR(before["temperature_C"].get<double>(), 0.51, 0.05) << before.dump();
    EXPECT_NEAR(before["humidity_RH"].get<double>(), 0.01, 0.05) << before.dump();
    EXPECT_EQ(before["within"], false);
    EXPECT_TRUE(On(sub_->Messages(), "zt55w31/a/1/drift").empty());  // the reference has none

    // Home Assistant: the drift as diagnostic sensors, each offset a number that commands the set topic.
    Subscriber discovery(broker_->Port(), "homeassistant/#");  // retained: there for a late subscriber
    ASSERT_TRUE(discovery.Start());
    // The middle part is client id, line name and station, joined by underscores: cmd-test, a, 2.
    const std::string numberTopic = "homeassistant/number/cmd-test_a_2/humidity_offset/config";
    ASSERT_TRUE(
        discovery.WaitFor([&](const auto& m) { return !On(m, numberTopic).empty(); }, std::chrono::seconds(10)));
    const auto ha = On(discovery.Messages(), "homeassistant/sensor/cmd-test_a_2/temperature_drift/config");
    ASSERT_FALSE(ha.empty());
    EXPECT_EQ(ha.back()["entity_category"], "diagnostic");
    EXPECT_EQ(ha.back()["state_topic"], "zt55w31/a/2/drift");
    EXPECT_TRUE(On(discovery.Messages(), "homeassistant/sensor/cmd-test_a_1/temperature_drift/config").empty());
    const auto number = On(discovery.Messages(), numberTopic);
    ASSERT_FALSE(number.empty());
    EXPECT_EQ(number.back()["command_topic"], "zt55w31/a/2/set");

    Publisher pub(broker_->Port());
    const std::size_t mark = sub_->Messages().size();
    ASSERT_TRUE(pub.Publish("zt55w31/a/2/set", R"({"id": "adj1", "adjust": ["temperature"]})"));
    // Longer than the usual 20 s, since an adjust waits for stable readings and may take up to
    // stability_limit_s = 30 for that.
    const Json a = Answer(2, mark, std::chrono::seconds(60));
    ASSERT_TRUE(a.is_object()) << poller_->Err();
    EXPECT_EQ(a["ok"], true) << a.dump();
    ASSERT_EQ(a["results"].size(), 1u);
    EXPECT_EQ(a["results"][0]["result"], "pass");
    // Station 2 reads 0.51 above the reference, so the offset that removes this is its negative.
    EXPECT_NEAR(a["offsets"]["temperature"].get<double>(), -0.51, 0.05) << a.dump();
    // The register is unsigned: -0.51 is held as 65485, and the cast makes it -51 again. Rounding
    // is needed because -0.51 * 100 need not come out as exactly -51 in a double.
    EXPECT_EQ(static_cast<std::int16_t>(sim_->StationOffsets(2)[0]),
              std::lround(a["offsets"]["temperature"].get<double>() * 100));

    // While it ran, station 3, which it does not read, was polled on: the adjust alone took two
    // stability windows of 9 readings a quarter second apart, and the line polls every 0.2 s.
    std::size_t during = 0, answerAt = 0;
    const std::vector<Message> m = sub_->Messages();
    // Counts station 3's readings between command and answer. An answerAt of 0 means not found
    // yet, which is unambiguous because the search starts at mark, after messages have already
    // arrived.
    for (std::size_t i = mark; i < m.size() && !answerAt; ++i) {
        during += m[i].topic == "zt55w31/a/3";
        if (m[i].topic == "zt55w31/a/2/result")
            answerAt = i;
    }
    // Two windows span about 4 s, which is up to 20 rounds at 0.2 s; 12 leaves room for the
    // adjust's own traffic on the line.
    EXPECT_GE(during, 12u);

    // Recorded ahead of the write, and the drift after is within the noise of 0.
    const std::vector<zt::CalRecordEntry> lines = zt::ParseCalibrationRecord(ReadFile(record_));
    ASSERT_GE(lines.size(), 2u) << ReadFile(record_);
    EXPECT_EQ(lines[0].result, "writing");
    EXPECT_EQ(lines.back().result, "pass");
    EXPECT_EQ(lines.back().referenceSource, "station 1");
    const Json after = drift(answerAt + 1);
    // The first drift after the answer may hold rounds from before the write: the next one does not.
    const Json settled = drift(sub_->Messages().size());
    ASSERT_TRUE(after.is_object() && settled.is_object());
    EXPECT_NEAR(settled["temperature_C"].get<double>(), 0.0, 0.06) << settled.dump();
    EXPECT_EQ(settled["within"], true) << settled.dump();
}

}  // namespace
