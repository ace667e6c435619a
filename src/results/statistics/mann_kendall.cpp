#include "results/statistics/mann_kendall.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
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
  // S counted in n log n: the runs in time order, each against the earlier ones below and
  // above it, counted in a Fenwick tree over the values' ranks (equal values in neither).
  std::vector<double> sorted = y;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  std::vector<long> tree(sorted.size() + 1, 0);
  const auto count_up_to = [&](std::size_t rank) {  // earlier values of rank <= rank (from one)
    long c = 0;
    for (std::size_t i = rank; i > 0; i -= i & (~i + 1)) c += tree[i];
    return c;
  };
  double s = 0;
  for (std::size_t j = 0; j < n; ++j) {
    const std::size_t rank = std::size_t(std::lower_bound(sorted.begin(), sorted.end(), y[j]) - sorted.begin()) + 1;
    const long below = count_up_to(rank - 1), above = long(j) - count_up_to(rank);
    s += double(below - above);
    for (std::size_t i = rank; i < tree.size(); i += i & (~i + 1)) ++tree[i];
  }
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

PairSlopes pair_slopes(const std::vector<double>& x, const std::vector<double>& y) {
  PairSlopes out;
  const std::size_t n = std::min(x.size(), y.size());
  if (n < 2 || *std::min_element(x.begin(), x.begin() + long(n)) == *std::max_element(x.begin(), x.begin() + long(n)))
    return out;
  const double pairs = double(n) * double(n - 1) / 2;
  std::vector<double>& slopes = out.slopes;
  if (pairs <= double(kTheilSenPairs)) {
    slopes.reserve(std::size_t(pairs));
    for (std::size_t i = 0; i + 1 < n; ++i)
      for (std::size_t j = i + 1; j < n; ++j)
        if (x[j] != x[i]) slopes.push_back((y[j] - y[i]) / (x[j] - x[i]));
    out.pairs = double(slopes.size());
  } else {
    slopes.reserve(kTheilSenPairs);
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    const auto next = [&state]() {  // splitmix64
      std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
      return z ^ (z >> 31);
    };
    while (slopes.size() < kTheilSenPairs) {
      const std::size_t i = std::size_t(next() % n), j = std::size_t(next() % n);
      if (i == j || x[i] == x[j]) continue;
      slopes.push_back((y[j] - y[i]) / (x[j] - x[i]));
    }
    out.pairs = pairs;
  }
  return out;
}

TheilSen theil_sen(PairSlopes& in, double mk_variance, double confidence) {
  TheilSen ts;
  std::vector<double>& slopes = in.slopes;
  if (slopes.empty()) return ts;
  const std::size_t m = slopes.size();
  const auto at = [&](double rank) {  // the slope of this rank, from one
    const std::size_t r = std::size_t(std::clamp(rank, 1.0, double(m))) - 1;
    std::nth_element(slopes.begin(), slopes.begin() + long(r), slopes.end());
    return slopes[r];
  };
  ts.ok = true;
  ts.slope = m % 2 ? at(double(m / 2 + 1)) : at(double(m / 2)) / 2 + at(double(m / 2 + 1)) / 2;
  // Sen's interval: the slopes of ranks (N - C) / 2 and (N + C) / 2 + 1 (from one) of the N
  // pairs, where C is the normal quantile times the statistic's standard deviation (ranks
  // scaled to the share of the pairs drawn).
  const double pairs = in.pairs;
  const double c = normal_upper_quantile((1 - confidence) / 2) * std::sqrt(std::max(mk_variance, 0.0));
  const double share = double(m) / pairs;
  ts.low = at(std::floor((pairs - c) / 2) * share);
  ts.high = at((std::ceil((pairs + c) / 2) + 1) * share);
  return ts;
}

TheilSen theil_sen(const std::vector<double>& x, const std::vector<double>& y, double mk_variance,
                   double confidence) {
  PairSlopes slopes = pair_slopes(x, y);
  return theil_sen(slopes, mk_variance, confidence);
}

}  // namespace results
