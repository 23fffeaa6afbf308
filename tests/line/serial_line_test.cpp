// The companion's and the poller's line in process, against a real pseudo-terminal whose far
// end a peer thread plays: it reads each request as it arrives and answers as its script says.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "../protocol/test_bytes.h"
#include "pty_master.h"
#include "serial_line.h"
#include "traffic_text.h"

namespace zt {
namespace {

const Frame kMeasure = CloseFrame(0x01, 0x03, 0x00, 0x00, 0x00, 0x03);
const Frame kOffsets = CloseFrame(0x01, 0x03, 0x00, 0x07, 0x00, 0x03);
const char* const kMeasureReply = "01 03 06 09 E6 17 70 27 10 36 69";
const char* const kOffsetsReply = "01 03 06 00 00 00 00 00 00 21 75";

std::string Bytes(const std::string& hex)
{
    const std::vector<std::uint8_t> b = Hex(hex);
    return std::string(b.begin(), b.end());
}

// "01 03 06 ...", as the tables name frames.
std::string ToHex(const std::string& bytes)
{
    std::string s;
    char b[4];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, s.empty() ? "%02X" : " %02X", c);
        s += b;
    }
    return s;
}
std::string ToHex(const Frame& f) { return ToHex(std::string(f.begin(), f.end())); }

// A traffic log in a directory of its own, both removed with it.
class TempTrafficLog {
public:
    TempTrafficLog() = default;
    TempTrafficLog(const TempTrafficLog&) = delete;
    TempTrafficLog& operator=(const TempTrafficLog&) = delete;
    ~TempTrafficLog()
    {
        file_.reset();
        if (!path_.empty()) {
            std::remove(path_.c_str());
            ::rmdir(dir_);
        }
    }
    bool Open(std::string* why)
    {
        if (::mkdtemp(dir_) == nullptr) {
            *why = "mkdtemp failed";
            return false;
        }
        path_ = std::string(dir_) + "/traffic.log";
        file_ = std::make_unique<TrafficFile>();
        return file_->Open(path_, why);
    }
    TrafficFile* File() { return file_.get(); }
    // Closes the log (flushed) and returns its start, "" when it cannot be read.
    std::string Text()
    {
        file_.reset();
        std::string text;
        if (FILE* f = std::fopen(path_.c_str(), "r")) {
            char buf[4096];
            text.assign(buf, std::fread(buf, 1, sizeof buf, f));
            std::fclose(f);
        }
        return text;
    }

private:
    char dir_[20] = "/tmp/zt-line-XXXXXX";
    std::string path_;
    std::unique_ptr<TrafficFile> file_;
};

// What the peer does with the n-th request it reads.
struct Answer {
    int afterMs = 0;
    std::string hex;  // nothing: no answer; "close": the device vanishes
};

