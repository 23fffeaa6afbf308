#include "exchange_core.h"

#include <algorithm>

#include "mbap.h"
#include "hex_text.h"

namespace zt {

namespace {

constexpr int kBitsPerByte = 10;  // start, 8 data, stop

// The shortest reply (an exception: station, function, code, CRC).
constexpr std::size_t kShortestReply = 5;

bool Retriable(ReplyStatus s)
{
    return s == ReplyStatus::NoReply || s == ReplyStatus::Incomplete || s == ReplyStatus::BadCrc;
}

const std::uint8_t* Data(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

// Appends what of the bytes a reply can hold (one byte past the longest tells that it was
// passed); returns how many found no room.
std::size_t KeepBounded(std::string* kept, const char* bytes, std::size_t n)
{
    const std::size_t room = kReplyReadLimit + 1 - std::min(kept->size(), kReplyReadLimit + 1);
    kept->append(bytes, std::min(room, n));
    return n - std::min(room, n);
}

}  // namespace

std::string EchoNote(const Exchange& ex, const LineRules& rules)
{
    if (ex.ok())
        return {};
    if (ex.looksEchoed)
        return "the adapter seems to echo what it sends; set echo";
    if (rules.echo && ex.portError.empty() && (ex.echoDiffers || ex.echo.empty()))
        return "echo is set, but the request's own bytes did not come back first (an adapter that does not echo?)";
    return {};
}

LineTime ExchangeCore::LineTimeOf(std::size_t bytes, int baud)
{
    if (baud <= 0)
        return 0;
    // Rounded up: a wait that ends early would judge a reply still on the line.
    return (LineTime(bytes) * kBitsPerByte * 1000000 + baud - 1) / baud;
}

LineTime ExchangeCore::SilentInterval(int baud)
{
    if (baud <= 0)
        return 0;
    // Above 19200 baud the interval is fixed, as the Modbus serial line rules have it.
    constexpr LineTime kFastestUs = 1750;
    constexpr LineTime kBitsSilent = 35;  // 3.5 characters of 10 bits
    return baud > 19200 ? kFastestUs : (kBitsSilent * 1000000 + baud - 1) / baud;
}

void ExchangeCore::Begin(const zt::Frame& request, LineTime now)
{
    ex_ = Exchange();  // no bytes yet: no reply
    request_ = request;
    attempt_ = 0;
    phase_ = Phase::Ready;
    CheckQuiet(now);
    StartAttempt();
}

void ExchangeCore::StartAttempt()
{
    silenceAwaitedSince_ = -1;
    if (rules_.framing == LineRules::Framing::Mbap) {
        const std::vector<std::uint8_t> adu = RtuToMbap(request_.data(), request_.size(), ++transaction_);
        out_.assign(adu.begin(), adu.end());
    } else {
        out_.assign(reinterpret_cast<const char*>(request_.data()), request_.size());
    }
}

void ExchangeCore::Judge()
{
    SensorReply reply = ReadReply(request_.data(), Data(ex_.reply), ex_.reply.size());
    ex_.verdict = reply.verdict;
    ex_.words = std::move(reply.words);
    if (!EchoRule() && !ex_.ok()) {
        const std::size_t n = std::min(ex_.reply.size(), out_.size());
        ex_.looksEchoed = ex_.reply.size() >= out_.size() && ex_.reply.compare(0, n, out_, 0, n) == 0;
    }
}

// Takes what of the bytes is the adapter's copy of the request; true when they are all taken.
bool ExchangeCore::TakeEcho(const char** bytes, std::size_t* n)
{
    if (!EchoRule() || echoed_ >= out_.size() || ex_.echoDiffers)
        return false;
    const std::size_t k = std::min(*n, out_.size() - echoed_);
    if (out_.compare(echoed_, k, *bytes, k) != 0) {
        // Not the request: the bytes so far are judged as they came, the copy included.
        ex_.echoDiffers = true;
        ex_.reply.insert(0, ex_.echo);
        ex_.echo.clear();
        return false;
    }
    ex_.echo.append(*bytes, k);
    echoed_ += k;
    *bytes += k;
    *n -= k;
    return *n == 0;
}

void ExchangeCore::CheckQuiet(LineTime now)
{
    if (!late_)
        return;
    if (now >= quietUntil_ || CheckReply(late_->data(), Data(lateBytes_), lateBytes_.size()).complete ||
        lateBytes_.size() > kReplyReadLimit) {
        late_.reset();
        lateBytes_.clear();
    }
}

ExchangeCore::Step ExchangeCore::WaitForLate() const
{
    Step s;
    s.kind = Step::Wait;
    s.until = quietUntil_;
    const ReplyVerdict v = CheckReply(late_->data(), Data(lateBytes_), lateBytes_.size());
    const std::size_t whole = v.status == ReplyStatus::Incomplete && v.length > 0 ? v.start + v.length : 0;
    s.awaited = whole > lateBytes_.size() ? whole - lateBytes_.size() : 1;
    return s;
}

ExchangeCore::Step ExchangeCore::Next(LineTime now)
{
    CheckQuiet(now);
    switch (phase_) {
    case Phase::Idle:
        if (late_)
            return WaitForLate();
        return Step();
    case Phase::Done:
        return Step();
    case Phase::Ready: {
        if (late_)
            return WaitForLate();
        if (silenceAwaitedSince_ < 0)
            silenceAwaitedSince_ = now;
        // At most one timeout: then the request goes out into the noise, and its reply is judged.
        const LineTime silentUntil =
            std::min(lastOnLine_ + SilentInterval(rules_.baud), silenceAwaitedSince_ + TimeoutUs());
        if (rules_.silentInterval && anyTraffic_ && now < silentUntil) {
            Step s;
            s.kind = Step::Wait;
            s.until = silentUntil;
            return s;
        }
        Step s;
        s.kind = Step::Write;
        s.bytes = out_;
        return s;
    }
    case Phase::Awaiting:
        break;
    }
    if (now >= deadline_) {
        EndAttempt(now, true);
        return Next(now);
    }
    Step s;
    s.kind = Step::Wait;
    s.until = deadline_;
    // The driver may hold the bytes until the reader can judge: the rest of a reply of known
    // length, else the shortest reply.
    const ReplyVerdict& v = ex_.verdict;
    if (EchoRule() && !ex_.echoDiffers && echoed_ < out_.size()) {
        s.awaited = out_.size() - echoed_ + kShortestReply;
        return s;
    }
    const std::size_t have = ex_.reply.size();
    const std::size_t awaited = v.status == ReplyStatus::Incomplete && v.length > 0 && v.start == 0
                                    ? v.length
                                    : std::max(have + 1, kShortestReply);
    s.awaited = awaited > have ? awaited - have : 1;
    return s;
}

void ExchangeCore::Written(LineTime now, bool ok, const std::string& error)
{
    if (phase_ != Phase::Ready)
        return;
    if (!ok) {
        ex_.portError = error;
        ex_.tries.push_back(ex_.verdict.status);
        phase_ = Phase::Done;
        return;
    }
    // What the attempt before showed stays until now, for the driver's log.
    if (!ex_.tries.empty()) {
        std::vector<ReplyStatus> tries = std::move(ex_.tries);
        ex_ = Exchange();
        ex_.tries = std::move(tries);
    }
    // The timeout counts from the request's last byte on the line.
    lastOnLine_ = now + LineTimeOf(out_.size(), rules_.baud);
    anyTraffic_ = true;
    deadline_ = lastOnLine_ + TimeoutUs();
    echoed_ = 0;
    phase_ = Phase::Awaiting;
}

void ExchangeCore::TakeMbap(const char* bytes, std::size_t n, std::string* rtu, bool forReply)
{
    wire_.Feed(reinterpret_cast<const std::uint8_t*>(bytes), n);
    if (!forReply) {
        SortReplies(wire_, std::nullopt, {}, {});
        return;
    }
    SortReplies(
        wire_, transaction_,
        [rtu](const std::vector<std::uint8_t>& frame) {
            rtu->append(reinterpret_cast<const char*>(frame.data()), frame.size());
        },
        [this](const MbapStream::Piece& piece) {
            if (piece.kind == MbapStream::Piece::NoFrame) {
                if (ex_.unframed.empty())
                    ex_.unframed = ReceiveDump(piece.bytes.data(), piece.bytes.size());
            } else if (ex_.droppedFrames++ < Exchange::kDroppedShown) {
                ex_.dropped += " transaction id " + std::to_string(piece.transaction) + " (awaited " +
                               std::to_string(transaction_) + "):" + ReceiveDump(piece.bytes.data(), piece.bytes.size());
            }
        });
}

ExchangeCore::Arrival ExchangeCore::Feed(const char* bytes, std::size_t n, LineTime now)
{
    if (n == 0)
        return phase_ == Phase::Awaiting ? Arrival::Reply : Arrival::Unasked;
    anyTraffic_ = true;
    lastOnLine_ = std::max(lastOnLine_, now);
    if (phase_ == Phase::Awaiting) {
        std::string rtu;
        if (rules_.framing == LineRules::Framing::Mbap) {
            TakeMbap(bytes, n, &rtu, true);
            bytes = rtu.data();
            n = rtu.size();
        }
        if (TakeEcho(&bytes, &n))
            return Arrival::Reply;
        ex_.excess += std::int64_t(KeepBounded(&ex_.reply, bytes, n));
        Judge();
        // The first bytes of an echoing adapter's copy are no fault yet: the rest of the copy is
        // awaited, so that the fault is told for what it is.
        const bool copyUnderway = !EchoRule() && !ex_.ok() && ex_.reply.size() < out_.size() &&
                                  out_.compare(0, ex_.reply.size(), ex_.reply) == 0;
        // Modbus TCP out of step cannot find its next frame: waiting longer cannot help.
        if ((ex_.verdict.complete && !copyUnderway) || ex_.reply.size() > kReplyReadLimit || !ex_.unframed.empty())
            EndAttempt(now, false);
        return Arrival::Reply;
    }
    // A Modbus TCP frame cut in two is kept, so that its transaction id drops it once whole.
    if (rules_.framing == LineRules::Framing::Mbap)
        TakeMbap(bytes, n, nullptr, false);
    if (late_) {
        KeepBounded(&lateBytes_, bytes, n);
        CheckQuiet(now);
        return Arrival::Late;
    }
    return phase_ == Phase::Ready ? Arrival::Stale : Arrival::Unasked;
}

void ExchangeCore::EndAttempt(LineTime now, bool timedOut)
{
    ex_.timedOut = timedOut && !ex_.verdict.complete;
    ex_.tries.push_back(ex_.verdict.status);
    // The reply may still come. Where nothing tells it apart, the line keeps quiet for one more
    // timeout, as libmodbus's protocol recovery does: a late reply would otherwise pass for the
    // reply to the next request (a measurement and the offsets block are both three registers
    // from station 1), or to this one's repeat, whose own reply would then pass for the next.
    if (ex_.timedOut && !rules_.LateRepliesToldApart()) {
        late_ = request_;
        quietUntil_ = now + TimeoutUs();
        lateBytes_.clear();
    }
    if (Retriable(ex_.verdict.status) && attempt_ < rules_.retries) {
        ++attempt_;
        phase_ = Phase::Ready;
        StartAttempt();
        return;
    }
    phase_ = Phase::Done;
}

void ExchangeCore::PortFailed(const std::string& why)
{
    late_.reset();
    lateBytes_.clear();
    if (phase_ != Phase::Ready && phase_ != Phase::Awaiting)
        return;
    ex_.portError = why;
    ex_.tries.push_back(ex_.verdict.status);
    phase_ = Phase::Done;
}

void ExchangeCore::Abandon()
{
    if (phase_ == Phase::Awaiting)
        ex_.tries.push_back(ex_.verdict.status);
    if (phase_ != Phase::Idle)
        phase_ = Phase::Done;
}

void ExchangeCore::Reset()
{
    late_.reset();
    lateBytes_.clear();
    anyTraffic_ = false;
    wire_.Clear();
}

Exchange ExchangeCore::Take()
{
    phase_ = Phase::Idle;
    return std::move(ex_);
}

}  // namespace zt
