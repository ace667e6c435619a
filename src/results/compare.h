// Before and after: two sets of runs of the same process count, compared figure by figure
// with a confidence interval of the change, a rank test and a verdict.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "results/analysis.h"
#include "results/run.h"

namespace results {

// ---- Statistics: pure functions of the values ----

/// Median of the values (the mean of the two middle ones for an even count); NaN when empty.
double median_of(std::vector<double> values);

/// Mann-Whitney U test of two independent samples, two-sided.
struct RankTest {
  double u = 0;        // U of the first sample: pairs (a, b) with a > b, ties counting one half
  double p = 1;        // two-sided p-value
  bool exact = false;  // from the exact distribution of U; else the normal approximation
};

/// Exact p-value when there are no ties and both samples have at most kExactRankTestMax
/// values; otherwise the normal approximation with the tie correction of the variance and
/// a continuity correction of one half.
RankTest mann_whitney(const std::vector<double>& a, const std::vector<double>& b);
constexpr int kExactRankTestMax = 50;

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
/// Fewer runs than this on a side decide nothing unless the two sides do not overlap.
constexpr int kMinRuns = 5;
/// ... and even then a side needs this many to show any spread at all.
constexpr int kMinRunsDisjoint = 2;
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
  bool overlap = true;  // the ranges of the two sides overlap
  // For an undecided verdict: about how many runs a side would decide it, by how the
  // interval narrows with the number of runs; empty when no number of runs would (the
  // ratio lies on the tolerance) or more than kRunsNeededCap would be needed.
  std::optional<int> runs_needed;
  std::string reason;  // why the verdict is what it is, in a few words
};

/// Compares the baseline's values of one figure with the candidate's (both non-empty,
/// all finite, the baseline's median above zero).
FigureComparison compare_values(const std::vector<double>& baseline, const std::vector<double>& candidate,
                                double tolerance);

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
  struct Host {
    std::string name;
    std::array<double, kMeasurementCount> rate;  // median of its ranks' valid rates; NaN: none
  };
  std::vector<Host> hosts;  // by name
};

/// A run's figures for a comparison. A measurement with a warning about any of its
/// figures, or one the run did not complete, is left out with the reason.
CompareSample compare_sample(const Run& run, const RunStats& stats);

/// The three figures of a measurement, and the per-host figure.
enum class FigureKind { Single, Overall, MedianWorker, Host };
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
  bool any_slower() const { return count(Verdict::Slower) > 0; }
  bool any_compared() const;
};

/// Groups both sides by process count and compares every figure present on both sides of
/// a group; a process count found on one side only is said in the group's status and the
/// notes, never compared with another.
Comparison compare_sides(const std::vector<CompareSample>& baseline, const std::vector<CompareSample>& candidate,
                         double tolerance);

}  // namespace results

#include <ostream>

namespace results {

/// The comparison in one form: "json", "csv" or "table" (the page is html.h's), with each
/// side's runs named in the order given.
void write_comparison(std::ostream& out, const std::string& format, const Comparison& comparison,
                      const std::vector<CompareSample>& baseline, const std::vector<CompareSample>& candidate);

}  // namespace results
