// history_bench: how the history's judging (results/statistics/history.h) does on simulated
// histories with a storage benchmark's noise (history_simulation.h): log-normal runs, a
// spread of 2, 5 or 10 % from run to run, AR(1) correlation 0.3, 2 % of runs 30 to 60 %
// slower. A set is 12 measurements x 64 hosts = 768 series of 200 daily runs, judged as
// one family. Prints, with a fixed seed:
//   - no change: series flagged per set (mean, max) and the share of sets with any, beside
//     what a 1 % test of each series alone would flag;
//   - a 10 % step in one series: the runs after it until it is found, and where it is placed;
//   - one -50 % run: the share of series it gets a verdict in;
//   - a drift of 2 % a month at 5 % spread: the runs until it is found;
//   - the time and memory of judging sets of 768 x 200 runs and bigger;
//   - beside each step and drift case, what the best possible test of one series could
//     reach there (best_test): where its power is short of the target, no test meets it at
//     the false-alarm level of the null target.
// The changed series is judged with the level every test of the set of 768 is held to: the
// same verdict as within the set (checked once per case against a whole set).
//
//   history_bench [--trials N] [--null-trials N] [--seed S] [--family-rate R] [--only WHAT]
#include <sys/resource.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "history_simulation.h"
#include "machine_info.h"
#include "results/statistics/normal.h"

