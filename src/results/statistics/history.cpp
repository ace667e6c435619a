#include "results/statistics/history.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "results/statistics/mann_kendall.h"
#include "results/statistics/normal.h"
#include "results/statistics/spread.h"

namespace results {
namespace history {

const char* scope_key(Scope scope) {
  switch (scope) {
    case Scope::Rank0: return "rank0";
    case Scope::Overall: return "overall";
    case Scope::Host: return "host";
  }
  return "rank0";
}

const char* direction_key(Direction direction) {
  switch (direction) {
    case Direction::None: return "none";
    case Direction::Slower: return "slower";
    case Direction::Faster: return "faster";
  }
  return "none";
}

bool HistoryVerdict::any_slower() const {
  for (const auto& v : each)
    if ((v.step.found && v.step.direction == Direction::Slower) ||
        (v.drift.found && v.drift.direction == Direction::Slower))
      return true;
  return false;
}

namespace {

constexpr double kSecondsPerMonth = 30.0 * 86400;
/// In the step's statistic a residual (from the level before, in standard deviations) counts
/// as it is within its reach, the larger of kClip standard deviations and kClipChanges times
/// the smallest change called (in log); beyond its reach it counts as kClip on its side. So a
/// run far off (a busy file system's, tens of % slower) counts as no more than a run kClip
/// off, whatever the spread; and where the spread is small (below about 3.7 % at the default
/// smallest change of 5 %) a step of two or three smallest changes, more than kClip standard
/// deviations itself, counts in full.
constexpr double kClip = 4.0;
constexpr double kClipChanges = 3.0;
/// The level before a step: one Huber step from the median, residuals clipped at this many
/// standard deviations; kLevelGain = P(|Z| < kLevelClip).
constexpr double kLevelClip = 2.0;
constexpr double kLevelGain = 0.9545;
/// Values further than this many (MAD) standard deviations are left out of a variance: close
/// enough that the runs of a busy file system (30 to 60 % slower, their differences with
/// them) are left out even at 10 % spread, as they would pull the correlation towards 0.
constexpr double kTrim = 2.5;
/// E[Z^2 | |Z| < kTrim].
constexpr double kTrimmedVariance = 0.91130;

/// Standard errors added to the estimated correlation of the residuals (see
/// residual_correlation). Without them, sets of simulated series without a change had a
/// false alarm about four times as often as the family's rate allows.
constexpr double kCorrelationMargin = 1.0;

/// The valid runs of a series: their logarithms, times and indices into the points.
struct Valid {
  std::vector<double> y, months;
  std::vector<std::size_t> index;
};

Valid valid_runs(const Series& series) {
  Valid v;
  for (std::size_t i = 0; i < series.points.size(); ++i) {
    const Point& p = series.points[i];
    if (!p.valid || !std::isfinite(p.value) || !(p.value > 0)) continue;
    const double y = std::log(p.value);
    if (!std::isfinite(y)) continue;
    v.y.push_back(y);
    v.months.push_back(double(p.time) / kSecondsPerMonth);
    v.index.push_back(i);
  }
  return v;
}

/// A variance robust to a few values far off: the MAD's standard deviation first, then the
/// mean square of the values within kTrim of them about the median, corrected for the trim.
/// Where more than half the values are equal (MAD 0), the plain mean square about the median.
double robust_variance(std::vector<double> v) {
  if (v.empty()) return 0;
  const double centre = median_of(v);
  std::vector<double> dev(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) dev[i] = std::fabs(v[i] - centre);
  const double s0 = 1.4826 * median_of(dev);
  double sum = 0;
  std::size_t kept = 0;
  for (double d : dev)
    if (s0 == 0 || d <= kTrim * s0) {
      sum += d * d;
      ++kept;
    }
  if (kept == 0) return 0;
  return s0 == 0 ? sum / double(kept) : sum / double(kept) / kTrimmedVariance;
}

/// The lag-1 correlation of a series' residuals from a fit (a step's two levels, a drift's
/// line), for the widening of the tests' variances. From the residuals' ranks (so that the
/// slow runs of a busy file system count as any low run), their lag-1 correlation corrected
/// for the bias of n values (Kendall: E r = rho - (1 + 4 rho) / n) and taken back to the
/// correlation of a Gaussian AR(1) (rho = 2 sin(pi r / 6)); then one standard error
/// (sqrt((1 - rho^2) / n)) added, since an estimate from a few hundred runs is uncertain by
/// about 0.07 and a correlation too low makes false alarms far more often than one too high
/// misses changes.
double residual_correlation(const std::vector<double>& residual) {
  const std::size_t n = residual.size();
  if (n < 8) return 0;
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) { return residual[i] < residual[j]; });
  std::vector<double> rank(n);
  for (std::size_t i = 0; i < n;) {
    std::size_t j = i;
    while (j + 1 < n && residual[order[j + 1]] == residual[order[i]]) ++j;
    for (std::size_t m = i; m <= j; ++m) rank[order[m]] = double(i + j) / 2;
    i = j + 1;
  }
  const double mean = double(n - 1) / 2;
  double num = 0, den = 0;
  for (std::size_t t = 0; t < n; ++t) {
    den += (rank[t] - mean) * (rank[t] - mean);
    if (t > 0) num += (rank[t] - mean) * (rank[t - 1] - mean);
  }
  if (!(den > 0)) return 0;
  const double r = std::clamp((num / den * double(n) + 1) / (double(n) - 4), -1.0, 1.0);
  const double rho = std::clamp(2 * std::sin(std::acos(-1.0) * r / 6), 0.0, 0.9);
  return std::min(0.9, rho + kCorrelationMargin * std::sqrt((1 - rho * rho) / double(n)));
}

}  // namespace

