#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace zt {

// Order statistics of a sample, in the sample's unit.
struct Stats {
    double median = 0;
    double p99 = 0;
    double max = 0;
    std::size_t n = 0;
};

inline double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    // Nearest rank: the smallest value with at least p of the sample at or below it.
    const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size())));
    return v[std::clamp<std::size_t>(rank, 1, v.size()) - 1];
}

inline Stats Summarise(const std::vector<double>& v)
{
    Stats s;
    s.n = v.size();
    if (v.empty())
        return s;
    s.median = Percentile(v, 0.5);
    s.p99 = Percentile(v, 0.99);
    s.max = *std::max_element(v.begin(), v.end());
    return s;
}

inline double Median(const std::vector<double>& v) { return Percentile(v, 0.5); }

}  // namespace zt
