/*
 * Condenses one run and its statistics into a RunSample, the form in which runs are grouped and
 * merged, and tells whether two samples are the same run. sample_of takes the warnings first, then
 * goes through the measurements, gathering worker rates in a map by host name, and reduces those
 * to one median per host at the end. Figures it cannot use stay unset instead of becoming zero.
 */
#include "results/statistics/run_sample.h"

#include <cmath>
#include <limits>
#include <map>

#include "results/statistics/spread.h"

namespace results {

namespace {

/// Why measurement `m` of `run` cannot be compared; empty where it can.
std::string left_out_reason(const Run& run, int m) {
  const RunMeasurement& measurement = run.measurements[m];
  if (!measurement.any()) return "not in the run (it stops before)";
  // Tested before completeness, so a measurement both warned about and incomplete gives the
  // warning as its reason.
  for (const Warning& w : run.warnings)
    if (w.measurement == m) return kWarnedOut;
  if (!measurement.complete) return "incomplete";
  // An absent rate does not count as negative, and neither does zero.
  const auto negative = [](const std::optional<double>& v) { return v && *v < 0; };
  bool any_negative = measurement.single && negative(measurement.single->rate);
  for (const Figure& f : measurement.workers) any_negative = any_negative || negative(f.rate);
  if (any_negative || negative(measurement.summary.overall)) return "a negative rate, which no measurement gives";
  return {};
}

}  // namespace

RunSample sample_of(const Run& run, const RunStats& stats, bool keep_rates) {
  RunSample s;
  s.source = run.source;
  s.processes = run.processes;
  // Joined as the name itself joins them: the zone holds no " time ", the date no line feed.
  if (run.name_parsed) s.identity = run.zone + " time " + run.date_time + "\n @ " + run.host;
  s.warnings_known = run.origin == Origin::Console;
  for (const Warning& w : run.warnings) {
    (w.rank == 0 ? s.single_warned : s.workers_warned)[w.measurement] = true;
    // A rank below zero marks the workers as warned but names no host.
    if (w.rank > 0) s.warned_hosts[w.measurement].push_back(w.host);
  }
  struct PerHost {
    std::array<std::vector<double>, kMeasurementCount> rates;
    bool slow = false;
    std::array<bool, kMeasurementCount> slow_in{};
  };
  std::map<std::string, PerHost> hosts;
  // The lookup alone creates the entry, so a host without one valid rate still counts as having
  // taken part.
  for (const Figure& f : run.measurements[kLowerFiles].workers) hosts[run.hosts[f.rank]];  // every worker's host
  for (int m = 0; m < kMeasurementCount; ++m) {
    const RunMeasurement& measurement = run.measurements[m];
    s.left_out[m] = left_out_reason(run, m);
    if (measurement.single && valid_rate(*measurement.single)) s.single[m] = *measurement.single->rate;
    bool warned = false;
    for (const Figure& f : measurement.workers) {
      warned = warned || f.warned;
      if (!valid_rate(f)) continue;
      hosts[run.hosts[f.rank]].rates[m].push_back(*f.rate);
      if (keep_rates) s.worker_rates[m].push_back(*f.rate);
    }
    // One warned worker withholds the overall rate, while the valid rates of the others still
    // reach their hosts.
    if (measurement.summary.overall && !warned) s.overall[m] = *measurement.summary.overall;
    if (stats.measurements[m].workers) s.median_worker[m] = stats.measurements[m].workers->median;
    s.complete[m] = measurement.complete;
    for (const SlowRank& slow : stats.measurements[m].slow) hosts[slow.host].slow = hosts[slow.host].slow_in[m] = true;
  }
  s.hosts.reserve(hosts.size());
  for (auto& [name, per] : hosts) {
    RunSample::Host h{name, {}, per.slow, per.slow_in};
    for (int m = 0; m < kMeasurementCount; ++m) h.rate[m] = median_of(std::move(per.rates[m]));
    s.hosts.push_back(std::move(h));
  }
  return s;
}

bool same_run(const RunSample& a, const RunSample& b) {
  // Samples without an identity match nothing, not even each other, so they are never merged.
  return !a.identity.empty() && a.identity == b.identity && a.processes == b.processes;
}

}  // namespace results
