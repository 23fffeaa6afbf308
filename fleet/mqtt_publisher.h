#pragma once

// Hands messages to an MQTT broker through libmosquitto, at QoS 1, without ever
// blocking the caller: messages wait in a bounded queue of our own and go out
// while the broker is connected, a window of them in flight at a time. A message
// leaves the queue only when the broker has acknowledged it; those in flight when
// the connection drops go back to the head of the queue, so they are sent again,
// in order, after the reconnect (a repeat is the same text, QoS 1 allows it).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "fleet_config.h"
#include "fleet_payload.h"
#include "repeat_limit.h"

struct mosquitto;

namespace zt {

class MqttPublisher {
public:
    // What Start found; the exit codes follow from it.
    enum class StartResult { Ok, Unreachable, Refused, Failed, Stopped };

    struct Counts {
        std::uint64_t acknowledged = 0;
        std::uint64_t dropped = 0;        // readings the full buffer gave up
        std::uint64_t unpublishable = 0;  // messages the library refused for good (a bad topic, ...)
        std::size_t held = 0;             // queued and in flight
        std::uint64_t connects = 0;
        bool connected = false;
    };

    MqttPublisher(const MqttSettings& settings, std::string clientId, std::string statusTopic);
    ~MqttPublisher();
    MqttPublisher(const MqttPublisher&) = delete;
    MqttPublisher& operator=(const MqttPublisher&) = delete;

    // Messages sent first on every (re)connect, before the queue: the retained state a broker
    // that restarted without persistence has forgotten. Called on the library's thread.
    void OnConnect(std::function<std::vector<MqttMessage>()> messages) { onConnect_ = std::move(messages); }

    // Where the publisher says what happens to the connection and the queue; called on any
    // thread, never with a lock held.
    void OnNote(std::function<void(const std::string&)> note) { note_ = std::move(note); }

    // Connects within `waitMs`: the broker must take the connection and accept the client.
    // `stopped` is asked every 100 ms meanwhile: true ends the wait (Stopped).
    StartResult Start(const std::string& username, const std::string& password, int waitMs, std::string* error,
                      const std::function<bool()>& stopped = {});

    // Never blocks. A full buffer (settings.buffer readings held) drops its oldest reading.
    // State (a retained message) is never dropped for room: only the latest per topic is
    // kept, so state takes at most one place per topic however often it changes.
    void Publish(MqttMessage m);
    void PublishFront(std::vector<MqttMessage> messages);  // before anything queued (a spool's content)
    // Messages of PublishFront not yet acknowledged (nor dropped): while there are, their
    // spool file is the only other place they are in.
    std::size_t SpooledHeld() const;

    // Waits up to `waitMs` for everything held to be acknowledged, disconnects, and returns
    // what was not.
    std::vector<MqttMessage> Finish(int waitMs);

    Counts GetCounts() const;

private:
    void Loop();  // the client's own thread: the connection, and a new one whenever it ends
    void StopLoop();
    int Resolve(std::string* address, std::string* why);  // the broker's address; a MOSQ_ERR_ code
    std::string TlsProblem() const;  // why the last TLS handshake failed, in words
    static void HandleConnect(mosquitto*, void* self, int rc);
    static void HandleDisconnect(mosquitto*, void* self, int rc);
    static void HandlePublish(mosquitto*, void* self, int mid);
    void Pump();                  // with mu_ held
    void Note(std::string text);  // with mu_ held: said once the lock is let go
    void SayNotes();              // without mu_
    void NoteUnpublishable(const MqttMessage& m, int rc);
    void NoteBacklogSent();  // with mu_ held
    void DropOldestReading();
    // Into the queue at its back (newest) or front (older than all queued: a spool, or what was in
    // flight); a retained message replaces or yields to the queued one of its topic, by age.
    void Enqueue(MqttMessage m, bool front);
    MqttMessage Dequeue(std::list<MqttMessage>::iterator it);
    std::size_t ReadingsHeld() const;

    struct InFlight {
        int mid;
        MqttMessage message;
    };

    MqttSettings settings_;
    std::string clientId_;
    std::string statusTopic_;
    mosquitto* mosq_ = nullptr;
    std::thread loop_;
    bool stopLoop_ = false;  // with mu_
    int backoffS_ = 1;       // before the next attempt to connect; doubles up to a cap
    std::function<std::vector<MqttMessage>()> onConnect_;
    std::function<void(const std::string&)> note_;

    mutable std::mutex mu_;
    std::condition_variable changed_;
    std::list<MqttMessage> queue_;
    std::unordered_map<std::string, std::list<MqttMessage>::iterator> retainedQueued_;  // by topic
    std::size_t queuedReadings_ = 0;
    std::deque<InFlight> inFlight_;  // in the order they were sent
    bool connected_ = false;
    int lastConnack_ = -1;  // the last CONNACK's code, -1 before the first
    bool startTlsFailed_ = false;
    bool tcpUp_ = false;        // the broker took this attempt's connection (before the first CONNACK)
    std::string startFailure_;  // why the first connection could not be made

    // The outage under way, for saying each change once.
    std::string where_;  // HOST:PORT
    bool everConnected_ = false;
    bool away_ = false;
    std::chrono::steady_clock::time_point awaySince_;
    std::string lastFailure_;  // said already in this outage
    std::uint64_t droppedAtLoss_ = 0;
    bool fullSaid_ = false;
    std::size_t backlog_ = 0;  // held when the connection came back, until all of it is sent
    std::uint64_t ackedAtReconnect_ = 0;
    Counts counts_;
    std::vector<std::string> notes_;
    mutable std::mutex tlsMu_;  // apart from mu_: the library logs while we hold it
    std::string tlsLog_;        // its last OpenSSL error
    RepeatLimit unpublishableNotes_;
};

}  // namespace zt
