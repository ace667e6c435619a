#include "results/statistics/compare.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <tuple>

namespace results {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

/// Probabilities of U = 0 .. m*n for samples of m and n values without ties, every
/// ordering of the m + n values equally likely. Built up from the largest value: it
/// belongs to the first sample with probability m / (m + n), and then lies above all n
/// values of the second.
std::vector<double> u_distribution(int m, int n) {
  // row[j]: the distribution for sizes (i, j) of the current i.
  std::vector<std::vector<double>> row(n + 1);
  for (int j = 0; j <= n; ++j) row[j] = {1.0};  // i = 0: U is 0
  for (int i = 1; i <= m; ++i) {
    std::vector<std::vector<double>> next(n + 1);
    next[0] = {1.0};
    for (int j = 1; j <= n; ++j) {
      std::vector<double> d(static_cast<std::size_t>(i) * j + 1, 0.0);
      const double from_first = double(i) / (i + j), from_second = double(j) / (i + j);
      for (std::size_t u = 0; u < row[j].size(); ++u) d[u + j] += from_first * row[j][u];
      for (std::size_t u = 0; u < next[j - 1].size(); ++u) d[u] += from_second * next[j - 1][u];
      next[j] = std::move(d);
    }
    row = std::move(next);
  }
  return row[n];
}

double median_in_place(std::vector<double>& v) {
  const std::size_t n = v.size(), mid = n / 2;
  std::nth_element(v.begin(), v.begin() + mid, v.end());
  if (n % 2) return v[mid];
  const double upper = v[mid];
  const double lower = *std::max_element(v.begin(), v.begin() + mid);
  return lower / 2 + upper / 2;  // no overflow near the largest double
}

/// One-sided exact p-values of U where the values have ties: every choice of which m of
/// the m + n values are the first sample's is equally likely, and U is the first sample's
/// mid-rank sum less m(m+1)/2. Counted over all choices (few where this is called).
void tied_exact(const std::vector<double>& all_sorted, int m, double u, double& p_less, double& p_greater) {
  const int total = static_cast<int>(all_sorted.size());
  std::vector<double> twice_rank(total);  // twice the mid-rank, an integer
  for (int i = 0; i < total;) {
    int k = i;
    while (k < total && all_sorted[k] == all_sorted[i]) ++k;
    for (int j = i; j < k; ++j) twice_rank[j] = double(i + 1 + k);  // 2 * (i+1 + k)/2
    i = k;
  }
  const double target = 2 * u + double(m) * (m + 1);  // twice the rank sum of U = u
  double below = 0, above = 0, all = 0;
  // Recursion over positions: choose or skip each, with the remaining count to choose.
  const std::function<void(int, int, double)> walk = [&](int pos, int left, double sum) {
    if (left == 0) {
      all += 1;
      if (sum <= target + 0.25) below += 1;
      if (sum >= target - 0.25) above += 1;
      return;
    }
    if (total - pos < left) return;
    walk(pos + 1, left - 1, sum + twice_rank[pos]);
    walk(pos + 1, left, sum);
  };
  walk(0, m, 0);
  p_less = below / all;
  p_greater = above / all;
}

double choose(int n, int k) {
  double c = 1;
  for (int i = 1; i <= k; ++i) c = c * (n - k + i) / i;
  return c;
}

}  // namespace

double median_of(std::vector<double> values) { return values.empty() ? kNaN : median_in_place(values); }

