#include "results/statistics/analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <unordered_map>

namespace results {

namespace {

// Printed figures have six significant digits, so each is within 5e-6 of its value;
// sums and quotients of them agree with the printed results within a few of those.
constexpr double kTolerance = 2e-5;

bool same(double printed, double recomputed) {
  if (std::isnan(printed) || std::isnan(recomputed)) return std::isnan(printed) && std::isnan(recomputed);
  if (std::isinf(printed) || std::isinf(recomputed)) return printed == recomputed;
  return std::fabs(printed - recomputed) <= kTolerance * std::max(std::fabs(printed), std::fabs(recomputed));
}

double median_of_sorted(const std::vector<double>& v) {
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : v[n / 2 - 1] / 2 + v[n / 2] / 2;  // no overflow near the largest double
}

double median_in_place(std::vector<double>& v) {
  const std::size_t n = v.size(), mid = n / 2;
  std::nth_element(v.begin(), v.begin() + static_cast<long>(mid), v.end());
  if (n % 2) return v[mid];
  return *std::max_element(v.begin(), v.begin() + static_cast<long>(mid)) / 2 + v[mid] / 2;
}

/// The t-th smallest (from 0) of the values of `all` that remain when those of `taken`
/// (a part of them, both sorted) are taken out: the least value of `all` with more than t
/// remaining values at or below it.
double kth_without(const std::vector<double>& all, const std::vector<double>& taken, std::size_t t) {
  std::size_t lo = 0, hi = all.size() - 1;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const auto at_or_below = static_cast<std::size_t>(std::upper_bound(all.begin(), all.end(), all[mid]) - all.begin()) -
                             static_cast<std::size_t>(std::upper_bound(taken.begin(), taken.end(), all[mid]) - taken.begin());
    if (at_or_below > t)
      hi = mid;
    else
      lo = mid + 1;
  }
  return all[lo];
}

/// The median of the values of `all` without those of `taken` (see kth_without); NaN when
/// none remain.
double median_without(const std::vector<double>& all, const std::vector<double>& taken) {
  const std::size_t n = all.size() - taken.size();
  if (n == 0 || taken.size() > all.size()) return std::numeric_limits<double>::quiet_NaN();
  if (n % 2) return kth_without(all, taken, n / 2);
  return kth_without(all, taken, n / 2 - 1) / 2 + kth_without(all, taken, n / 2) / 2;
}

std::string count_words(int n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

void add_check(std::vector<Check>& checks, const char* name, const std::optional<double>& printed, double recomputed) {
  if (!printed) return;
  checks.push_back({name, *printed, recomputed, same(*printed, recomputed)});
}

}  // namespace

std::optional<Spread> spread_of(std::vector<double> values) {
  values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return !std::isfinite(v); }),
               values.end());
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  Spread s;
  s.count = static_cast<int>(values.size());
  s.min = values.front();
  s.max = values.back();
  s.median = median_of_sorted(values);
  if (values.size() >= 2) {
    // The ratio does not change with the scale: values near the largest double are scaled
    // down first, so that neither their sum nor their squares overflow.
    const double scale = std::max(std::fabs(s.min), std::fabs(s.max));
    if (scale > 0) {
      const double n = double(values.size());
      double mean = 0;
      for (double v : values) mean += v / scale / n;
      double squares = 0;
      for (double v : values) squares += (v / scale - mean) * (v / scale - mean);
      if (mean != 0) s.cv = std::sqrt(squares / (n - 1)) / std::fabs(mean);
    }
  }
  return s;
}

bool valid_rate(const Figure& figure) {
  return figure.rate && std::isfinite(*figure.rate) && !figure.warned;
}

bool RunStats::any_slow() const {
  for (const auto& m : measurements)
    if (!m.slow.empty()) return true;
  return false;
}

