/*
 * Builds the JSON texts that go out over MQTT: one object per reading, and one Home Assistant
 * discovery config per quantity. Both walk the same table, so the field a config's template picks
 * out is the field the reading writes. Nothing is sent or kept here; the caller gets back strings
 * and messages.
 */
#include "fleet_payload.h"

#include <nlohmann/json.hpp>

namespace zt {

namespace {

using Json = nlohmann::ordered_json;

// Compact, on one line. Bytes that are not valid UTF-8, say in a line name, become U+FFFD; the
// default handler would throw instead.
std::string Text(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The companion's JSON keys and units; Home Assistant's device classes. Its humidity class
// takes "%" alone as the unit, so the discovery says "%" where the reading says %RH.
struct Quantity {
    const char* key;
    const char* name;
    const char* unit;
    const char* haUnit;
    const char* deviceClass;
};
// The row order is that of the words given to ReadingPayload: index 0 is temperature, 1 humidity,
// 2 pressure.
constexpr std::array<Quantity, 3> kQuantities{{
    {"temperature_C", "temperature", "°C", "°C", "temperature"},
    {"humidity_RH", "humidity", "%RH", "%", "humidity"},
    {"pressure_kPa", "pressure", "kPa", "kPa", "pressure"},
}};

}  // namespace

std::string ReadingPayload(const std::string& line, int station, const std::string& time,
                           const std::array<std::optional<std::uint16_t>, 3>& words)
{
    Json j{{"station", station}, {"line", line}, {"time", time}};
    // Words count hundredths, so 2350 is written as 23.5. A missing word gives null, which keeps
    // the key in every payload.
    for (std::size_t i = 0; i < 3; ++i)
        j[kQuantities[i].key] = words[i] ? Json(*words[i] / 100.0) : Json();
    return Text(j);
}

std::vector<MqttMessage> DiscoveryMessages(const std::string& prefix, const std::string& client,
                                           const std::string& line, int station, const std::string& stateTopic,
                                           const std::string& availabilityTopic, const std::string& statusTopic)
{
    // Goes into the device identifier, each unique_id and each config topic, so a changed format
    // makes Home Assistant see new devices.
    const std::string node = client + "_" + line + "_" + std::to_string(station);
    const Json device{{"identifiers", Json::array({node})},
                      {"name", "ZT55W31 " + line + " station " + std::to_string(station)},
                      {"model", "ZT55W31"}};
    std::vector<MqttMessage> out;
    for (const Quantity& q : kQuantities) {
        const Json config{{"name", q.name},
                          {"unique_id", node + "_" + q.name},
                          {"object_id", "zt55w31_" + line + "_" + std::to_string(station) + "_" + q.name},
                          {"state_topic", stateTopic},
                          {"value_template", std::string("{{ value_json.") + q.key + " }}"},
                          {"unit_of_measurement", q.haUnit},
                          {"device_class", q.deviceClass},
                          {"state_class", "measurement"},
                          {"availability", Json::array({{{"topic", statusTopic}}, {{"topic", availabilityTopic}}})},
                          {"availability_mode", "all"},
                          {"device", device}};
        out.push_back({prefix + "/sensor/" + node + "/" + q.name + "/config", Text(config), true, false});
    }
    return out;
}

}  // namespace zt
