/*
 * Keeps a background MQTT connection that subscribes to a fixed list of topics and passes arriving
 * messages to a handler. Start sets the options and callbacks, then starts the library's thread.
 * From there the callbacks drive the work: a connection leads to the subscriptions, their answers
 * are counted until one note can be given, and messages are copied and handed on. The handlers
 * from OnMessage and OnNote are read on that thread without a lock, so they belong in place before
 * Start.
 */
#include "command_client.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zt {

namespace {
constexpr int kQos = 1;
constexpr int kMaxBackoffS = 10;
}  // namespace

CommandClient::CommandClient(const MqttSettings& settings, std::string clientId, std::vector<std::string> topics)
    : settings_(settings), clientId_(std::move(clientId)), topics_(std::move(topics))
{
}

CommandClient::~CommandClient()
{
    // The thread has to be gone before the client it works on is destroyed.
    Stop();
    if (mosq_)
        mosquitto_destroy(mosq_);
}

bool CommandClient::Start(const std::string& username, const std::string& password, std::string* error)
{
    mosquitto_lib_init();
    // `this` comes back as `self` in the callbacks: the library takes plain C function pointers,
    // so the lambdas cannot capture anything.
    mosq_ = mosquitto_new(clientId_.c_str(), true, this);
    if (!mosq_) {
        *error = "cannot make the MQTT client for commands: " + std::string(std::strerror(errno));
        return false;
    }
    auto failed = [error](const std::string& what, int rc) {
        *error = "commands: " + what + ": " + mosquitto_strerror(rc);
        return false;
    };
    if (const int rc = mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5))
        return failed("cannot set the MQTT protocol version", rc);
    // A user name without a password goes in with a null password, which means none is sent,
    // rather than an empty one.
    if (!username.empty() || !password.empty())
        if (const int rc =
                mosquitto_username_pw_set(mosq_, username.c_str(), password.empty() ? nullptr : password.c_str()))
            return failed("the MQTT user name or password cannot be used", rc);
    // The publisher has checked the CA file already.
    if (!settings_.tlsCaFile.empty())
        if (const int rc = mosquitto_tls_set(mosq_, settings_.tlsCaFile.c_str(), nullptr, nullptr, nullptr, nullptr))
            return failed("TLS with the CA file " + settings_.tlsCaFile, rc);
    // Waits between attempts grow from 1 second to at most kMaxBackoffS, so a broker that is down
    // is not tried at full speed.
    mosquitto_reconnect_delay_set(mosq_, 1, kMaxBackoffS, true);
    mosquitto_connect_v5_callback_set(mosq_, [](mosquitto* mosq, void* self, int rc, int, const mosquitto_property*) {
        if (rc != 0)
            return;
        // Each connection is a clean session: the subscriptions are made anew.
        static_cast<CommandClient*>(self)->acked_ = 0;
        static_cast<CommandClient*>(self)->refused_ = 0;
        for (const std::string& t : static_cast<CommandClient*>(self)->topics_)
            mosquitto_subscribe_v5(mosq, nullptr, t.c_str(), kQos, MQTT_SUB_OPT_RETAIN_AS_PUBLISHED, nullptr);
    });
    mosquitto_subscribe_v5_callback_set(mosq_, [](mosquitto*, void* self, int, int count, const int* granted,
                                                  const mosquitto_property*) {
        auto* c = static_cast<CommandClient*>(self);
        // A code below 0x80 is the QoS granted, one from 0x80 up a refusal.
        for (int i = 0; i < count; ++i)
            c->refused_ += granted[i] >= 0x80;  // the broker's access control, most likely
        // Topics are subscribed one by one, so the answers come one by one: with 3 topics acked_
        // goes 1, 2, 3, and the note is given at 3.
        c->acked_ += static_cast<std::size_t>(count);
        // Once per connection, whatever the count of stations.
        if (c->acked_ != c->topics_.size() || !c->note_)
            return;
        const std::string where = c->settings_.host + ":" + std::to_string(c->settings_.port);
        if (c->refused_)
            c->note_("commands: the broker at " + where + " refused " + std::to_string(c->refused_) + " of the " +
                     std::to_string(c->topics_.size()) + " subscriptions to set topics (not authorised?)");
        else
            c->note_("commands: subscribed to the " + std::to_string(c->topics_.size()) + " set topics at " + where);
    });
    mosquitto_message_v5_callback_set(mosq_, [](mosquitto*, void* self, const mosquitto_message* m,
                                                const mosquitto_property*) {
        auto* c = static_cast<CommandClient*>(self);
        if (!c->onMessage_ || !m->topic)
            return;
        CommandMessage msg;
        msg.topic = m->topic;
        // The full length is kept beside the cut payload, so the receiver can tell that something
        // is missing: a message of 5000 bytes arrives with size 5000 and 1025 bytes of payload.
        msg.size = m->payloadlen > 0 ? static_cast<std::size_t>(m->payloadlen) : 0;
        // Never more kept than the bound and one byte, whatever a peer sends.
        msg.payload.assign(static_cast<const char*>(m->payload), std::min(msg.size, kMaxCommandBytes + 1));
        msg.retained = m->retain;
        c->onMessage_(msg);
    });
    // Connected asynchronously: the loop's thread makes the connection and every later one.
    const int rc = mosquitto_connect_async(mosq_, settings_.host.c_str(), settings_.port, settings_.keepaliveS);
    // A broker that cannot be reached or a host name that does not resolve may come right later,
    // so these two results do not fail Start; the thread tries again.
    if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_ERRNO && rc != MOSQ_ERR_EAI)
        return failed("cannot connect", rc);
    if (const int e = mosquitto_loop_start(mosq_))
        return failed("cannot start the MQTT client's thread", e);
    // Set once the thread runs, so Stop after a failed Start does nothing.
    running_ = true;
    return true;
}

void CommandClient::Stop()
{
    if (!running_)
        return;
    running_ = false;
    // The disconnect comes first: it marks the end as wanted, so the loop finishes instead of
    // connecting again.
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, true);
}

}  // namespace zt
