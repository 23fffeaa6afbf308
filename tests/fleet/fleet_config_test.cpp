// The poller's configuration file and the texts it publishes, in process.

#include <gtest/gtest.h>

#include <set>

#include <nlohmann/json.hpp>

#include "fleet_config.h"
#include "fleet_payload.h"
#include "station_list.h"

namespace {

// Gives configuration texts to ParseFleetConfig and checks either the parsed fields or how the
// error begins, then checks station lists, topic rules and the messages meant for the broker.
// Everything runs in memory, with no process, broker or file. Most faulty texts are built around
// kLine, a small valid line block, so that the mistake under test is the only one, and Repeat
// makes the very long or deeply nested ones. The expected errors contain line numbers, so a change
// to kLine's layout shifts many of them.
std::string Repeat(const std::string& part, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += part;
    return out;
}

// The leading newline counts as a line: [[line]] stands on 2, port on 3 and stations on 4, so a
// key appended to it is on 5. After two copies it is on 9.
const std::string kLine = "\n[[line]]\nport = \"/dev/ttyUSB0\"\nstations = \"1-8\"\n";

TEST(FleetConfig, AReadableSiteFile)
{
    // The two lines differ on purpose: one has a name and a station text with a range, the other
    // has no name, a station array and its own timeout and retries.
    const std::string text = R"(# two buses in the greenhouse
[mqtt]
host = "127.0.0.1"
port = 1884
client_id = "greenhouse"
buffer = 500
ha_discovery = true

[[line]]
name = "house-a"
port = "/dev/ttyUSB0"
baud = 19200
stations = "1-4,9"
interval_ms = 2000

[[line]]
port = "modbus-tcp://127.0.0.1:502"
stations = [7, 3]
timeout_ms = 150
retries = 1
)";
    zt::FleetConfig c;
    std::string error;
    ASSERT_TRUE(zt::ParseFleetConfig(text, "site.toml", &c, &error)) << error;
    EXPECT_EQ(c.mqtt.port, 1884);
    EXPECT_EQ(c.mqtt.clientId, "greenhouse");
    EXPECT_EQ(c.mqtt.buffer, 500u);
    EXPECT_TRUE(c.mqtt.haDiscovery);
    ASSERT_EQ(c.lines.size(), 2u);
    EXPECT_EQ(c.lines[0].name, "house-a");
    EXPECT_EQ(c.lines[0].baud, 19200);
    // The range is written out in full, and the single station follows it.
    EXPECT_EQ(c.lines[0].stations, (std::vector<std::uint8_t>{1, 2, 3, 4, 9}));
    EXPECT_EQ(c.lines[0].intervalMs, 2000);
    EXPECT_EQ(c.lines[1].name, "line2");  // named by its place when not named
    // Stations keep the order in which the file lists them; they are not sorted.
    EXPECT_EQ(c.lines[1].stations, (std::vector<std::uint8_t>{7, 3}));
    EXPECT_EQ(c.lines[1].timeoutMs, 150);
    EXPECT_EQ(c.lines[1].retries, 1);
    // Not set in the file for this line: 1000 is the default, and the first line's 2000 does not
    // carry over.
    EXPECT_EQ(c.lines[1].intervalMs, 1000);
}

