// drives_results: reads the output of drives_mpi_ppc64_freebsd runs (result files or
// console captures) and writes it as JSON, CSV or a table, with slow ranks, run-to-run
// statistics and charts.
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "results/analysis.h"
#include "results/charts.h"
#include "results/output.h"
#include "results/parse.h"

namespace {

constexpr const char* kVersion = "drives_results 1.0 (JSON format_version 2)";

// kInputError is also the status for output that cannot be written, since main returns it for
// every exception its main block catches.
enum Exit { kOk = 0, kInputError = 1, kUsageError = 2, kSlowRank = 3 };

/// Output that appears under its name only when complete: written to a temporary file
/// beside it and renamed at the end.
class AtomicOutput {
 public:
  // The temporary file lies in the directory of the target because rename cannot move a file from
  // one file system to another. mkstemp replaces the X's in place, hence the writable copy with
  // its own terminating zero.
  explicit AtomicOutput(const std::string& path) : path_(path) {
    std::string pattern = path + ".tmp.XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const int fd = mkstemp(buf.data());
    if (fd < 0) throw std::runtime_error("cannot create a temporary file beside " + path + ": " + std::strerror(errno));
    ::close(fd);
    // Set only once the file exists. From here a non-empty temp_ means that there is a temporary
    // file to remove.
    temp_.assign(buf.data());
    out_.open(temp_, std::ios::binary | std::ios::trunc);
    if (!out_) {
      // Removed by hand, because a constructor that throws never gets its destructor run.
      std::remove(temp_.c_str());
      throw std::runtime_error("cannot write " + temp_);
    }
  }
  // Clears up when commit was not reached or failed, for instance when an exception passes through
  // main. The file called path is then left as it was.
  ~AtomicOutput() {
    if (!temp_.empty()) std::remove(temp_.c_str());
  }
  std::ostream& stream() { return out_; }
  // Closing comes first, so that a write error that only shows when the buffer is flushed, such as
  // a full disk, is thrown before the rename. Nothing may be written to stream() afterwards.
  void commit() {
    out_.close();
    if (!out_) throw std::runtime_error("cannot write " + path_ + ": " + std::strerror(errno));
    // Keep the permissions a newly created file would have (mkstemp makes it 0600).
    const mode_t mask = umask(0);
    umask(mask);
    chmod(temp_.c_str(), 0666 & ~mask);
    if (std::rename(temp_.c_str(), path_.c_str()) != 0)
      throw std::runtime_error("cannot rename the output to " + path_ + ": " + std::strerror(errno));
    // The temporary name is gone after the rename; clearing it keeps the destructor from removing
    // anything.
    temp_.clear();
  }

