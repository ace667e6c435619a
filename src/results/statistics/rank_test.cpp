#include "results/statistics/rank_test.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace results {

namespace {

/// Probabilities of U = 0 .. m*n for samples of m and n values without ties, every
/// ordering of the m + n values equally likely. Built up from the largest value: it
/// belongs to the first sample with probability m / (m + n), and then lies above all n
/// values of the second.
std::vector<double> u_distribution(int m, int n) {
  // row[j]: the distribution for sizes (i, j) of the current i.
  std::vector<std::vector<double>> row(n + 1);
  for (int j = 0; j <= n; ++j) row[j] = {1.0};  // i = 0: U is 0
  for (int i = 1; i <= m; ++i) {
    std::vector<std::vector<double>> next(n + 1);
    next[0] = {1.0};
    for (int j = 1; j <= n; ++j) {
      std::vector<double> d(static_cast<std::size_t>(i) * j + 1, 0.0);
      const double from_first = double(i) / (i + j), from_second = double(j) / (i + j);
      for (std::size_t u = 0; u < row[j].size(); ++u) d[u + j] += from_first * row[j][u];
      for (std::size_t u = 0; u < next[j - 1].size(); ++u) d[u] += from_second * next[j - 1][u];
      next[j] = std::move(d);
    }
    row = std::move(next);
  }
  return row[n];
}

/// One-sided exact p-values of U where the values have ties: every choice of which m of
/// the m + n values are the first sample's is equally likely, and U is the first sample's
/// mid-rank sum less m(m+1)/2. Counted over all choices (few where this is called).
void tied_exact(const std::vector<double>& all_sorted, int m, double u, double& p_less, double& p_greater) {
  const int total = static_cast<int>(all_sorted.size());
  std::vector<double> twice_rank(total);  // twice the mid-rank, an integer
  for (int i = 0; i < total;) {
    int k = i;
    while (k < total && all_sorted[k] == all_sorted[i]) ++k;
    for (int j = i; j < k; ++j) twice_rank[j] = double(i + 1 + k);  // 2 * (i+1 + k)/2
    i = k;
  }
  const double target = 2 * u + double(m) * (m + 1);  // twice the rank sum of U = u
  double below = 0, above = 0, all = 0;
  // Recursion over positions: choose or skip each, with the remaining count to choose.
  const std::function<void(int, int, double)> walk = [&](int pos, int left, double sum) {
    if (left == 0) {
      all += 1;
      if (sum <= target + 0.25) below += 1;
      if (sum >= target - 0.25) above += 1;
      return;
    }
    if (total - pos < left) return;
    walk(pos + 1, left - 1, sum + twice_rank[pos]);
    walk(pos + 1, left, sum);
  };
  walk(0, m, 0);
  p_less = below / all;
  p_greater = above / all;
}

}  // namespace

double choose(int n, int k) {
  double c = 1;
  for (int i = 1; i <= k; ++i) c = c * (n - k + i) / i;
  return c;
}


RankTest mann_whitney(const std::vector<double>& a, const std::vector<double>& b) {
  RankTest t;
  const int m = static_cast<int>(a.size()), n = static_cast<int>(b.size());
  if (m == 0 || n == 0) return t;
  for (double x : a)
    for (double y : b) t.u += x > y ? 1.0 : x == y ? 0.5 : 0.0;

  // Tie groups over both samples together.
  std::vector<double> all(a);
  all.insert(all.end(), b.begin(), b.end());
  std::sort(all.begin(), all.end());
  double tie_sum = 0;  // sum of t^3 - t over groups of t equal values
  for (std::size_t i = 0; i < all.size();) {
    std::size_t k = i;
    while (k < all.size() && all[k] == all[i]) ++k;
    const double size = double(k - i);
    tie_sum += size * size * size - size;
    i = k;
  }

  const double mn = double(m) * n;
  if (tie_sum == 0 && m <= kExactRankTestMax && n <= kExactRankTestMax) {
    const std::vector<double> dist = u_distribution(m, n);
    const auto u = static_cast<std::size_t>(std::llround(t.u));
    double below = 0, above = 0;  // P(U <= u), P(U >= u)
    for (std::size_t k = 0; k < dist.size(); ++k) {
      if (k <= u) below += dist[k];
      if (k >= u) above += dist[k];
    }
    t.p = std::min(1.0, 2 * std::min(below, above));
    t.p_less = std::min(1.0, below);
    t.p_greater = std::min(1.0, above);
    t.exact = true;
    return t;
  }
  const double total = double(m) + n;
  const double variance = mn / 12 * ((total + 1) - tie_sum / (total * (total - 1)));
  if (!(variance > 0)) return t;  // every value the same: nothing tells the sides apart
  if (choose(m + n, m) <= kExactTiedOrderings) {
    // Few orderings: counted exactly, both sides, as without ties.
    tied_exact(all, m, t.u, t.p_less, t.p_greater);
    t.p = std::min(1.0, 2 * std::min(t.p_less, t.p_greater));
    t.exact = true;
    return t;
  }
  const double z = (std::max(t.u, mn - t.u) - mn / 2 - 0.5) / std::sqrt(variance);
  t.p = std::min(1.0, std::erfc(z / std::sqrt(2.0)));
  // One-sided, with the continuity correction towards the middle.
  const double sd = std::sqrt(variance);
  t.p_less = std::min(1.0, 0.5 * std::erfc(-(t.u - mn / 2 + 0.5) / sd / std::sqrt(2.0)));
  t.p_greater = std::min(1.0, 0.5 * std::erfc((t.u - mn / 2 - 0.5) / sd / std::sqrt(2.0)));
  return t;
}

}  // namespace results