RankTest mann_whitney(const std::vector<double>& a, const std::vector<double>& b) {
  RankTest t;
  const int m = static_cast<int>(a.size()), n = static_cast<int>(b.size());
  if (m == 0 || n == 0) return t;
  for (double x : a)
    for (double y : b) t.u += x > y ? 1.0 : x == y ? 0.5 : 0.0;

  // Tie groups over both samples together.
  std::vector<double> all(a);
  all.insert(all.end(), b.begin(), b.end());
  std::sort(all.begin(), all.end());
  double tie_sum = 0;  // sum of t^3 - t over groups of t equal values
  for (std::size_t i = 0; i < all.size();) {
    std::size_t k = i;
    while (k < all.size() && all[k] == all[i]) ++k;
    const double size = double(k - i);
    tie_sum += size * size * size - size;
    i = k;
  }

  const double mn = double(m) * n;
  if (tie_sum == 0 && m <= kExactRankTestMax && n <= kExactRankTestMax) {
    const std::vector<double> dist = u_distribution(m, n);
    const auto u = static_cast<std::size_t>(std::llround(t.u));
    double below = 0, above = 0;  // P(U <= u), P(U >= u)
    for (std::size_t k = 0; k < dist.size(); ++k) {
      if (k <= u) below += dist[k];
      if (k >= u) above += dist[k];
    }
    t.p = std::min(1.0, 2 * std::min(below, above));
    t.p_less = std::min(1.0, below);
    t.p_greater = std::min(1.0, above);
    t.exact = true;
    return t;
  }
  const double total = double(m) + n;
  const double variance = mn / 12 * ((total + 1) - tie_sum / (total * (total - 1)));
  if (!(variance > 0)) return t;  // every value the same: nothing tells the sides apart
  if (choose(m + n, m) <= kExactTiedOrderings) {
    // Few orderings: counted exactly, both sides, as without ties.
    tied_exact(all, m, t.u, t.p_less, t.p_greater);
    t.p = std::min(1.0, 2 * std::min(t.p_less, t.p_greater));
    t.exact = true;
    return t;
  }
  const double z = (std::max(t.u, mn - t.u) - mn / 2 - 0.5) / std::sqrt(variance);
  t.p = std::min(1.0, std::erfc(z / std::sqrt(2.0)));
  // One-sided, with the continuity correction towards the middle.
  const double sd = std::sqrt(variance);
  t.p_less = std::min(1.0, 0.5 * std::erfc(-(t.u - mn / 2 + 0.5) / sd / std::sqrt(2.0)));
  t.p_greater = std::min(1.0, 0.5 * std::erfc((t.u - mn / 2 - 0.5) / sd / std::sqrt(2.0)));
  return t;
}

namespace {

/// Where the median of each resample of `n` sorted values lies: a resample's median is the
/// mean of two of its order statistics (the same one for odd n), and which values of the
/// sorted sample those are depends only on the indexes drawn, not on the values. So the
/// draws are made once per sample size and side and kept: a comparison of thousands of
/// hosts then costs a few loads per resample.
struct MedianDraws {
  std::vector<std::uint32_t> low, high;  // per resample: indexes into the sorted sample
};

const MedianDraws& median_draws(std::size_t n, int side, int resamples, std::uint64_t seed) {
  static std::map<std::tuple<std::size_t, int, int, std::uint64_t>, MedianDraws> cache;
  const auto key = std::make_tuple(n, side, resamples, seed);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  // mt19937_64 is specified bit for bit, and the index is taken from it by a plain
  // remainder (the standard's distributions differ between libraries): the same values
  // give the same interval on every system. Each side and size has a seed of its own, so
  // that two sides of one size are drawn independently.
  std::mt19937_64 random(seed ^ (0x9e3779b97f4a7c15ULL * (2 * n + side + 1)));
  MedianDraws d;
  d.low.resize(resamples);
  d.high.resize(resamples);
  std::vector<std::uint32_t> count(n);
  const std::size_t k_low = (n - 1) / 2, k_high = n / 2;  // 0-based ranks of the middle values
  for (int r = 0; r < resamples; ++r) {
    std::fill(count.begin(), count.end(), 0);
    for (std::size_t i = 0; i < n; ++i) ++count[random() % n];
    std::size_t seen = 0, j = 0;
    for (; seen + count[j] <= k_low; ++j) seen += count[j];
    d.low[r] = static_cast<std::uint32_t>(j);
    for (; seen + count[j] <= k_high; ++j) seen += count[j];
    d.high[r] = static_cast<std::uint32_t>(j);
  }
  return cache.emplace(key, std::move(d)).first->second;
}

}  // namespace

