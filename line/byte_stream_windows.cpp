// The line layer on Windows: Win32 communications functions for COM ports, winsock for TCP.

#include "byte_stream.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <chrono>

namespace zt {

namespace {

using Clock = std::chrono::steady_clock;

// Never below 0, since select() refuses a negative time. Once the deadline has passed, a wait with
// this value only looks.
int MsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// The system's words for an error code, without the line break it ends with.
std::string SystemText(DWORD error)
{
    char text[512] = {};
    // IGNORE_INSERTS leaves placeholders such as %1 in the text as they are, because no arguments
    // are given for them.
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                                   sizeof text, nullptr);
    std::string s(text, n);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
        s.pop_back();
    // A code the system has no text for gives its number, such as "error 1234".
    return s.empty() ? "error " + std::to_string(error) : s;
}

// ---- COM ports ------------------------------------------------------------------------------

class WindowsSerial final : public ByteStream {
public:
    // Takes over an open, configured handle. It was opened without overlapped mode, so ReadFile
    // and WriteFile block, and the port's timeouts alone limit them.
    explicit WindowsSerial(HANDLE h) : h_(h) {}
    ~WindowsSerial() override { CloseHandle(h_); }

    Result Read(std::string* into, std::size_t max, int waitMs, std::string* error) override
    {
        // Returns at once with what waits, or with the first bytes to come within waitMs.
        if (!SetWait(waitMs)) {
            *error = SystemText(GetLastError());
            return Result::Failed;
        }
        // At most 512 bytes per call; the rest stays in the driver for the next Read.
        char chunk[512];
        DWORD n = 0;
        if (!ReadFile(h_, chunk, DWORD(std::min(max, sizeof chunk)), &n, nullptr)) {
            *error = SystemText(GetLastError());
            return Result::Failed;
        }
        // ReadFile reports an expired wait as success with 0 bytes.
        if (n == 0)
            return Result::Timeout;
        into->append(chunk, n);
        return Result::Data;
    }

    bool Write(const std::string& bytes, int waitMs, std::string* error) override
    {
        // Starts from the timeouts in force, so the read part set by SetWait is kept: the driver
        // takes both parts only together.
        COMMTIMEOUTS t = timeouts_;
        // The limit for a write is constant + multiplier * bytes; with the multiplier 0 it is
        // `waitMs` whatever the length.
        t.WriteTotalTimeoutConstant = DWORD(waitMs);
        t.WriteTotalTimeoutMultiplier = 0;
        if (!SetCommTimeouts(h_, &t)) {
            *error = SystemText(GetLastError());
            return false;
        }
        // Noted only after the driver accepted them, so timeouts_ matches the port.
        timeouts_ = t;
        DWORD n = 0;
        if (!WriteFile(h_, bytes.data(), DWORD(bytes.size()), &n, nullptr)) {
            *error = SystemText(GetLastError());
            return false;
        }
        // An expired write is also reported as success; only the count shows it. Some of the bytes
        // may have gone out.
        if (n != bytes.size()) {
            *error = "the line took no bytes within " + std::to_string(waitMs) + " ms";
            return false;
        }
        return true;
    }

    void DropInput() override { PurgeComm(h_, PURGE_RXCLEAR); }

private:
    // Sets the read timeouts for the next ReadFile; false leaves the reason in GetLastError().
    bool SetWait(int waitMs)
    {
        // Reads with the same wait need no further call to the driver. waitSet_ is needed because
        // waitMs_ starts at 0: without it a first Read with 0 would never set the timeouts.
        if (waitSet_ && waitMs == waitMs_)
            return true;
        COMMTIMEOUTS t = timeouts_;
        // Win32 gives these values special meanings. MAXDWORD with both totals 0 returns at once
        // with what is there. For 200 ms the three are MAXDWORD, MAXDWORD and 200: return when the
        // first bytes come, or empty after 200 ms.
        t.ReadIntervalTimeout = MAXDWORD;
        t.ReadTotalTimeoutMultiplier = waitMs > 0 ? MAXDWORD : 0;
        t.ReadTotalTimeoutConstant = waitMs > 0 ? DWORD(waitMs) : 0;
        if (!SetCommTimeouts(h_, &t))
            return false;
        // Remembered only on success, so a refused change is tried again at the next Read.
        timeouts_ = t;
        waitSet_ = true;
        waitMs_ = waitMs;
        return true;
    }

