/*
 * Computes medians and the spread of a set of numbers; the two median functions halve the middle
 * values before adding them, and spread_of sorts its own copy once so that minimum, maximum and
 * median come from the same order.
 */
#include "results/statistics/spread.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace results {

double median_of(std::vector<double> v) {
  if (v.empty()) return std::numeric_limits<double>::quiet_NaN();
  const std::size_t n = v.size(), mid = n / 2;
  std::nth_element(v.begin(), v.begin() + static_cast<long>(mid), v.end());
  if (n % 2) return v[mid];
  // nth_element leaves nothing larger than v[mid] in front of it, so the largest of that front
  // part is the lower middle value: {4, 1, 3, 2} gives 2 / 2 + 3 / 2 = 2.5.
  return *std::max_element(v.begin(), v.begin() + static_cast<long>(mid)) / 2 + v[mid] / 2;
}

double median_of_sorted(const std::vector<double>& v) {
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : v[n / 2 - 1] / 2 + v[n / 2] / 2;
}

std::optional<Spread> spread_of(std::vector<double> values) {
  // NaN must go before the sort, as it breaks the ordering std::sort relies on; count then covers
  // the finite values alone.
  values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return !std::isfinite(v); }),
               values.end());
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  Spread s;
  s.count = static_cast<int>(values.size());
  s.min = values.front();
  s.max = values.back();
  s.median = median_of_sorted(values);
  if (values.size() >= 2) {
    // The ratio does not change with the scale: values near the largest double are scaled
    // down first, so that neither their sum nor their squares overflow.
    const double scale = std::max(std::fabs(s.min), std::fabs(s.max));
    if (scale > 0) {
      const double n = double(values.size());
      double mean = 0;
      for (double v : values) mean += v / scale / n;
      double squares = 0;
      for (double v : values) squares += (v / scale - mean) * (v / scale - mean);
      // {1, 3} has scale 3, mean 2/3 and squares 2/9, which gives a cv of about 0.707. A mean of 0
      // leaves cv empty.
      if (mean != 0) s.cv = std::sqrt(squares / (n - 1)) / std::fabs(mean);
    }
  }
  return s;
}

}  // namespace results