Interval bootstrap_ratio_interval(const std::vector<double>& baseline, const std::vector<double>& candidate,
                                  double confidence, int resamples, std::uint64_t seed) {
  std::vector<double> b(baseline), c(candidate);
  std::sort(b.begin(), b.end());
  std::sort(c.begin(), c.end());
  const MedianDraws& db = median_draws(b.size(), 0, resamples, seed);
  const MedianDraws& dc = median_draws(c.size(), 1, resamples, seed);
  std::vector<double> ratios(resamples);
  for (int r = 0; r < resamples; ++r) {
    // Halves first: values near the largest double do not overflow. A resample whose
    // baseline median is 0 gives an infinite ratio, or 1 where the candidate's is 0 too.
    const double num = c[dc.low[r]] / 2 + c[dc.high[r]] / 2, den = b[db.low[r]] / 2 + b[db.high[r]] / 2;
    ratios[r] = den > 0 ? num / den : num > 0 ? std::numeric_limits<double>::infinity() : 1.0;
  }
  const double tail = (1 - confidence) / 2;
  const auto low = std::min(static_cast<std::size_t>(std::floor(tail * resamples)), ratios.size() - 1);
  const auto high = std::min(static_cast<std::size_t>(std::ceil((1 - tail) * resamples)) - 1, ratios.size() - 1);
  std::nth_element(ratios.begin(), ratios.begin() + high, ratios.end());
  const double high_value = ratios[high];
  std::nth_element(ratios.begin(), ratios.begin() + low, ratios.begin() + high);
  return {ratios[low], high_value};
}

const char* verdict_name(Verdict verdict) {
  switch (verdict) {
    case Verdict::Faster: return "faster";
    case Verdict::Slower: return "slower";
    case Verdict::NoClearDifference: return "no clear difference";
    case Verdict::Undecided: break;
  }
  return "undecided";
}

namespace {

/// About how many runs a side would narrow the interval enough to decide: its half-width
/// shrinks with the square root of the number of runs, and must come below the distance
/// from the ratio to the tolerance limit that the interval now crosses.
std::optional<int> runs_to_decide(const FigureComparison& c, double tolerance) {
  const double r = std::log(c.ratio), lo = std::log(c.interval.low), hi = std::log(c.interval.high);
  const double limits[2] = {std::log(1 - tolerance), std::log(1 + tolerance)};
  double distance = std::numeric_limits<double>::infinity(), half = 0;
  for (double limit : limits) {
    if (!(limit >= lo && limit <= hi)) continue;  // neither crossed nor touched
    const double d = std::fabs(r - limit);
    if (d < distance) {
      distance = d;
      half = limit < r ? r - lo : hi - r;
    }
  }
  const int now = std::min(c.n_baseline, c.n_candidate);
  if (!std::isfinite(distance)) return std::max(now + 1, kMinRuns);  // nothing crossed: only too few runs
  if (distance < 1e-9 || !std::isfinite(half)) return std::nullopt;
  const double needed = std::ceil(now * (half / distance) * (half / distance));
  if (!(needed <= kRunsNeededCap)) return std::nullopt;
  return std::max({static_cast<int>(needed), now + 1, kMinRuns});
}

/// The fewest runs a side at which even the clearest split (every candidate run below, or
/// above, every baseline run) would be called no chance in a family of `family` figures.
int runs_for_clear_split(int family) {
  for (int n = 1; n <= kRunsNeededCap; ++n)
    if (family / choose(2 * n, n) <= kFamilyAlpha) return n;
  return kRunsNeededCap + 1;
}

std::string p_words(double p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3g", p);
  return buf;
}

}  // namespace

std::vector<double> holm_adjust(const std::vector<double>& p) {
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < p.size(); ++i)
    if (!std::isnan(p[i])) order.push_back(i);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return p[a] < p[b]; });
  std::vector<double> out(p.size(), kNaN);
  const double k = double(order.size());
  double running = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    running = std::max(running, std::min(1.0, (k - double(i)) * p[order[i]]));
    out[order[i]] = running;
  }
  return out;
}

