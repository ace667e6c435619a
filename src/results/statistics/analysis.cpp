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
  const double took = seconds.empty() ? 0 : median_of(std::move(seconds));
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

}  // namespace results
