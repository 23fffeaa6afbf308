#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "quantities.h"

namespace zt {

// Temperature, humidity, pressure: the order of the value boxes.
inline constexpr std::size_t kQuantities = kQuantityCount;
inline constexpr float kNotMeasured = std::numeric_limits<float>::quiet_NaN();

// The trend's history: every measurement in time order, 16 bytes per sample
// (a 32-bit millisecond offset from its block's start and three floats) and
// about one more for the bucket summaries, in fixed blocks so that a day of
// samples never needs one large reallocation.
// A quantity a reply did not fill is kNotMeasured.
class SampleStore {
public:
    using Values = std::array<float, kQuantities>;
    static constexpr std::size_t kBlockSize = 8192;

    SampleStore();
    ~SampleStore();
    SampleStore(SampleStore&&) noexcept;
    SampleStore& operator=(SampleStore&&) noexcept;

    // A time before the newest sample's (the clock was set back) is taken as
    // the newest's, so the history stays ordered.
    void Append(std::int64_t msecs, const Values& values);
    void Clear();

    std::size_t Size() const { return size_; }
    bool Empty() const { return size_ == 0; }
    std::int64_t Time(std::size_t i) const;
    float Value(std::size_t quantity, std::size_t i) const;
    std::int64_t FirstTime() const { return Time(0); }
    std::int64_t LastTime() const { return last_; }
    // The newest value of a quantity that was measured; kNotMeasured if none.
    float Latest(std::size_t quantity) const { return latest_[quantity]; }
    // Index of the first sample at or after t; Size() when there is none.
    std::size_t LowerBound(std::int64_t t) const;
    // Bytes held for the samples, blocks and their index included.
    std::size_t MemoryBytes() const;

    // A summary of kBucketSize consecutive samples of one quantity, so that
    // a view of a whole day need not visit every sample. The lowest and
    // highest are the first of equals, as a scan in time order finds them.
    static constexpr std::size_t kBucketSize = 64;
    struct Bucket {
        float min = 0, max = 0;
        double sum = 0;
        std::uint16_t minAt = 0, maxAt = 0;  // within the block
        std::uint16_t count = 0;             // samples measured
    };

    // Samples i0 .. i1-1 block by block: f(run), where sample k of the run
    // is at run.base + run.offsets[k] and is run.first + k in the store.
    struct Run {
        std::int64_t base;
        std::size_t first;
        const std::uint32_t* offsets;
        const float* values[kQuantities];
        std::size_t count;
        // The block's buckets and where the run starts in its block.
        const Bucket* buckets[kQuantities];
        std::size_t startInBlock;
    };
    template <typename F>
    void ForEachRun(std::size_t i0, std::size_t i1, F&& f) const;

private:
    struct Block {
        std::int64_t base = 0;
        std::size_t first = 0;  // index of its first sample in the store
        std::uint32_t count = 0;
        std::uint32_t offset[kBlockSize];
        float value[kQuantities][kBlockSize];
        Bucket bucket[kQuantities][kBlockSize / kBucketSize];
    };
    std::size_t BlockOf(std::size_t i) const;

    std::vector<std::unique_ptr<Block>> blocks_;
    std::size_t size_ = 0;
    std::int64_t last_ = std::numeric_limits<std::int64_t>::min();
    Values latest_{kNotMeasured, kNotMeasured, kNotMeasured};
};

template <typename F>
void SampleStore::ForEachRun(std::size_t i0, std::size_t i1, F&& f) const
{
    if (i0 >= i1 || i0 >= size_)
        return;
    for (std::size_t b = BlockOf(i0); b < blocks_.size() && blocks_[b]->first < i1; ++b) {
        const Block& k = *blocks_[b];
        const std::size_t from = i0 > k.first ? i0 - k.first : 0;
        const std::size_t to = std::min<std::size_t>(k.count, i1 - k.first);
        const Run run{k.base,
                      k.first + from,
                      k.offset + from,
                      {k.value[0] + from, k.value[1] + from, k.value[2] + from},
                      to - from,
                      {k.bucket[0], k.bucket[1], k.bucket[2]},
                      from};
        f(run);
    }
}

}  // namespace zt
