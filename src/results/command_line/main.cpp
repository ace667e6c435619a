// drives_results: reads the output of drives_mpi_ppc64_freebsd runs (result files or
// console captures) and writes it as JSON, CSV, a table, one HTML page or the list of slow
// hosts, with slow ranks, run-to-run statistics and charts.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "results/command_line/archive_cli.h"
#include "results/command_line/compare_cli.h"
#include "results/command_line/held_output.h"
#include "results/command_line/history_cli.h"
#include "results/command_line/inputs.h"
#include "results/command_line/options.h"
#include "results/command_line/textfile.h"
#include "results/forms/charts.h"
#include "results/forms/prometheus.h"
#include "results/statistics/analysis.h"
#include "results/statistics/grouping.h"

namespace results {

namespace {

/// The usage errors the options alone do not show: standard input given twice, and an
/// output file that is one of the inputs, which the report about it would overwrite.
std::optional<int> check_usage(const Options& o) {
  int from_stdin = 0;
  for (const std::string& input : o.inputs) from_stdin += input == "-";
  if (from_stdin > 1) {
    std::cerr << "drives_results: standard input (-) can be read only once\n";
    return kUsageError;
  }
  std::optional<FileId> out_id;
  if (!o.to_stdout()) {
    out_id = file_id(o.output);
  } else {
    struct stat st;
    if (fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode)) out_id = FileId{st.st_dev, st.st_ino};
  }
  for (const std::string& input : o.inputs) {
    if (!out_id || input == "-" || !(file_id(input) == out_id)) continue;
    std::cerr << "drives_results: " << (o.to_stdout() ? std::string("standard output") : "the output " + named(o.output))
              << " is the input " << named(input) << "; write the report elsewhere\n";
    return kUsageError;
  }
  return std::nullopt;
}

/// Writes the report of every input to `out`, a run at a time: read, analyse, write, keep
/// only what the comparison of runs needs. The same input given twice (the same file, or
/// the same bytes) counts once. `take_sets`, where given, receives the prometheus form set
/// by set instead of `out`. True when a slow rank was found.
bool write_runs(const Options& o, std::ostream& out, std::function<void(const PrometheusSet&)> take_sets = nullptr) {
  const auto writer = make_writer(o.format, out, o.slow_fraction, o.slow_deviations, o.per_rank, std::move(take_sets));
  std::unique_ptr<ChartWriter> chart_writer;
  if (!o.charts.empty()) chart_writer = std::make_unique<ChartWriter>(o.charts);
  std::vector<RunSample> samples;
  bool slow = false;
  writer->begin();
  const std::vector<std::string> notes = read_distinct_runs(o.inputs, [&](const Run& run, const InputDigest&) {
    const RunStats stats = analyse(run, o.slow_fraction, o.slow_deviations);
    slow = slow || stats.any_slow();
    writer->run(samples.size(), run, stats);
    if (chart_writer) chart_writer->run(samples.size(), run, stats);
    samples.push_back(sample_of(run, stats, chart_writer != nullptr));
  });
  const auto groups = group_runs(samples);
  writer->end(groups, notes);
  merge_same_runs(samples);
  if (chart_writer) chart_writer->finish(groups, samples);
  return slow;
}

int compare(int argc, char** argv) {
  return compare_main(
      argc, argv,
      [](const std::string& input, InputDigest& digest) { return read_input(input, digest); },
      [](const std::string& path, bool for_collector, const auto& write) {
        AtomicOutput file(path, for_collector ? std::optional<mode_t>(0644) : std::nullopt);
        write(file.stream());
        file.commit();
      });
}

}  // namespace

}  // namespace results

int main(int argc, char** argv) {
  using namespace results;
  if (argc > 1 && std::strcmp(argv[1], "compare") == 0) return compare(argc - 1, argv + 1);
  if (argc > 1 && std::strcmp(argv[1], "archive") == 0) return archive_main(argc - 1, argv + 1);
  if (argc > 1 && std::strcmp(argv[1], "history") == 0) return history_main(argc - 1, argv + 1);
  Options options;
  std::ios_base::sync_with_stdio(false);  // standard input read as a file: its read errors are seen
  if (const auto status = parse_options(argc, argv, options)) return *status;
  if (const auto status = check_usage(options)) return *status;

  // node_exporter's textfile collector reads the *.prom files of its directory, as its own
  // user: a file for each run's set there, mode 0644, and so for -o of the same form.
  if (!options.textfile_dir.empty()) {
    try {
      std::vector<PrometheusSet> sets;
      std::ostream none(nullptr);
      const bool slow = write_runs(options, none, [&](const PrometheusSet& set) { sets.push_back(set); });
      for (const PrometheusSet& set : sets)
        if (!write_textfile_set(options.textfile_dir, set))
          std::cerr << "drives_results: " << options.textfile_dir << '/'
                    << prometheus_set_file_name(set.rank0_host, set.processes)
                    << " holds a later run of the same host and process count; kept\n";
      return options.fail_on_slow && slow ? kSlowRank : kOk;
    } catch (const std::exception& e) {
      std::cerr << "drives_results: " << e.what() << '\n';
      return kInputError;
    }
  }
  std::optional<mode_t> mode;
  if (options.format == Format::Prometheus) mode = 0644;

  // The report reaches its output complete or not at all.
  bool slow = false;
  HeldOutput held;
  std::ostream held_stream(&held);
  try {
    std::unique_ptr<AtomicOutput> file;
    if (!options.to_stdout()) file = std::make_unique<AtomicOutput>(options.output, mode);
    std::ostream& out = file ? file->stream() : held_stream;
    slow = write_runs(options, out);
    if (file) {
      out.flush();
      if (!out) throw std::runtime_error("cannot write the output");
      file->commit();
    } else {
      held.release();
    }
  } catch (const std::exception& e) {
    held.withdraw();
    std::cerr << "drives_results: " << e.what() << '\n';
    return kInputError;
  }

  if (options.fail_on_slow && slow) return kSlowRank;
  return kOk;
}
