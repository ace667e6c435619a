// The report and the forms the reader writes it in: JSON, tidy CSV, a table for the
// terminal and the slow hosts, each through a writer that takes one run at a time.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "results/model/run.h"
#include "results/statistics/analysis.h"

namespace results {

/// The runs read, what was computed from them, and the settings used.
struct Report {
  std::vector<Run> runs;
  std::vector<RunStats> stats;   // one per run
  std::vector<RunGroup> groups;  // by process count
  std::vector<std::string> notes;  // about the inputs as a whole (an input given twice)
  double slow_fraction = 0.8;
  double slow_deviations = kDefaultSlowDeviations;
};

/// Version of the JSON layout; raised when a field changes meaning or goes away.
constexpr int kFormatVersion = 2;

/// Writes one form run by run, so that only one run need be held at a time.
class ReportWriter {
 public:
  virtual ~ReportWriter() = default;
  virtual void begin() {}
  virtual void run(std::size_t index, const Run& run, const RunStats& stats) = 0;
  /// `notes`: about the inputs as a whole, e.g. an input given twice and counted once.
  virtual void end(const std::vector<RunGroup>& groups, const std::vector<std::string>& notes) {
    (void)groups;
    (void)notes;
  }
};

/// The writer of `format`: "json", "csv" or "table". The slow-rank settings go into the
/// JSON as they were used.
std::unique_ptr<ReportWriter> make_writer(const std::string& format, std::ostream& out, double slow_fraction,
                                          double slow_deviations = kDefaultSlowDeviations);

/// A whole report in one form.
void write_json(std::ostream& out, const Report& report);
void write_csv(std::ostream& out, const Report& report);
void write_table(std::ostream& out, const Report& report);

/// A double in the shortest form that reads back to the same value; inf and nan as the
/// benchmark prints them.
std::string format_number(double value);

}  // namespace results
