#include "mqtt_publisher.h"

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace zt {

namespace {

constexpr int kQos = 1;
constexpr std::size_t kWindow = 20;  // libmosquitto's own limit of messages in flight

// libmosquitto is initialised once per process; its cleanup is left to the exit.
void InitLibrary()
{
    static const int once = mosquitto_lib_init();
    (void)once;
}

}  // namespace

MqttPublisher::MqttPublisher(const MqttSettings& settings, std::string clientId, std::string statusTopic)
    : settings_(settings), clientId_(std::move(clientId)), statusTopic_(std::move(statusTopic))
{
}

MqttPublisher::~MqttPublisher()
{
    if (mosq_) {
        if (loopStarted_) {
            mosquitto_disconnect(mosq_);
            mosquitto_loop_stop(mosq_, true);
        }
        mosquitto_destroy(mosq_);
    }
}

MqttPublisher::StartResult MqttPublisher::Start(const std::string& username, const std::string& password, int waitMs,
                                                std::string* error)
{
    InitLibrary();
    const std::string where = settings_.host + ":" + std::to_string(settings_.port);
    // A clean session: what was not acknowledged is ours to send again, from our queue.
    mosq_ = mosquitto_new(clientId_.c_str(), true, this);
    if (!mosq_) {
        *error = "cannot make the MQTT client: " + std::string(std::strerror(errno));
        return StartResult::Failed;
    }
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_max_inflight_messages_set(mosq_, kWindow);
    mosquitto_reconnect_delay_set(mosq_, 1, 5, true);
    if (!username.empty() || !password.empty())
        mosquitto_username_pw_set(mosq_, username.c_str(), password.empty() ? nullptr : password.c_str());
    if (!settings_.tlsCaFile.empty()) {
        const int rc = mosquitto_tls_set(mosq_, settings_.tlsCaFile.c_str(), nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            *error = "TLS with the CA file " + settings_.tlsCaFile + ": " + mosquitto_strerror(rc);
            return StartResult::Failed;
        }
    }
    // The broker says "offline" for us when the connection ends without our goodbye.
    mosquitto_will_set(mosq_, statusTopic_.c_str(), 7, "offline", kQos, true);
    mosquitto_connect_callback_set(mosq_, &MqttPublisher::HandleConnect);
    mosquitto_disconnect_callback_set(mosq_, &MqttPublisher::HandleDisconnect);
    mosquitto_publish_callback_set(mosq_, &MqttPublisher::HandlePublish);

    errno = 0;
    const int rc = mosquitto_connect(mosq_, settings_.host.c_str(), settings_.port, settings_.keepaliveS);
    if (rc != MOSQ_ERR_SUCCESS) {
        const int e = errno;
        *error = "cannot reach the MQTT broker at " + where + ": " +
                 (rc == MOSQ_ERR_ERRNO && e != 0 ? std::strerror(e) : mosquitto_strerror(rc));
        return StartResult::Unreachable;
    }
    if (mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS) {
        *error = "cannot start the MQTT client's thread";
        return StartResult::Failed;
    }
    loopStarted_ = true;
    std::unique_lock<std::mutex> lock(mu_);
    if (!changed_.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return firstConnack_ >= 0; })) {
        *error = "the MQTT broker at " + where + " took the connection but did not accept the client within " +
                 std::to_string(waitMs / 1000) + " s";
        return StartResult::Unreachable;
    }
    if (firstConnack_ != 0) {
        *error = "the MQTT broker at " + where + " refused the client: " + mosquitto_connack_string(firstConnack_);
        // 4: bad user name or password, 5: not authorised (MQTT 3.1.1).
        return firstConnack_ == 4 || firstConnack_ == 5 ? StartResult::Refused : StartResult::Failed;
    }
    return StartResult::Ok;
}

