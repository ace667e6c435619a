/*
 * Judges whether a candidate set of runs is faster or slower than a baseline. compare_values takes
 * the medians, their ratio and a bootstrap interval, turns the interval's place against the
 * tolerance into interval_verdict, and hands it with a one-sided p-value to settle_verdict, which
 * confirms or withdraws it. holm_adjust prepares the p-values of figures decided together;
 * settle_verdict can then run again on the same comparison, because it starts anew from
 * interval_verdict. An undecided result also gets an estimate of the runs needed, where one can be
 * given.
 */
#include "results/statistics/verdict.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "results/statistics/spread.h"

namespace results {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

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
  // Logarithms turn the ratio into a distance that counts the same way up and down, so half-widths
  // and distances can be divided by each other below.
  const double r = std::log(c.ratio), lo = std::log(c.interval.low), hi = std::log(c.interval.high);
  const double limits[2] = {std::log(1 - tolerance), std::log(1 + tolerance)};
  double distance = std::numeric_limits<double>::infinity(), half = 0;
  for (double limit : limits) {
    if (!(limit >= lo && limit <= hi)) continue;  // neither crossed nor touched
    const double d = std::fabs(r - limit);
    if (d < distance) {
      distance = d;
      // The interval need not be symmetric about the ratio, so the half on the side of the nearest
      // crossed limit is the one that has to shrink.
      half = limit < r ? r - lo : hi - r;
    }
  }
  const int now = std::min(c.n_baseline, c.n_candidate);
  if (!std::isfinite(distance)) return std::max(now + 1, kMinRuns);  // nothing crossed: only too few runs
  // A ratio practically on the limit would need endless runs, and an interval reaching down to 0
  // has an infinite half in logarithms; neither gives a number.
  if (distance < 1e-9 || !std::isfinite(half)) return std::nullopt;
  // Narrowing by a factor f takes f squared times the runs: 5 runs with half 0.08 and distance
  // 0.04 need 5 * 2 * 2 = 20.
  const double needed = std::ceil(now * (half / distance) * (half / distance));
  // Checked while still a double, so that the cast to int below stays in range.
  if (!(needed <= kRunsNeededCap)) return std::nullopt;
  return std::max({static_cast<int>(needed), now + 1, kMinRuns});
}

/// The fewest runs a side at which even the clearest split (every candidate run below, or
/// above, every baseline run) would be called no chance in a family of `family` figures.
int runs_for_clear_split(int family) {
  // For a family of 6, n = 4 gives 6 / 70 = 0.086, still too much, and n = 5 gives 6 / 252 =
  // 0.024, so the answer is 5.
  for (int n = 1; n <= kRunsNeededCap; ++n)
    if (family / choose(2 * n, n) <= kFamilyAlpha) return n;
  // One past the cap tells settle_verdict that no count was found; it then clears runs_needed.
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
  // Sorts indices, not values, so that the results can be written back to the places of their
  // p-values; NaN entries were left out above because they have no order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return p[a] < p[b]; });
  std::vector<double> out(p.size(), kNaN);
  const double k = double(order.size());
  double running = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    // The running maximum keeps a larger p-value from ending up with a smaller adjusted one:
    // {0.01, 0.04, 0.03} becomes 0.03, 0.06 and 0.06, where 0.04 * 1 alone would have given 0.04.
    running = std::max(running, std::min(1.0, (k - double(i)) * p[order[i]]));
    out[order[i]] = running;
  }
  return out;
}

void settle_verdict(FigureComparison& c, double tolerance, double p_adjusted, int family) {
  c.p_adjusted = p_adjusted;
  c.family = family;
  // Verdict and runs_needed are reset first so that nothing of an earlier call with another family
  // remains.
  c.verdict = c.interval_verdict;
  c.runs_needed.reset();
  const bool few = c.n_baseline < kMinRuns || c.n_candidate < kMinRuns;
  const std::string adjusted =
      family > 1 ? ", adjusted for the " + std::to_string(family) + " figures decided together" : "";
  if (c.verdict == Verdict::Slower || c.verdict == Verdict::Faster) {
    // A NaN p-value fails this test too and leads to undecided.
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
      // Returns before runs_to_decide: this interval crosses no limit, so that estimate would see
      // too few runs as the sole obstacle and ignore the size of the family.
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
    // Also reached by an interval within the tolerance that had too few runs; if it touches no
    // limit, 3 runs a side lead to an answer of kMinRuns.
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
  // The candidate goes first, so p_less speaks for a lower candidate (slower) and p_greater for a
  // higher one (faster).
  c.test = mann_whitney(candidate, baseline);
  // Both sides must be non-empty, as the iterators are dereferenced below. Ranges that share just
  // an end value, such as 1 to 2 and 2 to 3, overlap.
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
      // settle_verdict may have set a number of runs for a split that was not clear enough; it is
      // dropped when there is no ratio.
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
  // Beyond is strict and within includes the limits. With tolerance 0.05, 0.90 to 0.94 is slower,
  // 0.97 to 1.02 shows no clear difference, and 0.93 to 1.01 is undecided.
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

}  // namespace results
