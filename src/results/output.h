// The forms the reader writes: JSON, tidy CSV and a table for the terminal.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "results/analysis.h"
#include "results/run.h"

namespace results {

/// The runs read, what was computed from them, and the settings used.
struct Report {
  std::vector<Run> runs;
  std::vector<RunStats> stats;   // one per run
  std::vector<RunGroup> groups;  // by process count
  double slow_fraction = 0.8;
};

/// Version of the JSON layout; raised when a field changes meaning or goes away.
constexpr int kFormatVersion = 1;

void write_json(std::ostream& out, const Report& report);
void write_csv(std::ostream& out, const Report& report);
void write_table(std::ostream& out, const Report& report);

/// The notes of a run: what the input cannot show, figures that are not finite, where
/// it stops.
std::vector<std::string> run_notes(const Run& run);

/// A double in the shortest form that reads back to the same value; inf and nan as the
/// benchmark prints them.
std::string format_number(double value);

}  // namespace results
