/*
 * Measures file handling and transfer speeds in a single process and reports each result to the
 * console and the result file. Each step runs its workload inside reported_window, which fills the
 * global clock readings, then derives a rate from the elapsed time, prints it and passes on any
 * failures as a warning. The steps are chained by their data: the low block writes the character
 * file that the high block reads, and the block read there supplies the buffer for the last write.
 * The rates stay in globals for later use by the multi-process summaries.
 */
#include "suites/single_suite.h"

#include "base/measurement.h"
#include "report/transfer_lines.h"
#include "workloads/block_transfer.h"
#include "workloads/char_transfer.h"
#include "workloads/file_churn.h"
#include "workloads/progress.h"

std::ofstream fout_temp_x;
std::ifstream fin_temp_x;
std::ofstream fout_temp;
std::ifstream fin_data;
std::ifstream fin_datah;
std::ofstream fout_data;

// Each group is filled in order: the window sets start, end and spent, and the result is computed
// from spent afterwards.
double start_single_x, end_single_x, spent_single_x, result_single_x;
double start_single_x1, end_single_x1, spent_single_x1, result_single_x1;
double start_single0, end_single0, spent_single0, result_single0;
double start_single2, end_single2, spent_single2, result_single2;
double start_single, end_single, spent_single, result_single;
double start_single1, end_single1, spent_single1, result_single1;

int handle;
std::uint64_t position;
std::int64_t block_size;
char* buffer;

namespace {

// The same cycle count as kChurnCycles, in the unsigned type used for the step counts handed to
// reported_window.
constexpr std::uint64_t kChurnSteps = std::uint64_t(kChurnCycles);
// Characters moved by each transfer measurement: the first pass and the single process's
// second pass; the rate divides the same count.
constexpr std::uint64_t kTransferSteps = kCharPassLength + kSingleSecondPass;
// A double copy of the step count for the rate, so that both character measurements divide the
// same amount of work by their time.
constexpr double kSingleTransferCount = double(kTransferSteps);

void warn(std::ostream& errors, Measurement m, const char* path, const FileOpOutcome& outcome) {
  warn_failures(errors, "", measurement_name(m), path, outcome);
}

void measure_lower_files(const Sinks& sinks, std::ostream& errors) {
  print_heading(sinks, "Power of Handling Files -- Lower");
  const auto outcome = reported_window({Measurement::LowerFiles, kChurnSteps, kLowChurnFile}, start_single_x, end_single_x, spent_single_x, [] {
    return churn_files_stream(fout_temp_x, fin_temp_x, kLowChurnFile, kChurnCycles);
  });
  // The rate is taken from the planned number of cycles; the outcome does not enter it and serves
  // the warning alone.
  result_single_x = per_second(kChurnCycles, spent_single_x);
  print_files_result(sinks, spent_single_x, result_single_x);
  // Comes after the result lines, so that a warning stands below the figures it concerns and its
  // output falls outside the measured window.
  warn(errors, Measurement::LowerFiles, kLowChurnFile, outcome);
}

void measure_higher_files(const Sinks& sinks, std::ostream& errors) {
  print_heading(sinks, kHigherFilesHeading);
  // The lambda needs no capture although it passes handle on, since that is a global; the
  // descriptor of the latest cycle can thus be seen outside this function.
  const auto outcome = reported_window({Measurement::HigherFiles, kChurnSteps, kHighChurnFile}, start_single_x1, end_single_x1,
                                    spent_single_x1,
                                    [] { return churn_files_handle(kHighChurnFile, kChurnCycles, handle); });
  result_single_x1 = per_second(kChurnCycles, spent_single_x1);
  print_files_result(sinks, spent_single_x1, result_single_x1);
  warn(errors, Measurement::HigherFiles, kHighChurnFile, outcome);
}

// The read of each block has no heading of its own: its clock starts right after the
// write's lines (and the write's warning, if any).
void measure_low_block(const Sinks& sinks, std::ostream& errors) {
  print_heading(sinks, "Low writing and reading speeds:");
  const auto written = reported_window({Measurement::LowWrite, kTransferSteps, kSingleCharFile}, start_single0, end_single0,
                                       spent_single0, [] {
    // Set anew inside the window, right before the call that takes it, so the write does not
    // depend on what an earlier use left in this global.
    position = kSingleSecondPass;
    return write_chars(fout_temp, kSingleCharFile, kCharPassLength, kSingleSecondPass, position);
  });
  result_single0 = per_second(kSingleTransferCount, spent_single0);
  print_transfer_result(sinks, spent_single0, result_single0, kSecsToWrite, false);
  warn(errors, Measurement::LowWrite, kSingleCharFile, written);

  // Reads the file that the write above has just produced, so the two measurements cannot change
  // places. The lambda captures by reference because it needs the console from sinks.
  const auto read = reported_window({Measurement::LowRead, kTransferSteps, kSingleCharFile}, start_single2, end_single2,
                                    spent_single2, [&] {
    return read_chars(fin_data, kSingleCharFile, kSingleSecondPass, kSingleSecondPass, sinks.console);
  });
  result_single2 = per_second(kSingleTransferCount, spent_single2);
  print_transfer_result(sinks, spent_single2, result_single2, kSecsToRead, true);
  warn(errors, Measurement::LowRead, kSingleCharFile, read);
}

void measure_high_block(const Sinks& sinks, std::ostream& errors) {
  print_heading(sinks, "High writing and reading speeds:");
  // The high block reads first, from the character file left by measure_low_block, because the
  // write below has no data of its own.
  const auto read = reported_window({Measurement::HighRead, kTransferSteps, kSingleCharFile}, start_single, end_single,
                                    spent_single,
                                 [] { return read_block(fin_datah, kSingleCharFile, kSingleDivisor); });
  // Both values go into globals before the write, whose lambda captures nothing and finds them
  // there.
  block_size = read.size;
  buffer = read.block;
  // The whole block plus its half: 1000 bytes count as 1500. The factor is tied to kSingleDivisor
  // being 2 and has to change with it.
  const double bytes = double(block_size) * 1.5;
  result_single = per_second(bytes, spent_single);
  print_transfer_result(sinks, spent_single, result_single, kSecsToRead, false);
  warn(errors, Measurement::HighRead, kSingleCharFile, read.outcome);

  const auto written = reported_window({Measurement::HighWrite, kTransferSteps, kSingleBlockFile}, start_single1, end_single1,
                                       spent_single1, [] {
    // Sends the block just read to a different file, so the character file is not the target of
    // this write. The buffer is not released afterwards.
    return write_block(fout_data, kSingleBlockFile, buffer, block_size, kSingleDivisor);
  });
  // Uses the byte count worked out for the read, since the write is given the same block size and
  // divisor.
  result_single1 = per_second(bytes, spent_single1);
  print_transfer_result(sinks, spent_single1, result_single1, kSecsToWrite, true);
  warn(errors, Measurement::HighWrite, kSingleBlockFile, written);
}

}  // namespace

// The two churn measurements stand alone, but measure_low_block must run before
// measure_high_block, which reads the file it creates. The whole suite has to finish before a
// summary uses the single-process rates as divisors.
void run_single_suite(const Sinks& sinks, std::ostream& errors) {
  report_line(sinks.console, "Force to be single thread.");
  report_line(sinks.console);
  report_line(sinks.file, "Force to be single thread.");
  report_line(sinks.file);
  measure_lower_files(sinks, errors);
  measure_higher_files(sinks, errors);
  measure_low_block(sinks, errors);
  measure_high_block(sinks, errors);
  report_line(sinks.console);
  report_line(sinks.file);
}
