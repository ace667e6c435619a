#include "results/statistics/compare.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <utility>

namespace results {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

const char* figure_key(FigureKind kind) {
  switch (kind) {
    case FigureKind::Single: return "single";
    case FigureKind::Overall: return "overall";
    case FigureKind::MedianWorker: return "median_worker";
    case FigureKind::Host: break;
  }
  return "host";
}

const char* figure_label(FigureKind kind) {
  switch (kind) {
    case FigureKind::Single: return "rank 0 alone";
    case FigureKind::Overall: return "overall";
    case FigureKind::MedianWorker: return "median worker";
    case FigureKind::Host: break;
  }
  return "host";
}

bool Comparison::any_slower() const {
  for (const ComparedGroup& g : groups)
    for (const ComparedFigure& f : g.figures)
      if (in_gate(f.kind) && f.result.verdict == Verdict::Slower) return true;
  return false;
}

int Comparison::count(Verdict verdict) const {
  int n = 0;
  for (const ComparedGroup& g : groups)
    for (const ComparedFigure& f : g.figures) n += f.result.verdict == verdict;
  return n;
}

bool Comparison::any_compared() const {
  for (const ComparedGroup& g : groups)
    if (!g.figures.empty()) return true;
  return false;
}

std::vector<std::string> Comparison::notes_besides_statuses() const {
  std::vector<std::string> out;
  for (const std::string& note : notes)
    if (std::none_of(groups.begin(), groups.end(), [&](const ComparedGroup& g) { return g.status == note; }))
      out.push_back(note);
  return out;
}

namespace {

using Samples = std::vector<RunSample>;

std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

/// "1 process", "3 processes", "1, 3 processes", or "none": the process counts of a side.
std::string counts_of(const Samples& side) {
  std::set<int> counts;
  for (const RunSample& s : side) counts.insert(s.processes);
  if (counts.empty()) return "none";
  std::string out;
  for (int c : counts) out += (out.empty() ? "" : ", ") + std::to_string(c);
  return out + (counts.size() == 1 && *counts.begin() == 1 ? " process" : " processes");
}

/// `other` is the same run as `into` (its console and its result file): a measurement
/// either warns about is left out; one that `into` leaves out and `other` has is taken
/// from `other`. The comparison leaves out a measurement with any warning, as it does for
/// one input (RunSample::left_out).
void merge_same_run(RunSample& into, const RunSample& other) {
  for (int m = 0; m < kMeasurementCount; ++m) {
    if (into.warned(m)) continue;
    const bool take = other.warned(m) || (!into.left_out[m].empty() && other.left_out[m].empty());
    if (!take) continue;
    into.single_warned[m] = other.single_warned[m];
    into.workers_warned[m] = other.workers_warned[m];
    into.left_out[m] = other.warned(m) ? kWarnedOut : other.left_out[m];
    into.single[m] = other.warned(m) ? std::nullopt : other.single[m];
    into.overall[m] = other.warned(m) ? std::nullopt : other.overall[m];
    into.median_worker[m] = other.warned(m) ? std::nullopt : other.median_worker[m];
    for (RunSample::Host& h : into.hosts) h.rate[m] = kNaN;
    if (other.warned(m)) continue;
    for (const RunSample::Host& h : other.hosts) {
      auto at = std::lower_bound(into.hosts.begin(), into.hosts.end(), h.name,
                                 [](const RunSample::Host& x, const std::string& name) { return x.name < name; });
      if (at == into.hosts.end() || at->name != h.name) {
        RunSample::Host added{h.name, {}};
        added.rate.fill(kNaN);
        at = into.hosts.insert(at, std::move(added));
      }
      at->rate[m] = h.rate[m];
    }
  }
}

/// The samples of a side with each run given twice merged into its first input.
Samples merged_same_runs(const Samples& runs) {
  Samples out(runs);
  for (const ProcessCount& count : by_process_count(runs))
    for (const auto& [input, earlier] : count.repeats) merge_same_run(out[earlier], runs[input]);
  return out;
}

/// The sides by process count, into `out`'s groups (baseline's counts first, in order of
/// first appearance); a run repeated on a side, and a candidate run that is a baseline
/// run, said in the notes.
void group_sides(const Samples& baseline, const Samples& candidate, Comparison& out) {
  const auto group_of = [&](int processes) -> ComparedGroup& {
    for (ComparedGroup& g : out.groups)
      if (g.processes == processes) return g;
    out.groups.emplace_back().processes = processes;
    return out.groups.back();
  };
  for (const auto& [side, runs, is_candidate] :
       {std::tuple{"baseline", &baseline, false}, std::tuple{"candidate", &candidate, true}}) {
    std::vector<std::pair<std::size_t, std::size_t>> repeats;
    for (const ProcessCount& count : by_process_count(*runs)) {
      ComparedGroup& g = group_of(count.processes);
      (is_candidate ? g.candidate : g.baseline) = count.runs;
      repeats.insert(repeats.end(), count.repeats.begin(), count.repeats.end());
    }
    std::sort(repeats.begin(), repeats.end());  // in input order
    for (const auto& [i, k] : repeats)
      out.notes.push_back(std::string(side) + " run " + std::to_string(i + 1) + " (" + (*runs)[i].source +
                          ") is the same run as " + side + " run " + std::to_string(k + 1) +
                          " (same result-file name): counted once");
  }
  for (std::size_t i = 0; i < candidate.size(); ++i)
    for (std::size_t k = 0; k < baseline.size(); ++k)
      if (same_run(candidate[i], baseline[k])) {
        out.notes.push_back("candidate run " + std::to_string(i + 1) + " (" + candidate[i].source +
                            ") is the same run as baseline run " + std::to_string(k + 1) +
                            ": a run compared with itself");
        break;
      }
}

/// Why group `g` is not compared, where one side has no run of its process count.
std::string missing_side(const ComparedGroup& g, const Samples& baseline, const Samples& candidate) {
  const bool no_base = g.baseline.empty();
  const std::string count = plural(g.processes, "process", "processes");
  const std::size_t other = no_base ? g.candidate.size() : g.baseline.size();
  return std::string("no ") + (no_base ? "baseline" : "candidate") + " run of " + count + " (the " +
         (no_base ? "baseline" : "candidate") + "'s runs: " + counts_of(no_base ? baseline : candidate) +
         "): the " + plural(other, "run", "runs") + " of the " + (no_base ? "candidate" : "baseline") + " with " +
         count + (other == 1 ? " is" : " are") + " not compared; runs of different process counts are never compared";
}

/// The measurements that runs of the group leave out, in the notes.
void note_left_out(const char* side, const Samples& runs, const std::vector<std::size_t>& which, Comparison& out) {
  for (std::size_t i : which)
    for (int m = 0; m < kMeasurementCount; ++m)
      if (!runs[i].left_out[m].empty())
        out.notes.push_back(std::string(side) + " run " + std::to_string(i + 1) + " (" + runs[i].source + "): " +
                            measurement_key(m) + " left out of the comparison: " + runs[i].left_out[m]);
}

std::set<std::string> hosts_of(const Samples& runs, const std::vector<std::size_t>& which) {
  std::set<std::string> hosts;
  for (std::size_t i : which)
    for (const RunSample::Host& h : runs[i].hosts) hosts.insert(h.name);
  return hosts;
}

/// The hosts on both sides of the group; those on one side only said in the notes.
std::vector<std::string> hosts_on_both_sides(const ComparedGroup& g, const Samples& baseline,
                                             const Samples& candidate, Comparison& out) {
  const std::set<std::string> base = hosts_of(baseline, g.baseline), cand = hosts_of(candidate, g.candidate);
  std::vector<std::string> both, only_base, only_cand;
  std::set_intersection(base.begin(), base.end(), cand.begin(), cand.end(), std::back_inserter(both));
  std::set_difference(base.begin(), base.end(), cand.begin(), cand.end(), std::back_inserter(only_base));
  std::set_difference(cand.begin(), cand.end(), base.begin(), base.end(), std::back_inserter(only_cand));
  const std::string count = plural(g.processes, "process", "processes");
  for (const auto& [side, list] : {std::pair{"baseline", &only_base}, std::pair{"candidate", &only_cand}}) {
    if (list->empty()) continue;
    std::string names;
    for (std::size_t k = 0; k < list->size() && k < 10; ++k) names += (k ? ", " : "") + (*list)[k];
    if (list->size() > 10) names += " and " + std::to_string(list->size() - 10) + " more";
    out.notes.push_back(count + ": " + plural(list->size(), "host", "hosts") + " only in the " + side +
                        " runs, not compared: " + names);
  }
  return both;
}

/// The value a run gives to a figure of the comparison: none where the run leaves the
/// measurement out, or where the figure is missing or not finite.
using Figures = std::array<std::optional<double>, kMeasurementCount>;

std::optional<double> compared_value(const RunSample& run, const Figures& figure, int m) {
  if (!run.left_out[m].empty() || !figure[m] || !std::isfinite(*figure[m])) return std::nullopt;
  return figure[m];
}

/// A figure compared, or, where only one side has it, said so.
ComparedFigure compare_figure(int m, FigureKind kind, const std::string& host, const std::vector<double>& baseline,
                              const std::vector<double>& candidate, double tolerance) {
  ComparedFigure f;
  f.measurement = m;
  f.kind = kind;
  f.host = host;
  FigureComparison& c = f.result;
  if (baseline.empty() || candidate.empty()) {
    c.n_baseline = static_cast<int>(baseline.size());
    c.n_candidate = static_cast<int>(candidate.size());
    c.median_baseline = median_of(baseline);
    c.median_candidate = median_of(candidate);
    c.ratio = c.interval.low = c.interval.high = c.test.u = c.test.p = kNaN;
    c.verdict = Verdict::Undecided;
    c.reason = baseline.empty() ? "no baseline run has this figure" : "no candidate run has this figure";
    return f;
  }
  c = compare_values(baseline, candidate, tolerance);
  return f;
}

/// Every figure of the group that a run of either side has, measurement by measurement:
/// rank 0's rate, the overall rate, the median worker's, then each host on both sides.
void compare_group(ComparedGroup& g, const Samples& baseline, const Samples& candidate,
                   const std::vector<std::string>& hosts, double tolerance) {
  // Per host and side, the values of every measurement, gathered once.
  using HostValues = std::array<std::array<std::vector<double>, kMeasurementCount>, 2>;
  std::map<std::string, HostValues> host_values;
  for (const std::string& h : hosts) host_values[h];
  const auto gather = [&](const Samples& runs, const std::vector<std::size_t>& which, int side) {
    for (std::size_t i : which)
      for (const RunSample::Host& h : runs[i].hosts) {
        auto it = host_values.find(h.name);
        if (it == host_values.end()) continue;
        for (int m = 0; m < kMeasurementCount; ++m)
          if (runs[i].left_out[m].empty() && !std::isnan(h.rate[m])) it->second[side][m].push_back(h.rate[m]);
      }
  };
  gather(baseline, g.baseline, 0);
  gather(candidate, g.candidate, 1);

  using Field = Figures RunSample::*;
  const std::pair<FigureKind, Field> kinds[] = {{FigureKind::Single, &RunSample::single},
                                                {FigureKind::Overall, &RunSample::overall},
                                                {FigureKind::MedianWorker, &RunSample::median_worker}};
  for (int m = 0; m < kMeasurementCount; ++m) {
    for (const auto& [kind, field] : kinds) {
      std::vector<double> b, c;
      for (std::size_t i : g.baseline)
        if (const auto v = compared_value(baseline[i], baseline[i].*field, m)) b.push_back(*v);
      for (std::size_t i : g.candidate)
        if (const auto v = compared_value(candidate[i], candidate[i].*field, m)) c.push_back(*v);
      if (b.empty() && c.empty()) continue;  // a figure no run of this count has (one process: no workers)
      g.figures.push_back(compare_figure(m, kind, "", b, c, tolerance));
    }
    for (const auto& [host, sides] : host_values) {
      if (sides[0][m].empty() && sides[1][m].empty()) continue;
      g.figures.push_back(compare_figure(m, FigureKind::Host, host, sides[0][m], sides[1][m], tolerance));
    }
  }
}

/// Each family decided together: Holm's adjustment over its figures in the whole
/// comparison, in each direction, so that the chance of calling any figure of the family
/// slower (or faster) where nothing changed stays at kFamilyAlpha. Three families: the gate
/// (rank 0's rate and the overall rate), the median workers, the hosts.
void settle_families(Comparison& out, double tolerance) {
  const auto family_of = [](FigureKind kind) { return in_gate(kind) ? 0 : kind == FigureKind::MedianWorker ? 1 : 2; };
  for (const int which : {0, 1, 2}) {
    std::vector<FigureComparison*> family;
    for (ComparedGroup& g : out.groups)
      for (ComparedFigure& f : g.figures)
        if (family_of(f.kind) == which && f.result.n_baseline > 0 && f.result.n_candidate > 0)
          family.push_back(&f.result);
    std::vector<double> less, greater;
    for (const FigureComparison* c : family) {
      less.push_back(c->test.p_less);
      greater.push_back(c->test.p_greater);
    }
    const std::vector<double> adj_less = holm_adjust(less), adj_greater = holm_adjust(greater);
    const int size = static_cast<int>(family.size());
    for (std::size_t i = 0; i < family.size(); ++i) {
      FigureComparison& c = *family[i];
      if (!(c.median_baseline > 0) && !(c.median_candidate > 0)) continue;  // both 0: said as it is
      const double p = c.interval_verdict == Verdict::Slower   ? adj_less[i]
                       : c.interval_verdict == Verdict::Faster ? adj_greater[i]
                                                               : kNaN;
      settle_verdict(c, tolerance, p, size);
      if (!(c.median_baseline > 0)) {
        c.runs_needed.reset();
        if (c.verdict != Verdict::Faster) c.reason = "the baseline's median is 0; " + c.reason;
      }
    }
  }
}

}  // namespace

Comparison compare_sides(const Samples& baseline_read, const Samples& candidate_read, double tolerance) {
  const Samples baseline = merged_same_runs(baseline_read), candidate = merged_same_runs(candidate_read);
  Comparison out;
  out.tolerance = tolerance;
  group_sides(baseline, candidate, out);
  for (ComparedGroup& g : out.groups) {
    if (g.baseline.empty() || g.candidate.empty()) {
      g.status = missing_side(g, baseline, candidate);
      out.notes.push_back(g.status);
      continue;
    }
    note_left_out("baseline", baseline, g.baseline, out);
    note_left_out("candidate", candidate, g.candidate, out);
    const std::vector<std::string> hosts = hosts_on_both_sides(g, baseline, candidate, out);
    compare_group(g, baseline, candidate, hosts, tolerance);
  }
  settle_families(out, tolerance);
  if (baseline.empty()) out.notes.push_back("no baseline run given: nothing is compared");
  if (candidate.empty()) out.notes.push_back("no candidate run given: nothing is compared");
  return out;
}

}  // namespace results
