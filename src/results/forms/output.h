// The report and what every form of it is: a writer that takes one run at a time. The
// forms are one file each beside this one; the command line picks one (its format.h).
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "results/model/run.h"
#include "results/statistics/analysis.h"
#include "results/statistics/grouping.h"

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

/// Writes a whole report through `writer`: begin, every run, end.
void write_report(ReportWriter& writer, const Report& report);

}  // namespace results
