#pragma once

// Commands from the broker to one sensor: what a payload on {reading topic}/set may ask
// (offsets to write, or an adjust to the line's reference station), checked whole before
// anything is sent; carrying one out on the line, every write recorded ahead and read back;
// and the answers on {reading topic}/result and the drift on {reading topic}/drift.

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "calibration.h"
#include "fleet_payload.h"

namespace zt {

struct FleetCommand {
    std::string id;
    std::array<std::optional<double>, 3> offsets;  // by row: the offset to hold
    std::vector<int> adjust;                       // rows to adjust to the reference, in row order
};

// The offsets a command may ask for: what a signed word of hundredths carries.
inline constexpr double kMaxOffset = 327.67;

// False with *why; *id is the payload's id when one could be read (for the answer).
bool ParseFleetCommand(const std::string& payload, FleetCommand* command, std::string* id, std::string* why);

// {"id": ..., "ok": false, "reason": ...}; id null when the payload gave none.
std::string RefusalPayload(const std::string& id, const std::string& why);

// {"id": ..., "ok": true|false, "offsets": {"temperature": ..., ...}, "reason": ...}: the offsets
// are only ever those read from the sensor (null for one that could not be read).
std::string OffsetsResultPayload(const std::string& id, bool ok, const std::array<std::optional<double>, 3>& held,
                                 const std::string& why);

// What carrying a command out needs: the line (one transaction at a time), the clock (its waits
// poll the line's other stations), and the record, written before every write; false from it
// stops all writing.
struct CommandContext {
    CalibrationLine* line = nullptr;
    CalibrationClock* clock = nullptr;
    std::function<bool(const CalResult&)> record;
    int station = 0;
    std::string source;  // the record's reference_source for a set command
};

// Writes the offsets asked for: the three are read first (each correction must lie within the
// quantity's limit, else nothing is written), each write recorded before it goes out and
// read back after. Returns the result payload.
std::string RunOffsetsCommand(const FleetCommand& c, const CommandContext& x);

// The calibration against the line's reference station for the rows asked; the result
// carries each row's outcome as the record has it and the offsets the sensor holds after.
std::string RunAdjustCommand(const FleetCommand& c, const CommandContext& x, int referenceStation,
                             const StabilityRule& rule);

// {"time": ..., "reference_station": N, "temperature_C": d, ..., "within": true|false}; a
// quantity without a common reading is null and does not count against "within".
std::string DriftPayload(const std::string& time, int referenceStation, const std::array<std::optional<double>, 3>& d,
                         const std::array<double, 3>& tolerance);

// Home Assistant: each station's drift as diagnostic sensors, and with commands each offset as
// a number entity whose commands go to the set topic.
std::vector<MqttMessage> DriftDiscoveryMessages(const std::string& prefix, const std::string& client,
                                                const std::string& line, int station, const std::string& driftTopic,
                                                const std::string& availabilityTopic, const std::string& statusTopic);
std::vector<MqttMessage> OffsetDiscoveryMessages(const std::string& prefix, const std::string& client,
                                                 const std::string& line, int station, const std::string& setTopic,
                                                 const std::string& resultTopic, const std::string& availabilityTopic,
                                                 const std::string& statusTopic);

}  // namespace zt
