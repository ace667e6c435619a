// A monotone trend in a series: the Mann-Kendall test, with its variance widened for the
// series' own correlation from run to run, and the Theil-Sen slope with its interval.
#pragma once

#include <cstddef>
#include <vector>

namespace results {

/// The rank autocorrelation at lag k of an AR(1) Gaussian series of lag-1 correlation rho:
/// (6 / pi) asin(rho^k / 2).
double ar1_rank_correlation(double rho, int k);

struct MannKendall {
  double s = 0;          // the sum of sign(y_j - y_i) over the pairs i < j
  double variance = 0;   // of s under no trend: ties taken out, widened for the correlation
  double widening = 1;   // n / n*: the variance's factor for the correlation
  double z = 0;          // standardised, with a continuity correction of one
  double p = 1;          // two-sided
};

/// The test on `y` in time order. `rho` is the series' lag-1 correlation (AR(1)); the
/// widening is Hamed and Rao's, with the rank autocorrelations of that AR(1) at every lag.
/// Fewer than three values, or all equal: p is 1.
MannKendall mann_kendall(const std::vector<double>& y, double rho);

struct TheilSen {
  double slope = 0;           // median of the pairwise slopes, per unit of x
  double low = 0, high = 0;   // Sen's interval, from the Mann-Kendall variance given
  bool ok = false;            // at least one pair with distinct x
};

/// The Theil-Sen slope's pairs: every pair of a series up to this many, a sample beyond.
constexpr std::size_t kTheilSenPairs = 100000;

/// The pairwise slopes of y over x (pairs of equal x left out): every pair up to
/// kTheilSenPairs, beyond that many drawn at random with a fixed seed (the same series gives
/// the same slopes).
struct PairSlopes {
  std::vector<double> slopes;
  double pairs = 0;  // the pairs of the series (with distinct x), of which `slopes` holds all or a sample
};
PairSlopes pair_slopes(const std::vector<double>& x, const std::vector<double>& y);

/// The Theil-Sen slope of y over x (x need not be evenly spaced; pairs of equal x are left
/// out), and Sen's distribution-free interval at two-sided level `confidence` taken with the
/// (widened) variance of the Mann-Kendall statistic.
TheilSen theil_sen(const std::vector<double>& x, const std::vector<double>& y, double mk_variance,
                   double confidence = 0.95);
/// The same from slopes worked out once (reordered in place).
TheilSen theil_sen(PairSlopes& slopes, double mk_variance, double confidence = 0.95);

}  // namespace results
