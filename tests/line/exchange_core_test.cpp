// The one transaction on a fake clock: timelines of bytes arriving at given times, driven as
// a driver does (write when told, wait until the deadline or the next arrival), and what was
// written when and what each exchange came to. Standard C++ only, so the Windows build runs it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../protocol/test_bytes.h"
#include "exchange_core.h"

namespace zt {
namespace {

const Frame kMeasure = CloseFrame(0x01, 0x03, 0x00, 0x00, 0x00, 0x03);  // 01 03 00 00 00 03 05 CB
const Frame kOffsets = CloseFrame(0x01, 0x03, 0x00, 0x07, 0x00, 0x03);  // same shape of reply
const char* const kMeasureReply = "01 03 06 09 E6 17 70 27 10 36 69";
const char* const kOffsetsReply = "01 03 06 00 00 00 00 00 00 21 75";

LineRules Serial(int baud, int retries = 0)
{
    LineRules r;
    r.baud = baud;
    r.retries = retries;
    return r;
}
LineRules Network(LineRules::Framing framing)
{
    LineRules r;
    r.framing = framing;
    return r;
}

struct Arrival {
    double ms;
    std::string hex;  // "gone": the port fails at that time
};
struct Timeline {
    const char* what;
    LineRules rules;
    std::vector<Frame> requests;  // each begun as soon as the one before is finished
    std::vector<Arrival> arrivals;
    // Every write ("w" and its time in ms) and every exchange's tries, e.g. "w0 Ok w8.3 NoReply".
    const char* expected;
};

const char* Name(ReplyStatus s)
{
    switch (s) {
    case ReplyStatus::Ok:
        return "Ok";
    case ReplyStatus::NoReply:
        return "NoReply";
    case ReplyStatus::Incomplete:
        return "Incomplete";
    case ReplyStatus::BadCrc:
        return "BadCrc";
    case ReplyStatus::WrongStation:
        return "WrongStation";
    case ReplyStatus::WrongFunction:
        return "WrongFunction";
    case ReplyStatus::WrongByteCount:
        return "WrongByteCount";
    case ReplyStatus::Exception:
        return "Exception";
    }
    return "?";
}

std::string Ms(LineTime us)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", double(us) / 1000);
    std::string s = text;
    if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0)
        s.resize(s.size() - 2);
    return s;
}

std::string Repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

LineTime Us(double ms) { return LineTime(ms * 1000 + 0.5); }

// Drives the core as a driver does, on a clock that jumps to the next thing due.
std::string Drive(const Timeline& t, std::vector<Exchange>* results = nullptr)
{
    ExchangeCore core(t.rules);
    LineTime now = 0;
    std::size_t next = 0;
    std::string out;
    auto feedDue = [&] {
        while (next < t.arrivals.size() && Us(t.arrivals[next].ms) <= now) {
            const Arrival& a = t.arrivals[next++];
            if (a.hex == "gone") {
                core.PortFailed("gone");
                continue;
            }
            const std::vector<std::uint8_t> b = Hex(a.hex);
            core.Feed(reinterpret_cast<const char*>(b.data()), b.size(), Us(a.ms));
        }
    };
    for (const Frame& request : t.requests) {
        core.Begin(request, now);
        for (int guard = 0; guard < 1000; ++guard) {
            feedDue();
            const ExchangeCore::Step step = core.Next(now);
            if (step.kind == ExchangeCore::Step::Done)
                break;
            if (step.kind == ExchangeCore::Step::Write) {
                out += " w" + Ms(now);
                core.Written(now, true);
                continue;
            }
            const LineTime arrival = next < t.arrivals.size() ? Us(t.arrivals[next].ms) : step.until;
            now = std::max(now, std::min(step.until, arrival));
        }
        const Exchange ex = core.Take();
        std::string tries;
        for (ReplyStatus s : ex.tries)
            tries += (tries.empty() ? "" : ",") + std::string(Name(s));
        out += " " + (tries.empty() ? std::string("-") : tries);
        if (!ex.portError.empty())
            out += "(" + ex.portError + ")";
        if (results)
            results->push_back(ex);
    }
    return out.substr(1);
}

