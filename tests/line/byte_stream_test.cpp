// The line layer against real pseudo-terminals and real sockets on 127.0.0.1.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "byte_stream.h"
#include "pty_master.h"

namespace zt {
namespace {

using Clock = std::chrono::steady_clock;

using Pty = PtyMaster;

// Null on failure, with the reason in words if given; words is emptied on success. A result that
// is not kept is destroyed at the end of the statement, which frees the device again.
std::unique_ptr<ByteStream> Open(const std::string& path, std::string* words = nullptr)
{
    OpenProblem problem = OpenProblem::Other;
    std::string detail;
    auto s = OpenSerialDevice(path, 9600, &problem, &detail);
    if (words)
        *words = s ? "" : OpenFailureText(problem, detail);
    return s;
}

// Splits by position, so only /dev/pts/N fits: /dev/pts/3 gives pts and 3, hence
// /var/lock/LCK..pts_3. An empty path would make substr throw.
std::string LockFile(const std::string& path)
{
    return "/var/lock/LCK.." + path.substr(5, 3) + "_" + path.substr(9);  // /dev/pts/N
}

// Whether the device is in exclusive mode, as the next program to open it finds it ("busy"
// for any user without CAP_SYS_ADMIN; root's open passes, so the suite run as root asks).
std::string ExclusiveMode(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return std::string("cannot open: ") + std::strerror(errno);
    int on = -1;
    const int rc = ::ioctl(fd, TIOCGEXCL, &on);
    ::close(fd);
    return rc != 0 ? "cannot ask" : on ? "exclusive" : "shared";
}

TEST(SerialDevice, OneProgramAtATimeByAnyName)
{
    Pty pty;
    ASSERT_FALSE(pty.Path().empty()) << "no pseudo-terminals on this machine";
    const std::string link = ::testing::TempDir() + "line_by_id_link";
    ::unlink(link.c_str());
    ASSERT_EQ(::symlink(pty.Path().c_str(), link.c_str()), 0);
    std::string words;
    {
        auto first = Open(pty.Path());
        ASSERT_TRUE(first);
        std::ifstream lock(LockFile(pty.Path()));
        std::string pid;
        std::getline(lock, pid);
        EXPECT_EQ(pid, std::to_string(::getpid())) << "Qt's lock file, with our process id first";
        EXPECT_FALSE(Open(link, &words)) << "reached through a symlink, it is the same device";
        EXPECT_EQ(words, "busy (Permission error while locking the device)");
    }
    EXPECT_NE(::access(LockFile(pty.Path()).c_str(), F_OK), 0) << "the lock goes with the port";
    EXPECT_EQ(ExclusiveMode(pty.Path()), "shared") << "exclusive mode goes with the port";
    EXPECT_TRUE(Open(link));
    ::unlink(link.c_str());
    EXPECT_FALSE(Open("/nonexistent/ttyX", &words));
    EXPECT_EQ(words, "no such device (No such file or directory)");
}

TEST(SerialDevice, ALeftOverLockIsTakenOver)
{
    Pty pty;
    ASSERT_FALSE(pty.Path().empty());
    // A process that has ended: a child that exits at once.
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ASSERT_GT(gone, 0);
    // Until waitpid has collected the child, its process id still exists as a zombie and would
    // look alive.
    int status = 0;
    ::waitpid(gone, &status, 0);
    // The temporary stream is flushed and closed at the end of the statement, so the lock file is
    // complete before the open that follows. Its lines are process id, program name and host.
    std::ofstream(LockFile(pty.Path())) << gone << "\nzt55w31\nhost\n";
    EXPECT_TRUE(Open(pty.Path()));
    // A live holder of another program keeps it: our own process under another name.
    std::ofstream(LockFile(pty.Path())) << ::getpid() << "\nsomething-else\nhost\n";
    // The id in this lock belongs to a live process, this one, but the program name beside it is
    // not the one running under that id. The open is expected to succeed, so a live id alone does
    // not hold the port.
    EXPECT_TRUE(Open(pty.Path())) << "process id used again by another program";
    ::unlink(LockFile(pty.Path()).c_str());
}

// Kernel RS-485 mode on a driver without it (a pseudo-terminal, as most USB adapters): refused
// in words, with the driver's answer, and the port left as an open that failed leaves it.
TEST(SerialDevice, RS485ModeThatTheDriverRefusesIsToldNotIgnored)
{
    Pty pty;
    ASSERT_FALSE(pty.Path().empty()) << "no pseudo-terminal";
    for (const char* mode : {"on-send", "after-send,2,1"}) {
        SCOPED_TRACE(mode);
        Rs485 rs485;
        std::string why;
        ASSERT_TRUE(ParseRs485(mode, &rs485, &why)) << why;
        OpenProblem problem = OpenProblem::Other;
        std::string detail;
        EXPECT_EQ(OpenSerialDevice(pty.Path(), 9600, &problem, &detail, rs485), nullptr);
        EXPECT_EQ(OpenFailureText(problem, detail),
                  "unsupported line settings (the driver refuses RS-485 mode (TIOCSRS485: Inappropriate ioctl for "
                  "device); an adapter that switches by itself needs no --rs485)");
        // No lock and no exclusive mode left behind: the next open without it goes through.
        std::string words;
        EXPECT_NE(Open(pty.Path(), &words), nullptr) << words;
    }
}

TEST(SerialDevice, AReplyWakesTheReaderOnceAndShortRepliesStillCome)
{
    Pty pty;
    ASSERT_FALSE(pty.Path().empty());
    auto line = Open(pty.Path());
    ASSERT_TRUE(line);
    std::string in;
    std::string error;
    // Held by the driver until five bytes are there; the first three alone wake nothing.
    line->Await(5);
    pty.Write("\x01\x83\x02");
    // Fewer bytes than Await asked for still count as Data; Timeout is for a read that finds
    // nothing at all, as at the end of this test.
    EXPECT_EQ(line->Read(&in, 4096, 100, &error), ByteStream::Result::Data) << "held bytes come at the wait's end";
    EXPECT_EQ(in, "\x01\x83\x02");
    in.clear();
    pty.Write(std::string("\x01\x03\x06\x09\xE6", 5));
    const auto t0 = Clock::now();
    EXPECT_EQ(line->Read(&in, 4096, 2000, &error), ByteStream::Result::Data);
    EXPECT_EQ(in.size(), 5u);
    // Well under the 2000 ms the read may wait: it ended because the fifth byte was there, not
    // because time ran out.
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(1000));
    // Nothing waiting: a read that does not wait finds nothing and the line is still there.
    in.clear();
    EXPECT_EQ(line->Read(&in, 4096, 0, &error), ByteStream::Result::Timeout);
    ASSERT_TRUE(line->Write("\x01\x03\x00\x00\x00\x03\x05\xCB", 1000, &error)) << error;
}

TEST(SerialDevice, ADeviceThatGoesAwayIsToldNotWaitedFor)
{
    Pty pty;
    ASSERT_FALSE(pty.Path().empty());
    auto line = Open(pty.Path());
    ASSERT_TRUE(line);
    // Eleven bytes are asked for and none will come, so only the hang-up can end the read before
    // its 3000 ms.
    line->Await(11);
    pty.CloseMaster();
    std::string in;
    std::string error;
    const auto t0 = Clock::now();
    EXPECT_EQ(line->Read(&in, 4096, 3000, &error), ByteStream::Result::Failed);
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(1000));
    EXPECT_EQ(error, "Input/output error");
}

