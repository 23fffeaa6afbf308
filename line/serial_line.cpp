#include "serial_line.h"

#include <algorithm>
#include <chrono>

#include "hex_text.h"
#include "line_words.h"
#include "net_endpoint.h"
#include "traffic_text.h"

namespace zt {

namespace {

using Clock = std::chrono::steady_clock;

bool Retriable(ReplyStatus s)
{
    return s == ReplyStatus::NoReply || s == ReplyStatus::Incomplete || s == ReplyStatus::BadCrc;
}

// What one read takes from the line: a few replies' worth, so that a peer streaming bytes
// costs no more memory than a sensor.
constexpr std::size_t kReadBytes = 4096;

// The shortest reply (an exception: station, function, code, CRC).
constexpr std::size_t kShortestReply = 5;

const std::uint8_t* Data(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

std::string Dump(const std::uint8_t* bytes, std::size_t n) { return ReceiveDump(bytes, n); }

}  // namespace

bool SerialLine::Open(const std::string& device, int baud, std::string* why, bool* permission)
{
    *permission = false;
    std::string reason;
    if (IsNetworkDevice(device)) {
        NetEndpoint endpoint;
        if (ParseEndpoint(device, &endpoint, &reason)) {
            NetProblem problem = NetProblem::Other;
            std::string detail;
            stream_ = ConnectTcp(endpoint, kNetConnectWaitMs, &problem, &detail, stop_);
            mbap_ = endpoint.framing == NetEndpoint::Framing::Mbap;
            if (!stream_)
                reason = NetFailureText(problem, detail);
        }
    } else {
        OpenProblem problem = OpenProblem::Other;
        std::string detail;
        stream_ = OpenSerialDevice(device, baud, &problem, &detail);
        serial_ = true;
        if (!stream_) {
            // Worded as the window words it: a port another program holds is "busy", not a
            // permission problem.
            reason = OpenFailureText(problem, detail);
            *permission = problem == OpenProblem::Permission;
        }
    }
    if (stream_)
        return true;
    *why = "cannot open " + device + ": " + reason;
    return false;
}

Exchange SerialLine::Transact(const zt::Frame& request, int timeoutMs, int retries)
{
    Exchange ex;
    // A late reply to another request would pass for this one's, and this one's for the next:
    // on a line slower than its timeout every later reading would be its neighbour's. The line
    // stays quiet until that reply is whole or one more timeout has passed, as the window's
    // link does. A repeat of the same request may take its late reply; Modbus TCP tells late
    // replies by their transaction id.
    if (late_ && *late_ != request)
        AwaitLateReply(timeoutMs, &ex);
    late_.reset();
    for (int attempt = 0; attempt <= retries; ++attempt) {
        if (attempt > 0 && stop_ && stop_->load())
            break;
        Attempt(request, timeoutMs, &ex);
        ex.tries.push_back(ex.verdict.status);
        if (!Retriable(ex.verdict.status) || !ex.portError.empty())
            break;
    }
    if (!ex.ok() && ex.portError.empty() && !mbap_)
        late_ = request;
    return ex;
}

void SerialLine::AwaitLateReply(int timeoutMs, Exchange* ex)
{
    const Clock::time_point start = Clock::now();
    std::string late;
    for (;;) {
        if (CheckReply(late_->data(), Data(late), late.size()).complete || late.size() > kReplyReadLimit)
            break;
        const auto left =
            timeoutMs - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        if (left <= 0 || (stop_ && stop_->load()))
            break;
        std::string arrived;
        const ByteStream::Result r =
            TakeArrived(int(std::min<std::int64_t>(left, kStopCheckMs)), &arrived, ex);
        late += arrived;
        if (r == ByteStream::Result::Failed)
            break;
    }
    if (log_ && !late.empty())
        log_->Dropped(late);
    ex->portError.clear();  // Attempt finds a failed line again, and says so
}

ByteStream::Result SerialLine::TakeArrived(int waitMs, std::string* rtu, Exchange* ex)
{
    std::string bytes;
    std::string error;
    const ByteStream::Result r = stream_->Read(&bytes, kReadBytes, waitMs, &error);
    if (r == ByteStream::Result::Failed)
        ex->portError = error;
    if (!mbap_) {
        *rtu += bytes;
        return r;
    }
    wire_.Feed(Data(bytes), bytes.size());
    MbapStream::Piece piece;
    while (wire_.Next(&piece)) {
        if (piece.kind == MbapStream::Piece::NoFrame) {
            if (ex->unframed.empty())
                ex->unframed = Dump(piece.bytes.data(), piece.bytes.size());
        } else if (piece.transaction == transaction_) {
            const std::vector<std::uint8_t> frame = MbapToRtu(piece.bytes.data(), piece.bytes.size());
            rtu->append(reinterpret_cast<const char*>(frame.data()), frame.size());
        } else if (ex->droppedFrames++ < Exchange::kDroppedShown) {
            ex->dropped += " transaction id " + std::to_string(piece.transaction) + " (awaited " +
                           std::to_string(transaction_) + "):" + Dump(piece.bytes.data(), piece.bytes.size());
        }
    }
    return r;
}

void SerialLine::Attempt(const zt::Frame& request, int timeoutMs, Exchange* ex)
{
    ex->dropped.clear();
    ex->droppedFrames = 0;
    ex->unframed.clear();
    ex->excess = 0;
    ex->reply.clear();
    ex->portError.clear();
    // Bytes of an earlier, late reply must not be read as this one's; the log
    // still records that they came. Modbus TCP keeps a frame cut in two, whose
    // transaction id drops it once whole.
    std::string stale;
    // A read that finds nothing saw an empty queue (the driver's held bytes included), so only
    // one that found bytes needs the flush for the rest: one system call less per exchange.
    if (TakeArrived(0, &stale, ex) == ByteStream::Result::Data && serial_)
        stream_->DropInput();
    if (log_ && !stale.empty())
        log_->Dropped(stale);
    // What the stale bytes showed belongs to no request of ours.
    ex->dropped.clear();
    ex->droppedFrames = 0;
    ex->unframed.clear();

    const std::string bytes(reinterpret_cast<const char*>(request.data()), request.size());
    if (log_)
        log_->Sent(bytes);
    const Clock::time_point start = Clock::now();
    std::string error;
    bool written;
    if (mbap_) {
        const std::vector<std::uint8_t> adu = RtuToMbap(request.data(), request.size(), ++transaction_);
        written = stream_->Write(std::string(adu.begin(), adu.end()), timeoutMs, &error);
    } else {
        written = stream_->Write(bytes, timeoutMs, &error);
    }
    if (!written && ex->portError.empty())
        ex->portError = error;

    auto check = [&] {
        SensorReply reply = ReadReply(request.data(), Data(ex->reply), ex->reply.size());
        ex->words = std::move(reply.words);
        return reply.verdict;
    };
    // Keeps what a reply can hold and counts the rest.
    auto take = [&](const std::string& arrived) {
        const std::size_t room = kReplyReadLimit + 1 - std::min(ex->reply.size(), kReplyReadLimit + 1);
        ex->reply.append(arrived, 0, std::min(room, arrived.size()));
        ex->excess += std::int64_t(arrived.size() - std::min(room, arrived.size()));
    };
    ex->verdict = check();
    bool failed = !ex->portError.empty();
    while (!failed) {
        // Modbus TCP out of step cannot find its next frame: waiting longer cannot help.
        if (ex->verdict.complete || ex->reply.size() > kReplyReadLimit || !ex->unframed.empty())
            break;
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        const std::int64_t left = timeoutMs - elapsed;
        if (left <= 0 || (stop_ && stop_->load()))
            break;
        // The driver may hold the bytes until the reader can judge: the rest of a reply of
        // known length, else the shortest reply.
        const ReplyVerdict& v = ex->verdict;
        const std::size_t have = ex->reply.size();
        const std::size_t awaited = v.status == ReplyStatus::Incomplete && v.length > 0 && v.start == 0
                                        ? v.length
                                        : std::max(have + 1, kShortestReply);
        stream_->Await(awaited > have ? awaited - have : 1);
        const int wait = static_cast<int>(stop_ ? std::min<std::int64_t>(left, kStopCheckMs) : left);
        std::string arrived;
        const ByteStream::Result r = TakeArrived(wait, &arrived, ex);
        take(arrived);
        ex->verdict = check();
        // The device went away or the connection ended: waiting longer cannot help.
        failed = r == ByteStream::Result::Failed;
    }
    if (log_ && !ex->reply.empty())
        log_->Received(ex->reply);
}

zt::Frame MeasurementRequest(int station) { return BuildMeasurementRead(std::to_string(station), "3", "0", "3").frame; }

std::string ReadingTime() { return LocalTimestamp(); }

}  // namespace zt
