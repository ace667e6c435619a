// Before and after: two sets of runs of the same process count, compared figure by figure
// with a confidence interval of the change, a rank test and a verdict.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "results/model/run.h"
#include "results/statistics/analysis.h"

namespace results {

// ---- Statistics: pure functions of the values ----

/// Median of the values (the mean of the two middle ones for an even count); NaN when empty.
double median_of(std::vector<double> values);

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

struct Interval {
  double low = 0, high = 0;
};

/// Percentile bootstrap interval of median(candidate) / median(baseline): each side
/// resampled with replacement `resamples` times, from a generator seeded with `seed`, so
/// the same values always give the same interval.
Interval bootstrap_ratio_interval(const std::vector<double>& baseline, const std::vector<double>& candidate,
                                  double confidence, int resamples, std::uint64_t seed);

constexpr double kConfidence = 0.95;
constexpr int kResamples = 4000;
constexpr std::uint64_t kBootstrapSeed = 20151115;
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

// ---- Runs: what a run gives to a comparison ----

/// The figures one run gives to the comparison, so that the run itself need not be kept.
struct CompareSample {
  std::string source;
  // The run's result-file name (zone, date and time, host) where known: a console capture
  // and the result file of one run have the same, and count once.
  std::string identity;
  int processes = 0;
  std::array<std::optional<double>, kMeasurementCount> single;         // rank 0's rate
  std::array<std::optional<double>, kMeasurementCount> overall;        // the workers' overall rate
  std::array<std::optional<double>, kMeasurementCount> median_worker;  // the workers' median rate
  // Why a measurement is left out of the comparison (empty: it is in).
  std::array<std::string, kMeasurementCount> left_out;
  std::array<bool, kMeasurementCount> warned{};  // a warning names one of its figures
  struct Host {
    std::string name;
    std::array<double, kMeasurementCount> rate;  // median of its ranks' valid rates; NaN: none
  };
  std::vector<Host> hosts;  // by name
};

/// A run's figures for a comparison. A measurement with a warning about any of its
/// figures, or one the run did not complete, is left out with the reason.
CompareSample compare_sample(const Run& run, const RunStats& stats);

/// The three figures of a measurement, and the per-host figure. Rank 0's rate and the
/// overall rate decide the exit status (the gate); the median workers' and the hosts' are
/// shown beside it. Each of the three families is adjusted for its own number of figures.
enum class FigureKind { Single, Overall, MedianWorker, Host };
constexpr bool in_gate(FigureKind kind) { return kind == FigureKind::Single || kind == FigureKind::Overall; }
/// "single", "overall", "median_worker", "host".
const char* figure_key(FigureKind kind);
/// "rank 0 alone", "overall", "median worker", "host".
const char* figure_label(FigureKind kind);

struct ComparedFigure {
  int measurement = 0;
  FigureKind kind = FigureKind::Single;
  std::string host;  // kind Host
  FigureComparison result;
};

struct ComparedGroup {
  int processes = 0;
  std::vector<std::size_t> baseline, candidate;  // indexes into each side's samples
  std::vector<ComparedFigure> figures;           // measurement by measurement
  std::string status;  // empty when compared; else why not (one side has no run of this count)
};

struct Comparison {
  double tolerance = kDefaultTolerance;
  std::vector<ComparedGroup> groups;  // by process count, in order of first appearance
  std::vector<std::string> notes;     // runs or measurements left out, counts that do not match
  int count(Verdict verdict) const;
  /// A figure of the gate (rank 0's rate or the overall rate) is slower: exit status 4.
  bool any_slower() const;
  bool any_compared() const;
};

/// Groups both sides by process count and compares every figure present on both sides of
/// a group; a process count found on one side only is said in the group's status and the
/// notes, never compared with another. A run given twice on a side (its console and its
/// result file) counts once with what both know: a measurement one of them warns about is
/// left out, one that only one of them has whole is taken from it.
Comparison compare_sides(const std::vector<CompareSample>& baseline, const std::vector<CompareSample>& candidate,
                         double tolerance);

}  // namespace results
