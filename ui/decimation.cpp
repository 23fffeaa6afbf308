/*
 * Thins the samples of a time range to what a plot of a given width can show, separately for each
 * quantity. One pass over the store feeds the statistics with every non-NaN value in range and
 * gathers each column's lowest and highest sample, written out when the next column begins. A
 * sparse range is copied point for point. The nearest sample outside either end is added so that
 * lines run on to the plot's edges.
 */
#include "decimation.h"

#include <algorithm>
#include <cmath>

namespace zt {

namespace {

struct Column {
    bool any = false;
    float min = 0, max = 0;
    std::int64_t minT = 0, maxT = 0;
    std::size_t minI = 0, maxI = 0;

    void Add(float v, std::int64_t t, std::size_t i)
    {
        if (!any) {
            any = true;
            min = max = v;
            minT = maxT = t;
            minI = maxI = i;
            return;
        }
        // Strict comparisons keep the earliest of equal extremes, so a flat column ends with minI
        // equal to maxI and yields one point.
        if (v < min)
            min = v, minT = t, minI = i;
        if (v > max)
            max = v, maxT = t, maxI = i;
    }
    void Flush(std::vector<PlotPoint>& out)
    {
        if (!any)
            return;
        const PlotPoint lo{static_cast<double>(minT), min};
        const PlotPoint hi{static_cast<double>(maxT), max};
        if (minI == maxI) {
            // Indexes decide the order, so it holds even for two samples with the same time.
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

void AddStat(ViewStats& s, float v)
{
    if (s.count == 0) {
        s.min = s.max = v;
    } else {
        s.min = std::min<double>(s.min, v);
        s.max = std::max<double>(s.max, v);
    }
    s.sum += v;
    ++s.count;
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
    // The end is inclusive; the largest value is handled apart because adding 1 would overflow.
    const std::size_t i1 = to == std::numeric_limits<std::int64_t>::max() ? store.Size() : store.LowerBound(to + 1);

    if (i0 > 0)
        for (std::size_t q = 0; q < kQuantities; ++q)
            EdgePoint(store, i0 - 1, out->points[q], q);

    const bool whole = i1 - i0 <= 2 * static_cast<std::size_t>(columns);
    const std::int64_t span = to - from + 1;
    // Computed from the start each time, so rounding does not add up: from 0, span 10 and 4
    // columns give 2, 5, 7 and 10.
    auto boundary = [&](std::int64_t c) { return from + span * c / columns; };
    std::int64_t column = 0;
    std::int64_t columnEnd = boundary(1);
    std::array<Column, kQuantities> acc;
    std::size_t index = i0;

    store.ForEachRun(i0, i1, [&](std::int64_t base, const std::uint32_t* offsets, const float* const* values,
                                 std::size_t n) {
        for (std::size_t k = 0; k < n; ++k, ++index) {
            const std::int64_t t = base + offsets[k];
            if (!whole && t >= columnEnd) {
                for (std::size_t q = 0; q < kQuantities; ++q)
                    acc[q].Flush(out->points[q]);
                // A gap can pass over several columns, which then leave no points.
                while (t >= columnEnd)
                    columnEnd = boundary(++column + 1);
            }
            for (std::size_t q = 0; q < kQuantities; ++q) {
                const float v = values[q][k];
                if (std::isnan(v))
                    continue;
                AddStat(out->stats[q], v);
                if (whole)
                    out->points[q].push_back({static_cast<double>(t), v});
                else
                    acc[q].Add(v, t, index);
            }
        }
    });
    // No later sample closes the last column, so it is flushed here, before the right-hand
    // neighbour to keep time order.
    for (std::size_t q = 0; q < kQuantities; ++q) {
        acc[q].Flush(out->points[q]);
        EdgePoint(store, i1, out->points[q], q);
    }
}

}  // namespace zt
