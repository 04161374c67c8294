// SPDX-License-Identifier: MIT
// The medians and percentiles that the figures' reports give.
#ifndef KARVEL_BENCH_STATISTICS_H
#define KARVEL_BENCH_STATISTICS_H

#include <algorithm>
#include <cstddef>
#include <vector>

namespace KarvelBench {

/// The median; -1 without any value.
inline double Median(std::vector<double> values) {
  if (values.empty())
    return -1;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle]
                           : (values[middle - 1] + values[middle]) / 2;
}

/// The value below which `fraction` of the values lie (the nearest rank
/// below); -1 without any value.
inline double Percentile(std::vector<double> values, double fraction) {
  if (values.empty())
    return -1;
  const auto at = static_cast<std::size_t>(
      fraction * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + at, values.end());
  return values[at];
}

} // namespace KarvelBench

#endif // KARVEL_BENCH_STATISTICS_H
