/*
 * Feed() appends received bytes to wire_, and Next() measures the frame at start_ and steps start_
 * past it without moving the rest. SortReplies() drains Next() and splits the pieces by
 * transaction id.
 */
#include "mbap_stream.h"

#include <algorithm>

namespace zt {

void MbapStream::Feed(const std::uint8_t* bytes, std::size_t n)
{
    // What was taken is dropped only when more comes, so a run of frames costs one move.
    if (start_ > 0) {
        wire_.erase(wire_.begin(), wire_.begin() + std::ptrdiff_t(start_));
        start_ = 0;
    }
    wire_.insert(wire_.end(), bytes, bytes + n);
}

bool MbapStream::Next(Piece* piece)
{
    const std::uint8_t* data = wire_.data() + start_;
    const std::size_t held = Held();
    const MbapHead head = ReadMbapHead(data, held);
    if (head.status == MbapHead::Incomplete)
        return false;
    if (head.status == MbapHead::Bad) {
        piece->kind = Piece::NoFrame;
        piece->transaction = 0;
        // A run of 40 bytes gives 16 in `bytes` and 40 in `count`. The copy must come before
        // Clear(), because `data` points into wire_.
        piece->bytes.assign(data, data + std::min(held, kNoFrameShown));
        piece->count = held;
        Clear();
        return true;
    }
    piece->kind = Piece::Frame;
    piece->transaction = head.transaction;
    piece->bytes.assign(data, data + head.length);
    piece->count = head.length;
    // With two 12-byte frames held, start_ goes 0, 12, 24; at 24 nothing is left and the buffer is
    // emptied.
    start_ += head.length;
    if (start_ == wire_.size())
        Clear();
    return true;
}

void MbapStream::Clear()
{
    wire_.clear();
    start_ = 0;
}

void SortReplies(MbapStream& stream, std::optional<std::uint16_t> awaited,
                 const std::function<void(const std::vector<std::uint8_t>& rtu)>& reply,
                 const std::function<void(const MbapStream::Piece& piece)>& dropped)
{
    MbapStream::Piece piece;
    while (stream.Next(&piece)) {
        // The kind is tested too, because a NoFrame piece carries transaction 0 and would
        // otherwise match an awaited 0.
        if (piece.kind == MbapStream::Piece::Frame && awaited && piece.transaction == *awaited) {
            if (reply)
                reply(MbapToRtu(piece.bytes.data(), piece.bytes.size()));
        } else if (dropped) {
            dropped(piece);
        }
    }
}

}  // namespace zt