Noise noise_of(const std::vector<double>& y) {
  Noise noise;
  const std::size_t n = y.size();
  if (n < 4) return noise;
  std::vector<double> d1, d2;
  for (std::size_t t = 1; t < n; ++t) d1.push_back(y[t] - y[t - 1]);
  for (std::size_t t = 2; t < n; ++t) d2.push_back(y[t] - y[t - 2]);
  const double v1 = robust_variance(d1), v2 = robust_variance(d2);
  if (!(v1 > 0)) return noise;
  noise.rho = std::clamp(v2 / v1 - 1, 0.0, 0.9);
  noise.sigma = std::sqrt(v1 / (2 * (1 - noise.rho)));
  return noise;
}

namespace {

/// The variance of the mean of `a` consecutive runs of an AR(1) series, relative to
/// independent runs.
double mean_widening(std::size_t a, double rho) {
  double sum = 0, power = 1;
  for (std::size_t j = 1; j < a; ++j) {
    power *= rho;
    if (power < 1e-12) break;
    sum += (1 - double(j) / double(a)) * power;
  }
  return 1 + 2 * sum;
}

/// The sizes of the after side that the step's test asks: min_after, then about 25 % more
/// each, up to the largest allowed.
std::vector<std::size_t> after_grid(std::size_t n, const Settings& s) {
  std::vector<std::size_t> grid;
  const std::size_t min_before = std::max<std::size_t>(s.min_before, 2);  // a level and a variance before
  if (n < min_before + std::max<std::size_t>(s.min_after, 1)) return grid;
  const std::size_t largest = std::min(std::max(s.max_after, s.min_after), n - min_before);
  for (std::size_t a = std::max<std::size_t>(s.min_after, 1); a <= largest;
       a = std::max(a + 1, std::size_t(std::lround(double(a) * 1.25))))
    grid.push_back(a);
  return grid;
}

/// The level of y[first, k): a Huber step from their median (robust to the slow runs of a
/// busy file system, and nearly as precise as a mean).
double level_of(const std::vector<double>& y, std::size_t first, std::size_t k, double sigma) {
  const double centre = median_of(std::vector<double>(y.begin() + long(first), y.begin() + long(k)));
  if (!(sigma > 0)) return centre;
  double sum = 0;
  for (std::size_t t = first; t < k; ++t) sum += std::clamp((y[t] - centre) / sigma, -kLevelClip, kLevelClip);
  return centre + sigma * sum / double(k - first) / kLevelGain;
}

/// One residual, in standard deviations, as the step's statistic counts it: as it is within
/// `reach` (reach_of), kClip on its side beyond.
double counted(double r, double reach) { return std::fabs(r) <= reach ? r : std::copysign(kClip, r); }

/// How far a residual counts as it is, in standard deviations of `sigma`: the larger of kClip
/// and kClipChanges smallest changes.
double reach_of(double sigma, const Settings& s) {
  return std::max(kClip, kClipChanges * std::log1p(std::max(0.0, s.min_change)) / sigma);
}

/// The standardised step of the last `a` runs against the runs before them: residuals from
/// the level before, in standard deviations and counted as counted() does, their mean after
/// against their mean before (both sides counted alike, so the slow runs of a busy file
/// system move neither more than the other), over the standard error from the counted
/// residuals' own variance before (which counts those runs' share) and each side's
/// correlation.
double step_statistic(const std::vector<double>& y, std::size_t a, std::size_t max_before, const Noise& noise,
                      double reach) {
  const std::size_t n = y.size(), k = n - a, first = k > max_before ? k - max_before : 0, b = k - first;
  const double centre = level_of(y, first, k, noise.sigma);
  const auto clipped = [&](std::size_t t) { return counted((y[t] - centre) / noise.sigma, reach); };
  double sum_b = 0, squares_b = 0, sum_a = 0;
  for (std::size_t t = first; t < k; ++t) {
    const double r = clipped(t);
    sum_b += r;
    squares_b += r * r;
  }
  for (std::size_t t = k; t < n; ++t) sum_a += clipped(t);
  const double mean_b = sum_b / double(b), mean_a = sum_a / double(a);
  const double variance = b > 1 ? (squares_b - double(b) * mean_b * mean_b) / double(b - 1) : 1;
  if (!(variance > 0)) return mean_a == mean_b ? 0 : std::copysign(HUGE_VAL, mean_a - mean_b);
  const double se = std::sqrt(variance * (mean_widening(a, noise.rho) / double(a) +
                                          mean_widening(b, noise.rho) / double(b)));
  return (mean_a - mean_b) / se;
}

/// Powers of an AR(1) correlation, rho^d for d = 0, 1, ... (0 past the table: below 1e-300).
struct Powers {
  std::vector<double> table;
  double rho = 0;
  Powers(double r, std::size_t largest) : rho(r) {
    double v = 1;
    for (std::size_t d = 0; d <= largest && v > 1e-300; ++d, v *= r) table.push_back(v);
  }
  double operator()(std::size_t d) const { return d < table.size() ? table[d] : 0; }
};

/// The sum of rho^|i - j| over i in [l1, r1) and j in [l2, r2): the covariance, in units of
/// one run's variance, of the sums of two windows of an AR(1) series.
double ar1_cross(std::size_t l1, std::size_t r1, std::size_t l2, std::size_t r2, const Powers& power) {
  const double rho = power.rho, tail = power(r2 - l2), inverse = 1 / (1 - rho);
  double sum = 0;
  for (std::size_t i = l1; i < r1; ++i) {
    if (i < l2)
      sum += power(l2 - i) * (1 - tail) * inverse;
    else if (i >= r2)
      sum += power(i - r2 + 1) * (1 - tail) * inverse;
    else
      sum += (1 - power(i - l2 + 1)) * inverse + rho * (1 - power(r2 - 1 - i)) * inverse;
  }
  return sum;
}

/// The correlation of the contrasts (mean after - mean before) of two splits of n runs, the
/// last a1 and a2 runs after, for AR(1) noise.
double split_correlation(std::size_t n, std::size_t a1, std::size_t a2, std::size_t max_before,
                         const Powers& power) {
  struct Windows {
    std::size_t bl, br, al, ar;
  };
  const auto windows = [&](std::size_t a) {
    const std::size_t k = n - a, first = k > max_before ? k - max_before : 0;
    return Windows{first, k, k, n};
  };
  const Windows w1 = windows(a1), w2 = windows(a2);
  const auto cov = [&](const Windows& u, const Windows& v) {
    const double ua = double(u.ar - u.al), ub = double(u.br - u.bl), va = double(v.ar - v.al),
                 vb = double(v.br - v.bl);
    return ar1_cross(u.al, u.ar, v.al, v.ar, power) / (ua * va) -
           ar1_cross(u.al, u.ar, v.bl, v.br, power) / (ua * vb) -
           ar1_cross(u.bl, u.br, v.al, v.ar, power) / (ub * va) +
           ar1_cross(u.bl, u.br, v.bl, v.br, power) / (ub * vb);
  };
  const double v1 = cov(w1, w1), v2 = cov(w2, w2);
  if (!(v1 > 0) || !(v2 > 0)) return 0;
  return std::clamp(cov(w1, w2) / std::sqrt(v1 * v2), -1.0, 1.0);
}

/// P(X <= c, Y > c) for standard normals X, Y of correlation r: the integral over y > c of
/// the density times P(X <= c | y), by Simpson's rule (the density falls as exp(-c u) past c).
double upcrossing(double c, double r) {
  if (r >= 1) return 0;
  const double root = std::sqrt(1 - r * r), root_2pi = std::sqrt(2 * std::acos(-1.0));
  const int steps = 400;
  const double span = 8 + 12 / std::max(c, 1.0), h = span / steps;
  double sum = 0;
  for (int i = 0; i <= steps; ++i) {
    const double z = c + h * i;
    const double f = std::exp(-z * z / 2) / root_2pi * normal_upper_tail(-(c - r * z) / root);
    sum += f * (i == 0 || i == steps ? 1 : i % 2 ? 4 : 2);
  }
  return sum * h / 3;
}

/// The p-value of the largest |statistic| over the grid's splits, `c`: an upper bound on
/// P(max |Z_a| >= c) for normal statistics of the splits' correlations (Hunter's bound along
/// the chain of neighbouring splits: P(Z_1 > c) + sum P(Z_i <= c, Z_i+1 > c), for each
/// tail). Neighbouring splits share most of their runs, so this is far below Bonferroni's
/// bound over the splits (the number of splits times one split's p) and still a bound.
double max_split_p(double c, std::size_t n, const std::vector<std::size_t>& grid, std::size_t max_before,
                   double rho) {
  if (!std::isfinite(c)) return 0;
  double p = normal_upper_tail(c);
  if (grid.size() < 2) return std::min(1.0, 2 * p);
  const Powers power(std::clamp(rho, 0.0, 0.9), n);  // no two runs further apart
  for (std::size_t i = 1; i < grid.size(); ++i)
    p += upcrossing(c, split_correlation(n, grid[i - 1], grid[i], max_before, power));
  return std::min(1.0, 2 * p);
}

/// The Hodges-Lehmann shift (median of the differences after - before over every pair).
double hodges_lehmann(const std::vector<double>& before, const std::vector<double>& after) {
  std::vector<double> d;
  d.reserve(before.size() * after.size());
  for (double b : before)
    for (double a : after) d.push_back(a - b);
  return median_of(std::move(d));
}

Direction direction_of(double change) {
  return change < 0 ? Direction::Slower : change > 0 ? Direction::Faster : Direction::None;
}

/// What the step's test found on a series of log rates: the step, its shift in log, and
/// whether it passed the test and was confirmed (whatever its size).
struct StepFit {
  Step step;
  double shift = 0;
  bool significant = false;
  std::size_t split = 0;  // valid index of the first run after the step
  double rho = 0;         // the correlation its test was widened for
};

StepFit judge_step(const Series& series, const Valid& v, const std::vector<double>& y, const Noise& noise,
                   const Settings& s, double alpha) {
  StepFit fit;
  Step& step = fit.step;
  const std::size_t n = y.size();
  const std::vector<std::size_t> grid = after_grid(n, s);
  if (grid.empty()) return fit;
  step.judged = true;
  if (!(noise.sigma > 0)) return fit;  // every run alike: no change to find
  const std::size_t before_runs = std::max({s.max_before, s.min_before, std::size_t(2)});
  const double reach = reach_of(noise.sigma, s);
  std::size_t best_a = grid.front();
  double best_t = 0;
  const auto scan = [&](const Noise& with) {
    best_t = 0;
    for (std::size_t a : grid) {
      const double t = step_statistic(y, a, before_runs, with, reach);
      if (std::fabs(t) > std::fabs(best_t)) {
        best_t = t;
        best_a = a;
      }
    }
  };
  // The best split found with the differences' correlation, then the correlation of the
  // residuals from the two levels at that split, and the split sought again with it.
  scan(noise);
  {
    const std::size_t k = n - best_a;
    const double lb = median_of(std::vector<double>(y.begin(), y.begin() + long(k)));
    const double la = median_of(std::vector<double>(y.begin() + long(k), y.end()));
    std::vector<double> residual(n);
    for (std::size_t t = 0; t < n; ++t) residual[t] = y[t] - (t < k ? lb : la);
    Noise refined = noise;
    refined.rho = residual_correlation(residual);
    fit.rho = refined.rho;
    scan(refined);
  }
  step.p = max_split_p(std::fabs(best_t), n, grid, before_runs, fit.rho);

  // The change placed: among the sizes between the grid's neighbours of the best, the split
  // whose counted residuals differ most between the two sides (a two-sample contrast).
  const auto pos = std::size_t(std::find(grid.begin(), grid.end(), best_a) - grid.begin());
  const std::size_t lo = pos > 0 ? grid[pos - 1] : grid.front();
  const std::size_t hi = pos + 1 < grid.size() ? grid[pos + 1] : grid.back();
  const std::size_t first_best = n - best_a > before_runs ? n - best_a - before_runs : 0;
  const double centre = level_of(y, first_best, n - best_a, noise.sigma);
  std::vector<double> prefix(n + 1, 0);
  for (std::size_t t = 0; t < n; ++t)
    prefix[t + 1] = prefix[t] + counted((y[t] - centre) / noise.sigma, reach);
  std::size_t a_placed = best_a;
  double best_contrast = -1;
  for (std::size_t a = lo; a <= hi; ++a) {
    const std::size_t k = n - a;
    const double after = (prefix[n] - prefix[k]) / double(a), before = prefix[k] / double(k);
    const double contrast = std::fabs(after - before) * std::sqrt(double(a) * double(k) / double(n));
    if (contrast > best_contrast) {
      best_contrast = contrast;
      a_placed = a;
    }
  }
  const std::size_t k = n - a_placed, first = k > before_runs ? k - before_runs : 0;
  const std::vector<double> before(y.begin() + long(first), y.begin() + long(k)), after(y.begin() + long(k), y.end());
  fit.shift = hodges_lehmann(before, after);
  const double lb = median_of(before), la = median_of(after);
  // Its interval: the Hodges-Lehmann shift's variance for normal noise, pi/3 s^2 (1/a + 1/b),
  // with each side's mean widened for the correlation; 95 %, two-sided.
  const double half = 1.959964 * noise.sigma *
                      std::sqrt(std::acos(-1.0) / 3 *
                                (mean_widening(a_placed, fit.rho) / double(a_placed) +
                                 mean_widening(k - first, fit.rho) / double(k - first)));
  step.at = v.index[k];
  step.time = series.points[step.at].time;
  step.change = std::expm1(fit.shift);
  step.low = std::expm1(fit.shift - half);
  step.high = std::expm1(fit.shift + half);
  step.before = k - first;
  step.after = a_placed;
  fit.split = k;
  step.level_before = std::exp(lb);
  step.level_after = std::exp(la);

  // Confirmed by the latest runs: each of the last min_after at least half the smallest
  // change away from the level before, on the step's side (two slow runs among the last
  // three are not a step, nor a step that has gone back).
  const double half_min = 0.5 * std::log1p(s.min_change);
  bool confirmed = true;
  for (std::size_t t = n - std::min(n, s.min_after); t < n; ++t)
    confirmed = confirmed && (fit.shift < 0 ? lb - y[t] : y[t] - lb) >= half_min;
  fit.significant = alpha > 0 && step.p <= alpha && confirmed;  // a p of 0 (underflow) passes no level of 0
  step.found = fit.significant && std::fabs(step.change) >= s.min_change;
  step.direction = step.found ? direction_of(step.change) : Direction::None;
  return fit;
}

/// The drift's test on a series of log rates; `slope` gets the Theil-Sen slope in log per month.
Drift judge_drift(const Valid& v, const std::vector<double>& y, const Noise& noise, const Settings& s,
                  double alpha, double& slope) {
  Drift drift;
  slope = 0;
  const std::size_t n = y.size();
  if (n < std::max<std::size_t>(s.min_drift_runs, 3)) return drift;
  drift.judged = true;
  drift.runs = n;
  drift.from = std::int64_t(std::llround(v.months.front() * kSecondsPerMonth));
  drift.to = std::int64_t(std::llround(v.months.back() * kSecondsPerMonth));
  if (!(noise.sigma > 0)) return drift;
  // The correlation from the residuals about the Theil-Sen line (the slope needs no variance;
  // its interval does).
  PairSlopes slopes = pair_slopes(v.months, y);
  const TheilSen line = theil_sen(slopes, 0);
  std::vector<double> residual(n);
  for (std::size_t t = 0; t < n; ++t) residual[t] = y[t] - line.slope * v.months[t];
  const double centre = median_of(residual);
  for (double& r : residual) r -= centre;
  const MannKendall mk = mann_kendall(y, residual_correlation(residual));
  const TheilSen ts = theil_sen(slopes, mk.variance);
  drift.p = mk.p;
  if (ts.ok) {
    slope = ts.slope;
    drift.per_month = std::expm1(ts.slope);
    drift.low = std::expm1(ts.low);
    drift.high = std::expm1(ts.high);
  }
  drift.found = alpha > 0 && mk.p <= alpha && ts.ok && ts.slope != 0 && (ts.slope < 0) == (mk.s < 0);
  drift.direction = drift.found ? direction_of(ts.slope) : Direction::None;
  return drift;
}

/// The sum of absolute residuals of two levels (medians) split at valid index k.
double step_misfit(const std::vector<double>& y, std::size_t k) {
  const double lb = median_of(std::vector<double>(y.begin(), y.begin() + long(k)));
  const double la = median_of(std::vector<double>(y.begin() + long(k), y.end()));
  double sum = 0;
  for (std::size_t t = 0; t < y.size(); ++t) sum += std::fabs(y[t] - (t < k ? lb : la));
  return sum;
}

/// The same of a line of the given slope through the median of y - slope x.
double line_misfit(const std::vector<double>& x, const std::vector<double>& y, double slope) {
  std::vector<double> r(y.size());
  for (std::size_t t = 0; t < y.size(); ++t) r[t] = y[t] - slope * x[t];
  const double level = median_of(r);
  double sum = 0;
  for (double d : r) sum += std::fabs(d - level);
  return sum;
}

std::string statement(const HistoryVerdict& h, const Settings& s) {
  char text[320];
  if (h.tests == 0) {
    std::snprintf(text, sizeof text, "no series had enough history to be judged");
    return text;
  }
  if (!(s.family_rate > 0)) return "at these settings no false alarm is allowed: no change is called";
  // The design's bound is one history in 1 / family_rate; measured on simulated histories
  // of a storage benchmark's noise, false alarms came 2.5 times as often (30 of 1,200 sets
  // at the default: the runs' correlation and spread are estimated, not known), so the
  // statement gives both ends.
  const double histories = 1 / std::min(s.family_rate, 1.0);
  std::snprintf(text, sizeof text,
                "at these settings about 1 false alarm in %.0f to %.0f histories of this size "
                "(%zu series judged, %zu tests, each at level %.2g)",
                std::max(1.0, histories / 2.5), histories, h.judged, h.tests, h.per_test_alpha);
  return text;
}

}  // namespace

