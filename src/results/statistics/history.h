// A history of runs judged for a change: per series (one figure of one measurement, over
// the archived runs in time order), a step (the latest runs against those before them) and
// a drift (a steady slope over the whole series), with the false alarms held down across
// every series judged together, and the rate of them stated. The method and what it was
// measured to do: docs/results.md, "History: steps and drifts".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace results {
namespace history {

/// Which figure of a run a series follows.
enum class Scope { Rank0, Overall, Host };
/// "rank0", "overall", "host".
const char* scope_key(Scope scope);

/// What a series is: one measurement's figure, for one kind of run (its process count and
/// rank 0's host) and, for Scope::Host, one worker host.
struct SeriesKey {
  int measurement = 0;  // results::Measurement
  Scope scope = Scope::Rank0;
  std::string host;     // Scope::Host: the worker host; empty otherwise
  int processes = 0;
  std::string rank0_host;
};

/// One run's value of a series.
struct Point {
  std::int64_t time = 0;    // the run's time, seconds since the epoch (UTC)
  double value = 0;         // the rate (files/s or MB/s); judged on its logarithm
  std::int64_t run = 0;     // the archive's id of the run
  bool valid = true;        // false: warned, not finite or not positive; left out of the judging
};

struct Series {
  SeriesKey key;
  std::vector<Point> points;  // oldest first
};

/// What the judging may call a change, and how rare a false alarm must be.
struct Settings {
  /// The chance, over the whole set of series judged at once, that at least one of them
  /// gets a verdict although none changed.
  double family_rate = 0.01;
  /// A step smaller than this (as a share of the level) is not called; a step's residuals
  /// count in full within three times it (in log) of the level, or 4 standard deviations.
  double min_change = 0.05;
  std::size_t min_before = 8;      // runs before a step
  std::size_t min_after = 3;       // runs after it, the latest included
  std::size_t min_drift_runs = 10;
  /// How far back the change is looked for: at most this many valid runs after it.
  std::size_t max_after = 90;
  /// The level before a step: the median of at most this many valid runs before it.
  std::size_t max_before = 500;
};

enum class Direction { None, Slower, Faster };
/// "none", "slower", "faster".
const char* direction_key(Direction direction);

/// A step: the level of the latest runs against the level of those before them.
struct Step {
  bool judged = false;       // the series had enough valid runs to be asked
  bool found = false;
  Direction direction = Direction::None;
  std::size_t at = 0;        // index (into Series::points) of the first run after the change
  std::int64_t time = 0;     // that run's time
  double change = 0;         // level after over level before, minus 1 (-0.12: 12 % lower)
  double low = 0, high = 0;  // the interval of `change`
  double p = 1;              // the test's p-value, before the family's correction
  std::size_t before = 0, after = 0;  // valid runs on each side that it rests on
  double level_before = 0, level_after = 0;  // the two levels (medians), in the series' unit
};

/// A drift: a monotone trend over the valid runs.
struct Drift {
  bool judged = false;
  bool found = false;
  Direction direction = Direction::None;
  double per_month = 0;       // Theil-Sen slope, as a share of the level per 30 days (-0.02: 2 % a month slower)
  double low = 0, high = 0;   // its interval
  double p = 1;               // Mann-Kendall's p-value (autocorrelation corrected), before the family's correction
  std::size_t runs = 0;
  std::int64_t from = 0, to = 0;  // times of the first and last valid run
};

struct SeriesVerdict {
  Step step;
  Drift drift;
  std::size_t valid_runs = 0;
  bool enough = false;        // enough history for at least one of the two questions
};

struct HistoryVerdict {
  std::vector<SeriesVerdict> each;   // one per series, in the order given
  std::size_t judged = 0;            // series asked at least one question
  double per_test_alpha = 0;         // the level each single test was held to
  std::size_t tests = 0;             // the tests made, over all series
  /// The false-alarm rate at these settings for a set of this size, in words:
  /// "at these settings about 1 false alarm in 40 to 100 histories of this size".
  std::string rate_statement;
  bool any_slower() const;
};

/// Judges every series at once under `settings`.
HistoryVerdict judge_history(const std::vector<Series>& series, const Settings& settings = {});

/// The noise of a series of log rates: one run's standard deviation and the lag-1 (AR(1))
/// correlation of successive runs, from the variances of the differences at lags 1 and 2
/// (var(y_t - y_t-1) = 2 s^2 (1 - rho), var(y_t - y_t-2) = 2 s^2 (1 - rho^2)), which
/// neither a level, a slow slope nor (but for one or two differences) a step moves; each
/// variance robust to runs far off. Fewer than 4 values, or all differences 0: sigma 0.
struct Noise {
  double sigma = 0;
  double rho = 0;  // in [0, 0.9]
};
Noise noise_of(const std::vector<double>& logs);

/// The tests a series is asked (0, 1 or 2: a step, a drift) under `settings`.
std::size_t tests_of(const Series& series, const Settings& settings = {});
/// One series judged with every single test held to `per_test_alpha` (what judge_history
/// does for each series of the set, with the family's level): the same verdict as within
/// the set, for a set of the same number of tests.
SeriesVerdict judge_series(const Series& series, const Settings& settings, double per_test_alpha);
/// The level each test is held to for `tests` tests in all: family_rate / tests (Holm's
/// first step; Bonferroni's bound on the family).
double per_test_alpha(std::size_t tests, const Settings& settings = {});

}  // namespace history
}  // namespace results
