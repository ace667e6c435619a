// One figure of two sets of runs compared: the ratio of their medians, its interval, the
// rank test, and the verdict with its reason; Holm's method for figures decided together.
#pragma once

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "results/statistics/bootstrap.h"
#include "results/statistics/rank_test.h"

namespace results {

/// Fewer runs than this on a side never show "no clear difference": the interval of so
/// few runs is narrower than it should be.
constexpr int kMinRuns = 5;
/// A figure is called slower or faster only where chance alone would give a split of the
/// runs as clear as the one seen (the one-sided rank test's p-value, adjusted by Holm's
/// method over the figures of its family) with at most this probability.
constexpr double kFamilyAlpha = 0.05;
constexpr double kDefaultTolerance = 0.05;
/// Beyond this the number of runs needed is not worth stating.
constexpr int kRunsNeededCap = 1000;

enum class Verdict { Faster, Slower, NoClearDifference, Undecided };
/// "faster", "slower", "no clear difference", "undecided".
const char* verdict_name(Verdict verdict);

/// One figure of the two sides compared.
struct FigureComparison {
  int n_baseline = 0, n_candidate = 0;
  double median_baseline = 0, median_candidate = 0;
  double ratio = 0;  // candidate's median over the baseline's
  Interval interval;
  RankTest test;
  Verdict verdict = Verdict::Undecided;
  // What the interval alone says, before the rank test is asked whether chance explains it.
  Verdict interval_verdict = Verdict::Undecided;
  // The one-sided p-value in the direction the interval points (slower: the candidate
  // lower), adjusted by Holm's method over the `family` figures it is decided with; NaN
  // where the interval points nowhere.
  double p_adjusted = std::numeric_limits<double>::quiet_NaN();
  int family = 1;
  bool overlap = true;  // the ranges of the two sides overlap
  // For an undecided verdict: about how many runs a side would decide it, by how the
  // interval narrows with the number of runs; empty when no number of runs would (the
  // ratio lies on the tolerance) or more than kRunsNeededCap would be needed.
  std::optional<int> runs_needed;
  std::string reason;  // why the verdict is what it is, in a few words
};

/// Compares the baseline's values of one figure with the candidate's (both non-empty, all
/// finite and not negative), as a figure of its own (a family of one).
FigureComparison compare_values(const std::vector<double>& baseline, const std::vector<double>& candidate,
                                double tolerance);

/// Gives `c` its verdict and reason from its interval and the p-value `p_adjusted` of the
/// direction the interval points, adjusted over a family of `family` figures.
void settle_verdict(FigureComparison& c, double tolerance, double p_adjusted, int family);

/// Holm's step-down adjustment of p-values: the i-th smallest is multiplied by the number
/// of p-values not smaller than it in rank, made monotone and capped at 1. NaN stays NaN and
/// does not count.
std::vector<double> holm_adjust(const std::vector<double>& p);

}  // namespace results
