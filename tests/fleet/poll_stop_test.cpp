// zt55w31-cli poll as a process where it used to hang: a broker and a device whose packets are
// dropped (a listener on 127.0.0.1 whose backlog is full), and files that are no regular file
// (FIFOs, directories, devices) named as its configuration, credentials, CA file or spool.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "broker_fixture.h"
#include "../support/child_process.h"

#ifndef ZT_CLI_EXE
#error "ZT_CLI_EXE must name the zt55w31-cli executable"
#endif

using namespace zt_fleet_test;

namespace {

const bool kQtWarningsFatal = setenv("QT_FATAL_WARNINGS", "1", 1) == 0;
const std::string kCli = std::getenv("ZT_TEST_CLI") ? std::getenv("ZT_TEST_CLI") : ZT_CLI_EXE;
constexpr int kObeyMs = 20000;  // far past a stop's goal, far short of the kernel's 130 s of SYN retries

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Whether process `pid` has a descriptor open on `target` ("socket:[inode]").
bool Holds(pid_t pid, const std::string& target)
{
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return false;
    bool found = false;
    while (const dirent* e = ::readdir(d)) {
        char link[128];
        const ssize_t n = ::readlink((dir + "/" + e->d_name).c_str(), link, sizeof link);
        if (n > 0 && std::string(link, std::size_t(n)) == target) {
            found = true;
            break;
        }
    }
    ::closedir(d);
    return found;
}

// Whether process `pid` has its own handler for SIGTERM yet (its SigCgt mask in /proc).
bool CatchesStops(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
    return false;
}

// A listener on 127.0.0.1 that never accepts, its queue filled by connections of our own: the
// kernel drops every further SYN, as a firewall that drops packets does.
class DroppingListener {
public:
    DroppingListener()
    {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 0) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        // A backlog of 0 holds one connection. Made one after the other, so that the queue is
        // full before the next SYN comes: connections started at once could all be answered
        // while none was in the queue yet, and then the poller's would be answered too.
        const int first = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        fillers_.push_back(first);
        pollfd queued{listen_, POLLIN, 0};
        if (::connect(first, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::poll(&queued, 1, 5000) != 1) {
            port_ = -1;
            return;
        }
        // From now on each SYN is dropped: one of ours waits so, and is seen waiting.
        const int second = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        fillers_.push_back(second);
        ::connect(second, reinterpret_cast<sockaddr*>(&a), sizeof a);
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (SynSent() < 1) {
            if (Clock::now() > deadline) {
                port_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~DroppingListener()
    {
        for (int fd : fillers_)
            ::close(fd);
        ::close(listen_);
    }
    int Port() const { return port_; }

    // How many connections to it wait in SYN_SENT, of process `pid` alone when given: another
    // test's connection to a port it took for free (bound by this listener since) is no sign
    // that the poller has got that far. (Our own sockets are close-on-exec, or the poller would
    // hold the waiting one of ours from its start.)
    int SynSent(pid_t pid = 0) const
    {
        std::ifstream tcp("/proc/net/tcp");
        char remote[32];
        std::snprintf(remote, sizeof remote, "0100007F:%04X", port_);
        int n = 0;
        for (std::string line; std::getline(tcp, line);) {
            std::istringstream f(line);
            std::string sl, local, rem, state, queues, timer, retransmits, uid, timeout, inode;
            f >> sl >> local >> rem >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            if (rem == remote && state == "02")
                n += pid == 0 || Holds(pid, "socket:[" + inode + "]");
        }
        return n;
    }

private:
    int listen_ = -1;
    int port_ = -1;
    std::vector<int> fillers_;
};

// Waits, with a deadline, until the poller's own connection waits at `listener`.
bool PollerWaitsOn(const DroppingListener& listener, zt::ChildProcess* poller)
{
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < deadline) {
        if (listener.SynSent(poller->Pid()) > 0 && CatchesStops(poller->Pid()))
            return true;
        if (!poller->Pump(20) && poller->Wait(0) != zt::ChildProcess::kRunning)
            return false;
    }
    return false;
}

using PollStops = TempDirTest;

// A stop comes while the poller waits on packets that are dropped: at the broker at its start,
// and at a line's network device once it runs. It ends at once, exit 0, nothing lost.
TEST_F(PollStops, ASignalIsObeyedWhilePacketsAreDropped)
{
    Broker broker(dir_);
    ASSERT_TRUE(broker.Start()) << "mosquitto did not start";
    DroppingListener dropping;
    ASSERT_GT(dropping.Port(), 0);
    const std::string dropped = "127.0.0.1:" + std::to_string(dropping.Port());
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string says;
    };
    const Case cases[] = {
        {"connecting to the broker",
         {"--port", "tcp://127.0.0.1:1", "--stations", "1", "--broker", dropped},
         "stopped before the MQTT broker at " + dropped + " answered"},
        {"connecting to a line's device",
         {"--port", "tcp://" + dropped, "--stations", "1", "--broker",
          "127.0.0.1:" + std::to_string(broker.Port()), "--timeout", "60000"},
         "messages acknowledged by the broker"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"poll"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        zt::ChildProcess poller;
        ASSERT_TRUE(poller.Start(kCli, args)) << poller.Why();
        ASSERT_TRUE(PollerWaitsOn(dropping, &poller)) << "the poller never connected: " << poller.Err();
        const auto since = Clock::now();
        poller.Signal(SIGTERM);
        const int code = poller.Finish(kObeyMs);
        std::printf("%s: stopped %.2f s after SIGTERM\n", c.name,
                    std::chrono::duration<double>(Clock::now() - since).count());
        ASSERT_NE(code, zt::ChildProcess::kRunning) << "the stop was not obeyed within 20 s: " << poller.Err();
        EXPECT_EQ(code, 0) << poller.Err();
        EXPECT_NE(poller.Err().find(c.says), std::string::npos) << poller.Err();
    }
}

// Without a stop, a broker that takes no connection ends the start as unreachable (exit 7) in
// the start's own wait, named for what it is.
TEST_F(PollStops, ABrokerWhosePacketsAreDroppedIsUnreachable)
{
    DroppingListener dropping;
    ASSERT_GT(dropping.Port(), 0);
    const std::string where = "127.0.0.1:" + std::to_string(dropping.Port());
    zt::ChildProcess poller;
    ASSERT_TRUE(poller.Start(kCli, {"poll", "--port", "tcp://127.0.0.1:1", "--stations", "1", "--broker", where}));
    EXPECT_EQ(poller.Finish(kObeyMs), 7) << poller.Err();
    EXPECT_NE(poller.Err().find("cannot reach the MQTT broker at " + where + ": no answer within 10 s"),
              std::string::npos)
        << poller.Err();
}

// Every file the poller reads, named as something that is no regular file or is too large: one
// line that names the path and what it is, exit 6, at once and in little memory.
TEST_F(PollStops, EachFileThatIsNoRegularFileIsNamedWithExit6)
{
    const std::string fifo = dir_ + "/fifo";
    const std::string folder = dir_ + "/folder";
    const std::string big = dir_ + "/big";
    const std::string plain = dir_ + "/plain";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    WriteFile(big, std::string(100 * 1024, 'x'));
    WriteFile(plain, "x\n");
    const std::vector<std::string> one{"--port", "tcp://127.0.0.1:1", "--stations", "1", "--broker",
                                       "127.0.0.1:" + std::to_string(FreePort())};
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> a = one;
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    };
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"configuration a FIFO", {"--config", fifo}, fifo + ": cannot be read: it is a FIFO, not a regular file"},
        {"configuration a directory",
         {"--config", folder},
         folder + ": cannot be read: it is a directory, not a regular file"},
        {"configuration a device",
         {"--config", "/dev/null"},
         "/dev/null: cannot be read: it is a character device, not a regular file"},
        {"credentials endless",
         with({"--credentials", "/dev/zero"}),
         "/dev/zero: the credentials file cannot be read: it is a character device, not a regular file"},
        {"credentials a directory",
         with({"--credentials", folder}),
         folder + ": the credentials file cannot be read: it is a directory, not a regular file"},
        {"credentials a FIFO",
         with({"--credentials", fifo}),
         fifo + ": the credentials file cannot be read: it is a FIFO, not a regular file"},
        {"credentials too large", with({"--credentials", big}), big + ": the credentials file cannot be read: larger than"},
        {"CA file a FIFO",
         with({"--tls-ca", fifo}),
         "the CA file " + fifo + " cannot be read: it is a FIFO, not a regular file"},
        {"CA file a directory",
         with({"--tls-ca", folder}),
         "the CA file " + folder + " cannot be read: it is a directory, not a regular file"},
        {"spool a FIFO",
         with({"--spool", fifo}),
         "the spool file " + fifo + " cannot be read: it is a FIFO, not a regular file"},
        {"spool a directory",
         with({"--spool", folder}),
         "the spool file " + folder + " cannot be read: it is a directory, not a regular file"},
        {"spool in a folder that does not exist",
         with({"--spool", dir_ + "/none/spool.jsonl"}),
         "the spool file " + dir_ + "/none/spool.jsonl cannot be written: its folder " + dir_ +
             "/none cannot be used: No such file or directory"},
        {"spool in a folder that is a file",
         with({"--spool", plain + "/spool.jsonl"}),
         "the spool file " + plain + "/spool.jsonl cannot be written: its folder " + plain + " is no directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"poll"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        zt::ChildProcess poller;
        ASSERT_TRUE(poller.Start(kCli, args)) << poller.Why();
        rusage usage{};
        const int code = poller.Finish(kObeyMs, &usage);
        std::printf("%s: exit %d, peak %ld KB\n", c.name, code, usage.ru_maxrss);
        ASSERT_NE(code, zt::ChildProcess::kRunning) << "hung: " << poller.Err();
        EXPECT_EQ(code, 6) << poller.Err();
        EXPECT_NE(poller.Err().find(c.says), std::string::npos) << poller.Err();
        EXPECT_EQ(std::count(poller.Err().begin(), poller.Err().end(), '\n'), 1) << poller.Err();
    }
}

// Under the service, with no spool_file, the spool is the state directory's (STATE_DIRECTORY, as
// systemd sets it): what the stop cannot publish is kept there, and a state directory that is
// gone is said at the start.
TEST_F(PollStops, TheStateDirectoryHoldsTheSpoolByDefault)
{
    Broker broker(dir_);
    ASSERT_TRUE(broker.Start()) << "mosquitto did not start";
    const std::string state = dir_ + "/state";
    ASSERT_EQ(::mkdir(state.c_str(), 0700), 0);
    // A device that never answers keeps the sensor offline: its availability, retained, is what
    // the end may not publish once the broker is gone.
    const std::vector<std::string> args{"poll",     "--port",   "tcp://127.0.0.1:1",
                                        "--stations", "1",      "--broker",
                                        "127.0.0.1:" + std::to_string(broker.Port()), "--interval", "100"};
    {
        zt::ChildProcess poller;
        ASSERT_TRUE(poller.Start(kCli, args, zt::Stream::Pipe(), zt::Stream::Pipe(),
                                 zt::EnvironmentWith({"STATE_DIRECTORY=" + state})));
        const auto deadline = Clock::now() + std::chrono::seconds(15);
        while (poller.Err().find("polling 1 sensor") == std::string::npos && Clock::now() < deadline &&
               poller.Pump(50)) {
        }
        ASSERT_NE(poller.Err().find("polling 1 sensor"), std::string::npos) << poller.Err();
        broker.Stop();
        while (poller.Err().find("lost the connection") == std::string::npos && Clock::now() < deadline &&
               poller.Pump(50)) {
        }
        poller.Signal(SIGTERM);
        EXPECT_EQ(poller.Finish(kObeyMs), 0) << poller.Err();
        EXPECT_NE(poller.Err().find("kept in " + state + "/spool.jsonl"), std::string::npos) << poller.Err();
    }
    struct stat st {};
    EXPECT_EQ(::stat((state + "/spool.jsonl").c_str(), &st), 0);

    zt::ChildProcess gone;
    ASSERT_TRUE(gone.Start(kCli, args, zt::Stream::Pipe(), zt::Stream::Pipe(),
                           zt::EnvironmentWith({"STATE_DIRECTORY=" + dir_ + "/gone"})));
    EXPECT_EQ(gone.Finish(kObeyMs), 6) << gone.Err();
    EXPECT_NE(gone.Err().find("the spool file " + dir_ + "/gone/spool.jsonl cannot be written"), std::string::npos)
        << gone.Err();
}

}  // namespace
