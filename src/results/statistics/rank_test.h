// The Mann-Whitney U test of two independent samples: whether one lies lower or higher
// than chance would put it.
#pragma once

#include <vector>

namespace results {

/// Mann-Whitney U test of two independent samples, two-sided.
struct RankTest {
  double u = 0;        // U of the first sample: pairs (a, b) with a > b, ties counting one half
  double p = 1;        // two-sided p-value
  double p_less = 1;     // one-sided: P(U <= u), small when the first sample lies lower
  double p_greater = 1;  // one-sided: P(U >= u), small when the first sample lies higher
  bool exact = false;  // from the exact distribution of U; else the normal approximation
};

/// Exact p-values when there are no ties and both samples have at most kExactRankTestMax
/// values, or, with ties, when the orderings to count are at most kExactTiedOrderings
/// (every choice of which values are the first sample's, counted with the mid-ranks);
/// otherwise the normal approximation with the tie correction of the variance and a
/// continuity correction of one half.
RankTest mann_whitney(const std::vector<double>& a, const std::vector<double>& b);
constexpr int kExactRankTestMax = 50;
constexpr double kExactTiedOrderings = 20000;

/// The number of ways to choose k of n (as a double: it is compared, never counted out).
double choose(int n, int k);

}  // namespace results