// At 9600 baud a request is 8.3 ms on the line and the silent interval 3.6 ms.
TEST(ExchangeCore, Timelines)
{
    using F = LineRules::Framing;
    const Timeline cases[] = {
        {"a reply in one piece", Serial(9600), {kMeasure}, {{30, kMeasureReply}}, "w0 Ok"},
        {"a reply a byte at a time",
         Serial(9600),
         {kMeasure},
         {{30, "01"}, {31, "03"}, {32, "06 09 E6"}, {33, "17 70 27 10"}, {34, "36"}, {35, "69"}},
         "w0 Ok"},
        {"stray bytes before the reply are skipped",
         Serial(9600),
         {kMeasure},
         {{20, "FF 00"}, {30, kMeasureReply}},
         "w0 Ok"},
        {"bytes before the request are stale, and the silent interval follows them",
         Serial(9600),
         {kMeasure},
         {{0, kMeasureReply}, {40, kMeasureReply}},
         "w3.6 Ok"},
        {"the timeout counts from the request's last byte on the line",
         Serial(9600),
         {kMeasure},
         {{1005, kMeasureReply}},
         "w0 Ok"},
        {"a reply after the deadline is late", Serial(9600), {kMeasure}, {{1009, kMeasureReply}}, "w0 NoReply"},
        {"back to back: the next request waits out the silent interval after the reply",
         Serial(9600),
         {kMeasure, kOffsets},
         {{30, kMeasureReply}, {70, kOffsetsReply}},
         "w0 Ok w33.6 Ok"},
        {"at 115200 baud the silent interval is 1.75 ms",
         Serial(115200),
         {kMeasure, kOffsets},
         {{10, kMeasureReply}, {20, kOffsetsReply}},
         "w0 Ok w11.8 Ok"},
        {"serial: after no reply the line keeps quiet one more timeout",
         Serial(9600),
         {kMeasure, kOffsets},
         {},
         "w0 NoReply w2008.3 NoReply"},
        {"serial: a late reply is waited out, not taken for the next request's",
         Serial(9600),
         {kMeasure, kOffsets},
         {{1500, kMeasureReply}, {1530, kOffsetsReply}},
         "w0 NoReply w1503.6 Ok"},
        {"serial: a late reply ends the quiet only once whole",
         Serial(9600),
         {kMeasure, kOffsets},
         {{1500, "01 03 06 09"}, {1600, "E6 17 70 27 10 36 69"}, {1650, kOffsetsReply}},
         "w0 NoReply w1603.6 Ok"},
        {"serial: a reply cut short is quiet too",
         Serial(9600),
         {kMeasure, kOffsets},
         {{30, "01 03 06 09 E6"}},
         "w0 Incomplete w2008.3 NoReply"},
        {"serial: retries keep the quiet before the repeat as well",
         Serial(9600, 2),
         {kMeasure},
         {},
         "w0 w2008.3 w4016.7 NoReply,NoReply,NoReply"},
        {"serial: a retry after a bad CRC follows the silent interval",
         Serial(9600, 1),
         {kMeasure},
         {{30, "01 03 06 09 E6 17 70 27 10 36 00"}, {60, kMeasureReply}},
         "w0 w33.6 BadCrc,Ok"},
        {"an exception is an answer: no retry, no quiet",
         Serial(9600, 3),
         {kMeasure, kOffsets},
         {{20, "01 83 02 C0 F1"}, {40, kOffsetsReply}},
         "w0 Exception w23.6 Ok"},
        {"a reply from another station is an answer",
         Serial(9600, 3),
         {kMeasure},
         {{20, "05 03 06 09 E6 17 70 27 10 04 A9"}},
         "w0 WrongStation"},
        {"noise past the longest reply ends the wait at once, with no quiet",
         Serial(9600),
         {kMeasure, kOffsets},
         {{20, Repeat("FF ", 300)}, {60, kOffsetsReply}},
         "w0 WrongStation w23.6 Ok"},
        {"RTU over TCP cannot tell a late reply either, and has no line time",
         Network(F::Rtu),
         {kMeasure, kOffsets},
         {},
         "w0 NoReply w2000 NoReply"},
        {"Modbus TCP: the transaction id tells a late reply, so no quiet",
         Network(F::Mbap),
         {kMeasure, kOffsets},
         {},
         "w0 NoReply w1000 NoReply"},
        {"Modbus TCP: a late reply with the old transaction id is dropped",
         Network(F::Mbap),
         {kMeasure, kOffsets},
         {{1200, "00 01 00 00 00 09 01 03 06 09 E6 17 70 27 10"},
          {1300, "00 02 00 00 00 09 01 03 06 00 00 00 00 00 00"}},
         "w0 NoReply w1000 Ok"},
        {"Modbus TCP: a frame cut in two is joined",
         Network(F::Mbap),
         {kMeasure},
         {{10, "00 01 00 00 00"}, {20, "09 01 03 06 09 E6 17 70 27 10"}},
         "w0 Ok"},
        {"Modbus TCP filtered by its port: no quiet either",
         Network(F::MbapByPort),
         {kMeasure, kOffsets},
         {},
         "w0 NoReply w1000 NoReply"},
        {"a port that fails ends the exchange, with no quiet and no retry",
         Serial(9600, 2),
         {kMeasure, kOffsets},
         {{20, "01 03"}, {25, "gone"}, {60, kOffsetsReply}},
         "w0 Incomplete(gone) w25 Ok"},
    };
    for (const Timeline& t : cases)
        EXPECT_EQ(Drive(t), t.expected) << t.what;
}

