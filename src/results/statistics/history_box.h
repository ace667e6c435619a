// Where a series' latest run lies against its own past: the box of a box plot of the
// runs before it (5, 25, 50, 75 and 95 %) and the quarter of that past it falls in.
#pragma once

#include <cstddef>
#include <cstdint>

#include "results/statistics/history.h"

namespace results {
namespace history {

/// Fewer valid runs before the latest than this, and the latest is given no quarter.
constexpr std::size_t kMinBoxRuns = 4;

struct HistoryBox {
  std::size_t runs = 0;  // valid runs before the latest
  double p5 = 0, p25 = 0, median = 0, p75 = 0, p95 = 0;  // of those runs (linear between order statistics)
  bool has_latest = false;  // the series has a valid run
  std::size_t latest = 0;   // index (into Series::points) of the latest valid run
  double latest_value = 0;
  /// 1 (the lowest quarter of the past: slow) to 4 (the highest); 0 with fewer than
  /// kMinBoxRuns runs before it.
  int quartile = 0;
  double to_median = 0;  // the latest value over the past's median, minus 1; 0 without a past
};

/// The box of `series`' valid runs before its latest valid one, and the latest's place in it.
HistoryBox history_box(const Series& series);

}  // namespace history
}  // namespace results
