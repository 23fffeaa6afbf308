// MqttPublisher in process against a real broker (Debian's mosquitto on 127.0.0.1): its
// queue, what it drops and what it says.

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "broker_fixture.h"
#include "mqtt_publisher.h"

using namespace zt_fleet_test;

namespace {

class Publisher : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = TempDir();
        ASSERT_FALSE(dir_.empty());
        broker_ = std::make_unique<Broker>(dir_);
        ASSERT_TRUE(broker_->Start()) << "mosquitto did not start";
        settings_.port = broker_->Port();
    }
    void TearDown() override
    {
        broker_.reset();
        std::system(("rm -rf " + dir_).c_str());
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

    std::string dir_;
    std::unique_ptr<Broker> broker_;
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

}  // namespace
