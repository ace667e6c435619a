// The statistics of the comparison of two sets of runs, against answers known beforehand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "compare_simulation.h"
#include "results/statistics/compare.h"

namespace results {
namespace {

// Two-sided Mann-Whitney p-values worked out by hand. Exact cases: U's distribution counts
// the orderings of the m + n values (C(6,3) = 20, C(10,5) = 252). Tied cases: the normal
// approximation with the tie-corrected variance mn/12 * ((N+1) - sum(t^3-t)/(N(N-1))) and a
// continuity correction of 1/2, p = erfc(z / sqrt 2).
struct RankCase {
  const char* what;
  std::vector<double> a, b;
  double u, p;
  bool exact;
};

TEST(MannWhitney, KnownValues) {
  const RankCase cases[] = {
      // Every a above every b: U = 9 is the largest of 20 orderings' values, p = 2/20.
      {"3 above 3", {4, 5, 6}, {1, 2, 3}, 9, 0.1, true},
      // The mirror image: the same p.
      {"3 below 3", {1, 2, 3}, {4, 5, 6}, 0, 0.1, true},
      // 5 below 5: p = 2/252.
      {"5 below 5", {1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}, 0, 2.0 / 252, true},
      // Interleaved: U = 3; counts of U = 0..9 are 1 1 2 3 3 3 3 2 1 1, P(U <= 3) = 7/20.
      {"interleaved", {1, 3, 5}, {2, 4, 6}, 3, 0.7, true},
      // Unequal sizes, one b above all: U = 0 for m=2, n=4 has 1 of C(6,2) = 15, p = 2/15.
      {"2 below 4", {1, 2}, {3, 4, 5, 6}, 0, 2.0 / 15, true},
      // Ties, 70 orderings, counted one by one with mid-ranks: U = 2.5 or less in 7 of them,
      // p = 2 * 7/70 (the normal approximation would say 0.136658).
      {"ties", {1, 2, 2, 3}, {2, 3, 4, 5}, 2.5, 0.2, true},
      // Ties, 252 orderings: U = 21.5 or more in 10 of them, p = 20/252 = 0.0794 (the normal
      // approximation would say 0.0573).
      {"ties, 5 a side", {2, 6, 6, 6, 6}, {2, 2, 2, 3, 3}, 21.5, 20.0 / 252, true},
      // All equal: nothing tells them apart.
      {"all equal", {7, 7, 7}, {7, 7}, 3, 1.0, false},
  };
  for (const RankCase& c : cases) {
    const RankTest t = mann_whitney(c.a, c.b);
    EXPECT_DOUBLE_EQ(t.u, c.u) << c.what;
    EXPECT_NEAR(t.p, c.p, 2e-6) << c.what;
    EXPECT_EQ(t.exact, c.exact) << c.what;
  }
}

TEST(MannWhitney, LargeSamplesUseTheNormalApproximation) {
  // 60 against 60 with no ties: past the exact table; the two halves of 1..120 are as far
  // apart as they can be, U = 0, z = (1800 - 0.5) / sqrt(3600 * 121 / 12) = 9.444926.
  std::vector<double> a, b;
  for (int i = 1; i <= 60; ++i) a.push_back(i), b.push_back(60 + i);
  const RankTest t = mann_whitney(a, b);
  EXPECT_FALSE(t.exact);
  EXPECT_NEAR(std::log10(t.p), std::log10(std::erfc(9.444926 / std::sqrt(2.0))), 1e-3);
}

TEST(Bootstrap, SameValuesSameInterval) {
  const std::vector<double> b{100, 98, 102, 99, 101}, c{70, 69, 71, 70.5, 68.6};
  const Interval first = bootstrap_ratio_interval(b, c, kConfidence, kResamples, kBootstrapSeed);
  const Interval again = bootstrap_ratio_interval(b, c, kConfidence, kResamples, kBootstrapSeed);
  EXPECT_EQ(first.low, again.low);
  EXPECT_EQ(first.high, again.high);
  // The interval lies within the ratios the values allow and around the ratio of medians.
  EXPECT_GE(first.low, 68.6 / 102);
  EXPECT_LE(first.high, 71 / 98.0);
  EXPECT_LE(first.low, 70.0 / 100);
  EXPECT_GE(first.high, 70.0 / 100);
}

std::vector<double> noisy(double level, int n, double noise) {
  // Deterministic spread within +-noise: 0, +1, -1, +1/2, -1/2, ... times noise.
  const double steps[] = {0, 1, -1, 0.5, -0.5, 0.75, -0.75, 0.25, -0.25, 0.9};
  std::vector<double> v;
  for (int i = 0; i < n; ++i) v.push_back(level * (1 + noise * steps[i % 10]));
  return v;
}

struct VerdictCase {
  const char* what;
  std::vector<double> baseline, candidate;
  Verdict verdict;
  bool runs_needed;  // an undecided verdict names how many runs would decide
};

TEST(CompareValues, Verdicts) {
  const VerdictCase cases[] = {
      {"identical sets, 5 a side, 2 % noise", noisy(100, 5, 0.02), noisy(100, 5, 0.02), Verdict::NoClearDifference,
       false},
      {"30 % drop, 5 a side, 2 % noise", noisy(100, 5, 0.02), noisy(70, 5, 0.02), Verdict::Slower, false},
      {"30 % rise, 5 a side, 2 % noise", noisy(100, 5, 0.02), noisy(130, 5, 0.02), Verdict::Faster, false},
      {"3 a side, overlapping", noisy(100, 3, 0.02), noisy(99, 3, 0.02), Verdict::Undecided, true},
      {"3 a side, 30 % apart, no overlap", noisy(100, 3, 0.02), noisy(70, 3, 0.02), Verdict::Slower, false},
      {"1 a side: no spread shown", {100}, {70}, Verdict::Undecided, true},
      {"7 % drop in 20 % noise, 5 a side", noisy(100, 5, 0.2), noisy(93, 5, 0.2), Verdict::Undecided, true},
      {"2 % drop, 10 a side, 1 % noise", noisy(100, 10, 0.01), noisy(98, 10, 0.01), Verdict::NoClearDifference,
       false},
  };
  for (const VerdictCase& c : cases) {
    const FigureComparison r = compare_values(c.baseline, c.candidate, kDefaultTolerance);
    EXPECT_EQ(verdict_name(r.verdict), std::string(verdict_name(c.verdict))) << c.what << ": " << r.reason;
    EXPECT_EQ(r.runs_needed.has_value(), c.runs_needed) << c.what;
    if (r.runs_needed) {
      EXPECT_GE(*r.runs_needed, kMinRuns) << c.what;
    }
    EXPECT_LE(r.interval.low, r.ratio) << c.what;
    EXPECT_GE(r.interval.high, r.ratio) << c.what;
  }
  // More noise needs more runs; a ratio at the tolerance, none.
  const auto need = [](double drop, double noise) {
    return compare_values(noisy(100, 5, noise), noisy(100 - drop, 5, noise), kDefaultTolerance).runs_needed.value_or(0);
  };
  for (double noise : {0.2, 0.3, 0.4, 0.6}) std::printf("15%% drop, noise %g: %d runs\n", noise, need(15, noise));
  EXPECT_GT(need(15, 0.4), need(15, 0.2));
  EXPECT_GT(need(15, 0.2), 5);
  EXPECT_EQ(need(5, 0.2), 0);
}

RunSample sample(const std::string& source, int processes, double scale) {
  RunSample s;
  s.source = source;
  s.processes = processes;
  for (int m = 0; m < kMeasurementCount; ++m) {
    s.single[m] = 100 * scale;
    if (processes > 1) {
      s.overall[m] = 190 * scale;
      s.median_worker[m] = 95 * scale;
    }
  }
  s.hosts.push_back({"n1", {}});
  s.hosts.back().rate.fill(processes > 1 ? 95 * scale : std::nan(""));
  return s;
}

std::vector<RunSample> side(const char* name, int processes, double level, int n) {
  std::vector<RunSample> v;
  const std::vector<double> levels = noisy(level, n, 0.02);
  for (int i = 0; i < n; ++i) v.push_back(sample(name + std::to_string(i), processes, levels[i] / 100));
  return v;
}

TEST(CompareSides, GroupsAndPlainWords) {
  // A 30 % drop: every figure of every measurement, and the host, is slower.
  Comparison c = compare_sides(side("b", 3, 100, 5), side("c", 3, 70, 5), kDefaultTolerance);
  ASSERT_EQ(c.groups.size(), 1u);
  EXPECT_EQ(c.groups[0].figures.size(), 6u * 4);
  EXPECT_EQ(c.count(Verdict::Slower), 24);
  EXPECT_TRUE(c.any_slower());

  // Identical sets: no clear difference anywhere.
  c = compare_sides(side("b", 3, 100, 5), side("c", 3, 100, 5), kDefaultTolerance);
  EXPECT_EQ(c.count(Verdict::NoClearDifference), 24);
  EXPECT_FALSE(c.any_slower());

  // One process: rank 0 alone is the only figure.
  c = compare_sides(side("b", 1, 100, 5), side("c", 1, 70, 5), kDefaultTolerance);
  EXPECT_EQ(c.groups[0].figures.size(), 6u);

  // Another process count on each side: both said, nothing compared.
  c = compare_sides(side("b", 3, 100, 5), side("c", 5, 70, 5), kDefaultTolerance);
  ASSERT_EQ(c.groups.size(), 2u);
  EXPECT_FALSE(c.any_compared());
  EXPECT_FALSE(c.any_slower());
  EXPECT_NE(c.groups[0].status.find("no candidate run of 3 processes"), std::string::npos) << c.groups[0].status;
  EXPECT_NE(c.groups[1].status.find("no baseline run of 5 processes"), std::string::npos) << c.groups[1].status;

  // One side empty.
  c = compare_sides(side("b", 3, 100, 5), {}, kDefaultTolerance);
  EXPECT_FALSE(c.any_compared());
  ASSERT_FALSE(c.notes.empty());
  EXPECT_EQ(c.notes.back(), "no candidate run given: nothing is compared");

  // A measurement left out of one run is said, and that run's figure is not counted.
  auto base = side("b", 3, 100, 5);
  base[2].left_out[kLowWrite] = "warnings about its figures";
  base[2].single[kLowWrite].reset();
  base[2].overall[kLowWrite].reset();
  base[2].median_worker[kLowWrite].reset();
  base[2].hosts[0].rate[kLowWrite] = std::nan("");
  c = compare_sides(base, side("c", 3, 100, 5), kDefaultTolerance);
  bool said = false;
  for (const std::string& note : c.notes)
    said = said || note == "baseline run 3 (b2): LowWrite left out of the comparison: warnings about its figures";
  EXPECT_TRUE(said);
  for (const ComparedFigure& f : c.groups[0].figures)
    EXPECT_EQ(f.result.n_baseline, f.measurement == kLowWrite ? 4 : 5);

  // The same run twice on a side counts once.
  base = side("b", 3, 100, 5);
  for (auto& s : base) s.identity = "JST_x_" + s.source;
  base.push_back(base[0]);
  c = compare_sides(base, side("c", 3, 100, 5), kDefaultTolerance);
  EXPECT_EQ(c.groups[0].baseline.size(), 5u);
}

// The run-to-run view and the comparison group inputs by one rule: by process count in the
// order of first appearance, and an input with the result-file name of an earlier one of
// its count is that run again. A name met at another process count is another run.
TEST(Grouping, OneRuleForTheSameRunAndTheProcessCounts) {
  const auto input = [](int processes, const char* identity) {
    RunSample s;
    s.processes = processes;
    s.identity = identity;
    return s;
  };
  const std::vector<RunSample> runs = {input(3, "X"), input(5, ""), input(3, "X"), input(3, "Y"),
                                       input(5, "X"), input(3, ""),  input(3, "")};
  const std::vector<ProcessCount> groups = by_process_count(runs);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].processes, 3);
  EXPECT_EQ(groups[0].runs, (std::vector<std::size_t>{0, 3, 5, 6}));  // no name: never the same run
  EXPECT_EQ(groups[0].repeats, (std::vector<std::pair<std::size_t, std::size_t>>{{2, 0}}));
  EXPECT_EQ(groups[1].processes, 5);
  EXPECT_EQ(groups[1].runs, (std::vector<std::size_t>{1, 4}));
  EXPECT_TRUE(groups[1].repeats.empty());

