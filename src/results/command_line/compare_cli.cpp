// drives_results compare: the command line of the comparison of two sets of runs.
#include "results/command_line/compare_cli.h"

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <iostream>
#include <sstream>

#include "results/command_line/format.h"
#include "results/command_line/inputs.h"
#include "results/command_line/options.h"
#include "results/forms/html.h"
#include "results/forms/prometheus.h"
#include "results/reading/parse.h"
#include "results/statistics/compare.h"

namespace results {

namespace {

/// True when both paths name one existing file.
bool same_file(const std::string& a, const std::string& b) {
  // Device and inode are compared together because an inode number is unique only within one file
  // system. stat follows symbolic links, so a link and its target count as one file; if either
  // path cannot be examined, such as an output not yet created, the answer is false.
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

// Usage errors return 2 before any input is read. After that each run is analysed as it arrives
// and reduced to a RunSample on its side, and the two lists are compared once both sides are
// complete. An exception from reading, comparing or writing ends in status 1; otherwise the
// comparison decides between 0 and 4.
int compare_main(int argc, char** argv, const ReadInput& read_input, const WriteOutput& write_output) {
  CLI::App app{
      "Compares two sets of runs of drives_mpi_ppc64_freebsd, a baseline and a candidate (before and after a "
      "change of storage, firmware or tuning), run by run of the same process count: for each measurement rank "
      "0's single-process rate, the overall rate and the workers' median rate, and each host's median rate. Each "
      "figure gets the ratio of the candidate's median to the baseline's, a 95 % interval of that ratio "
      "(percentile bootstrap over the runs, fixed seed), the Mann-Whitney U p-value and a verdict: "
      "faster, slower, no clear difference or undecided.",
      "drives_results compare"};
  app.get_formatter()->column_width(30);
  std::vector<std::string> baseline_inputs, candidate_inputs;
  std::string format_text = "json";
  std::string output;
  double tolerance = kDefaultTolerance;
  double slow_fraction = 0.8;
  double slow_deviations = kDefaultSlowDeviations;
  app.add_option("--baseline", baseline_inputs, "The runs before the change: result files or console captures")
      ->required()
      ->type_name("FILE...");
  app.add_option("--candidate", candidate_inputs, "The runs after the change: result files or console captures")
      ->required()
      ->type_name("FILE...");
  std::string textfile_dir;
  auto* format_option =
      app.add_option("--format", format_text,
                     "Output form: json, csv, table, html or prometheus (the text format of node_exporter's "
                     "textfile collector: each figure's ratio, interval and verdict)")
          ->check(CLI::IsMember(compare_format_names()))
          ->capture_default_str();
  auto* output_option =
      app.add_option("-o,--output", output,
                     "Write to FILE (complete or not at all) instead of standard output; - is standard output")
          ->type_name("FILE");
  app.add_option("--textfile-dir", textfile_dir,
                 "Write the prometheus form to DIR/drives_compare.prom for node_exporter's textfile collector: a "
                 "temporary file in DIR renamed over it when complete, mode 0644")
      ->type_name("DIR")
      ->excludes(output_option);
  app.add_option("--tolerance", tolerance,
                 "A change within this fraction either way is no change: faster or slower needs the whole "
                 "interval beyond it")
      ->check(CLI::Range(0.0, 0.9))
      ->check(not_nan())
      ->capture_default_str();
  app.add_option("--slow-fraction", slow_fraction,
                 "For the runs shown in the html form: a worker below this fraction of the median of the other "
                 "hosts' workers is slow")
      ->check(CLI::Range(0.0, 1.0))
      ->check(not_nan())
      ->capture_default_str();
  app.add_option("--slow-deviations", slow_deviations,
                 "For the runs shown in the html form: with 10 or more workers, a slow worker must also lie more than "
                 "K robust standard deviations below the median; 0: the fraction alone decides")
      ->type_name("K")
      ->check(CLI::NonNegativeNumber)
      ->check(not_nan())
      ->capture_default_str();
  app.footer(
      "Runs with warnings about a measurement, and incomplete measurements, are left out of that measurement's "
      "comparison, with a note. Faster or slower also needs the one-sided rank test to rule out chance: its p, "
      "adjusted by Holm's method over the figures decided together, at most 0.05 (the gate: rank 0's rate and the "
      "overall rate of every measurement; the median workers; the hosts: three families). No clear difference "
      "needs 5 runs a side. An undecided figure says about how many runs a side would decide it. Runs of "
      "different process counts are never compared.\n"
      "Exit status: 0 compared, and no figure of the gate slower; 1 input that is not a run (the message names "
      "file, line and what was expected) or output that cannot be written; 2 usage error; 4 some figure is slower "
      "(a regression): rank 0's rate or the overall rate of a measurement; the median workers' and hosts' "
      "verdicts are shown beside it.");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 also reports --help by throwing; app.exit prints the text and returns 0 for it. The
    // library's own nonzero codes are folded into 2, the status the footer promises for a usage
    // error.
    const int code = app.exit(e);
    return code == 0 ? 0 : 2;
  }
  Format format = *format_of(format_text);  // one of the names the check lets through
  if (!textfile_dir.empty()) {
    // count() tells a --format that was given from the default. Testing the value alone would
    // refuse a plain --textfile-dir, since format_text starts as "json".
    if (format_option->count() > 0 && format != Format::Prometheus) {
      std::cerr << "drives_results compare: --textfile-dir writes the prometheus form, not " << format_text << '\n';
      return 2;
    }
    format = Format::Prometheus;
    output = textfile_dir + "/" + kCompareTextfileName;
  }

  // Counted over both sides together, a bool adding 0 or 1: --baseline - --candidate - gives 2 and
  // is refused, because the first read would use up the stream and leave the second nothing.
  int from_stdin = 0;
  for (const auto* side : {&baseline_inputs, &candidate_inputs})
    for (const std::string& input : *side) from_stdin += input == "-";
  if (from_stdin > 1) {
    std::cerr << "drives_results compare: standard input (-) can be read only once\n";
    return 2;
  }
  // Comparing the text catches an identical spelling; same_file() catches another path to the same
  // file, such as ./a.json for a.json, or a link. This must come before the writing, which would
  // put the comparison in place of a run it was made from.
  if (!output.empty() && output != "-")
    for (const auto* side : {&baseline_inputs, &candidate_inputs})
      for (const std::string& input : *side)
        if (input == output || same_file(input, output)) {
          std::cerr << "drives_results compare: the output " << output << " is one of the inputs\n";
          return 2;
        }

  try {
    std::vector<RunSample> samples[2];
    std::vector<std::string> repeated;  // notes on inputs given twice on a side, counted once
    // The html form is built in memory while the runs are read, because a Run does not outlive its
    // callback and the comparison comes last. Nothing reaches the output until every input has
    // been read.
    std::ostringstream page;
    HtmlCompareWriter html(page);
    int side = 0;
    for (const auto* inputs : {&baseline_inputs, &candidate_inputs}) {
      const std::string side_name = side == 0 ? "baseline: " : "candidate: ";
      // Each side gets its own call and so its own record of seen inputs: a file given twice on
      // one side counts once, but the same file on both sides counts on both.
      const std::vector<std::string> notes = read_distinct_runs(
          *inputs,
          [&](const Run& run, const InputDigest&) {
            const RunStats stats = analyse(run, slow_fraction, slow_deviations);
            // The page gets the run's index within its side, so this has to come before push_back:
            // the first run is 0, the second 1.
            if (format == Format::Html) html.run(side == 1, samples[side].size(), run, stats);
            samples[side].push_back(sample_of(run, stats));
          },
          read_input);
      for (const std::string& note : notes) repeated.push_back(side_name + note);
      ++side;
    }
    Comparison comparison = compare_sides(samples[0], samples[1], tolerance);
    comparison.notes.insert(comparison.notes.end(), repeated.begin(), repeated.end());
    const auto write = [&](std::ostream& out) {
      // The comma operator orders finish(), which is handed the comparison, before page.str()
      // copies the text; the other way round the copy would lack it.
      if (format == Format::Html)
        html.finish(comparison, samples[0], samples[1]), out << page.str();
      else
        write_comparison(format, out, comparison, samples[0], samples[1]);
    };
    if (output.empty() || output == "-") {
      write(std::cout);
      // A failed write may show only when the buffer is flushed; testing the stream before that
      // could return success for output that never arrived.
      std::cout.flush();
      if (!std::cout) throw std::runtime_error("cannot write the output");
    } else {
      write_output(output, !textfile_dir.empty(), write);
    }
    if (!comparison.any_compared())
      std::cerr << "drives_results compare: nothing compared"
                << (comparison.notes.empty() ? std::string() : ": " + comparison.notes.front()) << '\n';
    return comparison.any_slower() ? 4 : 0;
  } catch (const std::exception& e) {
    std::cerr << "drives_results: " << e.what() << '\n';
    return 1;
  }
}

}  // namespace results
