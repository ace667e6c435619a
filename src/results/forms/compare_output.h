// The comparison of two sets of runs as JSON, CSV and a table for the terminal (its page
// is html.h's).
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "results/statistics/compare.h"

namespace results {

/// The comparison as JSON, with each side's runs named in the order given.
void write_comparison_json(std::ostream& out, const Comparison& comparison, const std::vector<RunSample>& baseline,
                           const std::vector<RunSample>& candidate);
/// The comparison as CSV, one row per figure.
void write_comparison_csv(std::ostream& out, const Comparison& comparison);
/// The comparison as a table for the terminal.
void write_comparison_table(std::ostream& out, const Comparison& comparison);

}  // namespace results
