#pragma once

// What the poller does: the lines it polls and the broker it feeds. Read from a
// TOML file (zt55w31-cli poll --config site.toml) or made from the options of the
// one-line form; checked in one place either way.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "rs485.h"
#include "calibration.h"
#include "quantities.h"

namespace zt {

struct FleetLine {
    std::string name;  // in the topics; unique, no '/', '+', '#'
    std::string port;  // serial device, tcp://HOST:PORT or modbus-tcp://HOST:PORT
    int baud = 9600;
    std::vector<std::uint8_t> stations;
    int intervalMs = 1000;  // each station is read once per interval
    int timeoutMs = 200;    // per reply
    int retries = 0;
    bool echo = false;     // the adapter hands back every byte it sends
    Rs485 rs485;           // direction control by the driver
    int offlineAfter = 3;  // failed reads in a row before a sensor counts as offline
    // The line's trusted sensor: every other station's drift from it is published, and an
    // adjust command calibrates against it. 0: none.
    int referenceStation = 0;
    int verifyEveryS = 60;  // drift: the means over the rounds of this many seconds, published once each
    std::array<double, 3> driftTolerance{kQuantityTable[0].tolerance, kQuantityTable[1].tolerance,
                                         kQuantityTable[2].tolerance};
    // An adjust's stability rule (calibration.h): the readings of this many seconds, one a round
    // of this many, within this many at most.
    double stabilityWindowS = 30;
    double stabilityIntervalS = 2;
    double stabilityLimitS = 900;
    std::array<double, 3> stabilitySlopePerMin = kDefaultSlopePerMin;
};

struct MqttSettings {
    std::string host = "127.0.0.1";
    int port = 1883;
    std::string clientId;  // empty: zt55w31-<host name>
    // {line} and {station} are replaced; {client} by the client id.
    std::string topic = "zt55w31/{line}/{station}";
    std::string availabilityTopic = "zt55w31/{line}/{station}/availability";
    std::string statusTopic = "zt55w31/poller/{client}/status";
    std::size_t buffer = 10000;  // readings kept while the broker is away
    int keepaliveS = 30;
    int flushMs = 5000;           // at the end, the longest wait for the broker to take what is held
    std::string credentialsFile;  // user name on the first line, password on the second
    std::string tlsCaFile;        // TLS with this CA file when set
    bool haDiscovery = false;
    std::string haPrefix = "homeassistant";
    std::string spoolFile;  // what the end could not publish is kept here for the next start
    // Offsets written from the broker ({topic}/set). Off unless asked for: without it the poller
    // subscribes to nothing and writes nothing.
    bool commands = false;
    std::string commandRecord;  // where every command is recorded ahead of its write
};

struct FleetConfig {
    MqttSettings mqtt;
    std::vector<FleetLine> lines;
    // Where each key was read ("line[2].name" -> its line in the file), for the errors of the checks.
    std::string path;
    std::map<std::string, int> keyLines;
};

// Reads and checks a TOML file. False with *error as "FILE:LINE: KEY: what is wrong".
bool LoadFleetConfig(const std::string& path, FleetConfig* config, std::string* error);
// The same from text, `path` naming it in errors.
bool ParseFleetConfig(const std::string& text, const std::string& path, FleetConfig* config, std::string* error);

// The checks every configuration passes, however it was made; names the file and line of the
// key at fault when the configuration came from a file. Fills in the lines' default names.
bool CheckFleetConfig(FleetConfig* config, std::string* error);

// "{line}/{station}" filled in.
std::string FillTopic(const std::string& pattern, const std::string& line, int station, const std::string& client);

}  // namespace zt
