// Simulated histories of one figure with a storage benchmark's noise: log-normal runs with
// an AR(1) correlation from run to run and a share of runs far slower (a busy file system),
// and on top of that a step, a drift or single bad runs. Shared by the history bench and
// the unit tests of the judging; the same seed gives the same series on every platform
// (mt19937_64 and a Box-Muller transform of our own, not the library's distributions).
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "results/statistics/history.h"

namespace history_simulation {

struct Noise {
  double spread = 0.05;        // standard deviation of a run's log rate
  double rho = 0.3;            // AR(1) correlation of successive runs
  double outlier_share = 0.02; // runs this much slower: uniform in [outlier_low, outlier_high]
  double outlier_low = 0.30, outlier_high = 0.60;
};

struct Change {
  long step_at = -1;       // index of the first run after the step; -1: none
  double step = 0;         // its size (-0.10: 10 % slower)
  long drift_from = 0;     // the drift starts at this run
  double per_month = 0;    // its slope, share of the level per 30 days
  std::vector<long> spikes;  // single runs at spike_size
  double spike_size = -0.5;
};

class Generator {
 public:
  explicit Generator(std::uint64_t seed) : engine_(seed) {}

  double uniform() { return (double(engine_() >> 11) + 0.5) / 9007199254740992.0; }
  double normal() {
    if (have_spare_) {
      have_spare_ = false;
      return spare_;
    }
    const double r = std::sqrt(-2 * std::log(uniform())), angle = 2 * std::acos(-1.0) * uniform();
    spare_ = r * std::sin(angle);
    have_spare_ = true;
    return r * std::cos(angle);
  }

  /// `runs` daily runs from a fixed start, the level 1000.
  results::history::Series series(std::size_t runs, const Noise& noise, const Change& change = {}) {
    results::history::Series s;
    const std::int64_t start = 1780000000;  // a fixed day
    double e = normal() * noise.spread;
    const double innovation = noise.spread * std::sqrt(1 - noise.rho * noise.rho);
    for (std::size_t t = 0; t < runs; ++t) {
      if (t > 0) e = noise.rho * e + innovation * normal();
      double log_rate = std::log(1000.0) + e;
      if (change.step_at >= 0 && long(t) >= change.step_at) log_rate += std::log1p(change.step);
      if (change.per_month != 0 && long(t) > change.drift_from)
        log_rate += std::log1p(change.per_month) * double(long(t) - change.drift_from) / 30;
      if (uniform() < noise.outlier_share)
        log_rate += std::log1p(-(noise.outlier_low + (noise.outlier_high - noise.outlier_low) * uniform()));
      for (long spike : change.spikes)
        if (spike == long(t)) log_rate += std::log1p(change.spike_size);
      results::history::Point p;
      p.time = start + std::int64_t(t) * 86400;
      p.value = std::exp(log_rate);
      p.run = std::int64_t(t) + 1;
      s.points.push_back(p);
    }
    return s;
  }

 private:
  std::mt19937_64 engine_;
  double spare_ = 0;
  bool have_spare_ = false;
};

}  // namespace history_simulation
