/*
 * Finds the latest usable run, sorts the usable values before it and interpolates the box from
 * them, returning early with defaults where either is lacking.
 */
#include "results/statistics/history_box.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace results {
namespace history {

namespace {

/// The q-quantile of sorted values (not empty), linear between the order statistics.
double quantile(const std::vector<double>& sorted, double q) {
  // With 5 values, q = 0.05 gives 0.2: a fifth of the way from the lowest value to the next.
  const double at = q * static_cast<double>(sorted.size() - 1);
  const std::size_t low = static_cast<std::size_t>(std::floor(at));
  const std::size_t high = std::min(low + 1, sorted.size() - 1);
  return sorted[low] + (at - static_cast<double>(low)) * (sorted[high] - sorted[low]);
}

bool usable(const Point& p) { return p.valid && std::isfinite(p.value) && p.value > 0; }

}  // namespace

HistoryBox history_box(const Series& series) {
  HistoryBox box;
  const std::vector<Point>& points = series.points;
  std::size_t k = points.size();
  while (k > 0 && !usable(points[k - 1])) --k;
  if (k == 0) return box;
  box.has_latest = true;
  box.latest = k - 1;
  box.latest_value = points[k - 1].value;
  std::vector<double> past;
  // Stops short of index k - 1, so the latest run is not part of its own past.
  for (std::size_t i = 0; i + 1 < k; ++i)
    if (usable(points[i])) past.push_back(points[i].value);
  box.runs = past.size();
  if (past.empty()) return box;
  std::sort(past.begin(), past.end());
  box.p5 = quantile(past, 0.05);
  box.p25 = quantile(past, 0.25);
  box.median = quantile(past, 0.5);
  box.p75 = quantile(past, 0.75);
  box.p95 = quantile(past, 0.95);
  // Usable values are above 0, so the median cannot be a zero divisor.
  box.to_median = box.latest_value / box.median - 1;
  // The comparisons are strict: a value equal to a boundary falls in the quarter above it.
  if (past.size() >= kMinBoxRuns)
    box.quartile = box.latest_value < box.p25 ? 1 : box.latest_value < box.median ? 2 : box.latest_value < box.p75 ? 3 : 4;
  return box;
}

}  // namespace history
}  // namespace results
