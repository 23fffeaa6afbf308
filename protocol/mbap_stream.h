#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "mbap.h"

namespace zt {

// Modbus TCP frames out of a received byte stream: bytes are fed as they come, in any pieces,
// and taken back as whole frames, or as a run of bytes that is no frame. Modbus TCP has no way
// to find the next frame in a stream out of step, so such a run is everything held when it is
// found. Every consumer of Modbus TCP (the window's port, the companion's line) reads through
// this one reader.
class MbapStream {
public:
    static constexpr std::size_t kNoFrameShown = 16;  // bytes of a run that is no frame kept to show

    struct Piece {
        enum Kind { Frame, NoFrame };
        Kind kind = Frame;
        std::uint16_t transaction = 0;    // Frame: its transaction id
        std::vector<std::uint8_t> bytes;  // Frame: the whole frame, header included; NoFrame: its first bytes
        std::size_t count = 0;            // the bytes the piece stands for (NoFrame: all dropped)
    };

    void Feed(const std::uint8_t* bytes, std::size_t n);
    // Takes the next piece; false while what is held is the start of a frame still to come.
    bool Next(Piece* piece);
    // Bytes of a frame not yet whole: never more than the longest frame once Next() is false.
    std::size_t Held() const { return wire_.size() - start_; }
    void Clear();

private:
    std::vector<std::uint8_t> wire_;
    std::size_t start_ = 0;  // bytes before it were taken
};

// The one rule for Modbus TCP replies, for every consumer: of the whole pieces `stream` holds,
// a frame of the `awaited` transaction is the reply, handed to `reply` as the RTU frame it
// carries (its CRC computed here); every other frame (a late reply, a peer's mistake) and every
// run of bytes that is no frame is dropped, handed to `dropped` to be counted or told. With
// nothing awaited every piece is dropped: stale frames are stepped over whole, so that the next
// one still starts where a frame starts. Either function may be empty.
void SortReplies(MbapStream& stream, std::optional<std::uint16_t> awaited,
                 const std::function<void(const std::vector<std::uint8_t>& rtu)>& reply,
                 const std::function<void(const MbapStream::Piece& piece)>& dropped);

}  // namespace zt
