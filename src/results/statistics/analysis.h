// Statistics over the figures of one run: the workers' spread, slow ranks and hosts, and
// the summaries recomputed from the per-rank figures.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "results/model/run.h"
#include "results/statistics/spread.h"

namespace results {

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

}  // namespace results
