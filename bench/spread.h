// The median and the largest of a benchmark's readings.
#pragma once

#include <algorithm>
#include <vector>

struct Spread {
  double median = 0;
  double max = 0;
};

inline Spread SpreadOf(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values.back()};
}