// A device that streams without end: the next request waits for the silent interval at most one
// timeout, then goes out into the noise, so that every exchange still comes to a verdict.
TEST(ExchangeCore, ALineThatNeverFallsSilent)
{
    std::vector<Arrival> stream;
    for (int ms = 5; ms < 4000; ms += 2)
        stream.push_back({double(ms), "FF"});
    // 269 stray bytes end each wait at once (the longest reply and one more).
    EXPECT_EQ(Drive({"", Serial(9600), {kMeasure, kOffsets}, stream, ""}), "w0 WrongStation w1541 WrongStation");
}

// An adapter that hands back what it sends: with echo set its copy comes first and only what
// follows is judged, so a write is confirmed by the sensor's echo alone, never by the adapter's.
TEST(ExchangeCore, AnAdapterThatEchoes)
{
    const Frame write = CloseFrame(0x01, 0x06, 0x0A, 0x07, 0x00, 0x64);  // the temperature offset 1.00
    const auto hex = [](const Frame& f) {
        std::string text;
        char b[4];
        for (const std::uint8_t byte : f) {
            std::snprintf(b, sizeof b, "%02X ", byte);
            text += b;
        }
        return text;
    };
    LineRules echo = Serial(9600);
    echo.echo = true;
    const struct {
        Timeline t;
        const char* echoKept;  // the adapter's copy as taken, "" for none
        bool differs;
        const char* note;  // part of EchoNote's words, "" for none
    } cases[] = {
        {{"the copy, then the reply", echo, {kMeasure}, {{10, hex(kMeasure)}, {30, kMeasureReply}}, "w0 Ok"},
         "request", false, ""},
        {{"copy and reply in one piece", echo, {kMeasure}, {{30, hex(kMeasure) + kMeasureReply}}, "w0 Ok"},
         "request", false, ""},
        {{"a write: the copy, then the sensor's echo", echo, {write}, {{10, hex(write)}, {40, hex(write)}}, "w0 Ok"},
         "request", false, ""},
        {{"a write only the adapter echoed is not confirmed", echo, {write}, {{10, hex(write)}}, "w0 NoReply"},
         "request", false, ""},
        {{"set, but the adapter does not echo: a read's reply is judged as it came",
          echo,
          {kMeasure},
          {{30, kMeasureReply}},
          "w0 Ok"},
         "", true, ""},
        {{"set, nothing at all", echo, {kMeasure}, {}, "w0 NoReply"}, "", false, "did not come back first"},
        {{"not set: a copy is told as one, not as a plain CRC error",
          Serial(9600),
          {kMeasure},
          {{10, hex(kMeasure)}, {30, kMeasureReply}},
          "w0 BadCrc"},
         "", false, "seems to echo"},
    };
    for (const auto& c : cases) {
        std::vector<Exchange> got;
        EXPECT_EQ(Drive(c.t, &got), c.t.expected) << c.t.what;
        ASSERT_EQ(got.size(), 1u);
        const Frame& request = c.t.requests.front();
        const std::string sent(reinterpret_cast<const char*>(request.data()), request.size());
        EXPECT_EQ(got[0].echo, std::string(c.echoKept) == "request" ? sent : std::string()) << c.t.what;
        EXPECT_EQ(got[0].echoDiffers, c.differs) << c.t.what;
        const std::string note = EchoNote(got[0], c.t.rules);
        if (*c.note) {
            EXPECT_NE(note.find(c.note), std::string::npos) << c.t.what << ": " << note;
        } else if (got[0].ok()) {
            EXPECT_EQ(note, "") << c.t.what;
        }
    }
}

