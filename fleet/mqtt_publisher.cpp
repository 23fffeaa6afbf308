#include "mqtt_publisher.h"

#include <mosquitto.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "checked_file.h"

namespace zt {

namespace {

constexpr int kQos = 1;
constexpr std::size_t kWindow = 20;  // libmosquitto's own limit of messages in flight
constexpr int kMaxBackoffS = 10;     // between attempts to connect again: a year-long run never gives up
constexpr int kLoopWaitMs = 100;     // the longest the client's thread waits on the socket: a stop's delay
constexpr std::size_t kMaxCaFileBytes = 4 << 20;  // Debian's whole bundle of CAs is 200 KB

// libmosquitto is initialised once per process; its cleanup is left to the exit.
void InitLibrary()
{
    static const int once = mosquitto_lib_init();
    (void)once;
}

// What a later connection may cure; anything else (a bad topic, a payload too big, ...) never goes.
bool Transient(int rc)
{
    return rc == MOSQ_ERR_NO_CONN || rc == MOSQ_ERR_CONN_LOST || rc == MOSQ_ERR_NOMEM || rc == MOSQ_ERR_ERRNO ||
           rc == MOSQ_ERR_CONN_PENDING;
}

}  // namespace

MqttPublisher::MqttPublisher(const MqttSettings& settings, std::string clientId, std::string statusTopic)
    : settings_(settings), clientId_(std::move(clientId)), statusTopic_(std::move(statusTopic))
{
}

MqttPublisher::~MqttPublisher()
{
    if (mosq_) {
        StopLoop();
        mosquitto_destroy(mosq_);
    }
}

std::string MqttPublisher::TlsProblem() const
{
    std::string log;
    {
        std::lock_guard<std::mutex> lock(tlsMu_);
        log = tlsLog_;
    }
    if (log.find("certificate verify failed") != std::string::npos)
        return "its TLS certificate failed verification against the CA file " + settings_.tlsCaFile +
               " (another CA signed it, or it names another host, or it has expired)";
    return "the TLS handshake failed" + (log.empty() ? std::string() : " (" + log + ")");
}

void MqttPublisher::StopLoop()
{
    {
        std::lock_guard<std::mutex> lock(mu_);
        stopLoop_ = true;
        changed_.notify_all();
    }
    if (loop_.joinable())
        loop_.join();
}

// A name looked up on a thread of its own, which a stop leaves behind: a resolver whose server
// drops our packets holds getaddrinfo for tens of seconds, and it cannot be cut short. The
// thread owns what it fills in, so nothing of the publisher's is touched once it was left.
int MqttPublisher::Resolve(std::string* address, std::string* why)
{
    unsigned char buf[sizeof(in6_addr)];
    // A TLS connection is checked against the name, so the library is given the name.
    if (inet_pton(AF_INET, settings_.host.c_str(), buf) == 1 || inet_pton(AF_INET6, settings_.host.c_str(), buf) == 1 ||
        !settings_.tlsCaFile.empty()) {
        *address = settings_.host;
        return MOSQ_ERR_SUCCESS;
    }
    struct Lookup {
        std::mutex mu;
        std::condition_variable done;
        bool finished = false;
        int rc = 0;
        std::string address;
    };
    const auto lookup = std::make_shared<Lookup>();
    std::thread([lookup, host = settings_.host] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_ADDRCONFIG;
        addrinfo* found = nullptr;
        const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
        char text[INET6_ADDRSTRLEN] = {};
        if (rc == 0 && found)
            ::getnameinfo(found->ai_addr, found->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST);
        if (found)
            ::freeaddrinfo(found);
        std::lock_guard<std::mutex> lock(lookup->mu);
        lookup->rc = rc;
        lookup->address = text;
        lookup->finished = true;
        lookup->done.notify_all();
    }).detach();
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(lookup->mu);
            if (lookup->done.wait_for(lock, std::chrono::milliseconds(kLoopWaitMs), [&] { return lookup->finished; })) {
                if (lookup->rc != 0 || lookup->address.empty()) {
                    *why = lookup->rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(lookup->rc);
                    return MOSQ_ERR_EAI;
                }
                *address = lookup->address;
                return MOSQ_ERR_SUCCESS;
            }
        }
        std::lock_guard<std::mutex> lock(mu_);
        if (stopLoop_)
            return MOSQ_ERR_EAI;
    }
}

