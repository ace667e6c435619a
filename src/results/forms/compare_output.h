// The comparison of two sets of runs as JSON, CSV and a table for the terminal.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "results/statistics/compare.h"

namespace results {

/// The comparison in one form: "json", "csv" or "table" (the page is html.h's), with each
/// side's runs named in the order given.
void write_comparison(std::ostream& out, const std::string& format, const Comparison& comparison,
                      const std::vector<CompareSample>& baseline, const std::vector<CompareSample>& candidate);

}  // namespace results