namespace {

/// The spread of one measurement's workers and who of them is slow (see analyse()).
void judge(const Run& run, int m, MeasurementStats& ms, double slow_fraction, double slow_deviations,
           std::map<std::string, std::vector<int>>& slow_by_host) {
  std::vector<double> rates, deviations, seconds;
  const auto& workers = run.measurements[m].workers;
  // The valid workers by host, in order of their first rank.
  std::vector<std::pair<const std::string*, std::vector<const Figure*>>> by_host;
  std::unordered_map<std::string, std::size_t> host_index;
  for (const Figure& f : workers) {
    if (!valid_rate(f) || f.rank <= 0 || f.rank >= static_cast<int>(run.hosts.size())) {
      ++ms.excluded;
      continue;
    }
    rates.push_back(*f.rate);
    if (f.seconds && std::isfinite(*f.seconds)) seconds.push_back(*f.seconds);
    const std::string& host = run.hosts[f.rank];
    const auto [at, added] = host_index.emplace(host, by_host.size());
    if (added) by_host.push_back({&host, {}});
    by_host[at->second].second.push_back(&f);
  }
  ms.workers = spread_of(rates);
  ms.judged.assign(run.hosts.size(), 0);
  if (!ms.workers) {
    if (!workers.empty()) ms.not_judged = "no valid rate";
    return;
  }
  const double median = ms.workers->median;
  // The limit against every worker, as the charts and the JSON show it.
  if (median > 0) {
    double limit = slow_fraction * median;
    if (ms.workers->count >= kSpreadMinWorkers) {
      for (double r : rates) deviations.push_back(std::fabs(r - median));
      std::sort(deviations.begin(), deviations.end());
      ms.mad = median_of_sorted(deviations);
      if (slow_deviations > 0) limit = std::min(limit, median - slow_deviations * kMadToSigma * *ms.mad);
    }
    ms.slow_below = limit;
  }
  if (by_host.size() < 2) {
    ms.not_judged = ms.workers->count == 1 ? "1 worker"
                                           : count_words(ms.workers->count, "worker", "workers") + ", all on one host";
    return;
  }
  const double took = seconds.empty() ? 0 : median_in_place(seconds);
  if (!(took >= kMinJudgedSeconds)) {
    char text[96];
    std::snprintf(text, sizeof text, "too short: the workers took %.3g s (under %g s)", took, kMinJudgedSeconds);
    ms.not_judged = text;
    return;
  }
  // Each host against the other hosts' workers: their median and spread are those of all
  // the rates with the host's own taken out, found in the sorted rates without copying
  // them, so that thousands of hosts cost little more than one.
  std::sort(rates.begin(), rates.end());
  std::map<double, std::vector<double>> deviations_from;  // sorted |rate - m| for each m met
  std::vector<double> own, own_deviations;
  for (const auto& [host, figures] : by_host) {
    own.clear();
    for (const Figure* f : figures) own.push_back(*f->rate);
    std::sort(own.begin(), own.end());
    const double ref_median = median_without(rates, own);
    if (!(ref_median > 0)) continue;
    double limit = slow_fraction * ref_median;
    if (slow_deviations > 0 && static_cast<int>(rates.size() - own.size()) >= kSpreadMinWorkers) {
      auto it = deviations_from.find(ref_median);
      if (it == deviations_from.end()) {
        std::vector<double> d;
        for (double r : rates) d.push_back(std::fabs(r - ref_median));
        std::sort(d.begin(), d.end());
        it = deviations_from.emplace(ref_median, std::move(d)).first;
      }
      own_deviations.clear();
      for (double r : own) own_deviations.push_back(std::fabs(r - ref_median));
      std::sort(own_deviations.begin(), own_deviations.end());
      limit = std::min(limit, ref_median - slow_deviations * kMadToSigma * median_without(it->second, own_deviations));
    }
    for (const Figure* f : figures) {
      ms.judged[f->rank] = 1;
      if (!(*f->rate < limit)) continue;
      ms.slow.push_back({f->rank, *host, *f->rate, *f->rate / ref_median, ref_median});
      auto& list = slow_by_host[*host];
      if (list.empty() || list.back() != m) list.push_back(m);
    }
  }
  std::sort(ms.slow.begin(), ms.slow.end(), [](const SlowRank& a, const SlowRank& b) { return a.rank < b.rank; });
  if (ms.slow.empty() && std::none_of(ms.judged.begin(), ms.judged.end(), [](std::uint8_t j) { return j != 0; }))
    ms.not_judged = "no other host's median above 0";
}

}  // namespace

