// Any bytes from a Modbus TCP connection, fed to the stream reader in pieces whose sizes the
// input's first byte chooses, as reads of a socket cut them. The reader must account for every
// byte (frames, bytes that are no frame, bytes held), hold no more than the longest frame
// between reads, and hand on only frames whose header says they are whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "mbap_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t piece = std::size_t(data[0] % 32) + 1;
    ++data;
    --size;
    zt::MbapStream reader;
    zt::MbapStream::Piece p;
    std::size_t accounted = 0;
    for (std::size_t at = 0; at < size; at += piece) {
        const std::size_t n = size - at < piece ? size - at : piece;
        reader.Feed(data + at, n);
        while (reader.Next(&p)) {
            accounted += p.count;
            if (p.kind == zt::MbapStream::Piece::Frame) {
                const zt::MbapHead head = zt::ReadMbapHead(p.bytes.data(), p.bytes.size());
                if (head.status != zt::MbapHead::Whole || head.length != p.count || p.bytes.size() != p.count ||
                    head.transaction != p.transaction)
                    std::abort();
            } else if (p.bytes.size() > zt::MbapStream::kNoFrameShown || p.bytes.size() > p.count) {
                std::abort();
            }
        }
        if (reader.Held() >= zt::kMbapLongest)
            std::abort();
    }
    if (accounted + reader.Held() != size)
        std::abort();
    return 0;
}