void settle_verdict(FigureComparison& c, double tolerance, double p_adjusted, int family) {
  c.p_adjusted = p_adjusted;
  c.family = family;
  c.verdict = c.interval_verdict;
  c.runs_needed.reset();
  const bool few = c.n_baseline < kMinRuns || c.n_candidate < kMinRuns;
  const std::string adjusted =
      family > 1 ? ", adjusted for the " + std::to_string(family) + " figures decided together" : "";
  if (c.verdict == Verdict::Slower || c.verdict == Verdict::Faster) {
    if (p_adjusted <= kFamilyAlpha) {
      c.reason = "the interval lies beyond the tolerance, and chance gives so clear a split with p " +
                 p_words(p_adjusted) + adjusted;
    } else {
      c.verdict = Verdict::Undecided;
      c.reason = "the interval lies beyond the tolerance, but chance gives so clear a split with p " +
                 p_words(p_adjusted) + adjusted;
      const int now = std::min(c.n_baseline, c.n_candidate);
      c.runs_needed = std::max({runs_for_clear_split(family), now + 1, kMinRuns});
      if (*c.runs_needed > kRunsNeededCap) c.runs_needed.reset();
      return;
    }
  } else if (c.verdict == Verdict::NoClearDifference) {
    if (few) {
      c.verdict = Verdict::Undecided;
      c.reason = "the interval lies within the tolerance, but fewer than 5 runs a side show too little spread";
    } else {
      c.reason = "the interval lies within the tolerance";
    }
  } else if (c.interval.low == 1 - tolerance || c.interval.high == 1 - tolerance ||
             c.interval.low == 1 + tolerance || c.interval.high == 1 + tolerance) {
    c.reason = "the interval touches the tolerance";
  } else {
    c.reason = "the interval crosses the tolerance";
  }
  if (c.verdict == Verdict::Undecided) {
    c.runs_needed = runs_to_decide(c, tolerance);
    if (!c.runs_needed) c.reason += "; no number of runs up to " + std::to_string(kRunsNeededCap) + " a side would decide";
  }
}

FigureComparison compare_values(const std::vector<double>& baseline, const std::vector<double>& candidate,
                                double tolerance) {
  FigureComparison c;
  c.n_baseline = static_cast<int>(baseline.size());
  c.n_candidate = static_cast<int>(candidate.size());
  c.median_baseline = median_of(baseline);
  c.median_candidate = median_of(candidate);
  c.test = mann_whitney(candidate, baseline);
  const auto [bmin, bmax] = std::minmax_element(baseline.begin(), baseline.end());
  const auto [cmin, cmax] = std::minmax_element(candidate.begin(), candidate.end());
  c.overlap = !(*cmax < *bmin || *cmin > *bmax);
  if (!(c.median_baseline > 0)) {
    // No ratio to a baseline of 0: both 0 is no change to speak of; from 0 to more, the
    // rank test alone can say whether the candidate is faster.
    c.ratio = c.median_candidate > 0 ? std::numeric_limits<double>::infinity() : kNaN;
    c.interval = {kNaN, kNaN};
    if (c.median_candidate > 0) {
      c.interval_verdict = Verdict::Faster;
      settle_verdict(c, tolerance, c.test.p_greater, 1);
      c.runs_needed.reset();
      if (c.verdict != Verdict::Faster) c.reason = "the baseline's median is 0; " + c.reason;
    } else {
      c.verdict = c.interval_verdict = Verdict::Undecided;
      c.reason = "the medians of both sides are 0: no ratio to judge";
    }
    return c;
  }
  c.ratio = c.median_candidate / c.median_baseline;
  c.interval = bootstrap_ratio_interval(baseline, candidate, kConfidence, kResamples, kBootstrapSeed);
  if (c.interval.high < 1 - tolerance)
    c.interval_verdict = Verdict::Slower;
  else if (c.interval.low > 1 + tolerance)
    c.interval_verdict = Verdict::Faster;
  else if (c.interval.low >= 1 - tolerance && c.interval.high <= 1 + tolerance)
    c.interval_verdict = Verdict::NoClearDifference;
  else
    c.interval_verdict = Verdict::Undecided;
  const double p = c.interval_verdict == Verdict::Slower   ? c.test.p_less
                   : c.interval_verdict == Verdict::Faster ? c.test.p_greater
                                                           : kNaN;
  settle_verdict(c, tolerance, p, 1);
  return c;
}

