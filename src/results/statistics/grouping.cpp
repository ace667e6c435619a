#include "results/statistics/grouping.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace results {

std::vector<ProcessCount> by_process_count(const std::vector<RunSample>& runs) {
  std::vector<ProcessCount> groups;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    auto g = std::find_if(groups.begin(), groups.end(),
                          [&](const ProcessCount& group) { return group.processes == runs[i].processes; });
    if (g == groups.end()) {
      groups.emplace_back();
      g = groups.end() - 1;
      g->processes = runs[i].processes;
    }
    const auto earlier = std::find_if(g->runs.begin(), g->runs.end(),
                                      [&](std::size_t k) { return same_run(runs[k], runs[i]); });
    if (earlier != g->runs.end())
      g->repeats.emplace_back(i, *earlier);
    else
      g->runs.push_back(i);
  }
  return groups;
}

namespace {

/// The spread of each figure over the group's runs, and each host over them.
void describe_group(const std::vector<RunSample>& runs, RunGroup& g) {
  for (int m = 0; m < kMeasurementCount; ++m) {
    std::vector<double> single, overall;
    for (std::size_t i : g.runs) {
      if (runs[i].single[m]) single.push_back(*runs[i].single[m]);
      if (runs[i].overall[m]) overall.push_back(*runs[i].overall[m]);
    }
    g.single[m] = spread_of(single);
    g.overall[m] = spread_of(overall);
  }
  std::map<std::string, std::array<std::vector<double>, kMeasurementCount>> host_rates;
  std::map<std::string, std::pair<int, int>> host_runs;  // runs, slow runs
  for (std::size_t i : g.runs) {
    for (const RunSample::Host& h : runs[i].hosts) {
      auto& counts = host_runs[h.name];
      counts.first++;
      if (h.slow) counts.second++;
      for (int m = 0; m < kMeasurementCount; ++m)
        if (!std::isnan(h.rate[m])) host_rates[h.name][m].push_back(h.rate[m]);
    }
  }
  for (const auto& [host, counts] : host_runs) {
    HostOverRuns h;
    h.host = host;
    h.runs = counts.first;
    h.slow_runs = counts.second;
    for (int m = 0; m < kMeasurementCount; ++m)
      if (auto s = spread_of(host_rates[host][m])) h.median_rate[m] = s->median;
    if (h.slow_runs * 2 > h.runs) g.slow_hosts.push_back(host);
    g.hosts.push_back(std::move(h));
  }
}

}  // namespace

std::vector<RunGroup> group_runs(const std::vector<RunSample>& runs) {
  std::vector<RunGroup> groups;
  for (const ProcessCount& count : by_process_count(runs)) {
    RunGroup& g = groups.emplace_back();
    g.processes = count.processes;
    g.runs = count.runs;
    for (const auto& [input, earlier] : count.repeats) g.same_run.push_back(input);
    describe_group(runs, g);
  }
  return groups;
}

std::vector<RunGroup> group_runs(const std::vector<Run>& runs, const std::vector<RunStats>& stats) {
  std::vector<RunSample> samples;
  for (std::size_t i = 0; i < runs.size(); ++i) samples.push_back(sample_of(runs[i], stats[i]));
  return group_runs(samples);
}

}  // namespace results
