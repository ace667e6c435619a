// Fuzz target: an input (one run, or several between "%%%%" lines) through the reading, the
// statistics and every form the report is written in, as drives_results writes them. An
// input that is not a run must end in InputError; any other exception, a sanitizer's
// report, JSON that does not parse or a slow-hosts line without its host is a finding.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "results/command_line/format.h"
#include "results/command_line/inputs.h"
#include "results/statistics/analysis.h"
#include "results/statistics/grouping.h"
#include "results/statistics/run_sample.h"

using namespace results;

namespace {

/// Each line of the slow-hosts form is a host and a word at least: "HOST ok", ...
void check_slow_hosts(const std::string& text) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.empty() || line.front() == ' ' || line.find(' ') == std::string::npos || line.back() == ' ')
      fuzz::finding("a slow-hosts line that is not HOST and its words: \"" + line + "\"");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_standard_error();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<Run> runs;
  std::vector<RunStats> stats;
  std::vector<RunSample> samples;
  std::vector<std::string> notes;
  SeenInputs seen;
  for (const std::string& text : fuzz::runs_of(data, size)) {
    const std::string name = "input " + std::to_string(runs.size() + notes.size());
    std::istringstream in(text);
    InputDigest digest;
    try {
      Run run = parse_run(in, name, &digest);
      if (auto note = seen.add(name, std::nullopt, digest)) {
        notes.push_back(std::move(*note));
        continue;
      }
      runs.push_back(std::move(run));
    } catch (const InputError&) {
      continue;  // not a run: the reader says so and stops, as it should
    }
    stats.push_back(analyse(runs.back(), 0.8));
    samples.push_back(sample_of(runs.back(), stats.back(), true));
  }
  const std::vector<RunGroup> groups = group_runs(samples);
  for (const std::string& name : report_format_names()) {
    for (const bool per_rank : {false, true}) {
      const Format format = *format_of(name);
      if (per_rank && format != Format::Prometheus) continue;
      std::ostringstream out;
      const auto writer = make_writer(format, out, 0.8, kDefaultSlowDeviations, per_rank);
      writer->begin();
      for (std::size_t i = 0; i < runs.size(); ++i) writer->run(i, runs[i], stats[i]);
      writer->end(groups, notes);
      if (format == Format::Json && !nlohmann::json::accept(out.str()))
        fuzz::finding("the JSON form does not parse");
      if (format == Format::SlowHosts) check_slow_hosts(out.str());
    }
  }
  merge_same_runs(samples);
  return 0;
}