// ---- Runs ----

namespace {

constexpr const char* kWarnedOut = "warnings about its figures";

/// `other` is the same run as `into` (its console and its result file): a measurement
/// either warns about is left out; one that `into` leaves out and `other` has is taken
/// from `other`.
void merge_same_run(CompareSample& into, const CompareSample& other) {
  for (int m = 0; m < kMeasurementCount; ++m) {
    if (into.warned[m]) continue;
    const bool take = other.warned[m] || (!into.left_out[m].empty() && other.left_out[m].empty());
    if (!take) continue;
    into.warned[m] = other.warned[m];
    into.left_out[m] = other.warned[m] ? kWarnedOut : other.left_out[m];
    into.single[m] = other.warned[m] ? std::nullopt : other.single[m];
    into.overall[m] = other.warned[m] ? std::nullopt : other.overall[m];
    into.median_worker[m] = other.warned[m] ? std::nullopt : other.median_worker[m];
    for (CompareSample::Host& h : into.hosts) h.rate[m] = kNaN;
    if (other.warned[m]) continue;
    for (const CompareSample::Host& h : other.hosts) {
      auto at = std::lower_bound(into.hosts.begin(), into.hosts.end(), h.name,
                                 [](const CompareSample::Host& x, const std::string& name) { return x.name < name; });
      if (at == into.hosts.end() || at->name != h.name) {
        CompareSample::Host added{h.name, {}};
        added.rate.fill(kNaN);
        at = into.hosts.insert(at, std::move(added));
      }
      at->rate[m] = h.rate[m];
    }
  }
}

/// The samples of a side with each run given twice merged into its first input.
std::vector<CompareSample> merged_same_runs(const std::vector<CompareSample>& runs) {
  std::vector<CompareSample> out(runs);
  for (std::size_t i = 0; i < out.size(); ++i)
    for (std::size_t k = 0; k < i; ++k)
      if (!runs[i].identity.empty() && runs[k].identity == runs[i].identity) {
        merge_same_run(out[k], runs[i]);
        break;
      }
  return out;
}

}  // namespace

CompareSample compare_sample(const Run& run, const RunStats& stats) {
  CompareSample s;
  s.source = run.source;
  s.processes = run.processes;
  if (run.name_parsed) s.identity = run.zone + "_" + run.date_time + "_" + run.host;
  std::array<bool, kMeasurementCount> warned{};
  for (const Warning& w : run.warnings) warned[w.measurement] = true;
  std::map<std::string, std::array<std::vector<double>, kMeasurementCount>> per_host;
  for (std::size_t r = 1; r < run.hosts.size(); ++r) per_host[run.hosts[r]];
  for (int m = 0; m < kMeasurementCount; ++m) {
    const RunMeasurement& measurement = run.measurements[m];
    const std::optional<Figure>& single = measurement.single;
    s.warned[m] = warned[m];
    if (!measurement.any())
      s.left_out[m] = "not in the run (it stops before)";
    else if (warned[m])
      s.left_out[m] = kWarnedOut;
    else if (!measurement.complete)
      s.left_out[m] = "incomplete";
    else {
      bool negative = single && single->rate && *single->rate < 0;
      for (const Figure& f : measurement.workers) negative = negative || (f.rate && *f.rate < 0);
      negative = negative || (measurement.summary.overall && *measurement.summary.overall < 0);
      if (negative) s.left_out[m] = "a negative rate, which no measurement gives";
    }
    if (!s.left_out[m].empty()) continue;
    if (single && single->rate && std::isfinite(*single->rate)) s.single[m] = *single->rate;
    if (run.processes > 1) {
      const std::optional<double>& overall = measurement.summary.overall;
      if (overall && std::isfinite(*overall)) s.overall[m] = *overall;
      if (stats.measurements[m].workers) s.median_worker[m] = stats.measurements[m].workers->median;
      for (const Figure& f : measurement.workers)
        if (valid_rate(f) && f.rank < static_cast<int>(run.hosts.size()))
          per_host[run.hosts[f.rank]][m].push_back(*f.rate);
    }
  }
  s.hosts.reserve(per_host.size());
  for (auto& [name, rates] : per_host) {
    CompareSample::Host h{name, {}};
    for (int m = 0; m < kMeasurementCount; ++m) h.rate[m] = median_of(std::move(rates[m]));
    s.hosts.push_back(std::move(h));
  }
  return s;
}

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

