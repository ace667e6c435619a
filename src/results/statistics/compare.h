// Before and after: two sets of runs of the same process count, compared figure by figure
// with a confidence interval of the change, a rank test and a verdict (verdict.h).
#pragma once

#include <string>
#include <vector>

#include "results/statistics/grouping.h"
#include "results/statistics/run_sample.h"
#include "results/statistics/verdict.h"

namespace results {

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
  /// The notes but the groups' statuses, which a form shows with their group.
  std::vector<std::string> notes_besides_statuses() const;
};

/// Groups both sides by process count (by_process_count: a run given twice on a side counts
/// once) and compares every figure present on both sides of a group, the measurements a run
/// leaves out (RunSample::left_out) without that run; a process count found on one side
/// only is said in the group's status and the notes, never compared with another. The
/// verdicts are settled by family, over the whole comparison. A run given twice on a side
/// (its console and its result file) counts once with what both know: a measurement one of
/// them warns about is left out, one that only one of them has whole is taken from it.
Comparison compare_sides(const std::vector<RunSample>& baseline, const std::vector<RunSample>& candidate,
                         double tolerance);

}  // namespace results
