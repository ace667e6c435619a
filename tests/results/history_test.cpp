// The judging of a history of runs: steps and drifts found where they are, nothing found in
// noise, spikes, ties, equal values or too short a history, and the family's correction.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <tuple>

#include "history_simulation.h"
#include "results/statistics/history.h"

namespace results {
namespace history {
namespace {

using history_simulation::Change;
using history_simulation::Generator;
using history_simulation::Noise;

Noise quiet(double spread) {
  Noise n;
  n.spread = spread;
  return n;
}

Series constant(std::size_t runs, double value) {
  Series s;
  for (std::size_t t = 0; t < runs; ++t) s.points.push_back({std::int64_t(t) * 86400, value, std::int64_t(t), true});
  return s;
}

// One series judged alone (a family of one): what is found, and where.
struct Case {
  const char* what;
  Series series;
  bool enough;
  bool step;         // a step found
  bool drift;        // a drift found
  Direction direction = Direction::None;  // of what was found
  long at = -1;      // the step's place (index into the points), within 2; -1: not checked
  double size = 0;   // the step's change or the drift's slope per month, within its interval
};

std::vector<Case> cases() {
  std::vector<Case> c;
  {
    Change ch;
    ch.step_at = 90;
    ch.step = -0.20;
    c.push_back({"a 20 % step 10 runs ago", Generator(1).series(100, quiet(0.02), ch), true, true, false,
                 Direction::Slower, 90, -0.20});
  }
  {
    Change ch;
    ch.step_at = 150;
    ch.step = 0.15;
    c.push_back({"a 15 % step up 30 runs ago", Generator(2).series(180, quiet(0.03), ch), true, true, false,
                 Direction::Faster, 150, 0.15});
  }
  {
    Change ch;
    ch.per_month = -0.03;
    c.push_back({"a drift of 3 % a month", Generator(3).series(200, quiet(0.02), ch), true, false, true,
                 Direction::Slower, -1, -0.03});
  }
  {
    // A steady fall of 1 % a day over a month: the trend is not to be taken for correlation
    // from run to run (the correlation estimated with the slope taken out).
    Change ch;
    ch.per_month = std::pow(0.99, 30) - 1;
    c.push_back({"a fall of 1 % a day over 30 runs", Generator(13).series(30, quiet(0.02), ch), true, false, true,
                 Direction::Slower, -1, ch.per_month});
  }
  {
    Change ch;
    ch.spikes = {99};
    c.push_back({"a -50 % run, the latest", Generator(4).series(100, quiet(0.02), ch), true, false, false});
  }
  {
    Change ch;
    ch.spikes = {97, 99};
    c.push_back({"two -50 % runs of the last three", Generator(5).series(100, quiet(0.02), ch), true, false,
                 false});
  }
  {
    // Without slow runs of a busy file system: one just before the step would make three low
    // runs, which no test can tell from a step of three.
    Change ch;
    ch.step_at = 98;
    ch.step = -0.30;
    Noise clean = quiet(0.02);
    clean.outlier_share = 0;
    c.push_back({"a 30 % step with 2 runs after", Generator(6).series(100, clean, ch), true, false, false});
  }
  {
    Change ch;
    ch.step_at = 70;
    ch.step = -0.03;
    c.push_back({"a 3 % step, below the 5 % minimum", Generator(7).series(100, quiet(0.005), ch), true, false,
                 false});
  }
  {
    Change ch;
    ch.step_at = 90;
    ch.step = -0.20;
    Series s = Generator(8).series(10, quiet(0.02), ch);
    c.push_back({"10 runs: a drift asked, no step", s, true, false, false});
    s.points.pop_back();
    c.push_back({"9 runs: too little history", s, false, false, false});
  }
  c.push_back({"all equal", constant(60, 1234.5), true, false, false});
  for (std::size_t n : {0, 1, 2})
    c.push_back({"0, 1 or 2 runs", constant(n, 10.0), false, false, false});
  {
    // Rates in whole files/s around 20: most runs tie with others.
    Series s = Generator(9).series(120, quiet(0.04));
    for (auto& p : s.points) p.value = std::round(p.value / 50);
    c.push_back({"ties, no change", s, true, false, false});
    Change ch;
    ch.step_at = 100;
    ch.step = -0.25;
    Series t = Generator(10).series(120, quiet(0.04), ch);
    for (auto& p : t.points) p.value = std::round(p.value / 50);
    c.push_back({"ties and a 25 % step", t, true, true, false, Direction::Slower, 100, -0.25});
  }
  {
    // A step with invalid runs among the valid ones: left out, the step still placed on the
    // points' own index.
    Change ch;
    ch.step_at = 80;
    ch.step = -0.20;
    Series s = Generator(11).series(100, quiet(0.02), ch);
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    s.points[85].value = nan;
    s.points[86].value = inf;
    s.points[87].value = 0;
    s.points[88].value = -5;
    s.points[99].valid = false;
    s.points[99].value = 1e9;  // a warned run, far faster: ignored
    s.points[40].value = nan;
    c.push_back({"NaN, inf, 0, negative and invalid runs left out", s, true, true, false, Direction::Slower, 80,
                 -0.20});
    Series all_bad = constant(30, nan);
    c.push_back({"every run NaN", all_bad, false, false, false});
  }
  return c;
}

TEST(History, JudgesEachSeries) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    const HistoryVerdict h = judge_history({c.series});
    ASSERT_EQ(h.each.size(), 1u);
    const SeriesVerdict& v = h.each[0];
    EXPECT_EQ(v.enough, c.enough);
    EXPECT_EQ(v.step.found, c.step) << "step p " << v.step.p << " change " << v.step.change << " at "
                                     << v.step.at;
    EXPECT_EQ(v.drift.found, c.drift) << "drift p " << v.drift.p << " slope " << v.drift.per_month;
    if (!c.enough) {
      EXPECT_FALSE(v.step.judged);
      EXPECT_FALSE(v.drift.judged);
      EXPECT_EQ(h.tests, 0u);
      EXPECT_EQ(h.rate_statement, "no series had enough history to be judged");
    }
    if (c.step) {
      EXPECT_EQ(v.step.direction, c.direction);
      EXPECT_NEAR(double(v.step.at), double(c.at), 2.0);
      EXPECT_EQ(v.step.time, c.series.points[v.step.at].time);
      EXPECT_LE(v.step.low, c.size);
      EXPECT_GE(v.step.high, c.size);
      EXPECT_LE(v.step.low, v.step.change);
      EXPECT_GE(v.step.high, v.step.change);
      EXPECT_GE(v.step.after, 3u);
      EXPECT_GE(v.step.before, 8u);
      EXPECT_EQ(v.step.before + v.step.after, v.valid_runs);  // all runs before: fewer than max_before
    }
    if (c.drift) {
      EXPECT_EQ(v.drift.direction, c.direction);
      EXPECT_LE(v.drift.low, c.size);
      EXPECT_GE(v.drift.high, c.size);
      EXPECT_EQ(v.drift.runs, v.valid_runs);
      EXPECT_EQ(v.drift.from, c.series.points.front().time);
      EXPECT_EQ(v.drift.to, c.series.points.back().time);
    }
    if (!c.step) {
      EXPECT_EQ(v.step.direction, Direction::None);
    }
    if (!c.drift) {
      EXPECT_EQ(v.drift.direction, Direction::None);
    }
  }
}

TEST(History, InvalidRunsCountNeither) {
  Series s = constant(12, 100.0);
  s.points[3].valid = false;
  s.points[4].value = std::numeric_limits<double>::quiet_NaN();
  s.points[5].value = 0;
  const HistoryVerdict h = judge_history({s});
  EXPECT_EQ(h.each[0].valid_runs, 9u);
  EXPECT_FALSE(h.each[0].enough);  // 9 valid runs: fewer than a drift needs
}

// Settings at their edges: nothing divides by an empty side, and a family rate of 0 calls
// no change, however clear.
TEST(History, SettingsAtTheirEdges) {
  Change ch;
  ch.step_at = 40;
  ch.step = -0.5;
  const Series s = Generator(12).series(50, quiet(0.02), ch);
  Settings bare;
  bare.min_before = 0;
  bare.min_after = 0;
  bare.min_drift_runs = 0;
  bare.max_before = 0;
  const SeriesVerdict v = judge_series(s, bare, 0.01);
  EXPECT_TRUE(v.step.found);
  EXPECT_TRUE(std::isfinite(v.step.change));
  EXPECT_NEAR(double(v.step.at), 40.0, 2.0);
  Settings none;
  none.family_rate = 0;
  const HistoryVerdict h = judge_history({s}, none);
  EXPECT_FALSE(h.each[0].step.found);
  EXPECT_FALSE(h.each[0].drift.found);
  EXPECT_EQ(h.rate_statement, "at these settings no false alarm is allowed: no change is called");
}

// One series judged at the level each test of a set of 768 series is held to (1,536 tests):
// where a set's verdicts are made. At 2 % spread a 10 % step is five standard deviations,
// beyond the clip of 4: it counts in full, as it is within three smallest changes of the
// level, and is found 4 runs after it; a 20 % step, further off, still counts as 4 standard
// deviations a run. Runs further off count as 4 whatever the spread, so two far-off runs
// among the latest three are not a step even where the third, a little slow, lets the
// latest runs' confirmation pass.
TEST(History, AtTheLevelOfASet) {
  const double set_level = per_test_alpha(1536);
  struct SetCase {
    const char* what;
    Series series;
    bool step;
    long at;  // the step's place, within 2
  };
  std::vector<SetCase> cases;
  for (const auto& [what, size, runs_after] :
       {std::tuple{"a 10 % step at 2 % spread, 4 runs after it", -0.10, 4},
        std::tuple{"a 20 % step at 2 % spread, 5 runs after it", -0.20, 5}}) {
    Change ch;
    ch.step_at = 200;
    ch.step = size;
    cases.push_back({what, Generator(13).series(200 + std::size_t(runs_after), quiet(0.02), ch), true, 200});
  }
  {
    Noise clean = quiet(0.02);
    clean.outlier_share = 0;
    Series s = Generator(10).series(200, clean);
    s.points[197].value *= 0.95;
    s.points[198].value *= 0.6;
    s.points[199].value *= 0.5;
    cases.push_back({"the latest three 5, 40 and 50 % slower", s, false, -1});
  }
  for (const SetCase& c : cases) {
    SCOPED_TRACE(c.what);
    const SeriesVerdict v = judge_series(c.series, Settings{}, set_level);
    EXPECT_EQ(v.step.found, c.step) << "step p " << v.step.p << " change " << v.step.change;
    if (c.step) {
      EXPECT_EQ(v.step.direction, Direction::Slower);
      EXPECT_NEAR(double(v.step.at), double(c.at), 2.0);
    }
  }
}

// Many series without a change, judged at once: none gets a verdict, while a test of each
// series at 5 % alone flags several of the same series.
TEST(History, FamilyCorrection) {
  Generator g(42);
  std::vector<Series> set;
  for (int i = 0; i < 300; ++i) set.push_back(g.series(120, quiet(0.05)));
  const HistoryVerdict h = judge_history(set);
  EXPECT_EQ(h.judged, 300u);
  EXPECT_EQ(h.tests, 600u);
  EXPECT_DOUBLE_EQ(h.per_test_alpha, 0.01 / 600);
  std::size_t flagged = 0;
  for (const auto& v : h.each) flagged += v.step.found || v.drift.found;
  EXPECT_EQ(flagged, 0u);
  EXPECT_FALSE(h.any_slower());
  EXPECT_NE(h.rate_statement.find("about 1 false alarm in 40 to 100 histories of this size"), std::string::npos)
      << h.rate_statement;

  std::size_t alone = 0;
  for (const Series& s : set) {
    const SeriesVerdict v = judge_series(s, Settings{}, 0.05);
    alone += v.step.found || v.drift.found;
  }
  EXPECT_GE(alone, 5u) << alone;
}

}  // namespace
}  // namespace history
}  // namespace results
