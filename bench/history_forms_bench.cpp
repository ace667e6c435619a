// history_forms_bench: how the history's forms grow with the runs of each series. For each
// length, 64 worker hosts by the reader's six measurements (384 series, with rank 0's and
// the overall figures 396) of daily runs with a 5 % log-normal spread, one host 15 % slower
// in its last 10 runs; judged once, then written in each form. Prints the judging's time,
// each form's time and size, and the process's peak resident memory. It is not a test.
//
//   history_forms_bench [--runs N,N,...] [--hosts H]
#include <sys/resource.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "machine_info.h"
#include "results/forms/history_output.h"
#include "results/forms/history_page.h"
#include "results/model/run.h"

namespace {

using namespace results;
using namespace results::history;

Series series_of(const SeriesKey& key, long runs, bool slower_at_end, std::mt19937_64& random) {
  std::lognormal_distribution<double> noise(0.0, 0.05);
  Series s;
  s.key = key;
  s.points.reserve(static_cast<std::size_t>(runs));
  for (long i = 0; i < runs; ++i)
    s.points.push_back({1790812800 + i * 86400, 1000 * noise(random) * (slower_at_end && i >= runs - 10 ? 0.85 : 1),
                        i + 1, true});
  return s;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"How the history's forms grow with the runs of each series"};
  std::vector<long> lengths = {200, 2000, 20000};
  int hosts = 64;
  app.add_option("--runs", lengths, "Runs a series")->delimiter(',');
  app.add_option("--hosts", hosts, "Worker hosts")->check(CLI::Range(1, 4096));
  CLI11_PARSE(app, argc, argv);
  std::cout << machine_line() << "\nload average at start: " << load_average() << "\n\n";
  std::printf("%7s %7s %9s | %8s %9s | %8s %9s | %8s %9s | %8s %9s | %9s\n", "series", "runs", "judge s", "table s",
              "table MB", "json s", "json MB", "csv s", "csv MB", "html s", "html MB", "peak MiB");
  for (long runs : lengths) {
    std::mt19937_64 random(45);
    HistoryReport report;
    for (int m = 0; m < kMeasurementCount; ++m) {
      report.series.push_back(series_of({m, Scope::Rank0, "", hosts + 1, "node00"}, runs, false, random));
      report.series.push_back(series_of({m, Scope::Overall, "", hosts + 1, "node00"}, runs, false, random));
      for (int h = 1; h <= hosts; ++h)
        report.series.push_back(
            series_of({m, Scope::Host, "node" + std::to_string(h), hosts + 1, "node00"}, runs, m == 0 && h == 7, random));
    }
    auto t = std::chrono::steady_clock::now();
    report.verdict = judge_history(report.series, report.settings);
    const double judge = seconds_since(t);
    std::printf("%7zu %7ld %9.2f", report.series.size(), runs, judge);
    using Form = void (*)(std::ostream&, const HistoryReport&);
    for (Form form : {Form(write_history_table), Form(write_history_json), Form(write_history_csv),
                      Form(write_history_html)}) {
      std::ostringstream out;
      t = std::chrono::steady_clock::now();
      form(out, report);
      std::printf(" | %8.3f %9.2f", seconds_since(t), static_cast<double>(out.str().size()) / 1e6);
    }
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf(" | %9.1f\n", static_cast<double>(usage.ru_maxrss) / 1024);  // KiB on Linux and the BSDs
    std::fflush(stdout);
  }
  return 0;
}