 private:
  std::string path_, temp_;
  std::ofstream out_;
};

// Reads one run from standard input or a file, and throws InputError where the file cannot be
// opened.
results::Run read_input(const std::string& input) {
  if (input == "-") return results::parse_run(std::cin, input);
  struct stat st;
  // Checked beforehand because opening a directory for reading can succeed and fail only at the
  // first read. If stat itself fails, the open below reports the cause.
  if (stat(input.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    throw results::InputError(input, 0, "is a directory; expected a result file or a console capture");
  std::ifstream in(input, std::ios::binary);
  if (!in) throw results::InputError(input, 0, std::string("cannot open: ") + std::strerror(errno));
  return results::parse_run(in, input);
}

}  // namespace

// Parses the options, then takes the inputs one after another through reading, analysis and
// writing, and compares the runs at the end. The variables' initial values are the defaults, and
// capture_default_str puts them into the help text, so a default is changed in one place.
int main(int argc, char** argv) {
  CLI::App app{
      "Reads runs of drives_mpi_ppc64_freebsd, from their result files (results_korrowind_*) or captured "
      "console output, and writes them as JSON, CSV or a table: every rank's figures, the summaries, slow ranks "
      "and hosts, statistics over several runs, and charts.",
      "drives_results"};
  app.get_formatter()->column_width(28);
  std::vector<std::string> inputs;
  std::string format = "json";
  std::string output;
  double slow_fraction = 0.8;
  double slow_deviations = results::kDefaultSlowDeviations;
  bool fail_on_slow = false;
  std::string charts;
  app.add_option("INPUT", inputs,
                 "Result file or console capture (mpiexec ... | tee run.txt; 2>&1 adds the warnings); - reads "
                 "standard input. Give several to compare runs.")
      ->required();
  app.add_option("--format", format,
                 "Output form: json, csv, table, or slow-hosts (one line per worker host: HOST ok, or HOST slow and "
                 "each slow measurement's name, ratio to the median, rate and median, worst first)")
      ->check(CLI::IsMember({"json", "csv", "table", "slow-hosts"}))
      ->capture_default_str();
  app.add_option("-o,--output", output, "Write to FILE (complete or not at all) instead of standard output")
      ->type_name("FILE");
  app.add_option("--slow-fraction", slow_fraction,
                 "A worker whose rate is below this fraction of the workers' median is slow")
      ->check(CLI::Range(0.0, 1.0))
      ->capture_default_str();
  app.add_option("--slow-deviations", slow_deviations,
                 "With 10 or more workers, a slow worker must also lie more than K robust standard deviations "
                 "(1.4826 x the median absolute deviation) below the median; 0: the fraction alone decides")
      ->type_name("K")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  app.add_flag("--fail-on-slow", fail_on_slow, "Exit with status 3 when a slow rank is found (default: off)");
  app.add_option("--charts", charts, "Also draw charts (SVG and PNG, with their data) into DIR (default: none)")
      ->type_name("DIR");
  app.set_version_flag("--version", kVersion);
  app.footer(
      "Exit status: 0 success, 1 input that is not a run (the message names file, line and what was expected), "
      "2 usage error, 3 slow rank found under --fail-on-slow.");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 also throws for --help and --version; exit prints the text and returns 0 for those.
    // Its various codes for real errors all become 2.
    const int code = app.exit(e);
    return code == 0 ? kOk : kUsageError;
  }

  int from_stdin = 0;
  // Each "-" adds 1. A second one would find standard input already used up.
  for (const std::string& input : inputs) from_stdin += input == "-";
  if (from_stdin > 1) {
    std::cerr << "drives_results: standard input (-) can be read only once\n";
    return kUsageError;
  }

  // A run at a time: read, analyse, write, keep only what the comparison of runs needs.
  bool slow = false;
  try {
    std::unique_ptr<AtomicOutput> file;
    // Created before any input is read, so an output that cannot be written fails at once. It is
    // declared before the writer, which uses its stream, and so is destroyed after it.
    if (!output.empty()) file = std::make_unique<AtomicOutput>(output);
    std::ostream& out = file ? file->stream() : std::cout;
    const auto writer = results::make_writer(format, out, slow_fraction, slow_deviations);
    std::unique_ptr<results::ChartWriter> chart_writer;
    if (!charts.empty()) chart_writer = std::make_unique<results::ChartWriter>(charts);
    std::vector<results::RunDigest> digests;
    writer->begin();
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      // run and stats last for one pass of the loop, so memory does not grow by a whole run per
      // input; what the comparison needs is kept in digests.
      const results::Run run = read_input(inputs[i]);
      const results::RunStats stats = results::analyse(run, slow_fraction, slow_deviations);
      slow = slow || stats.any_slow();
      writer->run(i, run, stats);
      if (chart_writer) chart_writer->run(i, run, stats);
      digests.push_back(results::digest(run, stats, chart_writer != nullptr));
    }
    const auto groups = results::compare_runs(digests);
    writer->end(groups, {});
    // Charts are finished before the commit: if drawing them throws, the output file does not
    // appear under its name either.
    if (chart_writer) chart_writer->finish(groups, digests);
    if (file) file->commit();
    out.flush();
    // For standard output, a failed write shows here after the flush. For a file, commit has
    // already thrown.
    if (!out) throw std::runtime_error("cannot write the output");
  } catch (const results::InputError& e) {
    std::cerr << "drives_results: " << e.what() << '\n';
    return kInputError;
  } catch (const std::exception& e) {
    std::cerr << "drives_results: " << e.what() << '\n';
    return kInputError;
  }

  // Reached only when all output was written, so an error's status 1 takes precedence over 3.
  if (fail_on_slow && slow) return kSlowRank;
  return kOk;
}
