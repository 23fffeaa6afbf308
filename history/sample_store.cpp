#include "sample_store.h"

#include <algorithm>
#include <cmath>

namespace zt {

SampleStore::SampleStore() = default;
SampleStore::~SampleStore() = default;
SampleStore::SampleStore(SampleStore&&) noexcept = default;
SampleStore& SampleStore::operator=(SampleStore&&) noexcept = default;

void SampleStore::Append(std::int64_t msecs, const Values& values)
{
    if (size_ > 0 && msecs < last_)
        msecs = last_;
    Block* block = blocks_.empty() ? nullptr : blocks_.back().get();
    // A block's offsets reach 49 days; a longer pause starts a new block early.
    if (!block || block->count == kBlockSize ||
        static_cast<std::uint64_t>(msecs - block->base) > std::numeric_limits<std::uint32_t>::max()) {
        blocks_.push_back(std::make_unique<Block>());
        block = blocks_.back().get();
        block->base = msecs;
        block->first = size_;
    }
    const std::uint32_t k = block->count++;
    block->offset[k] = static_cast<std::uint32_t>(msecs - block->base);
    for (std::size_t q = 0; q < kQuantities; ++q) {
        const float v = values[q];
        block->value[q][k] = v;
        Bucket& b = block->bucket[q][k / kBucketSize];
        if (k % kBucketSize == 0)
            b = Bucket{};
        if (std::isnan(v))
            continue;
        latest_[q] = v;
        if (b.count == 0 || v < b.min)
            b.min = v, b.minAt = static_cast<std::uint16_t>(k);
        if (b.count == 0 || v > b.max)
            b.max = v, b.maxAt = static_cast<std::uint16_t>(k);
        b.sum += v;
        ++b.count;
    }
    last_ = msecs;
    ++size_;
}

void SampleStore::Clear()
{
    blocks_.clear();
    blocks_.shrink_to_fit();
    size_ = 0;
    last_ = std::numeric_limits<std::int64_t>::min();
    latest_ = {kNotMeasured, kNotMeasured, kNotMeasured};
}

std::size_t SampleStore::BlockOf(std::size_t i) const
{
    // Blocks are full except where a long pause closed one early, so the
    // block of i is usually i / kBlockSize; search only when it is not.
    std::size_t b = std::min(i / kBlockSize, blocks_.size() - 1);
    if (blocks_[b]->first <= i && i < blocks_[b]->first + blocks_[b]->count)
        return b;
    const auto it = std::upper_bound(blocks_.begin(), blocks_.end(), i,
                                     [](std::size_t v, const std::unique_ptr<Block>& k) { return v < k->first; });
    return static_cast<std::size_t>(it - blocks_.begin()) - 1;
}

std::int64_t SampleStore::Time(std::size_t i) const
{
    const Block& k = *blocks_[BlockOf(i)];
    return k.base + k.offset[i - k.first];
}

float SampleStore::Value(std::size_t quantity, std::size_t i) const
{
    const Block& k = *blocks_[BlockOf(i)];
    return k.value[quantity][i - k.first];
}

std::size_t SampleStore::LowerBound(std::int64_t t) const
{
    if (size_ == 0 || t > last_)
        return size_;
    // Blocks from the first whose start is not before t begin at or after
    // t; the answer is in the block before them or is that block's start.
    const auto it = std::lower_bound(blocks_.begin(), blocks_.end(), t,
                                     [](const std::unique_ptr<Block>& k, std::int64_t v) { return k->base < v; });
    if (it == blocks_.begin())
        return 0;
    const Block& k = **(it - 1);
    if (t - k.base > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max()))
        return k.first + k.count;
    const auto offset = static_cast<std::uint32_t>(t - k.base);
    return k.first + static_cast<std::size_t>(std::lower_bound(k.offset, k.offset + k.count, offset) - k.offset);
}

std::size_t SampleStore::MemoryBytes() const
{
    return sizeof(*this) + blocks_.capacity() * sizeof(std::unique_ptr<Block>) + blocks_.size() * sizeof(Block);
}

}  // namespace zt
