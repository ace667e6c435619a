// Statistics over the figures of a run and over several runs: spreads, slow ranks and
// hosts, and the summaries recomputed from the per-rank figures.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "results/model/run.h"

namespace results {

/// Minimum, median, maximum and coefficient of variation of a set of finite values.
struct Spread {
  int count = 0;
  double min = 0, median = 0, max = 0;
  std::optional<double> cv;  // sample standard deviation over the mean; needs two values
};

/// Spread of the finite values of `values`; empty when there are none.
std::optional<Spread> spread_of(std::vector<double> values);

struct SlowRank {
  int rank = 0;
  std::string host;
  double rate = 0;
  double ratio = 0;      // rate over the median of the workers of the other hosts
  double reference = 0;  // that median
};

/// A summary figure as printed next to the same figure recomputed from the per-rank
/// figures; `agrees` when they match within the precision of the printed figures.
struct Check {
  std::string name;  // "overall", "overall_millions", "improvement", "average"
  double printed = 0, recomputed = 0;
  bool agrees = true;
};

struct MeasurementStats {
  std::optional<Spread> workers;  // over the workers' valid, finite rates
  int excluded = 0;               // workers left out: no rate, not finite, or warned about
  // The median absolute deviation of those rates from their median, when there are
  // enough of them to estimate a spread (kSpreadMinWorkers).
  std::optional<double> mad;
  // The limit against every valid worker's rate (the lower of the two limits in force);
  // each host is judged against the limit from the workers of the other hosts only, which
  // differs from this one by the host's own share.
  std::optional<double> slow_below;
  // Why no worker of the measurement is judged ("2 workers, all on one host"); empty where
  // some are.
  std::string not_judged;
  std::vector<std::uint8_t> judged;  // per rank: its rate was judged against other hosts'
  std::vector<SlowRank> slow;  // in rank order
  std::vector<Check> checks;
};

struct SlowHost {
  std::string host;
  std::vector<int> measurements;  // where one of its ranks was slow
};

struct RunStats {
  std::array<MeasurementStats, kMeasurementCount> measurements;
  std::vector<SlowHost> slow_hosts;  // slow in two or more measurements
  bool any_slow() const;
};

/// The default of `slow_deviations`: how far below the median, in robust standard
/// deviations (1.4826 times the median absolute deviation), a slow worker must lie.
constexpr double kDefaultSlowDeviations = 3.0;
/// Fewer valid workers than this give no usable estimate of their spread: the fraction
/// alone decides.
constexpr int kSpreadMinWorkers = 10;
/// The median absolute deviation times this estimates the standard deviation of normally
/// distributed values.
constexpr double kMadToSigma = 1.4826;

/// A measurement whose workers took less than this many seconds (their median) is not
/// judged: a scheduler's delay of a few tenths of a second, normal on a shared node, moves
/// so short a rate by more than any slow fraction.
constexpr double kMinJudgedSeconds = 1.0;

/// A worker is judged against the workers of the other hosts only, never against its own
/// host: it is slow when its valid rate is below `slow_fraction` of their median and, where
/// at least kSpreadMinWorkers of their rates give a spread, also more than
/// `slow_deviations` robust standard deviations below that median. 0 deviations: the
/// fraction alone decides. A measurement shorter than kMinJudgedSeconds, or whose workers
/// are all on one host, judges no one, and says why in `not_judged`.
RunStats analyse(const Run& run, double slow_fraction, double slow_deviations = kDefaultSlowDeviations);

/// Runs of one process count, compared with one another.
struct HostOverRuns {
  std::string host;
  int runs = 0;                                               // runs it took part in
  int slow_runs = 0;                                          // runs where one of its ranks was slow
  std::array<std::optional<double>, kMeasurementCount> median_rate;  // over those runs
};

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

/// What the comparison of runs needs of one run, so that the run itself need not be kept.
struct RunDigest {
  int processes = 0;
  bool name_parsed = false;
  std::string zone, date_time, host;
  std::array<std::optional<double>, kMeasurementCount> single;   // rank 0's valid, finite rate
  std::array<std::optional<double>, kMeasurementCount> overall;  // no worker of it warned about
  struct Host {
    std::string name;
    std::array<double, kMeasurementCount> rate;  // median of its ranks' valid rates; NaN: none
    bool slow = false;                           // one of its ranks was slow
    std::array<bool, kMeasurementCount> slow_in{};  // ... in that measurement
  };
  std::vector<Host> hosts;  // every worker host, by name; kept compact, one per run
  std::array<std::vector<double>, kMeasurementCount> worker_rates;  // valid rates, kept for charts only
  // What a second input of the same run (its console and its result file) is merged by.
  bool warnings_known = false;                            // a console capture: its warnings were read
  std::array<bool, kMeasurementCount> complete{};         // every figure of the measurement was read
  std::array<bool, kMeasurementCount> single_warned{};    // a warning names rank 0's figure
  std::array<bool, kMeasurementCount> workers_warned{};   // a warning names a worker's figure
  std::array<std::vector<std::string>, kMeasurementCount> warned_hosts;  // the hosts those warnings name
};

RunDigest digest(const Run& run, const RunStats& stats, bool keep_rates);

/// Groups the runs by process count, in the order of first appearance; an input whose
/// result-file name (zone, date and time, host) is that of an earlier one is the same run,
/// counted once with what both inputs know: per measurement the figures of the input that
/// read it whole (the console where both did), without those a console's warnings name.
std::vector<RunGroup> compare_runs(const std::vector<RunDigest>& runs);
/// Merges each input that is the same run as an earlier one into that one, as compare_runs
/// counts it, so that what is drawn of the runs is what their statistics use.
void merge_same_runs(std::vector<RunDigest>& runs);
std::vector<RunGroup> compare_runs(const std::vector<Run>& runs, const std::vector<RunStats>& stats);

/// True when `figure` describes the storage: its rate is present and finite and no
/// warning names its measurement and rank.
bool valid_rate(const Figure& figure);

}  // namespace results