// The far end of the line on a pty master. Its journal tells the order things happened in:
// "Q" for each request read, "A" for each answer written. An echoing peer plays a two-wire
// adapter as well: it hands every request back ("E") before the sensor's answer.
class Peer {
public:
    explicit Peer(std::vector<Answer> script, bool echoes = false) : script_(std::move(script)), echoes_(echoes) {}
    ~Peer()
    {
        done_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    const std::string& Path() const { return pty_.Path(); }
    void Write(const std::string& bytes) { pty_.Write(bytes); }
    void Start()
    {
        thread_ = std::thread([this] { Serve(); });
    }
    std::string Journal()
    {
        std::lock_guard<std::mutex> lock(mu_);
        return journal_;
    }
    std::atomic<int> requests{0};

private:
    void Note(const char* what)
    {
        std::lock_guard<std::mutex> lock(mu_);
        journal_ += journal_.empty() ? what : std::string(" ") + what;
    }
    void Serve()
    {
        std::string in;
        std::size_t next = 0;
        while (!done_ && pty_.Fd() >= 0) {
            pollfd p{pty_.Fd(), POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            char buf[256];
            const ssize_t n = ::read(pty_.Fd(), buf, sizeof buf);
            if (n <= 0)
                continue;
            in.append(buf, std::size_t(n));
            while (in.size() >= 8) {
                const std::string request = in.substr(0, 8);
                in.erase(0, 8);
                ++requests;
                Note("Q");
                if (echoes_) {
                    Note("E");
                    Write(request);
                }
                const Answer a = next < script_.size() ? script_[next] : Answer();
                ++next;
                if (a.hex == "close") {
                    pty_.CloseMaster();
                    return;
                }
                if (a.hex.empty())
                    continue;
                // The sensor's own time to answer, as a slow one takes it.
                std::this_thread::sleep_for(std::chrono::milliseconds(a.afterMs));
                // Noted first: the line may take the answer and the test read the journal
                // before this thread would come back from the write.
                Note("A");
                Write(Bytes(a.hex));
            }
        }
    }

    std::vector<Answer> script_;
    bool echoes_ = false;
    PtyMaster pty_;
    std::thread thread_;
    std::atomic<bool> done_{false};
    std::mutex mu_;
    std::string journal_;
};

std::string Tries(const Exchange& ex)
{
    std::string s;
    for (ReplyStatus t : ex.tries)
        s += t == ReplyStatus::Ok ? "Ok " : t == ReplyStatus::NoReply ? "NoReply " : "Other ";
    return s;
}

struct Case {
    const char* what;
    std::vector<Answer> script;
    std::vector<Frame> requests;
    int timeoutMs;
    int retries;
    const char* tries;    // of each exchange, in order
    const char* journal;  // the peer's
};

TEST(SerialLine, ExchangesOnAPty)
{
    const Case cases[] = {
        {"a reply", {{0, kMeasureReply}}, {kMeasure}, 1000, 0, "Ok |", "Q A"},
        // A reply later than its timeout is waited out before the next request goes, so it
        // cannot pass for the next one's (the offsets' zeros are the proof).
        {"a late reply is waited out",
         {{500, kMeasureReply}, {0, kOffsetsReply}},
         {kMeasure, kOffsets},
         400,
         0,
         "NoReply |Ok |",
         "Q A Q A"},
        {"a retry after no answer", {{0, ""}, {0, kMeasureReply}}, {kMeasure}, 150, 1, "NoReply Ok |", "Q Q A"},
        {"a device that vanishes", {{0, "close"}}, {kMeasure, kMeasure}, 1000, 3, "NoReply |NoReply |", "Q"},
    };
    for (const Case& c : cases) {
        Peer peer(c.script);
        ASSERT_FALSE(peer.Path().empty()) << "no pseudo-terminal";
        SerialLine line;
        std::string why;
        bool permission = false;
        ASSERT_TRUE(line.Open(peer.Path(), 9600, &why, &permission)) << why;
        peer.Start();
        std::string tries;
        std::vector<Exchange> got;
        for (const Frame& r : c.requests) {
            got.push_back(line.Transact(r, c.timeoutMs, c.retries));
            tries += Tries(got.back()) + "|";
        }
        EXPECT_EQ(tries, c.tries) << c.what;
        EXPECT_EQ(peer.Journal(), c.journal) << c.what;
        if (std::string(c.what) == "a late reply is waited out") {
            EXPECT_EQ(got[1].words, (std::vector<std::uint16_t>{0, 0, 0})) << c.what;
        }
        if (std::string(c.what) == "a device that vanishes") {
            EXPECT_FALSE(got[0].portError.empty()) << c.what;
            EXPECT_FALSE(got[1].portError.empty()) << c.what;
        }
    }
}

// An adapter that hands back what it sends, with and without the line's echo setting, and the
// setting on an adapter that does not echo.
TEST(SerialLine, TheAdaptersEcho)
{
    const Frame kWrite = CloseFrame(0x01, 0x06, 0x0A, 0x07, 0x00, 0x96);
    const std::string writeEcho = ToHex(kWrite);
    struct EchoCase {
        const char* what;
        bool adapterEchoes;
        bool echoSet;
        Frame request;
        const char* answer;  // the sensor's; empty: it never heard the request
        bool ok;
        const char* note;  // the start of EchoNote
    };
    const EchoCase cases[] = {
        {"read, echo set", true, true, kMeasure, kMeasureReply, true, ""},
        {"read, echo not set: told why", true, false, kMeasure, kMeasureReply, false, "the adapter seems to echo"},
        {"write the sensor never heard, echo set: not written", true, true, kWrite, "", false, "" },
        {"write the sensor echoes, echo set", true, true, kWrite, writeEcho.c_str(), true, ""},
        {"read, echo set on an adapter that does not", false, true, kMeasure, kMeasureReply, true, ""},
        {"silence, echo set on an adapter that does not", false, true, kMeasure, "", false, "echo is set"},
    };
    for (const EchoCase& c : cases) {
        // The sensor takes its time, as sensors do (20 to 100 ms): the copy comes alone first.
        Peer peer({{30, c.answer}}, c.adapterEchoes);
        ASSERT_FALSE(peer.Path().empty()) << "no pseudo-terminal";
        SerialLine line;
        line.SetEcho(c.echoSet);
        std::string why;
        bool permission = false;
        ASSERT_TRUE(line.Open(peer.Path(), 9600, &why, &permission)) << why;
        TempTrafficLog log;
        ASSERT_TRUE(log.Open(&why)) << why;
        line.SetLog(log.File());
        peer.Start();
        const Exchange ex = line.Transact(c.request, 300, 0);
        line.SetLog(nullptr);
        // The log has what came on the wire, the adapter's copy included.
        const std::string text = log.Text();
        if (c.adapterEchoes) {
            EXPECT_NE(text.find("RX " + ToHex(c.request)), std::string::npos) << c.what << ":\n" << text;
        }
        EXPECT_EQ(ex.ok(), c.ok) << c.what << ": " << ToHex(ex.reply);
        const std::string note = EchoNote(ex, line.Rules());
        EXPECT_EQ(note.substr(0, std::string(c.note).size()), c.note) << c.what << ": " << note;
        if (std::string(c.note).empty()) {
            EXPECT_EQ(note, "") << c.what;
        }
        if (c.ok) {
            EXPECT_EQ(ToHex(ex.reply), c.answer) << c.what;
        }
    }
}

TEST(SerialLine, StaleBytesAreDroppedAndLogged)
{
    Peer peer({{0, kMeasureReply}});
    ASSERT_FALSE(peer.Path().empty()) << "no pseudo-terminal";
    SerialLine line;
    std::string why;
    bool permission = false;
    ASSERT_TRUE(line.Open(peer.Path(), 9600, &why, &permission)) << why;
    TempTrafficLog log;
    ASSERT_TRUE(log.Open(&why)) << why;
    line.SetLog(log.File());
    // A reply nobody asked for waits on the line before the request.
    peer.Write(Bytes(kOffsetsReply));
    peer.Start();
    const Exchange ex = line.Transact(kMeasure, 1000, 0);
    EXPECT_TRUE(ex.ok());
    EXPECT_EQ(ex.reply, Bytes(kMeasureReply));
    EXPECT_EQ(ex.words, (std::vector<std::uint16_t>{0x09E6, 0x1770, 0x2710}));
    line.SetLog(nullptr);
    const std::string text = log.Text();  // flushed and closed
    ASSERT_FALSE(text.empty());
    const std::size_t dropped = text.find("01 03 06 00 00 00 00 00 00 21 75");
    const std::size_t sent = text.find("01 03 00 00 00 03 05 CB");
    const std::size_t received = text.find("01 03 06 09 E6 17 70 27 10 36 69");
    EXPECT_NE(dropped, std::string::npos) << text;
    EXPECT_LT(dropped, sent) << text;
    EXPECT_LT(sent, received) << text;
}

TEST(SerialLine, AStopEndsTheWait)
{
    Peer peer({{0, ""}});
    ASSERT_FALSE(peer.Path().empty()) << "no pseudo-terminal";
    SerialLine line;
    std::string why;
    bool permission = false;
    ASSERT_TRUE(line.Open(peer.Path(), 9600, &why, &permission)) << why;
    std::atomic<bool> stop{false};
    line.SetStop(&stop);
    peer.Start();
    std::thread stopper([&] {
        // Once the request is on the line, as a service manager's stop comes.
        for (int i = 0; i < 500 && peer.requests.load() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stop = true;
    });
    // Ten minutes of timeout and ten retries: only the stop can end this.
    const Exchange ex = line.Transact(kMeasure, 600000, 10);
    stopper.join();
    EXPECT_FALSE(ex.ok());
    EXPECT_EQ(ex.tries.size(), 1u);
    EXPECT_EQ(peer.Journal(), "Q");
}

}  // namespace
}  // namespace zt
