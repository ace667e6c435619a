// The median and the spread of a set of values: the one median of the statistics.
#pragma once

#include <optional>
#include <vector>

namespace results {

/// Median of the values (the mean of the two middle ones for an even count, taken as
/// halves so that values near the largest double do not overflow); NaN when empty.
double median_of(std::vector<double> values);
/// The same, of values already sorted (not empty).
double median_of_sorted(const std::vector<double>& sorted);

/// Minimum, median, maximum and coefficient of variation of a set of finite values.
struct Spread {
  int count = 0;
  double min = 0, median = 0, max = 0;
  std::optional<double> cv;  // sample standard deviation over the mean; needs two values
};

/// Spread of the finite values of `values`; empty when there are none.
std::optional<Spread> spread_of(std::vector<double> values);

}  // namespace results
