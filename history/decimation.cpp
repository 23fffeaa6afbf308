/*
 * Thins the samples of a time range for plotting: per quantity and column at most two points
 * remain, the lowest and the highest in stored order, so peaks stay visible. DecimateView goes
 * through the store's runs once and feeds each Column from bucket summaries where a whole bucket
 * fits and from Scan elsewhere; a sample past the column's end makes Flush write the points out.
 * The view's statistics build up in the same pass. A range with few samples skips the columns and
 * keeps every measured value.
 */
#include "decimation.h"

#include <algorithm>
#include <cmath>

namespace zt {

namespace {

// Each extreme keeps its time for the plot and its store index, which settles the order even at
// equal times. Until `any` is set the other fields mean nothing, so Flush resets only that.
struct Column {
    bool any = false;
    float min = 0, max = 0;
    std::int64_t minT = 0, maxT = 0;
    std::size_t minI = 0, maxI = 0;

    // Parts arrive in time order and only a strictly lower or higher value
    // replaces, so the first of equals stays.
    void Merge(float lo, std::int64_t loT, std::size_t loI, float hi, std::int64_t hiT, std::size_t hiI)
    {
        if (!any || lo < min)
            min = lo, minT = loT, minI = loI;
        if (!any || hi > max)
            max = hi, maxT = hiT, maxI = hiI;
        any = true;
    }
    void Flush(std::vector<PlotPoint>& out)
    {
        if (!any)
            return;
        const PlotPoint lo{static_cast<double>(minT), min};
        const PlotPoint hi{static_cast<double>(maxT), max};
        // One sample is both extremes when it is alone or all values are equal: a single point.
        if (minI == maxI) {
            out.push_back(lo);
        } else if (minI < maxI) {
            out.push_back(lo);
            out.push_back(hi);
        } else {
            out.push_back(hi);
            out.push_back(lo);
        }
        any = false;
    }
};

void AddStats(ViewStats& s, float lo, float hi, double sum, std::size_t count)
{
    if (s.count == 0) {
        s.min = lo;
        s.max = hi;
    } else {
        s.min = std::min<double>(s.min, lo);
        s.max = std::max<double>(s.max, hi);
    }
    s.sum += sum;
    s.count += count;
}

// The measured values among v[from .. to-1]: lowest and highest (the first of equals), sum, count.
struct Chunk {
    float min = 0, max = 0;
    std::size_t minAt = 0, maxAt = 0;
    double sum = 0;
    std::size_t count = 0;
};

// NaN stands for no value, and a single one would turn the whole sum into NaN. With nothing
// measured, count stays 0 and the other fields must not be used. Positions count from v, not from
// `from`.
Chunk Scan(const float* v, std::size_t from, std::size_t to)
{
    Chunk c;
    for (std::size_t i = from; i < to; ++i) {
        const float x = v[i];
        if (std::isnan(x))
            continue;
        if (c.count == 0 || x < c.min)
            c.min = x, c.minAt = i;
        if (c.count == 0 || x > c.max)
            c.max = x, c.maxAt = i;
        c.sum += x;
        ++c.count;
    }
    return c;
}

void EdgePoint(const SampleStore& store, std::size_t i, std::vector<PlotPoint>& out, std::size_t q)
{
    if (i < store.Size() && !std::isnan(store.Value(q, i)))
        out.push_back({static_cast<double>(store.Time(i)), store.Value(q, i)});
}

}  // namespace

void DecimateView(const SampleStore& store, std::int64_t from, std::int64_t to, int columns, DecimatedView* out)
{
    for (auto& p : out->points)
        p.clear();
    out->stats = {};
    if (store.Empty() || to < from || columns < 1)
        return;
    const std::size_t i0 = store.LowerBound(from);
    // `to` belongs to the range, hence to + 1; at the largest int64 that sum would overflow, so
    // the store's end is taken.
    const std::size_t i1 = to == std::numeric_limits<std::int64_t>::max() ? store.Size() : store.LowerBound(to + 1);

    // The neighbour just outside goes in first to keep the points in time order; it is not counted
    // in the statistics.
    if (i0 > 0)
        for (std::size_t q = 0; q < kQuantities; ++q)
            EdgePoint(store, i0 - 1, out->points[q], q);

    // With no more than two samples per column, thinning would save nothing: 800 columns take up
    // to 1600 samples as they are.
    const bool whole = i1 - i0 <= 2 * static_cast<std::size_t>(columns);
    const std::int64_t span = to - from + 1;
    // The exclusive end of column c - 1. Range 0..999 in 4 columns gives 250, 500, 750, 1000; the
    // last is to + 1, so the samples of the range fall before it.
    auto boundary = [&](std::int64_t c) { return from + span * c / columns; };
    std::int64_t column = 0;
    std::int64_t columnEnd = boundary(1);
    std::array<Column, kQuantities> acc;

    constexpr std::size_t kBucket = SampleStore::kBucketSize;
    store.ForEachRun(i0, i1, [&](const SampleStore::Run& run) {
        std::size_t k = 0;
        while (k < run.count) {
            const std::int64_t t = run.base + run.offsets[k];
            if (!whole && t >= columnEnd) {
                for (std::size_t q = 0; q < kQuantities; ++q)
                    acc[q].Flush(out->points[q]);
                // Steps over columns without samples: with ends at 250, 500, 750, a sample at 610
                // moves columnEnd from 250 to 750, and the gap gets no points.
                while (t >= columnEnd)
                    columnEnd = boundary(++column + 1);
            }
            // A whole bucket inside the column: its summary stands for its samples.
            const std::size_t inBlock = run.startInBlock + k;
            if (!whole && inBlock % kBucket == 0 && k + kBucket <= run.count &&
                run.base + run.offsets[k + kBucket - 1] < columnEnd) {
                for (std::size_t q = 0; q < kQuantities; ++q) {
                    const SampleStore::Bucket& b = run.buckets[q][inBlock / kBucket];
                    if (b.count == 0)
                        continue;
                    AddStats(out->stats[q], b.min, b.max, b.sum, b.count);
                    // Bucket positions count from the block's start, run offsets from the run's:
                    // with startInBlock 100, a minAt of 130 is offset 30 of the run.
                    const std::size_t lo = b.minAt - run.startInBlock, hi = b.maxAt - run.startInBlock;
                    acc[q].Merge(b.min, run.base + run.offsets[lo], run.first + lo, b.max, run.base + run.offsets[hi],
                                 run.first + hi);
                }
                k += kBucket;
                continue;
            }
            if (whole) {
                for (std::size_t q = 0; q < kQuantities; ++q) {
                    const float v = run.values[q][k];
                    if (std::isnan(v))
                        continue;
                    AddStats(out->stats[q], v, v, v, 1);
                    out->points[q].push_back({static_cast<double>(t), v});
                }
                ++k;
                continue;
            }
            // The samples of this column up to the next bucket, where a whole bucket may follow:
            // each quantity scanned in one tight loop, and merged once.
            std::size_t j = k + 1;
            const std::int64_t end = columnEnd - run.base;
            while (j < run.count && std::int64_t(run.offsets[j]) < end && (run.startInBlock + j) % kBucket != 0)
                ++j;
            for (std::size_t q = 0; q < kQuantities; ++q) {
                const Chunk c = Scan(run.values[q], k, j);
                if (c.count == 0)
                    continue;
                AddStats(out->stats[q], c.min, c.max, c.sum, c.count);
                acc[q].Merge(c.min, run.base + run.offsets[c.minAt], run.first + c.minAt, c.max,
                             run.base + run.offsets[c.maxAt], run.first + c.maxAt);
            }
            k = j;
        }
    });
    for (std::size_t q = 0; q < kQuantities; ++q) {
        // No later sample closes the last column, so it is written here, before the neighbour that
        // follows the range.
        acc[q].Flush(out->points[q]);
        EdgePoint(store, i1, out->points[q], q);
    }
}

}  // namespace zt
