// The figures of runs paired in turn (A B A B ...).
#pragma once

#include <algorithm>
#include <cstdio>
#include <vector>

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t middle = values.size() / 2;
    if (values.size() % 2)
        return values[middle];
    return (values[middle - 1] + values[middle]) / 2;
}

// One measure of two programs, a run of each in turn. The ratio of each
// pair, not of the medians, so that a machine that drifts does not bias it.
struct PairedRuns {
    std::vector<double> a, b, ratios;

    void add(double first, double second)
    {
        a.push_back(first);
        b.push_back(second);
        ratios.push_back(first / second);
    }

    // "median_a median_b ratio ratio_min ratio_max", the ratio the median of
    // the pairs' ratios; the medians with the given number of decimals.
    void print(std::FILE *to, int decimals) const
    {
        auto range = std::minmax_element(ratios.begin(), ratios.end());
        std::fprintf(to, "%.*f %.*f %.3f %.3f %.3f", decimals, median(a), decimals, median(b),
                     median(ratios), *range.first, *range.second);
    }
};
