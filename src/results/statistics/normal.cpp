#include "results/statistics/normal.h"

#include <cmath>
#include <limits>

namespace results {

double normal_upper_tail(double z) { return 0.5 * std::erfc(z / std::sqrt(2.0)); }

double normal_upper_quantile(double p) {
  if (!(p > 0)) return std::numeric_limits<double>::infinity();
  if (!(p < 1)) return -std::numeric_limits<double>::infinity();
  // A start from the tail's asymptote (or 0 near the middle), then Newton on the tail,
  // whose derivative is minus the density.
  double z = 0;
  if (p < 0.5) {
    const double t = std::sqrt(-2 * std::log(p));
    z = t - (2.515517 + 0.802853 * t + 0.010328 * t * t) /
                (1 + 1.432788 * t + 0.189269 * t * t + 0.001308 * t * t * t);
  } else if (p > 0.5) {
    return -normal_upper_quantile(1 - p);
  }
  const double root_2pi = std::sqrt(2 * std::acos(-1.0));
  for (int i = 0; i < 6; ++i) {
    const double density = std::exp(-z * z / 2) / root_2pi;
    if (density <= 0) break;
    z += (normal_upper_tail(z) - p) / density;
  }
  return z;
}

}  // namespace results
