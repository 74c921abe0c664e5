// The median and the range of the benchmark's runs.
#pragma once

#include <algorithm>
#include <vector>

// Takes a copy because sorting reorders it; the caller's values keep their order. Needs at least
// one value.
inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t middle = values.size() / 2;
    if (values.size() % 2)
        return values[middle];
    // {4, 1, 3, 2} sorts to 1, 2, 3, 4 and gives (2 + 3) / 2 = 2.5.
    return (values[middle - 1] + values[middle]) / 2;
}

inline double smallest(const std::vector<double> &values)
{
    return *std::min_element(values.begin(), values.end());
}

inline double largest(const std::vector<double> &values)
{
    return *std::max_element(values.begin(), values.end());
}
