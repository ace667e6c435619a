// Runs grouped by process count, an input that repeats a run counted once; and the
// statistics over the runs of each group (the run-to-run view).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "results/statistics/run_sample.h"
#include "results/statistics/spread.h"

namespace results {

/// The inputs of one process count.
struct ProcessCount {
  int processes = 0;
  std::vector<std::size_t> runs;  // indexes into the inputs, in input order
  // Inputs that are the same run (same_run) as an earlier input of `runs`: (the input,
  // that earlier input).
  std::vector<std::pair<std::size_t, std::size_t>> repeats;
};

/// The inputs by process count, in the order of first appearance; the one place where
/// runs are grouped and repeated runs counted once, for the run-to-run view and for the
/// comparison alike.
std::vector<ProcessCount> by_process_count(const std::vector<RunSample>& runs);

/// A host over the runs of one process count.
struct HostOverRuns {
  std::string host;
  int runs = 0;                                                      // runs it took part in
  int slow_runs = 0;                                                 // runs where one of its ranks was slow
  std::array<std::optional<double>, kMeasurementCount> median_rate;  // over those runs
};

/// The runs of one process count, set beside one another.
struct RunGroup {
  int processes = 0;
  std::vector<std::size_t> runs;  // indexes into the list of runs
  // Inputs that are the same run as one in `runs` (its console and its result file: the
  // same result-file name), counted once.
  std::vector<std::size_t> same_run;
  std::array<std::optional<Spread>, kMeasurementCount> single;   // rank 0's single-process rate
  std::array<std::optional<Spread>, kMeasurementCount> overall;  // the workers' overall rate
  std::vector<HostOverRuns> hosts;                               // by name
  std::vector<std::string> slow_hosts;  // slow in more than half of the runs it took part in
};

/// The run-to-run view: the runs by process count (by_process_count), each group with
/// the spread of its figures over its runs and its hosts over the runs. A run given as
/// more than one input counts once with what its inputs know (merge_same_runs).
std::vector<RunGroup> group_runs(const std::vector<RunSample>& runs);
std::vector<RunGroup> group_runs(const std::vector<Run>& runs, const std::vector<RunStats>& stats);

/// Merges each input that is the same run as an earlier one into that one, as group_runs
/// counts it, so that what is drawn of the runs is what their statistics use: per
/// measurement the figures of the input that read it whole (the console where both did),
/// without those a console's warnings name.
void merge_same_runs(std::vector<RunSample>& runs);

}  // namespace results
