#include "results/statistics/bootstrap.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <tuple>

namespace results {

namespace {

/// Where the median of each resample of `n` sorted values lies: a resample's median is the
/// mean of two of its order statistics (the same one for odd n), and which values of the
/// sorted sample those are depends only on the indexes drawn, not on the values. So the
/// draws are made once per sample size and side and kept: a comparison of thousands of
/// hosts then costs a few loads per resample.
struct MedianDraws {
  std::vector<std::uint32_t> low, high;  // per resample: indexes into the sorted sample
};

const MedianDraws& median_draws(std::size_t n, int side, int resamples, std::uint64_t seed) {
  static std::map<std::tuple<std::size_t, int, int, std::uint64_t>, MedianDraws> cache;
  const auto key = std::make_tuple(n, side, resamples, seed);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  // mt19937_64 is specified bit for bit, and the index is taken from it by a plain
  // remainder (the standard's distributions differ between libraries): the same values
  // give the same interval on every system. Each side and size has a seed of its own, so
  // that two sides of one size are drawn independently.
  std::mt19937_64 random(seed ^ (0x9e3779b97f4a7c15ULL * (2 * n + side + 1)));
  MedianDraws d;
  d.low.resize(resamples);
  d.high.resize(resamples);
  std::vector<std::uint32_t> count(n);
  const std::size_t k_low = (n - 1) / 2, k_high = n / 2;  // 0-based ranks of the middle values
  for (int r = 0; r < resamples; ++r) {
    std::fill(count.begin(), count.end(), 0);
    for (std::size_t i = 0; i < n; ++i) ++count[random() % n];
    std::size_t seen = 0, j = 0;
    for (; seen + count[j] <= k_low; ++j) seen += count[j];
    d.low[r] = static_cast<std::uint32_t>(j);
    for (; seen + count[j] <= k_high; ++j) seen += count[j];
    d.high[r] = static_cast<std::uint32_t>(j);
  }
  return cache.emplace(key, std::move(d)).first->second;
}

}  // namespace

Interval bootstrap_ratio_interval(const std::vector<double>& baseline, const std::vector<double>& candidate,
                                  double confidence, int resamples, std::uint64_t seed) {
  std::vector<double> b(baseline), c(candidate);
  std::sort(b.begin(), b.end());
  std::sort(c.begin(), c.end());
  const MedianDraws& db = median_draws(b.size(), 0, resamples, seed);
  const MedianDraws& dc = median_draws(c.size(), 1, resamples, seed);
  std::vector<double> ratios(resamples);
  for (int r = 0; r < resamples; ++r) {
    // Halves first: values near the largest double do not overflow. A resample whose
    // baseline median is 0 gives an infinite ratio, or 1 where the candidate's is 0 too.
    const double num = c[dc.low[r]] / 2 + c[dc.high[r]] / 2, den = b[db.low[r]] / 2 + b[db.high[r]] / 2;
    ratios[r] = den > 0 ? num / den : num > 0 ? std::numeric_limits<double>::infinity() : 1.0;
  }
  const double tail = (1 - confidence) / 2;
  const auto low = std::min(static_cast<std::size_t>(std::floor(tail * resamples)), ratios.size() - 1);
  const auto high = std::min(static_cast<std::size_t>(std::ceil((1 - tail) * resamples)) - 1, ratios.size() - 1);
  std::nth_element(ratios.begin(), ratios.begin() + high, ratios.end());
  const double high_value = ratios[high];
  std::nth_element(ratios.begin(), ratios.begin() + low, ratios.begin() + high);
  return {ratios[low], high_value};
}

}  // namespace results