RunStats analyse(const Run& run, double slow_fraction, double slow_deviations) {
  RunStats stats;
  std::map<std::string, std::vector<int>> slow_by_host;
  for (int m = 0; m < kMeasurementCount; ++m) {
    MeasurementStats& ms = stats.measurements[m];
    const RunMeasurement& measurement = run.measurements[m];
    const auto& workers = measurement.workers;
    judge(run, m, ms, slow_fraction, slow_deviations, slow_by_host);

    // The summaries again, from the per-rank figures as printed.
    const Summary& s = measurement.summary;
    const int n = run.processes - 1;
    if (!s.any() || static_cast<int>(workers.size()) != n) continue;
    double sum = 0, sum_millions = 0;
    bool all = true;
    for (const Figure& f : workers) {
      if (!f.rate || (is_transfer(m) && !f.millions)) all = false;
      sum += f.rate.value_or(0);
      sum_millions += f.millions.value_or(0);
    }
    if (!all) continue;
    add_check(ms.checks, "overall", s.overall, sum);
    if (is_transfer(m)) add_check(ms.checks, "overall_millions", s.overall_millions, sum_millions);
    const auto& single = measurement.single;
    if (single) {
      const std::optional<double> divisor = is_transfer(m) ? single->millions : single->rate;
      const std::optional<double> dividend = is_transfer(m) ? s.overall_millions : s.overall;
      if (divisor && dividend) add_check(ms.checks, "improvement", s.improvement, *dividend / *divisor);
    }
    if (s.overall) add_check(ms.checks, "average", s.average, *s.overall / n);
  }
  for (auto& [host, measurements] : slow_by_host)
    if (measurements.size() >= 2) stats.slow_hosts.push_back({host, measurements});
  return stats;
}

RunDigest digest(const Run& run, const RunStats& stats, bool keep_rates) {
  RunDigest d;
  d.processes = run.processes;
  d.name_parsed = run.name_parsed;
  d.zone = run.zone;
  d.date_time = run.date_time;
  d.host = run.host;
  d.warnings_known = run.form == Form::Console;
  for (const Warning& w : run.warnings) {
    (w.rank == 0 ? d.single_warned : d.workers_warned)[w.measurement] = true;
    if (w.rank > 0) d.warned_hosts[w.measurement].push_back(w.host);
  }
  struct PerHost {
    std::array<std::vector<double>, kMeasurementCount> rates;
    bool slow = false;
    std::array<bool, kMeasurementCount> slow_in{};
  };
  std::map<std::string, PerHost> hosts;
  for (const Figure& f : run.measurements[kLowerFiles].workers) hosts[run.hosts[f.rank]];  // every worker's host
  for (int m = 0; m < kMeasurementCount; ++m) {
    const RunMeasurement& measurement = run.measurements[m];
    if (measurement.single && valid_rate(*measurement.single)) d.single[m] = *measurement.single->rate;
    bool warned = false;
    for (const Figure& f : measurement.workers) {
      warned = warned || f.warned;
      if (!valid_rate(f)) continue;
      hosts[run.hosts[f.rank]].rates[m].push_back(*f.rate);
      if (keep_rates) d.worker_rates[m].push_back(*f.rate);
    }
    if (measurement.summary.overall && !warned) d.overall[m] = *measurement.summary.overall;
    d.complete[m] = measurement.complete;
    for (const SlowRank& s : stats.measurements[m].slow) hosts[s.host].slow = hosts[s.host].slow_in[m] = true;
  }
  d.hosts.reserve(hosts.size());
  for (auto& [name, per] : hosts) {
    RunDigest::Host h{name, {}, per.slow, per.slow_in};
    for (int m = 0; m < kMeasurementCount; ++m) {
      const auto s = spread_of(std::move(per.rates[m]));
      h.rate[m] = s ? s->median : std::numeric_limits<double>::quiet_NaN();
    }
    d.hosts.push_back(std::move(h));
  }
  return d;
}

std::vector<RunGroup> compare_runs(const std::vector<Run>& runs, const std::vector<RunStats>& stats) {
  std::vector<RunDigest> digests;
  for (std::size_t i = 0; i < runs.size(); ++i) digests.push_back(digest(runs[i], stats[i], false));
  return compare_runs(digests);
}

