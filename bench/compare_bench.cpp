// compare_bench: how often `drives_results compare` ends with exit status 4 ("slower"),
// from a seeded simulation of runs whose figures are drawn at random (see
// compare_simulation.h). False alarms: both sides drawn from one distribution, at 2, 3, 4,
// 5 and 10 runs a side, 3 and 33 processes, noise of 2 % and 12 % (standard deviation,
// normal) and +-20 % (uniform, standard deviation 11.5 %). Power: a true drop of 30 % (and
// 10 %) with 5 runs a side. Prints one line per case; the same seed gives the same figures.
// Cases of 33 processes make a fifth of the comparisons (each has nine times the figures).
//
//   compare_bench [--comparisons N] [--seed S]
#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "compare_simulation.h"

int main(int argc, char** argv) {
  using namespace results::simulation;
  CLI::App app{"False alarms and power of the comparison's exit status, simulated"};
  int comparisons = 1000;
  std::uint64_t seed = 20261214;
  app.add_option("--comparisons", comparisons, "comparisons per case")->check(CLI::PositiveNumber);
  app.add_option("--seed", seed, "seed of the first case (each case adds its index)");
  CLI11_PARSE(app, argc, argv);

  std::printf("%-12s %9s %5s %-16s %6s %12s %9s\n", "what", "processes", "runs", "noise", "drop", "exit 4", "share");
  std::uint64_t index = 0;
  const auto show = [&](const char* what, Case c) {
    // A comparison of 33 processes has 35 figures a measurement, not 4: a fifth as many.
    c.comparisons = c.processes > 3 ? std::max(1, comparisons / 5) : comparisons;
    c.seed = seed + index++;
    const auto start = std::chrono::steady_clock::now();
    const Outcome o = simulate(c);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char noise[32];
    std::snprintf(noise, sizeof noise, "%s %g %%", c.noise == Noise::Normal ? "sd" : "uniform +-", c.level * 100);
    std::printf("%-12s %9d %5d %-16s %5g%% %5d of %-5d %8.1f%%   (%.1f s)\n", what, c.processes, c.runs, noise,
                c.drop * 100, o.slower, o.comparisons, 100 * o.share(), s);
    std::fflush(stdout);
  };
  for (int processes : {3, 33})
    for (const auto& [noise, level] : {std::pair{Noise::Normal, 0.02}, std::pair{Noise::Normal, 0.12},
                                       std::pair{Noise::Uniform, 0.20}})
      for (int runs : {2, 3, 4, 5, 10}) show("false alarm", {processes, runs, noise, level, 0, 0, 0});
  for (int processes : {3, 33})
    for (double drop : {0.3, 0.1})
      for (const auto& [noise, level] : {std::pair{Noise::Normal, 0.02}, std::pair{Noise::Normal, 0.12}})
        show("power", {processes, 5, noise, level, drop, 0, 0});
  return 0;
}