std::size_t tests_of(const Series& series, const Settings& settings) {
  const std::size_t n = valid_runs(series).y.size();
  return std::size_t(!after_grid(n, settings).empty()) +
         std::size_t(n >= std::max<std::size_t>(settings.min_drift_runs, 3));
}

double per_test_alpha(std::size_t tests, const Settings& settings) {
  return tests == 0 ? settings.family_rate : settings.family_rate / double(tests);
}

SeriesVerdict judge_series(const Series& series, const Settings& settings, double alpha) {
  SeriesVerdict verdict;
  const Valid v = valid_runs(series);
  verdict.valid_runs = v.y.size();
  const Noise noise = noise_of(v.y);
  const StepFit step = judge_step(series, v, v.y, noise, settings, alpha);
  double slope = 0;
  verdict.step = step.step;
  verdict.drift = judge_drift(v, v.y, noise, settings, alpha, slope);
  // A step and a drift can each look like the other: where the step's test passed, the one
  // of the two that fits the runs better (smaller absolute residuals) explains them, and the
  // other is asked again of the runs with that explanation taken out.
  if (step.significant) {
    const bool drift_explains = verdict.drift.found &&
                                line_misfit(v.months, v.y, slope) < step_misfit(v.y, step.split);
    if (drift_explains) {
      std::vector<double> flat = v.y;
      for (std::size_t t = 0; t < flat.size(); ++t) flat[t] -= slope * (v.months[t] - v.months.front());
      verdict.step = judge_step(series, v, flat, noise, settings, alpha).step;
    } else {
      std::vector<double> level = v.y;
      for (std::size_t t = step.split; t < level.size(); ++t) level[t] -= step.shift;
      double unused = 0;
      verdict.drift = judge_drift(v, level, noise, settings, alpha, unused);
    }
  }
  verdict.enough = verdict.step.judged || verdict.drift.judged;
  return verdict;
}

HistoryVerdict judge_history(const std::vector<Series>& series, const Settings& settings) {
  HistoryVerdict h;
  for (const Series& s : series) {
    const std::size_t t = tests_of(s, settings);
    h.tests += t;
    h.judged += t > 0;
  }
  h.per_test_alpha = per_test_alpha(h.tests, settings);
  h.each.reserve(series.size());
  for (const Series& s : series) h.each.push_back(judge_series(s, settings, h.per_test_alpha));
  h.rate_statement = statement(h, settings);
  return h;
}

}  // namespace history
}  // namespace results
