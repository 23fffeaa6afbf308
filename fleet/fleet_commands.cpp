/*
 * Turns a command payload for one sensor into work on the line, and builds the JSON answers, drift
 * reports and Home Assistant discovery messages around it. A parsed command carries either offsets
 * or rows to adjust. Offsets are checked against what the sensor holds, then recorded, written,
 * read back and recorded again row by row; an adjust is handed to RunCalibration, and the offsets
 * are read afterwards. Row numbers index kQuantityTable throughout. The discovery templates pick
 * values out of these payloads by key, so both sides must change together.
 */
#include "fleet_commands.h"

#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "calibration_words.h"
#include "requests.h"

namespace zt {

namespace {

using Json = nlohmann::json;
using cal::Signed;
using cal::WordOf;

// Counted in bytes, not characters: an id of 40 two-byte characters is 80 bytes and is refused.
constexpr std::size_t kMaxIdBytes = 64;

// Compact JSON on one line. The replace handler matters because the refusals cut foreign keys at
// 40 bytes, which can split a UTF-8 character; the default handler would throw on that, this one
// puts a replacement character there.
std::string Text(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string Fixed2(double v)
{
    // Large enough for the offsets and limits shown; snprintf cuts a huge number from a payload,
    // such as 1e300, to 31 characters.
    char text[32];
    // Adding 0.0 turns a negative zero into a positive one, so it prints as 0.00 and not -0.00.
    std::snprintf(text, sizeof text, "%.2f", v + 0.0);
    return text;
}

// Rounds to 1/scale: 100 keeps two decimals, 1000 three. An empty value becomes JSON null, so a
// reader can tell "not known" from 0.
Json Number(const std::optional<double>& v, double scale = 100)
{
    return v ? Json(std::round(*v * scale) / scale) : Json();
}

Json Offsets(const std::array<std::optional<double>, 3>& held)
{
    // Every quantity gets its key, with null where nothing is held, so the shape of the object
    // does not depend on what could be read.
    Json j = Json::object();
    for (std::size_t i = 0; i < kQuantityTable.size(); ++i)
        j[kQuantityTable[i].name] = Number(held[i]);
    return j;
}

// All three offsets in one transaction.
std::array<std::optional<double>, 3> ReadOffsets(CalibrationLine& line, int station, std::string* problem)
{
    std::array<std::optional<double>, 3> out;
    // Function 3 with a count of 3 reads three registers in a row, starting at row 0's. The high
    // address byte is fixed at 0, so that register must lie below 256.
    const CalReply r = line.Transact(
        CloseFrame(static_cast<std::uint8_t>(station), 3, 0, static_cast<std::uint8_t>(OffsetReadRegister(0)), 0, 3));
    // All or nothing: a short reply counts as a failure and leaves the three offsets empty. That
    // is why the callers test only held[0].
    if (!r.ok || r.words.size() < 3) {
        *problem = r.ok ? "no offsets in the reply" : r.problem.empty() ? "no answer" : r.problem;
        return out;
    }
    // Each register is a signed count of hundredths: the word 0xFF9C is -100, an offset of -1.00.
    for (std::size_t i = 0; i < 3; ++i)
        out[i] = Signed(r.words[i]) / 100.0;
    return out;
}

}  // namespace

// The id is settled first, so that every later refusal can still be matched to its command; a
// refusal before that leaves *id empty, which RefusalPayload turns into null.
bool ParseFleetCommand(const std::string& payload, FleetCommand* c, std::string* id, std::string* why)
{
    id->clear();
    // With exceptions off, malformed text gives a discarded value, which is not an object and so
    // is refused by the same test.
    const Json j = Json::parse(payload, nullptr, false);
    if (!j.is_object()) {
        *why = "the payload is no JSON object";
        return false;
    }
    const auto idAt = j.find("id");
    if (idAt == j.end() || !idAt->is_string() || idAt->get<std::string>().empty() ||
        idAt->get<std::string>().size() > kMaxIdBytes) {
        *why = "\"id\" must be a text of 1 to " + std::to_string(kMaxIdBytes) + " bytes";
        return false;
    }
    *id = idAt->get<std::string>();
    std::string textWhy;
    if (!ValidMqttText(*id, &textWhy)) {
        *why = "\"id\": " + textWhy;
        // An id that failed the check must not be sent back in the answer.
        id->clear();
        return false;
    }
    // Filled aside and copied to *c only at the end, so a refusal leaves the caller's command as
    // it was.
    FleetCommand out;
    out.id = *id;
    // Unknown keys are refused before the content is looked at, so a misspelt "offset" is reported
    // by name and not as an absent "offsets".
    for (const auto& [key, value] : j.items())
        if (key != "id" && key != "offsets" && key != "adjust") {
            *why = "unknown key \"" + key.substr(0, 40) + "\" (known: id, offsets, adjust)";
            return false;
        }
    const bool hasOffsets = j.contains("offsets"), hasAdjust = j.contains("adjust");
    // Equal means both or neither; exactly one of the two must be there. The const lookups below
    // rely on it, since operator[] on a const object needs the key to exist.
    if (hasOffsets == hasAdjust) {
        *why = "give either \"offsets\" or \"adjust\"";
        return false;
    }
    if (hasOffsets) {
        const Json& o = j["offsets"];
        if (!o.is_object() || o.empty()) {
            *why = "\"offsets\" must be an object with temperature, humidity or pressure";
            return false;
        }
        for (const auto& [key, value] : o.items()) {
            const std::optional<int> row = CalQuantityRow(key);
            if (!row) {
                *why = "unknown quantity \"" + key.substr(0, 40) + "\" (known: temperature, humidity, pressure)";
                return false;
            }
            if (!value.is_number()) {
                *why = key + ": needs a number";
                return false;
            }
            const double v = value.get<double>();
            // The range is symmetric: 327.67 passes, while -327.68 is refused although a signed
            // word could hold it. The 1e-9 lets a value through that is over the limit by
            // floating-point noise only.
            if (!std::isfinite(v) || std::fabs(v) > kMaxOffset + 1e-9) {
                *why = key + ": " + (std::isfinite(v) ? Fixed2(v) : std::string("the value")) + " is outside -" +
                       Fixed2(kMaxOffset) + ".." + Fixed2(kMaxOffset);
                return false;
            }
            // Rounded to what a register can hold: 1.234 becomes 1.23. The limit check, the record
            // and the word written then all speak of the same value.
            out.offsets[static_cast<std::size_t>(*row)] = std::round(v * 100) / 100;
        }
    } else {
        const Json& a = j["adjust"];
        if (!a.is_array() || a.empty() || a.size() > 3) {
            *why = "\"adjust\" must list temperature, humidity or pressure";
            return false;
        }
        // Marks by row serve two ends: a quantity named twice is caught, and the loop below lists
        // the rows in table order whatever order the payload had.
        std::array<bool, 3> asked{};
        for (const Json& e : a) {
            const std::optional<int> row = e.is_string() ? CalQuantityRow(e.get<std::string>()) : std::nullopt;
            if (!row || asked[static_cast<std::size_t>(*row)]) {
                *why = "\"adjust\" must list temperature, humidity or pressure, each once";
                return false;
            }
            asked[static_cast<std::size_t>(*row)] = true;
        }
        for (int row = 0; row < 3; ++row)
            if (asked[static_cast<std::size_t>(row)])
                out.adjust.push_back(row);
    }
    *c = out;
    return true;
}

std::string RefusalPayload(const std::string& id, const std::string& why)
{
    // ParseFleetCommand never accepts an empty id, so empty can stand for "none" here. The brace
    // list becomes a JSON object because each entry is a pair that starts with a string.
    return Text({{"id", id.empty() ? Json() : Json(id)}, {"ok", false}, {"reason", why}});
}

std::string OffsetsResultPayload(const std::string& id, bool ok, const std::array<std::optional<double>, 3>& held,
                                 const std::string& why)
{
    Json j{{"id", id}, {"ok", ok}, {"offsets", Offsets(held)}};
    if (!why.empty())
        j["reason"] = why;
    return Text(j);
}

// A row that fails its read-back does not stop the rows after it; a record that cannot be written
// does. Rows already written stay written, and the answer shows per quantity what the sensor held
// last.
std::string RunOffsetsCommand(const FleetCommand& c, const CommandContext& x)
{
    std::string problem;
    std::array<std::optional<double>, 3> held = ReadOffsets(*x.line, x.station, &problem);
    if (!held[0])
        return OffsetsResultPayload(c.id, false, held,
                                    "nothing written: the offsets could not be read first: " + problem);
    // Checked whole before the first write: a command is carried out entirely or not at all.
    for (std::size_t row = 0; row < 3; ++row)
        if (c.offsets[row]) {
            const Quantity& q = kQuantityTable[row];
            // The limit applies to the move, not to the offset itself: from -0.40 to 0.60 is a
            // correction of 1.00. The 1e-9 absorbs the error of subtracting two decimal fractions.
            const double correction = *c.offsets[row] - *held[row];
            if (std::fabs(correction) > q.maxCorrection + 1e-9)
                return OffsetsResultPayload(c.id, false, held,
                                            std::string("nothing written: ") + q.name + " " + Fixed2(*held[row]) +
                                                " -> " + Fixed2(*c.offsets[row]) + " moves it by more than the limit " +
                                                Fixed2(q.maxCorrection) + " " + q.unit);
        }
    // recordOk is never set back to true once a record has failed, so no later row is written. ok
    // only goes from true to false.
    bool ok = true, recordOk = true;
    std::string why;
    for (std::size_t row = 0; row < 3; ++row) {
        if (!c.offsets[row])
            continue;
        const Quantity& q = kQuantityTable[row];
        CalResult r;
        r.station = x.station;
        r.row = static_cast<int>(row);
        r.referenceSource = x.source;
        // Nothing is written yet, so old and new are the same in the entry made ahead; newOffset
        // is replaced by the read-back below.
        r.oldOffset = r.newOffset = held[row];
        r.plannedOffset = c.offsets[row];
        if (recordOk) {
            // Recorded before the write goes out: should the program stop in between, the record
            // still shows that a write was under way and what it meant to set.
            CalResult intent = r;
            intent.verdict = CalVerdict::Writing;
            intent.time = x.clock->Timestamp();
            recordOk = x.record(intent);
        }
        // Tested apart from the block above, because the failure may be this row's or an earlier
        // one's. Each row left out is named in the reason.
        if (!recordOk) {
            ok = false;
            why += std::string(why.empty() ? "" : "; ") + q.name + " not written: the record could not be written";
            continue;
        }
        // lround, not a cast: 0.29 * 100 is 28.999999999999996 in a double, which a cast would cut
        // to 28.
        const std::uint16_t word = WordOf(std::lround(*c.offsets[row] * 100));
        const CalReply echo = x.line->Transact(CalOffsetWriteRequest(x.station, static_cast<int>(row), word));
        // Whatever the echo said, the sensor is asked what it holds now.
        const CalReply back = x.line->Transact(CalOffsetReadRequest(x.station, static_cast<int>(row)));
        // A reply without words counts as no reading, which also guards the access to words[0].
        const bool read = back.ok && !back.words.empty();
        // Compared as raw words, so no rounding can blur the verdict.
        const bool same = read && back.words[0] == word;
        const bool echoed = echo.ok && echo.words.size() >= 2 && echo.words[1] == word;
        // What was read, not what was asked; a failed read leaves null in the answer, even if the
        // echo looked right.
        held[row] = read ? std::optional<double>(Signed(back.words[0]) / 100.0) : std::nullopt;
        r.newOffset = held[row];
        // The read-back decides between pass and fail, and the echo only refines a match. If the
        // echo is lost but the read-back matches, the row passes with kWriteNoEcho; if the echo is
        // right but the sensor holds another word, it fails with kWriteReadbackMismatch.
        r.write = same   ? (echoed    ? kWriteWritten
                            : echo.ok ? kWriteEchoMismatch
                                      : kWriteNoEcho)
                  : read ? kWriteReadbackMismatch
                         : kWriteNoReadback;
        r.verdict = same ? CalVerdict::Pass : CalVerdict::Fail;
        r.why = same   ? "written and read back"
                : read ? "it holds " + Fixed2(*held[row]) + " after writing " + Fixed2(*c.offsets[row])
                       : "the read-back got " + (back.problem.empty() ? std::string("no answer") : back.problem);
        r.time = x.clock->Timestamp();
        if (!same) {
            ok = false;
            why += std::string(why.empty() ? "" : "; ") + q.name + ": " + r.why;
        }
        // The outcome follows the entry made ahead of the write. A false here keeps the rows after
        // this one from being written.
        if (recordOk)
            recordOk = x.record(r);
    }
    return OffsetsResultPayload(c.id, ok, held, why);
}

// Runs the calibration for this one station and the asked rows, and answers from its results. A
// plan that fails the check is refused before RunCalibration is called.
std::string RunAdjustCommand(const FleetCommand& c, const CommandContext& x, int referenceStation,
                             const StabilityRule& rule)
{
    CalibrationPlan plan;
    plan.stations = {x.station};
    plan.rows = c.adjust;
    plan.referenceStation = referenceStation;
    plan.rule = rule;
    const std::string check = CheckCalibrationPlan(plan);
    if (!check.empty())
        return RefusalPayload(c.id, "nothing written: " + check);
    CalibrationHooks hooks;
    hooks.confirm = [](const std::vector<CalPlannedWrite>&) { return true; };  // the command is the go-ahead
    hooks.record = x.record;
    const std::vector<CalResult> results = RunCalibration(plan, *x.line, *x.clock, hooks);
    // No results at all is a failure; without this start value the loop would leave ok true for an
    // empty list.
    bool ok = !results.empty();
    Json rows = Json::array();
    for (const CalResult& r : results) {
        ok = ok && r.verdict == CalVerdict::Pass;
        // Readings carry three decimals, offsets two, which is the step of their register.
        rows.push_back({{"quantity", kQuantityTable[static_cast<std::size_t>(r.row)].name},
                        {"reference", Number(r.reference, 1000)},
                        {"as_found", Number(r.asFound, 1000)},
                        {"old_offset", Number(r.oldOffset)},
                        {"new_offset", Number(r.newOffset)},
                        {"as_left", Number(r.asLeft, 1000)},
                        {"error_after", Number(r.errorAfter, 1000)},
                        {"result", CalVerdictName(r.verdict)},
                        {"why", r.why}});
    }
    std::string problem;
    // Read again from the sensor, not taken from the results, so the answer also covers rows that
    // were not adjusted. A failed read gives nulls and a reason and leaves ok as the results set
    // it.
    const std::array<std::optional<double>, 3> held = ReadOffsets(*x.line, x.station, &problem);
    Json j{{"id", c.id},
           {"ok", ok},
           {"reference_station", referenceStation},
           {"results", rows},
           {"offsets", Offsets(held)}};
    if (!held[0])
        j["reason"] = "the offsets could not be read after: " + problem;
    return Text(j);
}

std::string DriftPayload(const std::string& time, int referenceStation, const std::array<std::optional<double>, 3>& d,
                         const std::array<double, 3>& tolerance)
{
    Json j{{"time", time}, {"reference_station", referenceStation}};
    bool within = true;
    for (std::size_t i = 0; i < 3; ++i) {
        // Uses the table's key here, not its name as the offsets do; the template in
        // DriftDiscoveryMessages reads the same key.
        j[kQuantityTable[i].key] = Number(d[i], 1000);
        // Judged on the unrounded drift, with the tolerance itself still within. With a tolerance
        // of 0.2, a drift of 0.2004 is shown as 0.2 and yet is not within.
        within = within && (!d[i] || std::fabs(*d[i]) <= tolerance[i]);
    }
    j["within"] = within;
    return Text(j);
}

std::vector<MqttMessage> DriftDiscoveryMessages(const std::string& prefix, const std::string& client,
                                                const std::string& line, int station, const std::string& driftTopic,
                                                const std::string& availabilityTopic, const std::string& statusTopic)
{
    // Client, line and station together keep the ids of different sensors apart. It is also the
    // device identifier, which groups a sensor's entities under one device.
    const std::string node = client + "_" + line + "_" + std::to_string(station);
    std::vector<MqttMessage> out;
    for (const Quantity& q : kQuantityTable) {
        // The mode "all" means the entity counts as available only while both topics say so, the
        // poller's status and the sensor's own availability.
        const Json config{{"name", std::string(q.name) + " drift"},
                          {"unique_id", node + "_" + q.name + "_drift"},
                          {"object_id", "zt55w31_" + line + "_" + std::to_string(station) + "_" + q.name + "_drift"},
                          {"state_topic", driftTopic},
                          {"value_template", std::string("{{ value_json.") + q.key + " }}"},
                          {"unit_of_measurement", q.haUnit},
                          {"entity_category", "diagnostic"},
                          {"state_class", "measurement"},
                          {"availability", Json::array({{{"topic", statusTopic}}, {{"topic", availabilityTopic}}})},
                          {"availability_mode", "all"},
                          {"device", {{"identifiers", Json::array({node})}}}};
        out.push_back({prefix + "/sensor/" + node + "/" + q.name + "_drift/config", Text(config), true, false});
    }
    return out;
}

std::vector<MqttMessage> OffsetDiscoveryMessages(const std::string& prefix, const std::string& client,
                                                 const std::string& line, int station, const std::string& setTopic,
                                                 const std::string& resultTopic, const std::string& availabilityTopic,
                                                 const std::string& statusTopic)
{
    // Must be built as in DriftDiscoveryMessages, or Home Assistant would show the offsets and the
    // drift as two devices.
    const std::string node = client + "_" + line + "_" + std::to_string(station);
    std::vector<MqttMessage> out;
    for (const Quantity& q : kQuantityTable) {
        const std::string name = q.name;
        // The three numbers share one set topic and one result topic: each command carries its own
        // quantity only, and each entity picks its own from the offsets in the answer. The range
        // and step match what ParseFleetCommand takes. Commands are not retained, since a broker
        // would hand a retained one out again on each new subscription.
        const Json config{{"name", name + " offset"},
                          {"unique_id", node + "_" + name + "_offset"},
                          {"object_id", "zt55w31_" + line + "_" + std::to_string(station) + "_" + name + "_offset"},
                          {"command_topic", setTopic},
                          // A new id each time: the poller answers a repeated id without writing again.
                          {"command_template",
                           "{\"id\": \"ha-{{ now().timestamp() }}\", \"offsets\": {\"" + name + "\": {{ value }}}}"},
                          {"state_topic", resultTopic},
                          {"value_template", "{{ value_json.offsets." + name + " }}"},
                          {"min", -kMaxOffset},
                          {"max", kMaxOffset},
                          {"step", 0.01},
                          {"mode", "box"},
                          {"unit_of_measurement", q.haUnit},
                          {"entity_category", "config"},
                          {"retain", false},
                          {"availability", Json::array({{{"topic", statusTopic}}, {{"topic", availabilityTopic}}})},
                          {"availability_mode", "all"},
                          {"device", {{"identifiers", Json::array({node})}}}};
        out.push_back({prefix + "/number/" + node + "/" + name + "_offset/config", Text(config), true, false});
    }
    return out;
}

}  // namespace zt
