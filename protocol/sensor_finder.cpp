#include "sensor_finder.h"

#include <algorithm>
#include <string>
#include <utility>

#include "decimal_text.h"

namespace zt {

bool ParseRateList(const std::string& text, std::vector<int>* rates, std::string* error)
{
    std::vector<int> parsed;
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::string one = text.substr(at, comma - at);
        const std::optional<unsigned long long> b = ParseDecimal(one, 50, 4000000);
        if (!b) {
            *error = "needs whole numbers from 50 to 4000000, separated by commas, not '" + one + "'";
            return false;
        }
        parsed.push_back(static_cast<int>(*b));
        at = comma + 1;
    }
    *rates = std::move(parsed);
    return true;
}

SensorFinder::SensorFinder(std::vector<int> bauds, std::vector<std::uint8_t> stations)
    : bauds_(std::move(bauds)), stations_(std::move(stations))
{
}

std::optional<SensorFinder::Question> SensorFinder::Next() const
{
    if (done_ >= Total())
        return std::nullopt;
    const std::size_t perRate = QuestionsPerRate();
    Question q;
    q.baud = bauds_[done_ / perRate];
    if (stations_.empty()) {
        q.frame = BuildReadDeviceAddress().frame;
    } else {
        q.station = stations_[done_ % perRate];
        q.frame = MeasurementRequest(q.station);
    }
    return q;
}

void SensorFinder::SkipRate()
{
    const std::size_t perRate = QuestionsPerRate();
    if (done_ < Total())
        done_ = (done_ / perRate + 1) * perRate;
}

SensorFinder::Heard SensorFinder::Take(const SensorReply& reply, bool bytesCame)
{
    const std::optional<Question> q = Next();
    if (!q)
        return Heard::Nothing;
    ++done_;
    if (q->station == 0) {
        if (reply.ok() && !reply.words.empty()) {
            found_.push_back({q->baud, reply.words.front()});
            return Heard::Sensor;
        }
        return bytesCame ? Heard::NoOneSensor : Heard::Nothing;
    }
    if (StationAnswered(reply.verdict.status)) {
        found_.push_back({q->baud, q->station});
        return Heard::Sensor;
    }
    return Heard::Nothing;
}

}  // namespace zt