// Every mistake names the file, the line and the key.
TEST(FleetConfig, CommandsAndAReferenceStation)
{
    // Only the first line names a reference, so the second shows that these keys stay with their
    // own [[line]].
    const std::string text = R"([mqtt]
commands = true
command_record = "/var/lib/zt55w31/site/commands.csv"

[[line]]
port = "/dev/ttyUSB0"
stations = "1-8"
reference_station = 4
verify_every_s = 300
drift_tolerance = [0.2, 1, 0.1]
stability_window_s = 20
stability_interval_s = 0.5
stability_limit_s = 600
stability_slope_per_min = [0.1, 0.2, 0.05]

[[line]]
port = "/dev/ttyUSB1"
stations = "1-2"
)";
    zt::FleetConfig c;
    std::string error;
    ASSERT_TRUE(zt::ParseFleetConfig(text, "site.toml", &c, &error)) << error;
    EXPECT_TRUE(c.mqtt.commands);
    EXPECT_EQ(c.mqtt.commandRecord, "/var/lib/zt55w31/site/commands.csv");
    const zt::FleetLine& l = c.lines[0];
    // One of the stations 1-8 of this line; a reference that is not on the line is refused.
    EXPECT_EQ(l.referenceStation, 4);
    EXPECT_EQ(l.verifyEveryS, 300);
    EXPECT_EQ(l.driftTolerance, (std::array<double, 3>{0.2, 1.0, 0.1}));  // a whole number counts as one
    EXPECT_EQ(l.stabilityWindowS, 20);
    EXPECT_EQ(l.stabilityIntervalS, 0.5);
    EXPECT_EQ(l.stabilityLimitS, 600);
    EXPECT_EQ(l.stabilitySlopePerMin, (std::array<double, 3>{0.1, 0.2, 0.05}));
    // Off unless asked for, and no reference unless named.
    zt::FleetConfig plain;
    // The smallest valid file: the [mqtt] table may be left out altogether.
    ASSERT_TRUE(zt::ParseFleetConfig(kLine, "site.toml", &plain, &error)) << error;
    EXPECT_FALSE(plain.mqtt.commands);
    // 0 stands for no reference. It cannot be mistaken for a station, since a 0 written in the
    // file is refused as outside 1..247.
    EXPECT_EQ(plain.lines[0].referenceStation, 0);
    EXPECT_EQ(c.lines[1].referenceStation, 0);
}