TEST(ExchangeCore, WhatAnExchangeKeeps)
{
    // The reply as it came, stray bytes and all, with the words of a good one.
    std::vector<Exchange> got;
    Drive({"", Serial(9600), {kMeasure}, {{20, "FF"}, {30, kMeasureReply}}, ""}, &got);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].reply.size(), 12u);
    EXPECT_EQ(got[0].verdict.start, 1u);
    EXPECT_EQ(got[0].words, (std::vector<std::uint16_t>{0x09E6, 0x1770, 0x2710}));
    EXPECT_FALSE(got[0].timedOut);

    // A peer that streams: no more kept than the longest reply, the rest counted.
    got.clear();
    Drive({"", Serial(9600), {kMeasure}, {{20, Repeat("FF ", 1500)}}, ""}, &got);
    EXPECT_EQ(got[0].reply.size(), kReplyReadLimit + 1);
    EXPECT_EQ(got[0].excess, std::int64_t(1500 - kReplyReadLimit - 1));

    // Modbus TCP: what was dropped for its transaction id is told, a few frames of it.
    got.clear();
    std::vector<Arrival> flood;
    for (int i = 0; i < 5; ++i)
        flood.push_back({10.0 + i, "00 07 00 00 00 09 01 03 06 09 E6 17 70 27 10"});
    flood.push_back({20, "00 01 00 00 00 09 01 03 06 09 E6 17 70 27 10"});
    Drive({"", Network(LineRules::Framing::Mbap), {kMeasure}, flood, ""}, &got);
    EXPECT_TRUE(got[0].ok());
    EXPECT_EQ(got[0].droppedFrames, 5);
    EXPECT_NE(got[0].dropped.find("transaction id 7 (awaited 1)"), std::string::npos) << got[0].dropped;
    EXPECT_EQ(got[0].reply.size(), 11u);  // as the RTU frame it carries, CRC and all

    // Modbus TCP out of step: no frame can be found again, so the wait ends at once.
    got.clear();
    Drive({"", Network(LineRules::Framing::Mbap), {kMeasure}, {{10, "00 01 00 05 00 09 01 03 06"}}, ""}, &got);
    EXPECT_FALSE(got[0].unframed.empty());
    EXPECT_FALSE(got[0].timedOut);
}

TEST(ExchangeCore, WritesAsTheLineSpeaks)
{
    ExchangeCore rtu(Serial(9600));
    rtu.Begin(kMeasure, 0);
    ExchangeCore::Step s = rtu.Next(0);
    ASSERT_EQ(s.kind, ExchangeCore::Step::Write);
    EXPECT_EQ(s.bytes, std::string(reinterpret_cast<const char*>(kMeasure.data()), kMeasure.size()));
    rtu.Written(0, true);
    // Awaiting an 11-byte reply: a driver may hold the bytes until the shortest reply is in,
    // then until the announced length is.
    s = rtu.Next(0);
    EXPECT_EQ(s.kind, ExchangeCore::Step::Wait);
    EXPECT_EQ(s.until, Us(1008.334));
    EXPECT_EQ(s.awaited, 5u);
    rtu.Feed("\x01\x03\x06", 3, 10);
    EXPECT_EQ(rtu.Next(10).awaited, 8u);

    // Modbus TCP: the header with the next transaction id, the CRC dropped.
    ExchangeCore mbap(Network(LineRules::Framing::Mbap));
    for (std::uint16_t id : {1, 2}) {
        mbap.Begin(kMeasure, 0);
        s = mbap.Next(0);
        ASSERT_EQ(s.kind, ExchangeCore::Step::Write);
        const std::vector<std::uint8_t> want = Hex("00 0" + std::to_string(id) + " 00 00 00 06 01 03 00 00 00 03");
        EXPECT_EQ(s.bytes, std::string(want.begin(), want.end()));
        mbap.Written(0, true);
        mbap.Abandon();
        mbap.Take();
    }

    // A write that fails ends the exchange with its reason, and no attempt follows.
    ExchangeCore failing(Serial(9600, 3));
    failing.Begin(kMeasure, 0);
    failing.Next(0);
    failing.Written(0, false, "Input/output error");
    EXPECT_EQ(failing.Next(0).kind, ExchangeCore::Step::Done);
    EXPECT_EQ(failing.Result().portError, "Input/output error");
    EXPECT_EQ(failing.Result().tries.size(), 1u);
    EXPECT_FALSE(failing.Quiet());
}

}  // namespace
}  // namespace zt
