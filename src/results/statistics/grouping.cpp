#include "results/statistics/grouping.h"

#include <algorithm>
#include <cmath>
#include <limits>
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

/// Two inputs of one run, `a` read first: per measurement the figures of the input that
/// read it whole, the one that knows the warnings (a console capture) where both or neither
/// did; where those are a result file's, the console's warnings leave out what they name.
RunSample merged(const RunSample& a, const RunSample& b) {
  RunSample d = a;
  const RunSample* knows = a.warnings_known == b.warnings_known ? nullptr : a.warnings_known ? &a : &b;
  std::map<std::string, RunSample::Host> hosts;
  for (const RunSample* x : {&a, &b})
    for (const RunSample::Host& h : x->hosts) {
      RunSample::Host& e = hosts[h.name];
      e.name = h.name;
      e.rate.fill(std::numeric_limits<double>::quiet_NaN());
    }
  for (int m = 0; m < kMeasurementCount; ++m) {
    const RunSample& first = knows ? *knows : a;
    const RunSample& other = &first == &a ? b : a;
    const RunSample& from = first.complete[m] || !other.complete[m] ? first : other;
    d.single[m] = from.single[m];
    d.overall[m] = from.overall[m];
    d.complete[m] = from.complete[m];
    d.worker_rates[m] = from.worker_rates[m];
    for (const RunSample::Host& h : from.hosts) {
      hosts[h.name].rate[m] = h.rate[m];
      hosts[h.name].slow_in[m] = h.slow_in[m];
    }
    if (knows && knows != &from) {
      if (knows->single_warned[m]) d.single[m].reset();
      if (knows->workers_warned[m]) d.overall[m].reset();
      for (const std::string& name : knows->warned_hosts[m]) {
        auto h = hosts.find(name);
        if (h == hosts.end()) continue;
        h->second.rate[m] = std::numeric_limits<double>::quiet_NaN();
        h->second.slow_in[m] = false;
      }
    }
    d.single_warned[m] = a.single_warned[m] || b.single_warned[m];
    d.workers_warned[m] = a.workers_warned[m] || b.workers_warned[m];
    d.warned_hosts[m] = first.warned_hosts[m];
  }
  d.warnings_known = a.warnings_known || b.warnings_known;
  d.hosts.clear();
  for (auto& [name, h] : hosts) {
    h.slow = std::any_of(h.slow_in.begin(), h.slow_in.end(), [](bool slow) { return slow; });
    d.hosts.push_back(std::move(h));
  }
  return d;
}

/// Each run given as more than one input, by the index of its first input: what all its
/// inputs know, merged.
std::map<std::size_t, RunSample> same_runs_merged(const std::vector<RunSample>& runs) {
  std::map<std::size_t, RunSample> merges;
  for (const ProcessCount& count : by_process_count(runs))
    for (const auto& [input, earlier] : count.repeats) {
      const auto it = merges.find(earlier);
      RunSample both = merged(it == merges.end() ? runs[earlier] : it->second, runs[input]);
      merges[earlier] = std::move(both);
    }
  return merges;
}

/// The spread of each figure over the group's runs, and each host over them; `run(i)` is
/// what input i counts with.
template <class RunOf>
void describe_group(const RunOf& run, RunGroup& g) {
  for (int m = 0; m < kMeasurementCount; ++m) {
    std::vector<double> single, overall;
    for (std::size_t i : g.runs) {
      if (run(i).single[m]) single.push_back(*run(i).single[m]);
      if (run(i).overall[m]) overall.push_back(*run(i).overall[m]);
    }
    g.single[m] = spread_of(single);
    g.overall[m] = spread_of(overall);
  }
  std::map<std::string, std::array<std::vector<double>, kMeasurementCount>> host_rates;
  std::map<std::string, std::pair<int, int>> host_runs;  // runs, slow runs
  for (std::size_t i : g.runs) {
    for (const RunSample::Host& h : run(i).hosts) {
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

void merge_same_runs(std::vector<RunSample>& runs) {
  for (auto& [first, both] : same_runs_merged(runs)) runs[first] = std::move(both);
}

std::vector<RunGroup> group_runs(const std::vector<RunSample>& runs) {
  // An input that is the same run as an earlier one counts once, merged into the earlier one.
  const std::map<std::size_t, RunSample> merges = same_runs_merged(runs);
  const auto run_of = [&](std::size_t i) -> const RunSample& {
    const auto it = merges.find(i);
    return it == merges.end() ? runs[i] : it->second;
  };
  std::vector<RunGroup> groups;
  for (const ProcessCount& count : by_process_count(runs)) {
    RunGroup& g = groups.emplace_back();
    g.processes = count.processes;
    g.runs = count.runs;
    for (const auto& [input, earlier] : count.repeats) g.same_run.push_back(input);
    describe_group(run_of, g);
  }
  return groups;
}

std::vector<RunGroup> group_runs(const std::vector<Run>& runs, const std::vector<RunStats>& stats) {
  std::vector<RunSample> samples;
  for (std::size_t i = 0; i < runs.size(); ++i) samples.push_back(sample_of(runs[i], stats[i]));
  return group_runs(samples);
}

}  // namespace results