  const std::vector<RunGroup> view = group_runs(runs);
  ASSERT_EQ(view.size(), 2u);
  EXPECT_EQ(view[0].same_run, (std::vector<std::size_t>{2}));
  Comparison c = compare_sides(runs, {input(3, "Y")}, kDefaultTolerance);
  ASSERT_EQ(c.groups.size(), 2u);
  EXPECT_EQ(c.groups[0].baseline, groups[0].runs);
  bool repeat_said = false, itself_said = false;
  for (const std::string& note : c.notes) {
    repeat_said = repeat_said || note.find("baseline run 3 () is the same run as baseline run 1") == 0;
    itself_said = itself_said || note.find("candidate run 1 () is the same run as baseline run 4") == 0;
  }
  EXPECT_TRUE(repeat_said);
  EXPECT_TRUE(itself_said);
}

// Edge cases of one figure: every one ends with a verdict, a reason and finite or plainly
// absent figures, never NaN where a number is shown.
struct EdgeCase {
  const char* what;
  std::vector<double> baseline, candidate;
  Verdict verdict;
  bool runs_needed;
  const char* reason;  // a piece of the reason
};

TEST(CompareValues, EdgeCases) {
  const double big = 1.7e308;
  const EdgeCase cases[] = {
      {"zeros on both sides", {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, Verdict::Undecided, false, "both sides are 0"},
      {"zeros on the baseline, rates on the candidate", {0, 0, 0, 0, 0}, {5, 6, 7, 5, 6}, Verdict::Faster, false,
       "beyond the tolerance"},
      {"rates dropped to zero", {5, 6, 7, 5, 6}, {0, 0, 0, 0, 0}, Verdict::Slower, false, "beyond the tolerance"},
      // One resample in twenty draws the zero three times: the interval is open above.
      {"a zero among the baseline's runs", {0, 100, 101, 99, 100}, {100, 99, 101, 100, 100.5}, Verdict::Undecided,
       false, "crosses"},
      {"near the largest double", {big, big * 0.99, big * 0.98, big * 0.995, big * 0.985},
       {big * 0.7, big * 0.69, big * 0.71, big * 0.7, big * 0.695}, Verdict::Slower, false, "beyond"},
      {"denormal rates", {4e-320, 4.1e-320, 3.9e-320, 4e-320, 4.05e-320}, {4e-320, 4.1e-320, 3.9e-320, 4e-320, 4.05e-320},
       Verdict::NoClearDifference, false, "within"},
      // 2 runs a side that do not overlap: one ordering in six, which chance gives often.
      {"2 a side, 30 % apart", {100, 101}, {70, 71}, Verdict::Undecided, true, "chance gives so clear a split"},
  };
  for (const EdgeCase& c : cases) {
    const FigureComparison r = compare_values(c.baseline, c.candidate, kDefaultTolerance);
    EXPECT_EQ(verdict_name(r.verdict), std::string(verdict_name(c.verdict))) << c.what << ": " << r.reason;
    EXPECT_EQ(r.runs_needed.has_value(), c.runs_needed) << c.what << ": " << r.reason;
    EXPECT_NE(r.reason.find(c.reason), std::string::npos) << c.what << ": " << r.reason;
    EXPECT_FALSE(std::isnan(r.median_baseline) || std::isnan(r.median_candidate)) << c.what;
    if (r.median_baseline > 0) {
      EXPECT_TRUE(std::isfinite(r.ratio) && std::isfinite(r.interval.low)) << c.what;
      EXPECT_FALSE(std::isnan(r.interval.high)) << c.what;
    }
  }
  // Medians of values near the largest double are not infinite.
  EXPECT_DOUBLE_EQ(median_of({big, big}), big);
}

TEST(CompareValues, AnIntervalThatTouchesTheToleranceDoesNotCrossIt) {
  // The interval [low, high] ends exactly on 1 - T: undecided, and it asks for more runs
  // than there are, never for the same number.
  FigureComparison c;
  c.n_baseline = c.n_candidate = 8;
  c.median_baseline = 100;
  c.median_candidate = 90;
  c.ratio = 0.9;
  c.interval = {0.85, 1 - kDefaultTolerance};
  c.interval_verdict = Verdict::Undecided;
  settle_verdict(c, kDefaultTolerance, std::nan(""), 1);
  EXPECT_EQ(c.verdict, Verdict::Undecided);
  EXPECT_NE(c.reason.find("touches"), std::string::npos) << c.reason;
  ASSERT_TRUE(c.runs_needed.has_value());
  EXPECT_GT(*c.runs_needed, 8);
}

TEST(Holm, KnownAdjustments) {
  // p = 0.01, 0.04, 0.03, 0.005 over four: sorted 0.005*4, 0.01*3, 0.03*2, 0.04*1 made monotone.
  const std::vector<double> adjusted = holm_adjust({0.01, 0.04, 0.03, 0.005, std::nan("")});
  EXPECT_NEAR(adjusted[3], 0.02, 1e-12);
  EXPECT_NEAR(adjusted[0], 0.03, 1e-12);
  EXPECT_NEAR(adjusted[2], 0.06, 1e-12);
  EXPECT_NEAR(adjusted[1], 0.06, 1e-12);
  EXPECT_TRUE(std::isnan(adjusted[4]));
}

TEST(MannWhitney, OneSidedExactWithTies) {
  // Baseline {1,1,2}, candidate {0,0,1}: mid-ranks 1.5 1.5 4 4 4 6 over the values
  // 0 0 1 1 1 2; the candidate's rank sum 1.5 + 1.5 + 4 = 7 is the least of the 20
  // choices of three (only {0,0,x} with x one of the three 1s reaches it: 3 of 20).
  const RankTest t = mann_whitney({0, 0, 1}, {1, 1, 2});
  EXPECT_NEAR(t.p_less, 3.0 / 20, 1e-12);
  EXPECT_NEAR(t.p_greater, 1.0, 1e-12);
}

// The exit status over a whole comparison, from the seeded simulation the compare bench
// prints in full: where nothing changed, "slower" comes at most once in twenty comparisons,
// also from few runs and with many hosts; a real drop of 30 % is still found.
struct GateCase {
  const char* what;
  simulation::Case c;
  int most_slower, least_slower;
};

TEST(CompareGate, SimulatedFalseAlarmsAndPower) {
  using simulation::Noise;
  const GateCase cases[] = {
      {"3 processes, 2 a side, +-20 %", {3, 2, Noise::Uniform, 0.20, 0, 100, 11}, 0, 0},
      {"3 processes, 3 a side, +-20 %", {3, 3, Noise::Uniform, 0.20, 0, 100, 12}, 0, 0},
      {"3 processes, 5 a side, 12 %", {3, 5, Noise::Normal, 0.12, 0, 100, 13}, 5, 0},
      {"33 processes, 5 a side, 12 %", {33, 5, Noise::Normal, 0.12, 0, 20, 14}, 1, 0},
      {"3 processes, 30 % drop, 5 a side, 2 %", {3, 5, Noise::Normal, 0.02, 0.3, 20, 15}, 20, 20},
      {"33 processes, 30 % drop, 5 a side, 2 %", {33, 5, Noise::Normal, 0.02, 0.3, 5, 16}, 5, 5},
  };
  for (const GateCase& g : cases) {
    const simulation::Outcome o = simulation::simulate(g.c);
    EXPECT_LE(o.slower, g.most_slower) << g.what;
    EXPECT_GE(o.slower, g.least_slower) << g.what;
  }
}

TEST(CompareSides, HostsAreShownBesideTheExitStatus) {
  // One host of 33 processes 40 % slower in every run, nothing else changed: its figures
  // may be called slower, the exit status does not follow them.
  simulation::Case c{33, 10, simulation::Noise::Normal, 0.01, 0, 1, 7};
  std::mt19937_64 random(7);
  std::vector<RunSample> baseline, candidate;
  for (int i = 0; i < 10; ++i) baseline.push_back(simulation::simulated_run(c, 1, random, i));
  for (int i = 0; i < 10; ++i) {
    candidate.push_back(simulation::simulated_run(c, 1, random, i));
    for (double& r : candidate.back().hosts[4].rate) r *= 0.6;
  }
  const Comparison cmp = compare_sides(baseline, candidate, kDefaultTolerance);
  int slower_hosts = 0;
  for (const ComparedFigure& f : cmp.groups[0].figures)
    slower_hosts += f.kind == FigureKind::Host && f.result.verdict == Verdict::Slower;
  EXPECT_EQ(slower_hosts, 6);
  EXPECT_FALSE(cmp.any_slower());
}

}  // namespace
}  // namespace results
