// The two figures every test, soak and benchmark judges a set of measurements by, defined once.
#pragma once

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

// The middle value; for an even count, the mean of the two middle ones. None for no values.
inline std::optional<double> Median(const std::vector<double>& values)
{
    if (values.empty())
        return std::nullopt;
    std::vector<double> sorted(values.begin(), values.end());
    const std::size_t n = sorted.size();
    std::nth_element(sorted.begin(), sorted.begin() + n / 2, sorted.end());
    const double upper = sorted[n / 2];
    if (n % 2)
        return upper;
    return (*std::max_element(sorted.begin(), sorted.begin() + n / 2) + upper) / 2;
}

// The p-th percentile (0 < p <= 100) by nearest rank: the smallest value that at least p % of
// the values do not exceed. None for no values.
inline std::optional<double> Percentile(const std::vector<double>& values, double p)
{
    if (values.empty())
        return std::nullopt;
    std::vector<double> sorted(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(sorted.size())));
    const auto at = sorted.begin() + static_cast<long>(std::clamp<std::size_t>(rank, 1, sorted.size()) - 1);
    std::nth_element(sorted.begin(), at, sorted.end());
    return *at;
}
