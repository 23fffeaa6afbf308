#pragma once

// The texts the poller hands to the broker: one JSON message per reading, and the
// retained Home Assistant discovery configuration per sensor and quantity.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zt {

struct MqttMessage {
    std::string topic;
    std::string payload;
    bool retain = false;
    bool reading = false;  // a reading may be dropped when the buffer is full; state never is
    bool spooled = false;  // read from the spool file, which is kept until the broker has it
};

// Whether a broker can take `text` as an MQTT name: valid UTF-8 without U+0000, control
// characters or non-characters, at most 65,535 bytes (what libmosquitto checks before it
// sends). `topic`: a topic to publish on, also not empty and without the wildcards + and #.
bool ValidMqttText(const std::string& text, std::string* why);
bool PublishableTopic(const std::string& topic, std::string* why);

// {"station":3,"line":"a","time":"2025-01-31T12:00:00.123+01:00","temperature_C":25.34,
//  "humidity_RH":60.0,"pressure_kPa":100.0}: the words of hundredths as numbers in their units;
// a word the sensor cannot measure (MeasuredFromWords) is null.
std::string ReadingPayload(const std::string& line, int station, const std::string& time,
                           const std::array<std::optional<std::uint16_t>, 3>& words);

// Home Assistant's MQTT discovery: one retained config per quantity of one sensor, on
// PREFIX/sensor/<client>_<line>_<station>/<quantity>/config. The sensor is available while
// both the poller (statusTopic) and the sensor (availabilityTopic) say "online".
std::vector<MqttMessage> DiscoveryMessages(const std::string& prefix, const std::string& client,
                                           const std::string& line, int station, const std::string& stateTopic,
                                           const std::string& availabilityTopic, const std::string& statusTopic);

}  // namespace zt