TEST(FleetConfig, EachMistakeNamesFileLineAndKey)
{
    // `error` is only the beginning of the message expected, so a row can stop before wording that
    // comes from the TOML library or lists the known keys.
    struct Row {
        const char* name;
        std::string text;
        std::string error;
    };
    const std::vector<Row> rows = {
        {"syntax", "[mqtt\nport = 1\n", "site.toml:1: "},
        {"unknown key", "[mqtt]\nhots = \"x\"\n" + kLine, "site.toml:2: mqtt.hots: unknown key (known here: "},
        {"unknown table", "[broker]\nhost = \"x\"\n", "site.toml:1: broker: unknown key"},
        {"text for a number", "[mqtt]\nport = \"1883\"\n" + kLine, "site.toml:2: mqtt.port: needs a whole number"},
        {"port out of range", "[mqtt]\nport = 70000\n" + kLine, "site.toml:2: mqtt.port: 70000 is outside 1..65535"},
        {"number for a flag", "[mqtt]\nha_discovery = 1\n" + kLine,
         "site.toml:2: mqtt.ha_discovery: needs true or false"},
        {"line as one table", "[line]\nport = \"x\"\n", "site.toml:1: line: needs tables: [[line]]"},
        {"no port", "[[line]]\nstations = \"1\"\n", "site.toml:1: line[1].port: missing"},
        {"no stations", "[[line]]\nport = \"/dev/ttyUSB0\"\n", "site.toml:1: line[1].stations: missing"},
        {"station 0", "[[line]]\nport = \"p\"\nstations = \"0-8\"\n",
         "site.toml:3: line[1].stations: '0-8' is no station"},
        {"station twice", "[[line]]\nport = \"p\"\nstations = [1, 2, 1]\n",
         "site.toml:3: line[1].stations: station 1 is listed twice"},
        {"station as text in a list", "[[line]]\nport = \"p\"\nstations = [1, \"2\"]\n",
         "site.toml:3: line[1].stations: a list of stations holds whole numbers only"},
        {"interval too short", kLine + "interval_ms = 10\n",
         "site.toml:5: line[1].interval_ms: 10 is outside 50..3600000"},
        {"second line's key", kLine + kLine + "baud = 0\n", "site.toml:9: line[2].baud: 0 is outside"},
        {"two lines of one name", kLine + "name = \"a\"\n" + kLine + "name = \"a\"\n",
         "site.toml:10: line[2].name: 'a' names two lines"},
        {"name with a slash", kLine + "name = \"a/b\"\n", "site.toml:5: line[1].name: 'a/b' cannot be part of a topic"},
        {"topic with a wildcard", "[mqtt]\ntopic = \"zt/+/{line}/{station}\"\n" + kLine,
         "site.toml:2: mqtt.topic: 'zt/+/{line}/{station}' is no topic"},
        {"topic shared by all", "[mqtt]\ntopic = \"zt/{line}\"\n" + kLine,
         "site.toml:2: mqtt.topic: 'zt/{line}' needs {line} and {station}"},
        {"no line at all", "[mqtt]\nhost = \"h\"\n", "site.toml: line: no line to poll"},
        // What would overflow the parser's stack, or is too big to be a configuration.
        {"a table name of many parts", "[" + Repeat("a.", 40000) + "a]\n", "site.toml:1: nested deeper than 32"},
        {"a dotted key of many parts", kLine + Repeat("a.", 40) + "a = 1\n", "site.toml:5: nested deeper than 32"},
        {"arrays in arrays", "x = " + Repeat("[", 40000) + "\n", "site.toml:1: nested deeper than 32"},
        {"inline tables in inline tables", "x = " + Repeat("{a=", 40000) + "\n", "site.toml:1: nested deeper"},
        {"too big", kLine + "# " + std::string(1 << 20, 'x') + "\n", "site.toml: larger than 1048576 bytes"},
        // Brackets and dots in strings and comments are no nesting.
        // toml++ 3.3 reaches undefined behaviour on these outside strings (found by fuzz_fleet_config).
        {"a non-ASCII character outside quotes", "[mqtt]\n\xd2\x8e\x1dt\n",
         "site.toml:2: a character outside the ASCII"},
        {"a non-ASCII key", kLine + "n\xc3\xa4me = \"a\"\n", "site.toml:5: a character outside the ASCII"},
        {"a non-ASCII character after a mistake", "[mqtt]\nhost = 0447[\"\xef\xb1\xbf\"\n", "site.toml:2: "},
        {"a non-ASCII character after a backslash", "[mqtt]\nhost = \"\"\"\\\xcf\xab\"\"\"\n",
         "site.toml:2: a backslash before"},
        {"a literal string with a non-ASCII character", "[mqtt]\nhost = '\xc3\xa4'\n", "site.toml:2: a character"},
        {"a string that is no UTF-8", "[mqtt]\nhost = \"\xc3\"\n", "site.toml:2: not valid UTF-8"},
        {"nesting in strings is none",
         "[mqtt]\ntopic = \"" + Repeat("[{.ä", 100) + "\"\n# " + Repeat("[ä", 100) + "\nhots = '" + Repeat("{", 100) +
             "'\n" + kLine,
         "site.toml:4: mqtt.hots: unknown key"},
        // What would make a message no broker takes, which would then wait in the queue for good.
        {"client id with a wildcard", "[mqtt]\nclient_id = \"site#1\"\n" + kLine,
         "site.toml:2: mqtt.client_id: 'site#1' cannot be part of a topic"},
        {"client id with a slash", "[mqtt]\nclient_id = \"a/b\"\n" + kLine, "site.toml:2: mqtt.client_id: 'a/b'"},
        {"client id with a control character", "[mqtt]\nclient_id = \"a\\u0007\"\n" + kLine,
         "site.toml:2: mqtt.client_id: "},
        {"status topic with a wildcard", "[mqtt]\nstatus_topic = \"zt/#\"\n" + kLine,
         "site.toml:2: mqtt.status_topic: 'zt/#' is no topic"},
        {"empty status topic", "[mqtt]\nstatus_topic = \"\"\n" + kLine, "site.toml:2: mqtt.status_topic: '' is no"},
        {"topic with a control character", "[mqtt]\ntopic = \"zt/{line}/{station}\\u0001\"\n" + kLine,
         "site.toml:2: mqtt.topic: "},
        {"line name with a non-character", kLine + "name = \"a\\uFFFF\"\n", "site.toml:5: line[1].name: "},
        {"discovery prefix with a wildcard", "[mqtt]\nha_prefix = \"home+\"\n" + kLine,
         "site.toml:2: mqtt.ha_prefix: 'home+' is no topic prefix"},
        {"empty discovery prefix", "[mqtt]\nha_prefix = \"\"\n" + kLine, "site.toml:2: mqtt.ha_prefix: '' is no"},
        {"discovery prefix ending in a slash", "[mqtt]\nha_prefix = \"home/\"\n" + kLine,
         "site.toml:2: mqtt.ha_prefix: 'home/' is no topic prefix"},
        // Commands and the reference: what would write to the wrong sensor or compare with none.
        {"commands as text", "[mqtt]\ncommands = \"yes\"\n" + kLine, "site.toml:2: mqtt.commands: needs true or false"},
        {"a reference not on the line", kLine + "reference_station = 9\n",
         "site.toml:5: line[1].reference_station: 9 is not among the line's stations"},
        {"reference station 0", kLine + "reference_station = 0\n",
         "site.toml:5: line[1].reference_station: 0 is outside 1..247"},
        {"two tolerances", kLine + "drift_tolerance = [0.1, 0.5]\n",
         "site.toml:5: line[1].drift_tolerance: needs three numbers"},
        {"a tolerance of 0", kLine + "drift_tolerance = [0.1, 0, 0.05]\n",
         "site.toml:5: line[1].drift_tolerance: 0 is outside 0.001..100"},
        {"a tolerance as text", kLine + "drift_tolerance = [0.1, \"0.5\", 0.05]\n",
         "site.toml:5: line[1].drift_tolerance: needs a number from 0.001..100"},
        {"no verification period", kLine + "verify_every_s = 0\n",
         "site.toml:5: line[1].verify_every_s: 0 is outside 1..86400"},
        {"a stability interval of 0", kLine + "stability_interval_s = 0\n",
         "site.toml:5: line[1].stability_interval_s: 0 is outside 0.05..86400"},
        {"a negative stability limit", kLine + "stability_limit_s = -1\n",
         "site.toml:5: line[1].stability_limit_s: -1 is outside 0..86400"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A fresh config for each row, so nothing parsed from one text can reach the next.
        zt::FleetConfig c;
        std::string error;
        EXPECT_FALSE(zt::ParseFleetConfig(r.text, "site.toml", &c, &error));
        // Compares only as many characters as the row gives. A message shorter than that is taken
        // whole and then fails the comparison.
        EXPECT_EQ(error.substr(0, r.error.size()), r.error) << error;
    }
}

// Non-ASCII characters in strings and comments are kept (toml++ sees them as escapes).
TEST(FleetConfig, NonAsciiInStringsAndComments)
{
    zt::FleetConfig c;
    std::string error;
    ASSERT_TRUE(zt::ParseFleetConfig("# Gewächshaus 温室\n[mqtt]\ntopic = \"温室/{line}/{station}\"\n" + kLine +
                                         "name = \"gewächshaus-😀\"\n",
                                     "site.toml", &c, &error))
        << error;
    // The value comes back as the same characters, with no escape left in it.
    EXPECT_EQ(c.mqtt.topic, "温室/{line}/{station}");
    EXPECT_EQ(c.lines.at(0).name, "gewächshaus-😀");
}

TEST(FleetConfig, StationLists)
{
    struct Row {
        const char* text;
        std::vector<std::uint8_t> stations;  // empty: refused
    };
    // Valid addresses go from 1 to 247, so both 0 and 248 are refused. The order given is kept, as
    // "3,1,2" shows. A station named twice is refused also when a range hides it, as in "1-3,2",
    // and so are a falling range, an empty part, a space and a hexadecimal number.
    const std::vector<Row> rows = {
        {"1-8", {1, 2, 3, 4, 5, 6, 7, 8}},
        {"5", {5}},
        {"247", {247}},
        {"3,1,2", {3, 1, 2}},
        {"1-2,10-11", {1, 2, 10, 11}},
        {"0", {}},
        {"248", {}},
        {"1-", {}},
        {"-3", {}},
        {"1,,2", {}},
        {"", {}},
        {"1-3,2", {}},
        {"4-2", {}},
        {" 1", {}},
        {"0x10", {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        std::vector<std::uint8_t> s;
        std::string error;
        // An empty expected list means a refusal, so this one comparison covers both kinds of row.
        EXPECT_EQ(zt::ParseStationList(r.text, &s, &error), !r.stations.empty()) << error;
        // On a refusal only the presence of an error text is checked, not what the output list
        // holds by then.
        if (!r.stations.empty())
            EXPECT_EQ(s, r.stations);
        else
            EXPECT_FALSE(error.empty());
    }
}

TEST(FleetPayload, TopicsABrokerTakes)
{
    struct Row {
        std::string topic;
        bool ok;
    };
    // MQTT gives a string's length in two bytes, so 65535 bytes is the longest topic and 65536 is
    // one too many. The length is in bytes, not characters. The topic with a NUL is built with an
    // explicit length of 3, since as a plain literal it would end after "a" and be valid.
    // Wildcards are for subscribing only and may not stand in a topic that is published to.
    const std::vector<Row> rows = {
        {"zt55w31/a/1", true},
        {"/leading/and/trailing/", true},
        {"温度/1", true},
        {"", false},
        {"zt55w31/#", false},
        {"zt55w31/+/1", false},
        {std::string("a\0b", 3), false},
        {"a\x01", false},
        {"a\x7f", false},
        {"a\xc2\x85", false},      // U+0085, a C1 control
        {"a\xef\xbf\xbe", false},  // U+FFFE
        {"a\xc0\xaf", false},      // overlong '/'
        {"a\xed\xa0\x80", false},  // a surrogate
        {"a\xe6\xb8", false},      // cut short
        {std::string(65535, 'a'), true},
        {std::string(65536, 'a'), false},
    };
    for (const Row& r : rows) {
        // Cut to 40 bytes so that a failure does not print a topic of 64 KiB.
        SCOPED_TRACE(r.topic.substr(0, 40));
        std::string why;
        EXPECT_EQ(zt::PublishableTopic(r.topic, &why), r.ok) << why;
        // The reason is filled exactly when the topic is refused.
        EXPECT_EQ(why.empty(), r.ok);
    }
}

TEST(FleetPayload, AReadingInItsUnits)
{
    // Raw hundredths become units: 2534 gives 25.34 and 6000 gives 60.0. A quantity without a
    // value keeps its key and is null, so readers find the same keys in each message.
    const std::string text = zt::ReadingPayload("a", 3, "2025-01-31T12:00:00.123+01:00", {2534, 6000, std::nullopt});
    // Compared as text and not as parsed JSON, so the order of the keys and the way numbers are
    // written are checked too.
    EXPECT_EQ(text, R"({"station":3,"line":"a","time":"2025-01-31T12:00:00.123+01:00","temperature_C":25.34,)"
                    R"("humidity_RH":60.0,"pressure_kPa":null})");
    // All three placeholders are filled, wherever they stand in the pattern, and the text between
    // them stays as it is.
    EXPECT_EQ(zt::FillTopic("site/{line}/{station}/x/{client}", "a", 12, "p1"), "site/a/12/x/p1");
}

TEST(FleetPayload, HomeAssistantDiscoveryPerQuantity)
{
    // The arguments end with three topics: the station's readings, the station's availability and
    // the poller's own status. The last two become the two availability entries checked below.
    const auto messages = zt::DiscoveryMessages("homeassistant", "p1", "a", 3, "zt55w31/a/3",
                                                "zt55w31/a/3/availability", "zt55w31/poller/p1/status");
    ASSERT_EQ(messages.size(), 3u);
    // These three arrays run in parallel, in the order temperature, humidity, pressure, and the
    // messages are expected in that order too.
    const char* classes[] = {"temperature", "humidity", "pressure"};
    const char* units[] = {"°C", "%", "kPa"};
    const char* keys[] = {"temperature_C", "humidity_RH", "pressure_kPa"};
    std::set<std::string> ids;
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(classes[i]);
        const auto& m = messages[i];
        // Retained, so that a Home Assistant that starts later still finds the sensors.
        EXPECT_TRUE(m.retain);
        // Discovery messages are not marked as readings, which sets them apart from the measured
        // data that is published.
        EXPECT_FALSE(m.reading);
        EXPECT_EQ(m.topic, std::string("homeassistant/sensor/p1_a_3/") + classes[i] + "/config");
        const auto j = nlohmann::json::parse(m.payload);
        EXPECT_EQ(j["device_class"], classes[i]);
        EXPECT_EQ(j["unit_of_measurement"], units[i]);
        EXPECT_EQ(j["state_topic"], "zt55w31/a/3");
        // The key has to be spelled as ReadingPayload writes it, because Home Assistant uses this
        // template to take the value out of the station's message.
        EXPECT_EQ(j["value_template"], std::string("{{ value_json.") + keys[i] + " }}");
        EXPECT_EQ(j["availability"].size(), 2u);
        // With "all", Home Assistant shows the sensor as available only while both the station and
        // the poller report that they are.
        EXPECT_EQ(j["availability_mode"], "all");
        ids.insert(j["unique_id"].get<std::string>());
    }
    // A set drops duplicates, so a size of 3 means that the ids differ. Home Assistant tells
    // entities apart by this id and would refuse a second one with the same.
    EXPECT_EQ(ids.size(), 3u);
}

}  // namespace