    HANDLE h_;
    // What the port was last given. Read and Write each change their own part and keep the
    // other's.
    COMMTIMEOUTS timeouts_{};
    bool waitSet_ = false;
    int waitMs_ = 0;
};

// ---- TCP ------------------------------------------------------------------------------------

bool StartWinsock()
{
    // A local static runs its initializer once, even with several threads calling. The result is
    // kept: if the start failed, each later connection fails too.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

NetProblem NetProblemOf(int error)
{
    switch (error) {
    case WSAECONNREFUSED:
        return NetProblem::Refused;
    case WSAETIMEDOUT:
        return NetProblem::Timeout;
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
    case WSAENETDOWN:
        return NetProblem::Unreachable;
    case WSAEACCES:
        return NetProblem::Permission;
    case WSAECONNRESET:
    // A connection that was aborted on this side counts as closed, like one reset by the peer.
    case WSAECONNABORTED:
        return NetProblem::Closed;
    default:
        return NetProblem::Other;
    }
}

// select() on one socket; 0 on timeout.
int WaitFor(SOCKET s, bool write, int waitMs, bool* failed)
{
    fd_set ready;
    // The third set is needed for connecting: winsock reports a failed non-blocking connect there
    // and not in the write set.
    fd_set broken;
    FD_ZERO(&ready);
    FD_ZERO(&broken);
    FD_SET(s, &ready);
    FD_SET(s, &broken);
    // Split into seconds and microseconds: 1500 ms gives 1 and 500000.
    timeval tv{waitMs / 1000, (waitMs % 1000) * 1000};
    // Winsock ignores the first argument. Either the read set or the write set is passed, never
    // both.
    const int n = select(0, write ? nullptr : &ready, write ? &ready : nullptr, &broken, &tv);
    *failed = n > 0 && FD_ISSET(s, &broken);
    // Also positive when only `broken` was hit, so a caller that waits to write must look at
    // *failed too.
    return n;
}

// Owns a connected socket that ConnectTcp made non-blocking; with a blocking one, a Read with
// `waitMs` 0 could hang in recv().
class WindowsTcp final : public ByteStream {
public:
    explicit WindowsTcp(SOCKET s) : s_(s) {}
    ~WindowsTcp() override { closesocket(s_); }

    Result Read(std::string* into, std::size_t max, int waitMs, std::string* error) override
    {
        if (waitMs > 0) {
            bool failed = false;
            // `failed` is not used here: the recv() below gives the reason itself.
            const int n = WaitFor(s_, false, waitMs, &failed);
            if (n == SOCKET_ERROR) {
                *error = NetFailureText(NetProblem::Other, SystemText(DWORD(WSAGetLastError())));
                return Result::Failed;
            }
            if (n == 0)
                return Result::Timeout;
        }
        char chunk[4096];
        const int n = recv(s_, chunk, int(std::min(max, sizeof chunk)), 0);
        if (n > 0) {
            into->append(chunk, std::size_t(n));
            return Result::Data;
        }
        // The code is fetched before any other call can replace it. A result of 0 is no error but
        // the peer's orderly close.
        const int e = n < 0 ? WSAGetLastError() : 0;
        if (n < 0 && e == WSAEWOULDBLOCK)
            return Result::Timeout;
        *error = n == 0 ? NetFailureText(NetProblem::Closed, std::string())
                        : NetFailureText(NetProblemOf(e), SystemText(DWORD(e)));
        return Result::Failed;
    }

    bool Write(const std::string& bytes, int waitMs, std::string* error) override
    {
        // One deadline for all of `bytes`; after a failure a part may already have been sent.
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
        std::size_t done = 0;
        while (done < bytes.size()) {
            const int n = send(s_, bytes.data() + done, int(bytes.size() - done), 0);
            if (n > 0) {
                done += std::size_t(n);
                continue;
            }
            const int e = WSAGetLastError();
            // WSAEWOULDBLOCK means only that the send buffer is full, which is worth waiting for;
            // any other code ends the write.
            if (e != WSAEWOULDBLOCK) {
                *error = NetFailureText(NetProblemOf(e), SystemText(DWORD(e)));
                return false;
            }
            bool failed = false;
            if (WaitFor(s_, true, MsLeft(deadline), &failed) <= 0 || failed) {
                *error = "the peer took no bytes within " + std::to_string(waitMs) + " ms";
                return false;
            }
        }
        return true;
    }

    // Reads without waiting and throws the bytes away until Read returns something other than
    // Data.
    void DropInput() override
    {
        std::string gone;
        std::string error;
        while (Read(&gone, 4096, 0, &error) == Result::Data)
            gone.clear();
    }

private:
    SOCKET s_;
};

}  // namespace

std::unique_ptr<ByteStream> OpenSerialDevice(const std::string& path, int baud, OpenProblem* problem,
                                             std::string* detail, const Rs485& rs485)
{
    // COM10 and above open only in the device namespace; the short ones take it too.
    const std::string name = path.rfind("\\\\.\\", 0) == 0 ? path : "\\\\.\\" + path;
    // No sharing: a port another program holds cannot be opened (the exclusive open).
    HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        *problem = e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? OpenProblem::NotFound
                   : e == ERROR_ACCESS_DENIED                             ? OpenProblem::Permission
                   : e == ERROR_SHARING_VIOLATION                         ? OpenProblem::Busy
                                                                          : OpenProblem::Other;
        *detail = SystemText(e);
        return nullptr;
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(h, &dcb)) {
        const DWORD e = GetLastError();
        CloseHandle(h);
        *problem = OpenProblem::Other;
        *detail = SystemText(e);
        return nullptr;
    }
    dcb.BaudRate = DWORD(baud);
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    // RTS toggling: the driver raises RTS while it sends. It has no delays, nor the inverted form.
    dcb.fRtsControl = rs485.On() ? RTS_CONTROL_TOGGLE : RTS_CONTROL_ENABLE;
    dcb.fAbortOnError = FALSE;
    if (rs485.rts == Rs485::Rts::AfterSend || rs485.delayBeforeMs > 0 || rs485.delayAfterMs > 0) {
        CloseHandle(h);
        *problem = OpenProblem::Unsupported;
        *detail = "Windows toggles RTS only while sending (on-send), without delays";
        return nullptr;
    }
    if (!SetCommState(h, &dcb)) {
        const DWORD e = GetLastError();
        CloseHandle(h);
        *problem = OpenProblem::Unsupported;
        *detail = rs485.On() ? "the driver refuses RTS toggling: " + SystemText(e) : SystemText(e);
        return nullptr;
    }
    PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);
    return std::make_unique<WindowsSerial>(h);
}