// libmosquitto's own thread (mosquitto_loop_start) stops trying for good after some errors (a
// refused CONNACK once we disconnect, a TLS or name lookup failure); this one never does. Every
// connection, the first too, is made here without blocking (the name looked up apart, the
// socket's connect under way while the loop waits), so that a stop is seen within kLoopWaitMs
// whatever the broker's network does.
void MqttPublisher::Loop()
{
    bool reconnect = true;   // no connection: make one
    bool attempted = false;  // and one was tried since the last: its failure is worth saying
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (stopLoop_)
                return;
            if (connected_)
                attempted = false;
            if (reconnect) {
                lastConnack_ = -1;  // a refusal is said from its CONNACK, anything else from here
                tcpUp_ = false;
            }
        }
        int rc = MOSQ_ERR_SUCCESS;
        int e = 0;
        std::string why;
        if (reconnect) {
            std::string address;
            rc = Resolve(&address, &why);
            {
                std::lock_guard<std::mutex> lock(mu_);
                if (stopLoop_)
                    return;
            }
            if (rc == MOSQ_ERR_SUCCESS) {
                errno = 0;
                rc = mosquitto_connect_async(mosq_, address.c_str(), settings_.port, settings_.keepaliveS);
                e = errno;
            }
            attempted = true;
            if (rc == MOSQ_ERR_SUCCESS)
                reconnect = false;
        }
        if (rc == MOSQ_ERR_SUCCESS) {
            errno = 0;
            rc = mosquitto_loop(mosq_, kLoopWaitMs, 1);
            e = errno;
        }
        bool tcpUp = false;
        if (!everConnected_) {
            // Whether the broker took the connection at all, for the words of a start that fails.
            sockaddr_storage peer{};
            socklen_t len = sizeof peer;
            const int fd = mosquitto_socket(mosq_);
            tcpUp = fd >= 0 && ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0;
        }
        if (rc == MOSQ_ERR_SUCCESS) {
            if (tcpUp) {
                std::lock_guard<std::mutex> lock(mu_);
                tcpUp_ = true;
            }
            continue;
        }
        // The connection ended, was refused or could not be made: again after a pause that
        // grows, so that a broker in trouble is not hammered.
        reconnect = true;
        std::unique_lock<std::mutex> lock(mu_);
        if (stopLoop_)
            return;
        if (why.empty())
            why = rc == MOSQ_ERR_TLS               ? TlsProblem()
                  : rc == MOSQ_ERR_ERRNO && e != 0 ? std::strerror(e)
                                                   : mosquitto_strerror(rc);
        if (rc == MOSQ_ERR_TLS && !everConnected_) {
            startTlsFailed_ = true;  // the handshake ends after the connection was made
            changed_.notify_all();
        }
        // Before the first connection, a failure before the broker took it ends the start; one
        // after it (the broker closing on us) is waited out as before.
        if (!everConnected_ && !tcpUp_ && lastConnack_ < 0 && startFailure_.empty()) {
            startFailure_ = why;
            changed_.notify_all();
        }
        if (away_ && attempted && lastConnack_ < 0 && why != lastFailure_) {
            lastFailure_ = why;
            Note("MQTT: " + where_ + " cannot be reached (" + why + "); " + std::to_string(ReadingsHeld()) +
                 " readings held so far; trying again every " + std::to_string(kMaxBackoffS) + " s at most");
        }
        const int wait = backoffS_;
        backoffS_ = std::min(backoffS_ * 2, kMaxBackoffS);
        changed_.wait_for(lock, std::chrono::seconds(wait), [this] { return stopLoop_; });
        lock.unlock();
        SayNotes();
    }
}

