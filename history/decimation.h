#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sample_store.h"

namespace zt {

// x in milliseconds since the epoch, as the chart's time axis counts.
struct PlotPoint {
    double x = 0;
    double y = 0;
    bool operator==(const PlotPoint& o) const { return x == o.x && y == o.y; }
};

// Over the samples in view; count 0 when none was measured.
struct ViewStats {
    std::size_t count = 0;
    double min = 0;
    double max = 0;
    double sum = 0;
    double Mean() const { return count ? sum / static_cast<double>(count) : 0; }
};

struct DecimatedView {
    std::array<std::vector<PlotPoint>, kQuantities> points;
    std::array<ViewStats, kQuantities> stats;
};

// What a plot `columns` pixels wide needs of the samples with times in
// [from, to]: the range is cut into `columns` equal time columns and each
// column with samples gives its lowest and its highest sample (the first one
// on ties), in time order, so every spike stays visible. A range with no more
// than two samples per column is passed whole. The nearest sample on either
// side of the range is added so the line runs to the plot's edges; it does
// not count in the statistics.
void DecimateView(const SampleStore& store, std::int64_t from, std::int64_t to, int columns, DecimatedView* out);

}  // namespace zt
