#pragma once

// The poller's second MQTT connection, for commands alone: it subscribes to the sensors' set
// topics and hands each message on with its retain flag as the publisher set it (MQTT 5's
// "retain as published"), so that a retained command, which would run again at every
// reconnect and every start, is told from a live one. A clean session each time: nothing
// published while the poller was away is delivered later. The publisher stays on MQTT 3.1.1.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "fleet_config.h"

struct mosquitto;

namespace zt {

struct CommandMessage {
    std::string topic;
    std::string payload;   // cut to kMaxCommandBytes + 1: anything longer is refused as too long
    std::size_t size = 0;  // as it came
    bool retained = false;
};

inline constexpr std::size_t kMaxCommandBytes = 1024;

class CommandClient {
public:
    CommandClient(const MqttSettings& settings, std::string clientId, std::vector<std::string> topics);
    ~CommandClient();
    CommandClient(const CommandClient&) = delete;
    CommandClient& operator=(const CommandClient&) = delete;

    // Called on the client's thread, one message after the other.
    void OnMessage(std::function<void(const CommandMessage&)> f) { onMessage_ = std::move(f); }
    // Told once per connection, when the broker has answered every subscription.
    void OnNote(std::function<void(const std::string&)> f) { note_ = std::move(f); }
    // Connects in the background and again after every loss; false with *error when the
    // client cannot be set up at all.
    bool Start(const std::string& username, const std::string& password, std::string* error);
    void Stop();

private:
    MqttSettings settings_;
    std::string clientId_;
    std::vector<std::string> topics_;
    std::function<void(const CommandMessage&)> onMessage_;
    std::function<void(const std::string&)> note_;
    // Subscriptions of this connection the broker answered, and those it refused; the client's thread alone.
    std::size_t acked_ = 0, refused_ = 0;
    mosquitto* mosq_ = nullptr;
    bool running_ = false;
};

}  // namespace zt
