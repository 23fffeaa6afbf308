#include "serial_line.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "hex_text.h"
#include "line_words.h"
#include "net_endpoint.h"
#include "traffic_text.h"

namespace zt {

namespace {

// What one read takes from the line: a few replies' worth, so that a peer streaming bytes
// costs no more memory than a sensor.
constexpr std::size_t kReadBytes = 4096;

LineTime Now()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

bool SerialLine::Open(const std::string& device, int baud, std::string* why, bool* permission)
{
    *permission = false;
    stream_.reset();  // a line opened again gives up the device it had first
    core_.Reset();
    std::string reason;
    // Decided at every open: a line opened again may be of the other kind.
    serial_ = !IsNetworkDevice(device);
    LineRules rules;
    rules.echo = echo_;
    if (!serial_) {
        NetEndpoint endpoint;
        if (ParseEndpoint(device, &endpoint, &reason)) {
            NetProblem problem = NetProblem::Other;
            std::string detail;
            stream_ = ConnectTcp(endpoint, kNetConnectWaitMs, &problem, &detail,
                                 Stoppable() ? std::function<bool()>([this] { return Stopped(); }) : nullptr);
            rules.framing =
                endpoint.framing == NetEndpoint::Framing::Mbap ? LineRules::Framing::Mbap : LineRules::Framing::Rtu;
            if (!stream_)
                reason = NetFailureText(problem, detail);
        }
    } else {
        OpenProblem problem = OpenProblem::Other;
        std::string detail;
        stream_ = OpenSerialDevice(device, baud, &problem, &detail, rs485_);
        rules.baud = baud;
        if (!stream_) {
            // Worded as the window words it: a port another program holds is "busy", not a
            // permission problem.
            reason = OpenFailureText(problem, detail);
            *permission = problem == OpenProblem::Permission;
        }
    }
    core_.SetRules(rules);
    if (stream_)
        return true;
    *why = "cannot open " + device + ": " + reason;
    return false;
}

void SerialLine::DropStale()
{
    std::string stale;
    std::string error;
    // A read that finds nothing saw an empty queue (the driver's held bytes included), so only
    // one that found bytes needs the flush for the rest: one system call less per exchange.
    const ByteStream::Result r = stream_->Read(&stale, kReadBytes, 0, &error);
    if (r == ByteStream::Result::Data && serial_)
        stream_->DropInput();
    core_.Feed(stale, Now());
    if (log_ && !stale.empty())
        log_->Dropped(stale);
}

Exchange SerialLine::Transact(const zt::Frame& request, int timeoutMs, int retries)
{
    LineRules rules = core_.Rules();
    rules.replyTimeoutMs = timeoutMs;
    rules.retries = retries;
    core_.SetRules(rules);
    core_.Begin(request, Now());
    const std::string sent(reinterpret_cast<const char*>(request.data()), request.size());
    std::string late;  // an earlier reply that came while the line kept quiet
    LineTime writtenAt = -1;
    for (;;) {
        const ExchangeCore::Step step = core_.Next(Now());
        if (step.kind == ExchangeCore::Step::Done)
            break;
        if (step.kind == ExchangeCore::Step::Write) {
            const Exchange& before = core_.Result();
            if (Stopped()) {
                core_.Abandon();
                continue;
            }
            // The attempt before this repeat, as it came: an echoing adapter's copy first.
            if (log_ && !(before.echo.empty() && before.reply.empty()))
                log_->Received(before.echo + before.reply);
            DropStale();
            if (log_)
                log_->Sent(sent);
            std::string error;
            writtenAt = Now();
            const bool written = stream_->Write(step.bytes, timeoutMs, &error);
            core_.Written(Now(), written, error);
            continue;
        }
        if (Stopped()) {
            core_.Abandon();
            continue;
        }
        const LineTime left = step.until - Now();
        if (left <= 0)
            continue;
        int waitMs = int(std::min<LineTime>((left + 999) / 1000, std::numeric_limits<int>::max()));
        if (Stoppable())
            waitMs = std::min(waitMs, kStopCheckMs);
        stream_->Await(step.awaited);
        std::string bytes;
        std::string error;
        const ByteStream::Result r = stream_->Read(&bytes, kReadBytes, waitMs, &error);
        if (core_.Feed(bytes, Now()) == ExchangeCore::Arrival::Late)
            late += bytes;
        if (r == ByteStream::Result::Failed)
            core_.PortFailed(error);
    }
    if (log_ && !late.empty())
        log_->Dropped(late);
    Exchange ex = core_.Take();
    if (writtenAt >= 0)
        ex.waitedMs = int((Now() - writtenAt) / 1000);
    if (log_ && !(ex.echo.empty() && ex.reply.empty()))
        log_->Received(ex.echo + ex.reply);
    return ex;
}

std::string ReadingTime() { return LocalTimestamp(); }

}  // namespace zt