void MqttPublisher::HandleConnect(mosquitto* mosq, void* self, int rc)
{
    auto* p = static_cast<MqttPublisher*>(self);
    std::vector<MqttMessage> first;
    if (rc == 0 && p->onConnect_)
        first = p->onConnect_();
    std::lock_guard<std::mutex> lock(p->mu_);
    if (p->firstConnack_ < 0)
        p->firstConnack_ = rc;
    if (rc != 0) {
        // A refusal is final: trying again with the same credentials cannot help.
        mosquitto_disconnect(mosq);
        p->changed_.notify_all();
        return;
    }
    p->connected_ = true;
    ++p->counts_.connects;
    // State first, unacknowledged: a repeat of it on the next connect is as good.
    mosquitto_publish(mosq, nullptr, p->statusTopic_.c_str(), 6, "online", kQos, true);
    for (const MqttMessage& m : first)
        mosquitto_publish(mosq, nullptr, m.topic.c_str(), int(m.payload.size()), m.payload.data(), kQos, m.retain);
    p->Pump();
    p->changed_.notify_all();
}

void MqttPublisher::HandleDisconnect(mosquitto*, void* self, int)
{
    auto* p = static_cast<MqttPublisher*>(self);
    std::lock_guard<std::mutex> lock(p->mu_);
    p->connected_ = false;
    // What the broker has not acknowledged goes out again, in its order, ahead of the rest.
    while (!p->inFlight_.empty()) {
        p->queue_.push_front(std::move(p->inFlight_.back().message));
        p->inFlight_.pop_back();
    }
    p->changed_.notify_all();
}

void MqttPublisher::HandlePublish(mosquitto*, void* self, int mid)
{
    auto* p = static_cast<MqttPublisher*>(self);
    std::lock_guard<std::mutex> lock(p->mu_);
    const auto it =
        std::find_if(p->inFlight_.begin(), p->inFlight_.end(), [mid](const InFlight& f) { return f.mid == mid; });
    if (it == p->inFlight_.end())
        return;  // a state message, or one sent again by the library after a reconnect
    p->inFlight_.erase(it);
    ++p->counts_.acknowledged;
    p->Pump();
    p->changed_.notify_all();
}

void MqttPublisher::Pump()
{
    while (connected_ && inFlight_.size() < kWindow && !queue_.empty()) {
        MqttMessage& m = queue_.front();
        int mid = 0;
        const int rc =
            mosquitto_publish(mosq_, &mid, m.topic.c_str(), int(m.payload.size()), m.payload.data(), kQos, m.retain);
        if (rc != MOSQ_ERR_SUCCESS)
            return;  // kept; the next connect sends it
        inFlight_.push_back({mid, std::move(m)});
        queue_.pop_front();
    }
}

void MqttPublisher::DropOldestReading()
{
    const auto it = std::find_if(queue_.begin(), queue_.end(), [](const MqttMessage& m) { return m.reading; });
    if (it != queue_.end()) {
        queue_.erase(it);
        ++counts_.dropped;
    }
}

void MqttPublisher::Publish(MqttMessage m)
{
    std::lock_guard<std::mutex> lock(mu_);
    if (m.reading && queue_.size() + inFlight_.size() >= settings_.buffer)
        DropOldestReading();
    queue_.push_back(std::move(m));
    Pump();
}

void MqttPublisher::PublishFront(std::vector<MqttMessage> messages)
{
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = messages.rbegin(); it != messages.rend(); ++it)
        queue_.push_front(std::move(*it));
    while (queue_.size() + inFlight_.size() > settings_.buffer) {
        const std::size_t before = queue_.size();
        DropOldestReading();
        if (queue_.size() == before)
            break;  // state alone is left
    }
    Pump();
}

std::vector<MqttMessage> MqttPublisher::Finish(int waitMs)
{
    std::vector<MqttMessage> left;
    bool connected = false;
    {
        std::unique_lock<std::mutex> lock(mu_);
        changed_.wait_for(lock, std::chrono::milliseconds(waitMs),
                          [this] { return queue_.empty() && inFlight_.empty(); });
        for (InFlight& f : inFlight_)
            left.push_back(std::move(f.message));
        for (MqttMessage& m : queue_)
            left.push_back(std::move(m));
        inFlight_.clear();
        queue_.clear();
        connected = connected_;
    }
    if (loopStarted_) {
        // A goodbye: the broker drops the will, our own "offline" has been sent. Without a
        // connection the library's thread may be waiting to try again: it is not waited for.
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, !connected);
        loopStarted_ = false;
    }
    return left;
}

MqttPublisher::Counts MqttPublisher::GetCounts() const
{
    std::lock_guard<std::mutex> lock(mu_);
    Counts c = counts_;
    c.held = queue_.size() + inFlight_.size();
    c.connected = connected_;
    return c;
}

}  // namespace zt
