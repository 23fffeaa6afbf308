/*
 * Checks text against MQTT's rules for strings and builds the JSON the poller sends: one message
 * for a reading, and a set of retained ones that announce a sensor. Both builders walk the same
 * quantity table, so the key a reading is written under is the key the announcement's value
 * template looks up. Nothing here keeps state between calls.
 */
#include "fleet_payload.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "quantities.h"

namespace zt {

namespace {

using Json = nlohmann::ordered_json;

// Invalid UTF-8 in a string becomes the replacement character; the library's default is to throw.
std::string Text(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The companion's JSON keys; Home Assistant's units and device classes (its humidity class
// takes "%" alone as the unit, so the discovery says "%" where the reading says %RH).
constexpr const auto& kQuantities = kQuantityTable;

}  // namespace

bool ValidMqttText(const std::string& text, std::string* why)
{
    if (text.size() > 65535) {
        *why = "longer than 65,535 bytes";
        return false;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char b = p[i];
        std::size_t len = 0;
        std::uint32_t cp = 0;
        if (b < 0x80) {
            len = 1;
            cp = b;
        } else if ((b & 0xE0) == 0xC0 && b >= 0xC2) {
            // 0xC0 and 0xC1 could only start overlong forms, so they are refused here and the
            // overlong test below can leave out two-byte sequences.
            len = 2;
            cp = b & 0x1Fu;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3;
            cp = b & 0x0Fu;
        } else if ((b & 0xF8) == 0xF0 && b <= 0xF4) {
            len = 4;
            cp = b & 0x07u;
        } else {
            *why = "not valid UTF-8";
            return false;
        }
        // Must come before the loop below, which reads up to p[i + len - 1].
        if (i + len > n) {
            *why = "not valid UTF-8";
            return false;
        }
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) {
                *why = "not valid UTF-8";
                return false;
            }
            // Each following byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
            cp = (cp << 6) | (p[i + k] & 0x3Fu);
        }
        // The lead byte alone lets some bad values through: E0 80 80 decodes to 0, and F4 90 80 80
        // to 0x110000.
        const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
        if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            *why = "not valid UTF-8";
            return false;
        }
        // The mask finds the last two code points of every plane, such as U+FFFE and U+1FFFF.
        if (cp == 0 || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || (cp & 0xFFFE) == 0xFFFE ||
            (cp >= 0xFDD0 && cp <= 0xFDEF)) {
            char code[16];
            std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(cp));
            *why = std::string("holds the control character or non-character ") + code;
            return false;
        }
        i += len;
    }
    return true;
}

bool PublishableTopic(const std::string& topic, std::string* why)
{
    // ValidMqttText accepts empty text, so it is refused here.
    if (topic.empty()) {
        *why = "empty";
        return false;
    }
    if (topic.find_first_of("+#") != std::string::npos) {
        *why = "holds the wildcard + or #, which only subscriptions may use";
        return false;
    }
    return ValidMqttText(topic, why);
}

std::string ReadingPayload(const std::string& line, int station, const std::string& time,
                           const std::array<std::optional<std::uint16_t>, 3>& words)
{
    Json j{{"station", station}, {"line", line}, {"time", time}};
    // One index serves both, so words must be in the table's order. 2534 becomes 25.34; an absent
    // word becomes null, and its key stays.
    for (std::size_t i = 0; i < kQuantities.size(); ++i)
        j[kQuantities[i].key] = words[i] ? Json(*words[i] / 100.0) : Json();
    return Text(j);
}

std::vector<MqttMessage> DiscoveryMessages(const std::string& prefix, const std::string& client,
                                           const std::string& line, int station, const std::string& stateTopic,
                                           const std::string& availabilityTopic, const std::string& statusTopic)
{
    // Ties the quantities of one sensor to one device, and goes into each unique_id and config
    // topic.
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
                          {"device_class", q.haClass},
                          {"state_class", "measurement"},
                          {"availability", Json::array({{{"topic", statusTopic}}, {{"topic", availabilityTopic}}})},
                          {"availability_mode", "all"},
                          {"device", device}};
        // Retained, so that a later subscriber still gets it, and marked as no reading, so that a
        // full buffer does not drop it.
        out.push_back({prefix + "/sensor/" + node + "/" + q.name + "/config", Text(config), true, false});
    }
    return out;
}

}  // namespace zt