MqttPublisher::StartResult MqttPublisher::Start(const std::string& username, const std::string& password, int waitMs,
                                                std::string* error, const std::function<bool()>& stopped)
{
    InitLibrary();
    const std::string where = settings_.host + ":" + std::to_string(settings_.port);
    where_ = where;
    // A clean session: what was not acknowledged is ours to send again, from our queue.
    mosq_ = mosquitto_new(clientId_.c_str(), true, this);
    if (!mosq_) {
        *error = "cannot make the MQTT client: " + std::string(std::strerror(errno));
        return StartResult::Failed;
    }
    // Each setting checked: one the library refuses would otherwise show only later, as a
    // connection that never works or a will that never comes.
    auto failed = [error](const std::string& what, int rc) {
        *error = what + ": " + mosquitto_strerror(rc);
        return StartResult::Failed;
    };
    if (const int rc = mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311))
        return failed("cannot set the MQTT protocol version", rc);
    if (const int rc = mosquitto_max_inflight_messages_set(mosq_, kWindow))
        return failed("cannot set the MQTT messages in flight", rc);
    if (const int rc = mosquitto_threaded_set(mosq_, true))
        return failed("cannot make the MQTT client thread-safe", rc);
    if (!username.empty() || !password.empty()) {
        if (const int rc =
                mosquitto_username_pw_set(mosq_, username.c_str(), password.empty() ? nullptr : password.c_str()))
            return failed("the MQTT user name or password cannot be used", rc);
    }
    if (!settings_.tlsCaFile.empty()) {
        // libmosquitto says only "invalid function arguments" for a CA file it cannot open, and
        // it opens a FIFO blocking.
        std::string why;
        if (!CheckRegularFile(settings_.tlsCaFile, kMaxCaFileBytes, &why)) {
            *error = "TLS: the CA file " + settings_.tlsCaFile + " cannot be read: " + why;
            return StartResult::Failed;
        }
        const int rc = mosquitto_tls_set(mosq_, settings_.tlsCaFile.c_str(), nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            *error = "TLS with the CA file " + settings_.tlsCaFile + ": " + mosquitto_strerror(rc);
            return StartResult::Failed;
        }
    }
    // The broker says "offline" for us when the connection ends without our goodbye.
    if (const int rc = mosquitto_will_set(mosq_, statusTopic_.c_str(), 7, "offline", kQos, true))
        return failed("the last will on " + statusTopic_ + " cannot be set", rc);
    // OpenSSL's reason for a failed handshake reaches us only through the library's log.
    mosquitto_log_callback_set(mosq_, [](mosquitto*, void* self, int level, const char* text) {
        auto* p = static_cast<MqttPublisher*>(self);
        if (level == MOSQ_LOG_ERR && text && std::strstr(text, "OpenSSL")) {
            std::lock_guard<std::mutex> lock(p->tlsMu_);
            p->tlsLog_ = std::string(text).substr(0, 300);
        }
    });
    mosquitto_connect_callback_set(mosq_, &MqttPublisher::HandleConnect);
    mosquitto_disconnect_callback_set(mosq_, &MqttPublisher::HandleDisconnect);
    mosquitto_publish_callback_set(mosq_, &MqttPublisher::HandlePublish);

    loop_ = std::thread([this] { Loop(); });
    std::unique_lock<std::mutex> lock(mu_);
    // CONNACK 3 (server unavailable) is a broker that is starting or busy: waited out like no answer.
    const auto answered = [this] {
        return connected_ || (lastConnack_ > 0 && lastConnack_ != 3) || startTlsFailed_ || !startFailure_.empty();
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (!answered() && std::chrono::steady_clock::now() < deadline) {
        if (stopped) {
            lock.unlock();
            const bool stop = stopped();
            lock.lock();
            if (stop) {
                *error = "stopped before the MQTT broker at " + where + " answered";
                return StartResult::Stopped;
            }
        }
        changed_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() +
                                                         std::chrono::milliseconds(kLoopWaitMs)));
    }
    if (startTlsFailed_ && !connected_) {
        lock.unlock();
        *error = "cannot reach the MQTT broker at " + where + ": " + TlsProblem();
        return StartResult::Unreachable;
    }
    if (!startFailure_.empty() && !connected_) {
        *error = "cannot reach the MQTT broker at " + where + ": " + startFailure_;
        return StartResult::Unreachable;
    }
    if (!answered()) {
        *error = tcpUp_ ? "the MQTT broker at " + where + " took the connection but did not accept the client within " +
                              std::to_string(waitMs / 1000) + " s" +
                              (lastConnack_ > 0 ? std::string(" (") + mosquitto_connack_string(lastConnack_) + ")" : "")
                        : "cannot reach the MQTT broker at " + where + ": no answer within " +
                              std::to_string(waitMs / 1000) + " s (the connection was not taken: packets dropped?)";
        return StartResult::Unreachable;
    }
    if (!connected_) {
        *error = "the MQTT broker at " + where + " refused the client: " + mosquitto_connack_string(lastConnack_);
        // 4: bad user name or password, 5: not authorised (MQTT 3.1.1).
        return lastConnack_ == 4 || lastConnack_ == 5 ? StartResult::Refused : StartResult::Failed;
    }
    return StartResult::Ok;
}

