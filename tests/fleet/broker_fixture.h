#pragma once

// A real broker for the poller's tests: Debian's mosquitto as a child process on
// 127.0.0.1 and a free port, and a subscriber on libmosquitto that records what
// arrives. Every wait has a deadline.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <mosquitto.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../cli/cli_process.h"

namespace zt_fleet_test {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A port on 127.0.0.1 that nothing listens on at this moment.
inline int FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

inline bool Accepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

inline std::string TempDir()
{
    char dir[] = "/tmp/zt-fleet-test-XXXXXX";
    return mkdtemp(dir) ? dir : "";
}

// mosquitto with its sessions kept on disk, so that a subscriber's session and the
// messages queued for it outlive a restart (the outage the poller must ride out).
class Broker {
public:
    explicit Broker(std::string dir, std::string extra = "") : dir_(std::move(dir)), extra_(std::move(extra)) {}
    ~Broker()
    {
        Stop();
        if (hold_ >= 0)
            ::close(hold_);
    }

    bool Start()
    {
        if (port_ < 0)
            port_ = HoldPort();
        std::ofstream conf(dir_ + "/mosquitto.conf");
        // Started as root, mosquitto would become the user mosquitto, who cannot read our files.
        const passwd* me = getpwuid(getuid());
        conf << "user " << (me ? me->pw_name : "root") << "\n";
        conf << "listener " << port_ << " 127.0.0.1\n"
             << (extra_.find("allow_anonymous") == std::string::npos ? "allow_anonymous true\n" : "")
             << "persistence true\npersistence_location " << dir_ << "/\n"
             << "max_queued_messages 0\n"
             << extra_;
        conf.close();
        child_ = std::make_unique<zt_cli_test::Child>();
        if (!child_->Start("/usr/sbin/mosquitto", {"-c", dir_ + "/mosquitto.conf"}))
            return false;
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < deadline) {
            if (Accepts(port_))
                return true;
            std::this_thread::sleep_for(milliseconds(20));
        }
        return false;
    }

    // SIGTERM: mosquitto writes its sessions to disk and ends.
    void Stop()
    {
        if (!child_)
            return;
        child_->Signal(SIGTERM);
        log_ += child_->Finish().err;
        child_.reset();
    }

    int Port() const { return port_; }
    const std::string& Log() const { return log_; }

private:
    // The broker's port stays ours while it is stopped (a test's outage), or another test's broker
    // could take it and this test's poller and subscriber would go on with that one. A socket bound
    // with SO_REUSEADDR, and never listening, holds it: mosquitto, which sets SO_REUSEADDR too, can
    // still listen on it; nothing else can bind it, and no port the system picks is this one.
    int HoldPort()
    {
        hold_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        ::setsockopt(hold_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(hold_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(hold_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return -1;
        return ntohs(a.sin_port);
    }

    std::string dir_;
    std::string extra_;
    int hold_ = -1;
    int port_ = -1;
    std::unique_ptr<zt_cli_test::Child> child_;
    std::string log_;
};

struct Message {
    std::string topic;
    std::string payload;
};

// A persistent session at QoS 1 on `filter`: messages published while it is away
// (a broker restart) are kept for it.
class Subscriber {
public:
    Subscriber(int port, std::string filter) : port_(port), filter_(std::move(filter))
    {
        mosquitto_lib_init();
        // An id of its own: two subscribers with one id that met on a broker would take each other's
        // session over, and each would miss what came while the other held it.
        static int made = 0;
        const std::string id = "zt-fleet-test-subscriber-" + std::to_string(getpid()) + "-" + std::to_string(++made);
        mosq_ = mosquitto_new(id.c_str(), false, this);
        mosquitto_reconnect_delay_set(mosq_, 1, 1, false);
        mosquitto_connect_callback_set(mosq_, [](mosquitto* m, void* self, int rc) {
            if (rc == 0)
                mosquitto_subscribe(m, nullptr, static_cast<Subscriber*>(self)->filter_.c_str(), 1);
        });
        mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* self, int, int, const int*) {
            auto* s = static_cast<Subscriber*>(self);
            std::lock_guard<std::mutex> lock(s->mu_);
            s->subscribed_ = true;
            s->changed_.notify_all();
        });
        mosquitto_message_callback_set(mosq_, [](mosquitto*, void* self, const mosquitto_message* m) {
            auto* s = static_cast<Subscriber*>(self);
            std::lock_guard<std::mutex> lock(s->mu_);
            s->messages_.push_back(
                {m->topic, std::string(static_cast<const char*>(m->payload), static_cast<std::size_t>(m->payloadlen))});
            s->changed_.notify_all();
        });
    }
    ~Subscriber()
    {
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, false);
        mosquitto_destroy(mosq_);
    }

    bool Start()
    {
        if (mosquitto_connect(mosq_, "127.0.0.1", port_, 30) != MOSQ_ERR_SUCCESS ||
            mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS)
            return false;
        std::unique_lock<std::mutex> lock(mu_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [this] { return subscribed_; });
    }

    // Waits until `done` holds over what has arrived, or the deadline; its last verdict.
    // `done` runs on a copy, outside the lock that the message callback takes: a predicate that
    // parses every message so far, run under that lock at every arrival, costs the square of the
    // messages, and under the sanitizers it held the callback up until the subscriber fell
    // seconds behind the broker. Messages that arrive while it runs are judged together next.
    bool WaitFor(const std::function<bool(const std::vector<Message>&)>& done, milliseconds limit)
    {
        const auto deadline = Clock::now() + limit;
        std::vector<Message> seen;
        for (bool first = true;; first = false) {
            {
                std::unique_lock<std::mutex> lock(mu_);
                if (!first)
                    changed_.wait_until(lock, deadline, [&] { return messages_.size() != seen.size(); });
                seen.insert(seen.end(), messages_.begin() + static_cast<std::ptrdiff_t>(seen.size()),
                            messages_.end());
            }
            if (done(seen))
                return true;
            if (Clock::now() >= deadline)
                return false;
        }
    }

    std::vector<Message> Messages()
    {
        std::lock_guard<std::mutex> lock(mu_);
        return messages_;
    }

private:
    int port_;
    std::string filter_;
    mosquitto* mosq_ = nullptr;
    std::mutex mu_;
    std::condition_variable changed_;
    bool subscribed_ = false;
    std::vector<Message> messages_;
};

// A test with a scratch folder of its own, dir_, removed after it.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = TempDir();
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override
    {
        if (!dir_.empty())
            std::system(("rm -rf " + dir_).c_str());
    }
    std::string dir_;
};

// ... and a broker started in it, broker_, stopped before the folder goes. A fixture that adds
// to SetUp calls this one first and returns on its fatal failure.
class BrokerTest : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        if (HasFatalFailure())
            return;
        broker_ = std::make_unique<Broker>(dir_);
        ASSERT_TRUE(broker_->Start()) << "mosquitto did not start";
    }
    void TearDown() override
    {
        broker_.reset();
        TempDirTest::TearDown();
    }
    std::unique_ptr<Broker> broker_;
};

}  // namespace zt_fleet_test
