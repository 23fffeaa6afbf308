// The rules the window's link and the companion's line share, on their own: standard C++ only,
// so the Windows build runs them too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "line_words.h"
#include "net_endpoint.h"
#include "port_order.h"
#include "traffic_text.h"

namespace zt {
namespace {

TEST(NetEndpoint, FormsAndMistakes)
{
    struct Case {
        const char* text;
        const char* parsed;  // "rtu|mbap HOST PORT", or the error
    };
    // The scheme matches in any letter case, brackets around an IPv6 host are dropped and 0080
    // reads as 80. The twenty-digit port does not fit in 64 bits, so that row checks that an
    // overflow is refused rather than wrapped to some valid number.
    const Case cases[] = {
        {"tcp://127.0.0.1:5020", "rtu 127.0.0.1 5020"},
        {"MODBUS-TCP://gateway.local:502", "mbap gateway.local 502"},
        {"modbus-tcp://[::1]:1502", "mbap ::1 1502"},
        {"tcp://host:0080", "rtu host 80"},
        {"udp://host:502", "udp://host:502: expected tcp://HOST:PORT or modbus-tcp://HOST:PORT"},
        {"tcp://host", "tcp://host: no port (HOST:PORT)"},
        {"tcp://[::1:502", "tcp://[::1:502: an IPv6 address ends with ']'"},
        {"tcp://[127.0.0.1]:502", "tcp://[127.0.0.1]:502: \"127.0.0.1\" is not an IPv6 address"},
        {"tcp://::1:502", "tcp://::1:502: write an IPv6 address in brackets, e.g. [::1]:502"},
        {"tcp://:502", "tcp://:502: no host name or address"},
        {"tcp://a b:502", "tcp://a b:502: no host name or address"},
        {"tcp://host:65536", "tcp://host:65536: the port is a number from 1 to 65535"},
        {"tcp://host:99999999999999999999", "tcp://host:99999999999999999999: the port is a number from 1 to 65535"},
        {"tcp://host:5o2", "tcp://host:5o2: the port is a number from 1 to 65535"},
    };
    for (const Case& c : cases) {
        NetEndpoint e;
        std::string error;
        // Success and failure end up in one string, so a row that should fail but parses shows as
        // a plain text mismatch.
        const std::string got = ParseEndpoint(c.text, &e, &error)
                                    ? std::string(e.framing == NetEndpoint::Framing::Mbap ? "mbap " : "rtu ") + e.host +
                                          " " + std::to_string(e.port)
                                    : error;
        EXPECT_EQ(got, c.parsed) << c.text;
        EXPECT_TRUE(IsNetworkDevice(c.text)) << c.text;
    }
    EXPECT_FALSE(IsNetworkDevice("/dev/ttyUSB0"));
    EXPECT_FALSE(IsNetworkDevice("COM3"));
}

TEST(LineWords, AsTheWindowWordsThem)
{
    EXPECT_EQ(OpenFailureText(OpenProblem::NotFound, "No such file or directory"),
              "no such device (No such file or directory)");
    EXPECT_EQ(OpenFailureText(OpenProblem::Busy, "Permission error while locking the device"),
              "busy (Permission error while locking the device)");
    EXPECT_EQ(OpenFailureText(OpenProblem::Permission, "Permission denied"), "Permission denied");  // says it all
    EXPECT_EQ(OpenFailureText(OpenProblem::Unsupported, ""), "unsupported line settings");
    EXPECT_EQ(OpenFailureText(OpenProblem::Other, "Inappropriate ioctl for device"),
              "cannot open (Inappropriate ioctl for device)");
    // Refused, Timeout and Closed have fixed wording, and the detail passed with Refused does not
    // appear. Other adds its detail in brackets, or no brackets when there is none.
    EXPECT_EQ(NetFailureText(NetProblem::Refused, "Connection refused"), "connection refused");
    EXPECT_EQ(NetFailureText(NetProblem::Timeout, ""), "no answer within 3 s (host unreachable?)");
    EXPECT_EQ(NetFailureText(NetProblem::Closed, ""), "connection closed by the peer");
    EXPECT_EQ(NetFailureText(NetProblem::Other, "Broken pipe"), "network error (Broken pipe)");
    EXPECT_EQ(NetFailureText(NetProblem::Other, ""), "network error");
}

TEST(PortOrder, UsbFirstInNaturalOrderAroundThePins)
{
    EXPECT_TRUE(NaturalLess("ttyUSB2", "ttyUSB10"));
    EXPECT_TRUE(NaturalLess("ttyACM0", "ttyUSB0"));
    // Letter case is ignored and digit runs compare by value, so 1 is less than 02. Character by
    // character, 0 would sort before 1 and the answer would flip.
    EXPECT_TRUE(NaturalLess("ttyS1", "TTYS02x"));
    EXPECT_FALSE(NaturalLess("ttyS1", "ttyS1"));
    const std::vector<PresentPort> present = {
        {"/dev/ttyS0", "ttyS0", false},    {"/dev/ttyUSB10", "ttyUSB10", true},   {"/dev/ttyAMA0", "ttyAMA0", false},
        {"/dev/ttyUSB2", "ttyUSB2", true}, {"/dev/ttyXRUSB0", "ttyXRUSB0", true},
    };
    // Ports flagged true come first, then the rest, each group in natural order whatever order
    // they were listed in.
    EXPECT_EQ(OrderPorts(present), (std::vector<std::string>{"/dev/ttyUSB2", "/dev/ttyUSB10", "/dev/ttyXRUSB0",
                                                             "/dev/ttyAMA0", "/dev/ttyS0"}));
    PortNumbers pins;
    pins[2] = "/dev/ttyUSB10";
    pins[4] = "tcp://127.0.0.1:5020";
    // The pins take 2 and 4, and the pinned ttyUSB10 drops out of the ports to be numbered. The
    // other four fill the free numbers in order: 1, 3, 5, 6. Pin 4 keeps its number though no
    // present port matches it.
    const PortNumbers n = AssignPortNumbers(pins, present);
    EXPECT_EQ(n[1], "/dev/ttyUSB2");
    EXPECT_EQ(n[2], "");  // pinned: the pin, not a present port, stands there
    EXPECT_EQ(n[3], "/dev/ttyXRUSB0");
    EXPECT_EQ(n[4], "");
    EXPECT_EQ(n[5], "/dev/ttyAMA0");
    EXPECT_EQ(n[6], "/dev/ttyS0");
    EXPECT_EQ(n[7], "");
}

TEST(TrafficText, LinesForWhatCame)
{
    TrafficText t;
    // The length is needed because the request contains zero bytes; without it the string would
    // end after 01 03.
    const std::string request("\x01\x03\x00\x00\x00\x03\x05\xCB", 8);
    EXPECT_EQ(t.Sent(request), "TX 01 03 00 00 00 03 05 CB");
    // 11 is the length of a Modbus RTU reply with three registers: 3 header bytes, 3 x 2 data
    // bytes and 2 CRC bytes. t carries these five bytes over, so the six in the next call complete
    // the frame and the CRC can be checked. The order of the calls matters.
    EXPECT_EQ(t.Received(std::string("\x01\x03\x06\x09\xE6", 5)), "RX 01 03 06 09 E6 incomplete 5/11");
    EXPECT_EQ(t.Received(std::string("\x17\x70\x27\x10\x36\x69", 6)), "RX 17 70 27 10 36 69 crc=ok");
    EXPECT_EQ(t.Dropped(std::string("\x3A", 1)), "RX 3A dropped unframed");
    EXPECT_EQ(TrafficText::Event(1100), "EV 1100");
}

TEST(LocalTimestamp, MillisecondsAndOffset)
{
    // 1766152937124 leaves 124 ms after the whole seconds. Date and time to the second take 19
    // characters, so .124 starts at index 19, and the shortest form, ending in Z, has 24. An
    // offset such as +01:00 puts its sign six from the end. The hour depends on the machine's time
    // zone, so it is not checked.
    const std::string t = LocalTimestamp(1766152937124);
    ASSERT_GE(t.size(), 24u) << t;
    EXPECT_EQ(t.substr(19, 4), ".124") << t;
    EXPECT_TRUE(t.back() == 'Z' || t[t.size() - 6] == '+' || t[t.size() - 6] == '-') << t;
}

}  // namespace
}  // namespace zt
