// MqttPublisher in process against a real broker (Debian's mosquitto on 127.0.0.1): its
// queue, what it drops and what it says.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

#include "broker_fixture.h"
#include "mqtt_publisher.h"

using namespace zt_fleet_test;

namespace {

class Publisher : public BrokerTest {
protected:
    void SetUp() override
    {
        BrokerTest::SetUp();
        if (HasFatalFailure())
            return;
        settings_.port = broker_->Port();
    }

    std::unique_ptr<zt::MqttPublisher> Make(const std::string& clientId = "publisher-test")
    {
        auto p = std::make_unique<zt::MqttPublisher>(settings_, clientId, "status/" + clientId);
        p->OnNote([this](const std::string& text) {
            std::lock_guard<std::mutex> lock(mu_);
            notes_ += text + "\n";
        });
        return p;
    }
    std::string Notes()
    {
        std::lock_guard<std::mutex> lock(mu_);
        return notes_;
    }

    zt::MqttSettings settings_;
    std::mutex mu_;
    std::string notes_;
};

// A message no broker takes (the library refuses its topic) is dropped, counted and said;
// everything behind it goes out.
TEST_F(Publisher, AMessageThatCannotBePublishedIsDroppedNotInTheWay)
{
    Subscriber sub(broker_->Port(), "t/#");
    ASSERT_TRUE(sub.Start());
    auto p = Make();
    std::string error;
    ASSERT_EQ(p->Start("", "", 5000, &error), zt::MqttPublisher::StartResult::Ok) << error;
    p->PublishFront({{"t/#", "wildcard", false, true}, {"t/1", "first", false, true}, {"", "empty", true, false}});
    p->Publish({"t/+/x", "wildcard", false, true});
    p->Publish({"t/2", "second", false, true});
    EXPECT_TRUE(sub.WaitFor([](const auto& m) { return m.size() >= 2; }, milliseconds(5000)));
    const auto left = p->Finish(2000);
    EXPECT_TRUE(left.empty());
    const auto got = sub.Messages();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].payload, "first");
    EXPECT_EQ(got[1].payload, "second");
    const auto counts = p->GetCounts();
    EXPECT_EQ(counts.unpublishable, 3u);
    EXPECT_EQ(counts.acknowledged, 2u);
    EXPECT_NE(Notes().find("a message on 't/#' cannot be published"), std::string::npos) << Notes();
}

// While the broker is away: the buffer bounds the readings held, and state (retained) takes one
// place per topic however often it changes. Back, the newest readings and the last state arrive.
TEST_F(Publisher, TheQueueIsBoundedAndKeepsTheLatestStatePerTopic)
{
    settings_.buffer = 100;
    Subscriber sub(broker_->Port(), "t/#");
    ASSERT_TRUE(sub.Start());
    auto p = Make();
    std::string error;
    ASSERT_EQ(p->Start("", "", 5000, &error), zt::MqttPublisher::StartResult::Ok) << error;
    broker_->Stop();
    for (int i = 0; i < 100 && p->GetCounts().connected; ++i)
        std::this_thread::sleep_for(milliseconds(20));
    ASSERT_FALSE(p->GetCounts().connected);
    constexpr int kSensors = 10, kRounds = 400;
    int readings = 0;
    for (int round = 0; round < kRounds; ++round)
        for (int s = 0; s < kSensors; ++s) {
            // A flapping sensor: its availability changes every round, a reading when online.
            const bool online = (round + s) % 2 == 0;
            p->Publish({"t/" + std::to_string(s) + "/availability", online ? "online" : "offline", true, false});
            if (online)
                p->Publish({"t/" + std::to_string(s), std::to_string(readings++), false, true});
        }
    const auto held = p->GetCounts();
    std::printf("held while away: %zu messages (buffer 100, %d sensors), %llu readings dropped\n", held.held, kSensors,
                static_cast<unsigned long long>(held.dropped));
    EXPECT_LE(held.held, std::size_t(100 + kSensors));
    EXPECT_EQ(held.dropped, std::uint64_t(readings - 100));

    ASSERT_TRUE(broker_->Start());
    const bool all = sub.WaitFor(
        [&](const auto& m) {
            int n = 0;
            for (const Message& x : m)
                n += x.topic.find("/availability") == std::string::npos;
            return n >= 100;
        },
        milliseconds(15000));
    EXPECT_TRUE(all);
    p->Finish(2000);
    std::map<std::string, std::string> lastState;
    std::set<int> got;
    for (const Message& m : sub.Messages()) {
        if (m.topic.find("/availability") != std::string::npos)
            lastState[m.topic] = m.payload;
        else
            got.insert(std::stoi(m.payload));
    }
    // The newest 100 readings, none of them lost.
    std::set<int> newest;
    for (int i = readings - 100; i < readings; ++i)
        newest.insert(i);
    for (int i : newest)
        EXPECT_EQ(got.count(i), 1u) << "reading " << i << " lost within the bound";
    // Each change said once: lost, full, back with what was dropped, the queue sent.
    const std::string notes = Notes();
    for (const char* said :
         {"MQTT: lost the connection", "readings is full; the oldest are dropped", "MQTT: connected again",
          "; 1900 readings were dropped by the full buffer", "MQTT: the queue is sent"}) {
        std::size_t n = 0;
        for (std::size_t at = notes.find(said); at != std::string::npos; at = notes.find(said, at + 1))
            ++n;
        EXPECT_EQ(n, 1u) << said << "\n" << notes;
    }
    for (int s = 0; s < kSensors; ++s) {
        const bool online = (kRounds - 1 + s) % 2 == 0;
        EXPECT_EQ(lastState["t/" + std::to_string(s) + "/availability"], online ? "online" : "offline");
    }
}

}  // namespace
