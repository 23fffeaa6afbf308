#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "reply_check.h"
#include "requests.h"

namespace zt {

// The sensor's own rates, tried when no others are asked for.
inline const std::vector<int> kSensorRates = {4800, 9600, 14400, 19200};

// "9600,19200,115200": rates from 50 to 4,000,000 baud, tried in the order given. False on
// anything else, with *error naming the piece that is no rate.
bool ParseRateList(const std::string& text, std::vector<int>* rates, std::string* error);

// A sensor found: the rate it answered at and its address.
struct FoundSensor {
    int baud = 0;
    int station = 0;
};

// The search for a sensor of unknown rate and address, as a sequence of questions whatever
// line asks them (the companion's blocking one, the window's event-driven link): each rate in
// turn, the address query where one sensor is on the line (no stations given), a measurement
// read of each station otherwise. The caller opens the port at each question's rate, sends
// its frame and tells what came back.
class SensorFinder {
public:
    SensorFinder(std::vector<int> bauds, std::vector<std::uint8_t> stations);

    struct Question {
        int baud = 0;
        Frame frame{};
        int station = 0;  // 0: the address query
    };
    // The question to ask now; none once every rate has been asked.
    std::optional<Question> Next() const;
    // The current question's rate cannot be opened: its questions are passed over.
    void SkipRate();

    enum class Heard {
        Nothing,      // no sensor answered the question
        Sensor,       // one did: Found() has it last
        NoOneSensor,  // bytes came that no one sensor sent: several answering the address query at
                      // once (or noise at a wrong rate); the stations must be asked one by one
    };
    // What came back for the current question: the reply judged against its frame, and whether
    // any byte came at all.
    Heard Take(const SensorReply& reply, bool bytesCame);

    const std::vector<FoundSensor>& Found() const { return found_; }
    bool AddressQuery() const { return stations_.empty(); }
    std::size_t QuestionsPerRate() const { return stations_.empty() ? 1 : stations_.size(); }
    std::size_t Done() const { return done_; }
    std::size_t Total() const { return QuestionsPerRate() * bauds_.size(); }
    // The time the rest takes at most, when nothing more answers and each question costs
    // `perQuestionMs`.
    double SecondsLeft(int perQuestionMs) const { return double(Total() - done_) * perQuestionMs / 1000.0; }

private:
    std::vector<int> bauds_;
    std::vector<std::uint8_t> stations_;
    std::size_t done_ = 0;
    std::vector<FoundSensor> found_;
};

}  // namespace zt
