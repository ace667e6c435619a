// A seeded simulation of `drives_results compare` on runs whose figures are drawn at random:
// how often the exit status says "slower" (4) where both sides come from one distribution
// (false alarms), and how often it does where the candidate really is slower (power).
// Shared by the compare bench program, which prints the figures, and by a unit test, which
// checks a few cases with fixed seeds.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "results/statistics/compare.h"

namespace results::simulation {

enum class Noise { Normal, Uniform };

struct Case {
  int processes = 3;      // rank 0 and processes - 1 workers, each on a host of its own
  int runs = 5;           // runs a side
  Noise noise = Noise::Normal;
  double level = 0.12;    // standard deviation (Normal) or half-width (Uniform), relative
  double drop = 0;        // the candidate's true rates are (1 - drop) times the baseline's
  int comparisons = 200;
  std::uint64_t seed = 1;
};

struct Outcome {
  int comparisons = 0;
  int slower = 0;  // comparisons that would end with exit status 4
  double share() const { return comparisons ? double(slower) / comparisons : 0; }
};

/// The rates of one run: every figure of every measurement times its own noise.
inline RunSample simulated_run(const Case& c, double scale, std::mt19937_64& random, int index) {
  // The rates of a three-process run on the machine of docs/costs.md, in their units.
  static const double single_rate[kMeasurementCount] = {36000, 56000, 0.15, 0.16, 290, 480};
  static const double worker_rate[kMeasurementCount] = {31000, 49000, 0.13, 0.135, 240, 300};
  const auto factor = [&]() {
    // Drawn from 53 random bits by hand (not the library's distributions), so that the
    // figures are the same on every system.
    const double u = double(random() >> 11) * 0x1.0p-53;
    if (c.noise == Noise::Uniform) return 1 + c.level * (2 * u - 1);
    const double v = (double(random() >> 11) + 0.5) * 0x1.0p-53;  // Box-Muller
    const double z = std::sqrt(-2 * std::log(v)) * std::cos(2 * 3.14159265358979323846 * u);
    return std::max(0.01, 1 + c.level * z);
  };
  RunSample s;
  s.source = "run" + std::to_string(index);
  s.processes = c.processes;
  const int workers = c.processes - 1;
  s.hosts.resize(workers);
  for (int w = 0; w < workers; ++w) {
    char name[16];
    std::snprintf(name, sizeof name, "node%02d", w + 1);
    s.hosts[w].name = name;
  }
  for (int m = 0; m < kMeasurementCount; ++m) {
    s.single[m] = single_rate[m] * scale * factor();
    if (workers == 0) continue;
    std::vector<double> rates;
    double sum = 0;
    for (int w = 0; w < workers; ++w) {
      const double r = worker_rate[m] * scale * factor();
      rates.push_back(r);
      sum += r;
      s.hosts[w].rate[m] = r;
    }
    s.overall[m] = sum;
    s.median_worker[m] = median_of(rates);
  }
  return s;
}

/// `c.comparisons` comparisons of `c.runs` baseline runs against `c.runs` candidate runs.
inline Outcome simulate(const Case& c) {
  std::mt19937_64 random(c.seed);
  Outcome o;
  for (int k = 0; k < c.comparisons; ++k) {
    std::vector<RunSample> baseline, candidate;
    for (int i = 0; i < c.runs; ++i) baseline.push_back(simulated_run(c, 1, random, i));
    for (int i = 0; i < c.runs; ++i) candidate.push_back(simulated_run(c, 1 - c.drop, random, i));
    const Comparison cmp = compare_sides(baseline, candidate, kDefaultTolerance);
    ++o.comparisons;
    o.slower += cmp.any_slower();
  }
  return o;
}

}  // namespace results::simulation