// One connection on 127.0.0.1: `serve` gets the accepted socket.
class Peer {
public:
    // The zeroed address leaves the port at 0, so the kernel picks a free one and getsockname
    // tells which. listen runs before the constructor returns, so a client can connect even if the
    // thread has not reached accept. One connection is served, and its socket is closed here once
    // serve returns, so serve must not close it.
    explicit Peer(std::function<void(int)> serve)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        ::listen(fd_, 1);
        thread_ = std::thread([this, serve] {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c >= 0) {
                serve(c);
                ::close(c);
            }
        });
    }
    // shutdown wakes a thread still blocked in accept; if serve is running, join waits for it to
    // return. The descriptor is closed only after the join, so the thread cannot call accept on a
    // reused number.
    ~Peer()
    {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    std::uint16_t Port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

std::unique_ptr<ByteStream> Connect(std::uint16_t port, std::string* words)
{
    NetProblem problem = NetProblem::Other;
    std::string detail;
    auto s = ConnectTcp({NetEndpoint::Framing::Rtu, "127.0.0.1", port}, 3000, &problem, &detail);
    *words = s ? "" : NetFailureText(problem, detail);
    return s;
}

TEST(TcpStream, EchoThenThePeerCloses)
{
    Peer peer([](int c) {
        char b[8];
        // recv gives 0 at end of stream and -1 on error; both become a length of 0 below, as -1
        // cast to size_t would be huge.
        const ssize_t n = ::recv(c, b, sizeof b, 0);
        ::send(c, b, std::size_t(n > 0 ? n : 0), 0);
    });
    std::string words;
    auto line = Connect(peer.Port(), &words);
    ASSERT_TRUE(line) << words;
    std::string in;
    std::string error;
    ASSERT_TRUE(line->Write("\x01\x03\x00\x00\x00\x03\x05\xCB", 1000, &error));
    while (in.size() < 8 && line->Read(&in, 4096, 2000, &error) == ByteStream::Result::Data) {
    }
    EXPECT_EQ(in, "\x01\x03\x00\x00\x00\x03\x05\xCB");
    in.clear();
    EXPECT_EQ(line->Read(&in, 4096, 2000, &error), ByteStream::Result::Failed);
    EXPECT_EQ(error, "connection closed by the peer");
}

TEST(TcpStream, NobodyListening)
{
    std::uint16_t port;
    {
        Peer closed([](int) {});
        port = closed.Port();
        std::string words;
        Connect(port, &words);  // the peer's one connection, so that it ends
    }
    std::string words;
    EXPECT_FALSE(Connect(port, &words));
    EXPECT_EQ(words, "connection refused");
}

}  // namespace
}  // namespace zt