void MqttPublisher::HandleConnect(mosquitto* mosq, void* self, int rc)
{
    auto* p = static_cast<MqttPublisher*>(self);
    std::vector<MqttMessage> first;
    if (rc == 0 && p->onConnect_)
        first = p->onConnect_();
    {
        std::lock_guard<std::mutex> lock(p->mu_);
        p->lastConnack_ = rc;
        if (rc != 0) {
            // Once running, a refusal may be the broker's set-up in the middle of a change: tried
            // again like a broker that is away; said once per outage and reason.
            if (p->everConnected_) {
                const std::string why = std::string("refused the client: ") + mosquitto_connack_string(rc);
                if (why != p->lastFailure_) {
                    p->lastFailure_ = why;
                    p->Note("MQTT: " + p->where_ + " " + why + "; " + std::to_string(p->ReadingsHeld()) +
                            " readings held so far; trying again every " + std::to_string(kMaxBackoffS) + " s at most");
                }
            }
            p->changed_.notify_all();
        } else {
            p->connected_ = true;
            p->backoffS_ = 1;
            ++p->counts_.connects;
            if (p->away_) {
                const auto s =
                    std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - p->awaySince_)
                        .count();
                p->backlog_ = p->queue_.size() + p->inFlight_.size();
                p->ackedAtReconnect_ = p->counts_.acknowledged;
                const std::uint64_t dropped = p->counts_.dropped - p->droppedAtLoss_;
                p->Note("MQTT: connected again to " + p->where_ + " after " + std::to_string(s) + " s; sending the " +
                        std::to_string(p->backlog_) + " messages held (" + std::to_string(p->ReadingsHeld()) +
                        " readings)" +
                        (dropped ? "; " + std::to_string(dropped) + " readings were dropped by the full buffer" : ""));
            }
            p->away_ = false;
            p->everConnected_ = true;
            p->lastFailure_.clear();
            p->fullSaid_ = false;
            // State first, unacknowledged: a repeat of it on the next connect is as good.
            first.insert(first.begin(), MqttMessage{p->statusTopic_, "online", true, false});
            for (const MqttMessage& m : first) {
                const int e = mosquitto_publish(mosq, nullptr, m.topic.c_str(), int(m.payload.size()), m.payload.data(),
                                                kQos, m.retain);
                if (e != MOSQ_ERR_SUCCESS && !Transient(e))
                    p->NoteUnpublishable(m, e);
            }
            p->Pump();
            p->NoteBacklogSent();
            p->changed_.notify_all();
        }
    }
    p->SayNotes();
}