namespace {

using history_simulation::Change;
using history_simulation::Generator;
using history_simulation::Noise;
using results::history::Direction;
using results::history::Series;
using results::history::Settings;

constexpr std::size_t kMeasurements = 12, kHosts = 64, kSeries = kMeasurements * kHosts, kRuns = 200;

Noise noise_at(double spread) {
  Noise n;
  n.spread = spread;
  return n;
}

bool flagged(const results::history::SeriesVerdict& v) { return v.step.found || v.drift.found; }

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

std::vector<Series> null_set(Generator& g, std::size_t series, std::size_t runs, double spread) {
  std::vector<Series> set;
  set.reserve(series);
  for (std::size_t i = 0; i < series; ++i) set.push_back(g.series(runs, noise_at(spread)));
  return set;
}

/// What the best test of one series reaches: its z (the change over its standard error) and
/// its power.
struct Oracle {
  double z = 0;
  double power = 0;         // one-sided at kOracleLevel
  double family_power = 0;  // two-sided at the level each test of the family is held to
};

/// The per-series level of the best test: on average 0.5 false flags in a set (at most 2
/// flagged in about 99 % of sets).
constexpr double kOracleLevel = 0.5 / double(kSeries);

/// The best any test can do on one series: Gaussian AR(1) noise of known sigma and rho, no
/// slow runs, the change's form and place known (x: its size per unit at each run, 0 before
/// it), a level and the change's size fitted by generalised least squares. The change's
/// standard error is the square root of the (2, 2) element of (X' Q X)^-1 for X = [1, x] and
/// Q the AR(1) precision matrix, tridiagonal: 1 / (sigma^2 (1 - rho^2)) times 1 at both
/// ends and 1 + rho^2 within on the diagonal, and -rho beside it.
Oracle best_test(const std::vector<double>& x, double size, double sigma, double rho, double family_alpha) {
  const std::size_t n = x.size();
  const auto quad = [&](const auto& u, const auto& v) {
    double sum = 0;
    for (std::size_t t = 0; t < n; ++t) {
      sum += u(t) * v(t) * (t == 0 || t + 1 == n ? 1 : 1 + rho * rho);
      if (t > 0) sum -= rho * (u(t) * v(t - 1) + u(t - 1) * v(t));
    }
    return sum / (sigma * sigma * (1 - rho * rho));
  };
  const auto one = [](std::size_t) { return 1.0; };
  const auto change = [&](std::size_t t) { return x[t]; };
  const double a = quad(one, one), b = quad(one, change), c = quad(change, change);
  Oracle o;
  o.z = std::fabs(size) / std::sqrt(a / (a * c - b * b));
  o.power = results::normal_upper_tail(results::normal_upper_quantile(kOracleLevel) - o.z);
  o.family_power = results::normal_upper_tail(results::normal_upper_quantile(family_alpha / 2) - o.z);
  return o;
}

void print_best_header(double family_alpha) {
  std::printf("  (the best any test can do: Gaussian AR(1) noise of known sigma and rho, the change's place known, "
              "no slow runs, one one-sided GLS test a series at %.2g, critical z %.2f; in brackets two-sided at "
              "the family's %.2g a test, critical z %.2f)\n",
              kOracleLevel, results::normal_upper_quantile(kOracleLevel), family_alpha,
              results::normal_upper_quantile(family_alpha / 2));
}

void print_best(const Oracle& o) {
  std::printf("    the best any test can do: z = %.2f, power %.0f %% (%.0f %%)\n", o.z, 100 * o.power,
              100 * o.family_power);
}

/// The q-quantile (0..1) of values, the largest for none found (given as `missing`).
double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, std::size_t(q * double(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Steps and drifts in simulated histories: false alarms, power, placement and time"};
  int trials = 200, null_trials = 100;
  std::uint64_t seed = 20270104;
  double family_rate = 0.01;
  std::string only;
  app.add_option("--trials", trials, "trials of each step, spike and drift case")->check(CLI::PositiveNumber);
  app.add_option("--null-trials", null_trials, "sets of 768 series without a change, per spread")
      ->check(CLI::PositiveNumber);
  app.add_option("--seed", seed, "seed of the first case (each case adds its own number)");
  app.add_option("--family-rate", family_rate, "the family's false-alarm rate the judging is held to");
  app.add_option("--only", only, "one part: null, step, spike, drift or time");
  CLI11_PARSE(app, argc, argv);

  Settings settings;
  settings.family_rate = family_rate;
  // Every series of a simulated set has two tests (a step and a drift).
  const double alpha = results::history::per_test_alpha(2 * kSeries, settings);
  std::printf("history_bench on %s, load %s, %s\n", machine_line().c_str(), load_average().c_str(),
              now_text().c_str());
  std::printf("sets of %zu series x %zu runs, family rate %g: each test at %.3g; seed %llu\n\n", kSeries, kRuns,
              family_rate, alpha, static_cast<unsigned long long>(seed));
  std::uint64_t index = 0;
  const auto wanted = [&](const char* part) { return only.empty() || only == part; };

  if (wanted("null")) {
    index = 0;  // each part its own seeds, whichever parts run
    std::printf("no change: series flagged per set of %zu (%d sets per spread)\n", kSeries, null_trials);
    std::printf("  %-7s %8s %5s %16s %12s %18s %9s\n", "spread", "mean", "max", "sets with any", "steps/drifts",
                "1 %/series alone", "s/set");
    for (double spread : {0.02, 0.05, 0.10}) {
      Generator g(seed + index++);
      std::size_t total = 0, most = 0, any = 0, steps = 0, drifts = 0, alone = 0;
      std::string statement;
      const auto start = std::chrono::steady_clock::now();
      for (int t = 0; t < null_trials; ++t) {
        const std::vector<Series> set = null_set(g, kSeries, kRuns, spread);
        const auto h = results::history::judge_history(set, settings);
        std::size_t n = 0;
        for (const auto& v : h.each) {
          n += flagged(v);
          steps += v.step.found;
          drifts += v.drift.found;
        }
        total += n;
        most = std::max(most, n);
        any += n > 0;
        if (t == 0) {
          statement = h.rate_statement;
          for (const Series& s : set) alone += flagged(results::history::judge_series(s, settings, 0.01));
        }
      }
      const double per_set = seconds_since(start) / null_trials;
      std::printf("  %5.0f %% %8.3f %5zu %6zu (%5.1f %%) %6zu/%-5zu %18zu %9.2f\n", spread * 100,
                  double(total) / null_trials, most, any, 100.0 * double(any) / null_trials, steps, drifts, alone,
                  per_set);
      if (spread == 0.02) std::printf("  stated: %s\n", statement.c_str());
      std::fflush(stdout);
    }
    std::printf("\n");
  }

  if (wanted("step")) {
    index = 10;  // each part its own seeds, whichever parts run
    std::printf("a 10 %% step in one series (%zu runs before it), %d trials a spread\n", kRuns, trials);
    print_best_header(alpha);
    std::printf("  %-7s %6s %14s %14s %14s %14s %18s\n", "spread", "within", "found within", "and placed +-2",
                "runs: median", "90th pct", "found, placed +-2");
    const std::pair<double, int> cases[] = {{0.02, 4}, {0.05, 8}, {0.10, 30}};
    for (const auto& [spread, within] : cases) {
      Generator g(seed + index++);
      const long longest = std::max(60, 3 * within);
      int found_within = 0, placed = 0, placed_any = 0;
      std::vector<double> first_runs;
      for (int t = 0; t < trials; ++t) {
        Change change;
        change.step_at = long(kRuns);
        change.step = -0.10;
        const Series full = g.series(kRuns + std::size_t(longest), noise_at(spread), change);
        for (long j = 1; j <= longest; ++j) {
          Series s = full;
          s.points.resize(kRuns + std::size_t(j));
          const auto v = results::history::judge_series(s, settings, alpha);
          if (v.step.found && v.step.direction == Direction::Slower) {
            first_runs.push_back(double(j));
            placed_any += std::labs(long(v.step.at) - long(kRuns)) <= 2;
            if (j <= within) {
              ++found_within;
              placed += std::labs(long(v.step.at) - long(kRuns)) <= 2;
            }
            break;
          }
        }
      }
      const std::size_t missed = std::size_t(trials) - first_runs.size();
      std::printf("  %5.0f %% %6d %7d (%3.0f %%) %7d (%3.0f %%) %14.0f %14s", spread * 100, within, found_within,
                  100.0 * found_within / trials, placed, 100.0 * placed / trials, quantile(first_runs, 0.5),
                  missed > std::size_t(trials) / 10 ? "not found"
                                                     : std::to_string(int(quantile(first_runs, 0.9))).c_str());
      std::printf(" %8d of %-4zu", placed_any, first_runs.size());
      std::printf("%s\n", missed ? (" (" + std::to_string(missed) + " not found in " + std::to_string(longest) +
                                    " runs)").c_str()
                                 : "");
      std::vector<double> x(kRuns + std::size_t(within), 0.0);
      std::fill(x.begin() + long(kRuns), x.end(), 1.0);
      print_best(best_test(x, std::log1p(-0.10), spread, noise_at(spread).rho, alpha));
      std::fflush(stdout);
    }
    // The same verdict within a whole set: the changed series among 767 without a change.
    Generator g(seed + index++);
    std::vector<Series> set = null_set(g, kSeries - 1, kRuns + 8, 0.05);
    Change change;
    change.step_at = long(kRuns);
    change.step = -0.10;
    set.push_back(g.series(kRuns + 8, noise_at(0.05), change));
    const auto h = results::history::judge_history(set, settings);
    const auto alone = results::history::judge_series(set.back(), settings, alpha);
    std::printf("  within a whole set: the changed series' verdict %s alone (found %d, at %zu)\n\n",
                h.each.back().step.found == alone.step.found && h.each.back().step.at == alone.step.at
                    ? "the same as"
                    : "DIFFERENT from",
                int(alone.step.found), alone.step.at);
  }

  if (wanted("spike")) {
    index = 20;  // each part its own seeds, whichever parts run
    const int spikes = trials * 50;
    std::printf("one -50 %% run in a series of %zu, %d series a case: share with any verdict\n", kRuns, spikes);
    for (double spread : {0.02, 0.05, 0.10})
      for (int from_end : {1, 3}) {
        Generator g(seed + index++);
        int any = 0;
        for (int t = 0; t < spikes; ++t) {
          Change change;
          change.spikes = {long(kRuns) - from_end};
          any += flagged(results::history::judge_series(g.series(kRuns, noise_at(spread), change), settings, alpha));
        }
        std::printf("  spread %4.0f %%, the run %s: %d of %d (%.3f %%)\n", spread * 100,
                    from_end == 1 ? "the latest    " : "3rd from latest", any, spikes, 100.0 * any / spikes);
        std::fflush(stdout);
      }
    std::printf("\n");
  }

  if (wanted("drift")) {
    index = 30;  // each part its own seeds, whichever parts run
    std::printf("a drift of -2 %% a month at 5 %% spread, daily runs, %d trials\n", trials);
    print_best_header(alpha);
    for (long flat : {0L, long(kRuns)}) {
      Generator g(seed + index++);
      const long longest = 365;
      int within_drift = 0, within_any = 0;
      std::vector<double> first_drift, first_any;
      for (int t = 0; t < trials; ++t) {
        Change change;
        change.per_month = -0.02;
        change.drift_from = flat;
        const Series full = g.series(std::size_t(flat + longest), noise_at(0.05), change);
        long drift_at = 0, any_at = 0;
        for (long j = 1; j <= longest && !drift_at; ++j) {
          if (flat + j < 10) continue;
          Series s = full;
          s.points.resize(std::size_t(flat + j));
          const auto v = results::history::judge_series(s, settings, alpha);
          if (!any_at && ((v.drift.found && v.drift.direction == Direction::Slower) ||
                          (v.step.found && v.step.direction == Direction::Slower)))
            any_at = j;
          if (v.drift.found && v.drift.direction == Direction::Slower) drift_at = j;
        }
        if (drift_at) first_drift.push_back(double(drift_at));
        if (any_at) first_any.push_back(double(any_at));
        within_drift += drift_at && drift_at <= 90;
        within_any += any_at && any_at <= 90;
      }
      std::printf("  %s: found as a drift within 90 runs in %.0f %% (median %.0f runs, 80th pct %s), any slower "
                  "verdict within 90 in %.0f %% (median %.0f)\n",
                  flat ? "after 200 steady runs" : "from the first run  ", 100.0 * within_drift / trials,
                  quantile(first_drift, 0.5),
                  first_drift.size() >= std::size_t(trials) * 8 / 10
                      ? std::to_string(int(quantile(first_drift, 0.8 * trials / double(first_drift.size())))).c_str()
                      : "not found",
                  100.0 * within_any / trials, quantile(first_any, 0.5));
      // The simulation's drift: log1p(per_month) per 30 days after its start, over the 90
      // runs of the target.
      std::vector<double> x(std::size_t(flat + 90), 0.0);
      for (long t = flat + 1; t < flat + 90; ++t) x[std::size_t(t)] = double(t - flat) / 30;
      print_best(best_test(x, std::log1p(-0.02), 0.05, noise_at(0.05).rho, alpha));
      std::fflush(stdout);
    }
    std::printf("\n");
  }

  if (wanted("time")) {
    index = 40;  // each part its own seeds, whichever parts run
    std::printf("time of judging a whole set (5 %% spread, no change)\n");
    const std::pair<std::size_t, std::size_t> sizes[] = {{kSeries, kRuns}, {kSeries, 1000}, {10 * kSeries, kRuns},
                                                         {kHosts, 100000}};
    for (const auto& [series, runs] : sizes) {
      Generator g(seed + index++);
      const std::vector<Series> set = null_set(g, series, runs, 0.05);
      const auto start = std::chrono::steady_clock::now();
      const auto h = results::history::judge_history(set, settings);
      const double s = seconds_since(start);
      std::printf("  %6zu series x %6zu runs: %7.2f s (%.1f us a run), peak memory %ld MiB, %zu judged\n", series,
                  runs, s, 1e6 * s / double(series * runs), peak_rss_kib() / 1024, h.judged);
      std::fflush(stdout);
    }
  }
  return 0;
}
