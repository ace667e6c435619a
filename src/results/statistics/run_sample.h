// What one run gives to the statistics over runs and to the comparison of two sets of
// runs, so that the run itself need not be kept: one sample of a run for both.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "results/model/run.h"
#include "results/statistics/analysis.h"

namespace results {

/// Why a measurement with a warning about one of its figures is left out of a comparison.
inline constexpr const char* kWarnedOut = "warnings about its figures";

struct RunSample {
  std::string source;  // the input as given
  int processes = 0;
  // The run's result-file name (zone, date and time, host) where known, as one text; a
  // console capture and the result file of one run have the same (see same_run).
  std::string identity;
  std::array<std::optional<double>, kMeasurementCount> single;   // rank 0's valid rate
  std::array<std::optional<double>, kMeasurementCount> overall;  // as printed, where no worker of it is warned about
  std::array<std::optional<double>, kMeasurementCount> median_worker;  // the median of the workers' valid rates
  // Why a measurement is left out of a comparison: warnings about any of its figures, not
  // complete, a negative rate (empty: it is in).
  std::array<std::string, kMeasurementCount> left_out;
  struct Host {
    std::string name;
    std::array<double, kMeasurementCount> rate;  // median of its ranks' valid rates; NaN: none
    bool slow = false;                           // one of its ranks was slow
    std::array<bool, kMeasurementCount> slow_in{};  // ... in that measurement
  };
  std::vector<Host> hosts;  // every worker host, by name
  std::array<std::vector<double>, kMeasurementCount> worker_rates;  // valid rates, kept for charts only
  // What a second input of the same run (its console and its result file) is merged by.
  bool warnings_known = false;                            // a console capture: its warnings were read
  std::array<bool, kMeasurementCount> complete{};         // every figure of the measurement was read
  std::array<bool, kMeasurementCount> single_warned{};    // a warning names rank 0's figure
  std::array<bool, kMeasurementCount> workers_warned{};   // a warning names a worker's figure
  std::array<std::vector<std::string>, kMeasurementCount> warned_hosts;  // the hosts those warnings name
  /// A warning names one of the measurement's figures.
  bool warned(int m) const { return single_warned[m] || workers_warned[m]; }
};

/// The sample of `run`; `keep_rates` keeps every worker's valid rate (for charts).
RunSample sample_of(const Run& run, const RunStats& stats, bool keep_rates = false);

/// The one rule for two inputs that are one run (its console capture and its result file):
/// both have the same result-file name, and so the same process count.
bool same_run(const RunSample& a, const RunSample& b);

}  // namespace results