void MqttPublisher::HandleDisconnect(mosquitto*, void* self, int rc)
{
    auto* p = static_cast<MqttPublisher*>(self);
    {
        std::lock_guard<std::mutex> lock(p->mu_);
        const bool was = p->connected_;
        p->connected_ = false;
        // What the broker has not acknowledged goes out again, in its order, ahead of the rest.
        while (!p->inFlight_.empty()) {
            p->Enqueue(std::move(p->inFlight_.back().message), true);
            p->inFlight_.pop_back();
        }
        if (was && !p->stopLoop_ && rc != 0) {
            p->away_ = true;
            p->awaySince_ = std::chrono::steady_clock::now();
            p->droppedAtLoss_ = p->counts_.dropped;
            p->backlog_ = 0;
            p->Note("MQTT: lost the connection to " + p->where_ + " (" + mosquitto_strerror(rc) + "); holding up to " +
                    std::to_string(p->settings_.buffer) + " readings until it is back");
        }
        p->changed_.notify_all();
    }
    p->SayNotes();
}

void MqttPublisher::NoteBacklogSent()
{
    if (backlog_ && queue_.empty() && inFlight_.empty()) {
        Note("MQTT: the queue is sent: " + std::to_string(counts_.acknowledged - ackedAtReconnect_) +
             " messages acknowledged since the connection came back");
        backlog_ = 0;
    }
}

void MqttPublisher::HandlePublish(mosquitto*, void* self, int mid)
{
    auto* p = static_cast<MqttPublisher*>(self);
    {
        std::lock_guard<std::mutex> lock(p->mu_);
        const auto it =
            std::find_if(p->inFlight_.begin(), p->inFlight_.end(), [mid](const InFlight& f) { return f.mid == mid; });
        if (it == p->inFlight_.end())
            return;  // a state message, or one sent again by the library after a reconnect
        p->inFlight_.erase(it);
        ++p->counts_.acknowledged;
        p->Pump();
        p->NoteBacklogSent();
        p->changed_.notify_all();
    }
    p->SayNotes();
}

void MqttPublisher::Pump()
{
    while (connected_ && inFlight_.size() < kWindow && !queue_.empty()) {
        MqttMessage& m = queue_.front();
        int mid = 0;
        const int rc =
            mosquitto_publish(mosq_, &mid, m.topic.c_str(), int(m.payload.size()), m.payload.data(), kQos, m.retain);
        if (rc != MOSQ_ERR_SUCCESS && Transient(rc))
            return;  // kept; the next connect sends it
        if (rc != MOSQ_ERR_SUCCESS) {
            // No broker will ever take it: dropped, or it would hold up everything behind it.
            NoteUnpublishable(m, rc);
            Dequeue(queue_.begin());
            continue;
        }
        inFlight_.push_back({mid, Dequeue(queue_.begin())});
    }
}

void MqttPublisher::NoteUnpublishable(const MqttMessage& m, int rc)
{
    ++counts_.unpublishable;
    const RepeatLimit::Verdict v = unpublishableNotes_.Note(RepeatLimit::Clock::now());
    if (v.held)
        Note("MQTT: " + unpublishableNotes_.HeldText(v.held) + " (messages dropped as unpublishable)");
    if (v.say)
        Note("MQTT: a message on '" + m.topic.substr(0, 200) + "' cannot be published (" + mosquitto_strerror(rc) +
             "); dropped");
}

void MqttPublisher::Note(std::string text) { notes_.push_back(std::move(text)); }