namespace {

std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string counts_of(const std::vector<CompareSample>& side) {
  std::set<int> counts;
  for (const CompareSample& s : side) counts.insert(s.processes);
  if (counts.empty()) return "none";
  std::string out;
  for (int c : counts) out += (out.empty() ? "" : ", ") + std::to_string(c);
  return out;
}

/// A figure compared, or, where only one side has it, said so.
ComparedFigure figure(int m, FigureKind kind, const std::string& host, const std::vector<double>& baseline,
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

}  // namespace

Comparison compare_sides(const std::vector<CompareSample>& baseline_read,
                         const std::vector<CompareSample>& candidate_read, double tolerance) {
  const std::vector<CompareSample> baseline = merged_same_runs(baseline_read);
  const std::vector<CompareSample> candidate = merged_same_runs(candidate_read);
  Comparison out;
  out.tolerance = tolerance;
  const auto group_of = [&](int processes) -> ComparedGroup& {
    for (ComparedGroup& g : out.groups)
      if (g.processes == processes) return g;
    out.groups.emplace_back();
    out.groups.back().processes = processes;
    return out.groups.back();
  };
  // One run given twice on a side (its console capture and its result file) counts once.
  const auto add = [&](const char* side, const std::vector<CompareSample>& runs, bool is_candidate) {
    for (std::size_t i = 0; i < runs.size(); ++i) {
      std::size_t k = 0;
      while (k < i && (runs[i].identity.empty() || runs[k].identity != runs[i].identity)) ++k;
      if (k < i) {
        out.notes.push_back(std::string(side) + " run " + std::to_string(i + 1) + " (" + runs[i].source +
                            ") is the same run as " + side + " run " + std::to_string(k + 1) +
                            " (same result-file name): counted once");
        continue;
      }
      ComparedGroup& g = group_of(runs[i].processes);
      (is_candidate ? g.candidate : g.baseline).push_back(i);
    }
  };
  add("baseline", baseline, false);
  add("candidate", candidate, true);
  for (std::size_t i = 0; i < candidate.size(); ++i)
    for (std::size_t k = 0; k < baseline.size(); ++k)
      if (!candidate[i].identity.empty() && candidate[i].identity == baseline[k].identity) {
        out.notes.push_back("candidate run " + std::to_string(i + 1) + " (" + candidate[i].source +
                            ") is the same run as baseline run " + std::to_string(k + 1) +
                            ": a run compared with itself");
        break;
      }

  const auto left_out_notes = [&](const char* side, const std::vector<CompareSample>& runs,
                                  const std::vector<std::size_t>& which) {
    for (std::size_t i : which)
      for (int m = 0; m < kMeasurementCount; ++m)
        if (!runs[i].left_out[m].empty())
          out.notes.push_back(std::string(side) + " run " + std::to_string(i + 1) + " (" + runs[i].source + "): " +
                              measurement_key(m) + " left out of the comparison: " + runs[i].left_out[m]);
  };

  for (ComparedGroup& g : out.groups) {
    const std::string count = plural(g.processes, "process", "processes");
    if (g.baseline.empty() || g.candidate.empty()) {
      const bool no_base = g.baseline.empty();
      g.status = std::string("no ") + (no_base ? "baseline" : "candidate") + " run of " + count + " (the " +
                 (no_base ? "baseline" : "candidate") + "'s runs: " + counts_of(no_base ? baseline : candidate) +
                 " processes): the " + plural(no_base ? g.candidate.size() : g.baseline.size(), "run", "runs") +
                 " of the " + (no_base ? "candidate" : "baseline") + " with " + count +
                 ((no_base ? g.candidate.size() : g.baseline.size()) == 1 ? " is" : " are") + " not compared; runs of different process counts are never compared";
      out.notes.push_back(g.status);
      continue;
    }
    left_out_notes("baseline", baseline, g.baseline);
    left_out_notes("candidate", candidate, g.candidate);

    // Hosts on both sides, and those on one side only.
    std::set<std::string> base_hosts, cand_hosts;
    for (std::size_t i : g.baseline)
      for (const auto& h : baseline[i].hosts) base_hosts.insert(h.name);
    for (std::size_t i : g.candidate)
      for (const auto& h : candidate[i].hosts) cand_hosts.insert(h.name);
    std::vector<std::string> both, only_base, only_cand;
    std::set_intersection(base_hosts.begin(), base_hosts.end(), cand_hosts.begin(), cand_hosts.end(),
                          std::back_inserter(both));
    std::set_difference(base_hosts.begin(), base_hosts.end(), cand_hosts.begin(), cand_hosts.end(),
                        std::back_inserter(only_base));
    std::set_difference(cand_hosts.begin(), cand_hosts.end(), base_hosts.begin(), base_hosts.end(),
                        std::back_inserter(only_cand));
    for (const auto& [side, list] : {std::pair{"baseline", &only_base}, std::pair{"candidate", &only_cand}}) {
      if (list->empty()) continue;
      std::string names;
      for (std::size_t k = 0; k < list->size() && k < 10; ++k) names += (k ? ", " : "") + (*list)[k];
      if (list->size() > 10) names += " and " + std::to_string(list->size() - 10) + " more";
      out.notes.push_back(count + ": " + plural(list->size(), "host", "hosts") + " only in the " + side +
                          " runs, not compared: " + names);
    }
    // Per host and side, the values of every measurement, gathered once.
    std::map<std::string, std::array<std::array<std::vector<double>, kMeasurementCount>, 2>> host_values;
    for (const std::string& h : both) host_values[h];
    const auto gather = [&](const std::vector<CompareSample>& runs, const std::vector<std::size_t>& which, int side) {
      for (std::size_t i : which)
        for (const auto& h : runs[i].hosts) {
          auto it = host_values.find(h.name);
          if (it == host_values.end()) continue;
          for (int m = 0; m < kMeasurementCount; ++m)
            if (!std::isnan(h.rate[m])) it->second[side][m].push_back(h.rate[m]);
        }
    };
    gather(baseline, g.baseline, 0);
    gather(candidate, g.candidate, 1);

    for (int m = 0; m < kMeasurementCount; ++m) {
      const std::pair<FigureKind, std::array<std::optional<double>, kMeasurementCount> CompareSample::*> kinds[] = {
          {FigureKind::Single, &CompareSample::single},
          {FigureKind::Overall, &CompareSample::overall},
          {FigureKind::MedianWorker, &CompareSample::median_worker}};
      for (const auto& [kind, field] : kinds) {
        std::vector<double> b, c;
        for (std::size_t i : g.baseline)
          if ((baseline[i].*field)[m]) b.push_back(*(baseline[i].*field)[m]);
        for (std::size_t i : g.candidate)
          if ((candidate[i].*field)[m]) c.push_back(*(candidate[i].*field)[m]);
        if (b.empty() && c.empty()) continue;  // a figure no run of this count has (one process: no workers)
        g.figures.push_back(figure(m, kind, "", b, c, tolerance));
      }
      for (const auto& [host, sides] : host_values) {
        if (sides[0][m].empty() && sides[1][m].empty()) continue;
        g.figures.push_back(figure(m, FigureKind::Host, host, sides[0][m], sides[1][m], tolerance));
      }
    }
  }
  // Each family decided together: Holm's adjustment over its figures in the whole
  // comparison, in each direction, so that the chance of calling any figure of the family
  // slower (or faster) where nothing changed stays at kFamilyAlpha.
  // Three families: the gate (rank 0's rate and the overall rate), the median workers,
  // the hosts.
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
  if (baseline.empty()) out.notes.push_back("no baseline run given: nothing is compared");
  if (candidate.empty()) out.notes.push_back("no candidate run given: nothing is compared");
  return out;
}

}  // namespace results
