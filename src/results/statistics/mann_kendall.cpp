#include "results/statistics/mann_kendall.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "results/statistics/normal.h"

namespace results {

double ar1_rank_correlation(double rho, int k) {
  return 6 / std::acos(-1.0) * std::asin(std::pow(rho, k) / 2);
}

MannKendall mann_kendall(const std::vector<double>& y, double rho) {
  MannKendall mk;
  const std::size_t n = y.size();
  if (n < 3) return mk;
  double s = 0;
  for (std::size_t i = 0; i + 1 < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j) s += (y[j] > y[i]) - (y[j] < y[i]);
  std::map<double, double> counts;
  for (double v : y) counts[v] += 1;
  const double nn = double(n);
  double variance = nn * (nn - 1) * (2 * nn + 5);
  for (const auto& [value, t] : counts) variance -= t * (t - 1) * (2 * t + 5);
  variance /= 18;
  mk.s = s;
  if (variance <= 0) return mk;  // all equal
  double widening = 1;
  if (rho > 0) {
    double sum = 0;
    for (std::size_t k = 1; k < n; ++k) {
      const double r = ar1_rank_correlation(rho, int(k));
      if (r < 1e-9) break;
      const double m = double(n - k);
      sum += m * (m - 1) * (m - 2) * r;
    }
    widening = 1 + 2 * sum / (nn * (nn - 1) * (nn - 2));
  }
  mk.widening = widening;
  mk.variance = variance * widening;
  const double corrected = s > 0 ? s - 1 : s < 0 ? s + 1 : 0;
  mk.z = corrected / std::sqrt(mk.variance);
  mk.p = std::min(1.0, 2 * normal_upper_tail(std::fabs(mk.z)));
  return mk;
}

TheilSen theil_sen(const std::vector<double>& x, const std::vector<double>& y, double mk_variance,
                   double confidence) {
  TheilSen ts;
  const std::size_t n = std::min(x.size(), y.size());
  std::vector<double> slopes;
  slopes.reserve(n * (n - 1) / 2);
  for (std::size_t i = 0; i + 1 < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j)
      if (x[j] != x[i]) slopes.push_back((y[j] - y[i]) / (x[j] - x[i]));
  if (slopes.empty()) return ts;
  std::sort(slopes.begin(), slopes.end());
  const std::size_t m = slopes.size();
  ts.ok = true;
  ts.slope = m % 2 ? slopes[m / 2] : slopes[m / 2 - 1] / 2 + slopes[m / 2] / 2;
  // Sen's interval: the slopes of ranks (m - C) / 2 and (m + C) / 2 + 1 (from one), where C
  // is the normal quantile times the statistic's standard deviation.
  const double c = normal_upper_quantile((1 - confidence) / 2) * std::sqrt(std::max(mk_variance, 0.0));
  const double lo_rank = std::floor((double(m) - c) / 2), hi_rank = std::ceil((double(m) + c) / 2);
  const auto at = [&](double rank) {
    const double r = std::clamp(rank, 1.0, double(m));
    return slopes[std::size_t(r) - 1];
  };
  ts.low = at(lo_rank);
  ts.high = at(hi_rank + 1);
  return ts;
}

}  // namespace results