void MqttPublisher::SayNotes()
{
    std::vector<std::string> notes;
    {
        std::lock_guard<std::mutex> lock(mu_);
        notes.swap(notes_);
        if (const std::uint64_t held = unpublishableNotes_.TakeHeld(RepeatLimit::Clock::now()))
            notes.push_back("MQTT: " + unpublishableNotes_.HeldText(held) + " (messages dropped as unpublishable)");
    }
    if (note_)
        for (const std::string& n : notes)
            note_(n);
}

void MqttPublisher::Enqueue(MqttMessage m, bool front)
{
    if (m.retain) {
        const auto it = retainedQueued_.find(m.topic);
        if (it != retainedQueued_.end()) {
            if (front)
                return;  // the queued one is newer
            Dequeue(it->second);
        }
    }
    const auto at = front ? queue_.begin() : queue_.end();
    const auto it = queue_.insert(at, std::move(m));
    if (it->retain)
        retainedQueued_[it->topic] = it;
    queuedReadings_ += it->reading;
}

MqttMessage MqttPublisher::Dequeue(std::list<MqttMessage>::iterator it)
{
    if (it->retain) {
        const auto r = retainedQueued_.find(it->topic);
        if (r != retainedQueued_.end() && r->second == it)
            retainedQueued_.erase(r);
    }
    queuedReadings_ -= it->reading;
    MqttMessage m = std::move(*it);
    queue_.erase(it);
    return m;
}

std::size_t MqttPublisher::ReadingsHeld() const
{
    std::size_t n = queuedReadings_;
    for (const InFlight& f : inFlight_)
        n += f.message.reading;
    return n;
}

void MqttPublisher::DropOldestReading()
{
    const auto it = std::find_if(queue_.begin(), queue_.end(), [](const MqttMessage& m) { return m.reading; });
    if (it != queue_.end()) {
        Dequeue(it);
        ++counts_.dropped;
        if (!fullSaid_) {
            fullSaid_ = true;
            Note("MQTT: the buffer of " + std::to_string(settings_.buffer) +
                 " readings is full; the oldest are dropped from now on, counted");
        }
    }
}

void MqttPublisher::Publish(MqttMessage m)
{
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (m.reading && ReadingsHeld() >= settings_.buffer)
            DropOldestReading();
        Enqueue(std::move(m), false);
        Pump();
    }
    SayNotes();
}

void MqttPublisher::PublishFront(std::vector<MqttMessage> messages)
{
    std::unique_lock<std::mutex> lock(mu_);
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        it->spooled = true;
        Enqueue(std::move(*it), true);
    }
    while (ReadingsHeld() > settings_.buffer && queuedReadings_ > 0)
        DropOldestReading();
    Pump();
    lock.unlock();
    SayNotes();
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
        retainedQueued_.clear();
        queuedReadings_ = 0;
        connected = connected_;
    }
    if (loop_.joinable()) {
        // A goodbye: the broker drops the will, our own "offline" has been sent. Its DISCONNECT
        // goes out from the client's thread, given a moment; without a connection there is none.
        if (connected && mosquitto_disconnect(mosq_) == MOSQ_ERR_SUCCESS) {
            std::unique_lock<std::mutex> lock(mu_);
            changed_.wait_for(lock, std::chrono::milliseconds(250), [this] { return !connected_; });
        }
        StopLoop();
    }
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (const std::uint64_t held = unpublishableNotes_.TakeHeld(RepeatLimit::Clock::now(), true))
            Note("MQTT: " + unpublishableNotes_.HeldText(held) + " (messages dropped as unpublishable)");
    }
    SayNotes();
    return left;
}

std::size_t MqttPublisher::SpooledHeld() const
{
    std::lock_guard<std::mutex> lock(mu_);
    std::size_t n = 0;
    for (const InFlight& f : inFlight_)
        n += f.message.spooled;
    for (const MqttMessage& m : queue_)
        n += m.spooled;
    return n;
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
