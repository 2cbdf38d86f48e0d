#pragma once
// Whether a focus sweep found a focus: its peak sharpness stands clearly
// above the sweep's typical level (the median of its samples' scores, at
// least 1), so the scene had something to focus on. The camera remembers
// only such sweeps; clients say "locked" only for them.
#include <algorithm>
#include <cstddef>
#include <vector>

namespace glimmet {

inline bool clear_peak(double peak, std::vector<double> levels) {
  double median = 0;
  if (!levels.empty()) {
    std::sort(levels.begin(), levels.end());
    std::size_t mid = levels.size() / 2;
    median = levels.size() % 2 ? levels[mid] : (levels[mid - 1] + levels[mid]) / 2;
  }
  return peak >= 1.15 * std::max(1.0, median);
}

}  // namespace glimmet