std::unique_ptr<ByteStream> ConnectTcp(const NetEndpoint& endpoint, int waitMs, NetProblem* problem,
                                       std::string* detail, const std::function<bool()>& stop)
{
    (void)stop;  // the Windows build has no poller, whose stop this is
    if (!StartWinsock()) {
        *problem = NetProblem::Other;
        *detail = "winsock did not start";
        return nullptr;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(endpoint.port);
    if (getaddrinfo(endpoint.host.c_str(), port.c_str(), &hints, &found) != 0 || !found) {
        *problem = NetProblem::NameNotFound;
        *detail = SystemText(DWORD(WSAGetLastError()));
        return nullptr;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    *problem = NetProblem::Other;
    for (addrinfo* a = found; a; a = a->ai_next) {
        SOCKET s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (s == INVALID_SOCKET) {
            const int e = WSAGetLastError();
            *problem = NetProblemOf(e);
            *detail = SystemText(DWORD(e));
            continue;
        }
        u_long nonBlocking = 1;
        ioctlsocket(s, FIONBIO, &nonBlocking);
        int error = 0;
        if (connect(s, a->ai_addr, int(a->ai_addrlen)) != 0) {
            error = WSAGetLastError();
            if (error == WSAEWOULDBLOCK) {
                bool failed = false;
                const int n = WaitFor(s, true, MsLeft(deadline), &failed);
                int len = sizeof error;
                if (n == 0)
                    error = WSAETIMEDOUT;
                else if (n < 0)
                    error = WSAGetLastError();
                else if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len) != 0)
                    error = WSAGetLastError();
                else if (failed && error == 0)
                    error = WSAECONNREFUSED;
            }
        }
        if (error == 0) {
            freeaddrinfo(found);
            const BOOL on = TRUE;
            setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
            return std::make_unique<WindowsTcp>(s);
        }
        closesocket(s);
        *problem = NetProblemOf(error);
        *detail = SystemText(DWORD(error));
        if (error == WSAETIMEDOUT)
            break;  // the whole wait is spent
    }
    freeaddrinfo(found);
    return nullptr;
}

}  // namespace zt