namespace {

/// Two inputs of one run, `a` read first: per measurement the figures of the input that
/// read it whole, the one that knows the warnings (a console capture) where both or neither
/// did; where those are a result file's, the console's warnings leave out what they name.
RunDigest merged(const RunDigest& a, const RunDigest& b) {
  RunDigest d = a;
  const RunDigest* knows = a.warnings_known == b.warnings_known ? nullptr : a.warnings_known ? &a : &b;
  std::map<std::string, RunDigest::Host> hosts;
  for (const RunDigest* x : {&a, &b})
    for (const RunDigest::Host& h : x->hosts) {
      RunDigest::Host& e = hosts[h.name];
      e.name = h.name;
      e.rate.fill(std::numeric_limits<double>::quiet_NaN());
    }
  for (int m = 0; m < kMeasurementCount; ++m) {
    const RunDigest& first = knows ? *knows : a;
    const RunDigest& other = &first == &a ? b : a;
    const RunDigest& from = first.complete[m] || !other.complete[m] ? first : other;
    d.single[m] = from.single[m];
    d.overall[m] = from.overall[m];
    d.complete[m] = from.complete[m];
    d.worker_rates[m] = from.worker_rates[m];
    for (const RunDigest::Host& h : from.hosts) {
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

bool same_run(const RunDigest& a, const RunDigest& b) {
  return a.processes == b.processes && a.name_parsed && b.name_parsed && a.zone == b.zone &&
         a.date_time == b.date_time && a.host == b.host;
}

/// Each run given as more than one input, by the index of its first input: what all its
/// inputs know, merged.
std::map<std::size_t, RunDigest> same_runs_merged(const std::vector<RunDigest>& runs) {
  std::map<std::size_t, RunDigest> merges;
  for (std::size_t i = 0; i < runs.size(); ++i)
    for (std::size_t k = 0; k < i; ++k) {
      if (!same_run(runs[k], runs[i])) continue;
      const auto it = merges.find(k);
      RunDigest both = merged(it == merges.end() ? runs[k] : it->second, runs[i]);
      merges[k] = std::move(both);
      break;
    }
  return merges;
}

}  // namespace

void merge_same_runs(std::vector<RunDigest>& runs) {
  for (auto& [first, both] : same_runs_merged(runs)) runs[first] = std::move(both);
}

std::vector<RunGroup> compare_runs(const std::vector<RunDigest>& runs) {
  // An input that is the same run as an earlier one counts once, merged into the earlier one.
  const std::map<std::size_t, RunDigest> merges = same_runs_merged(runs);
  const auto run_of = [&](std::size_t i) -> const RunDigest& {
    const auto it = merges.find(i);
    return it == merges.end() ? runs[i] : it->second;
  };
  std::vector<RunGroup> groups;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    auto g = std::find_if(groups.begin(), groups.end(),
                          [&](const RunGroup& group) { return group.processes == runs[i].processes; });
    if (g == groups.end()) {
      groups.emplace_back();
      g = groups.end() - 1;
      g->processes = runs[i].processes;
    }
    const auto same = [&](std::size_t k) {
      return runs[i].name_parsed && runs[k].name_parsed && runs[k].zone == runs[i].zone &&
             runs[k].date_time == runs[i].date_time && runs[k].host == runs[i].host;
    };
    if (std::any_of(g->runs.begin(), g->runs.end(), same))
      g->same_run.push_back(i);
    else
      g->runs.push_back(i);
  }
  for (RunGroup& g : groups) {
    for (int m = 0; m < kMeasurementCount; ++m) {
      std::vector<double> single, overall;
      for (std::size_t i : g.runs) {
        if (run_of(i).single[m]) single.push_back(*run_of(i).single[m]);
        if (run_of(i).overall[m]) overall.push_back(*run_of(i).overall[m]);
      }
      g.single[m] = spread_of(single);
      g.overall[m] = spread_of(overall);
    }
    std::map<std::string, std::array<std::vector<double>, kMeasurementCount>> host_rates;
    std::map<std::string, std::pair<int, int>> host_runs;  // runs, slow runs
    for (std::size_t i : g.runs) {
      for (const RunDigest::Host& h : run_of(i).hosts) {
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
  return groups;
}

}  // namespace results
