// The example configuration that the headless package carries: the poller takes it as it stands
// and with every key its comments offer taken in, and a spool it names lies where the service may
// write (named none, the service keeps it in its state directory).

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "fleet_config.h"

namespace {

std::string ReadAll(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// "# key = value" and "# [[line]]" as the admin would uncomment them; prose comments stay.
std::string WithCommentedKeys(const std::string& text)
{
    static const std::regex offered(R"(^# ((\[\[line\]\])|([a-z_]+ = .*))$)");
    std::istringstream in(text);
    std::string out, line;
    while (std::getline(in, line))
        out += std::regex_replace(line, offered, "$1") + "\n";
    return out;
}

// The unit's StateDirectory= for the instance "site", as systemd makes it under /var/lib.
std::string StateDirectoryOfSite()
{
    std::istringstream unit(ReadAll(ZT_SERVICE_UNIT));
    std::string line;
    while (std::getline(unit, line)) {
        if (line.rfind("StateDirectory=", 0) == 0) {
            std::string dir = "/var/lib/" + line.substr(15);
            const auto at = dir.find("%i");
            if (at != std::string::npos)
                dir.replace(at, 2, "site");
            return dir + "/";
        }
    }
    return "";
}

TEST(ExampleConfig, ThePollerTakesItAsShippedAndWithWhatItsCommentsOffer)
{
    const std::string shipped = ReadAll(ZT_EXAMPLE_CONFIG);
    ASSERT_FALSE(shipped.empty()) << ZT_EXAMPLE_CONFIG;
    const std::string offered = WithCommentedKeys(shipped);
    ASSERT_NE(offered, shipped) << "the example offers no commented key";

    const std::string stateDir = StateDirectoryOfSite();
    ASSERT_FALSE(stateDir.empty()) << "no StateDirectory= in " << ZT_SERVICE_UNIT;
    const struct {
        const char* what;
        const std::string& text;
        std::size_t lines;
        bool namesSpool;
    } cases[] = {{"as shipped", shipped, 1, false}, {"its commented keys taken in", offered, 2, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zt::FleetConfig config;
        std::string error;
        ASSERT_TRUE(zt::ParseFleetConfig(c.text, "site.toml", &config, &error)) << error;
        EXPECT_EQ(config.lines.size(), c.lines);
        // Under the shipped unit the file system is read-only but for the state directory.
        if (c.namesSpool)
            EXPECT_EQ(config.mqtt.spoolFile.rfind(stateDir, 0), 0u)
                << config.mqtt.spoolFile << " is not in the service's state directory " << stateDir;
        else
            EXPECT_EQ(config.mqtt.spoolFile, "") << "the example names a spool for one instance only";
    }
}

}  // namespace
