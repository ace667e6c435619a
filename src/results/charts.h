// Charts of the runs, drawn by gnuplot as SVG and PNG, with the data they are drawn from
// written beside them.
#pragma once

#include <string>
#include <vector>

#include "results/output.h"

namespace results {

/// Writes into directory `dir` (made if missing), for run N (from 1) and measurement M,
/// runN_M.dat (rank, rate, slow, valid), runN_M.gp, runN_M.svg and runN_M.png; and for
/// every process count P with two or more runs, runs_npP_M.{dat,gp,svg,png}. Returns
/// the names of the pictures written. Throws std::runtime_error when a file cannot be
/// written or gnuplot fails.
std::vector<std::string> write_charts(const std::string& dir, const Report& report,
                                      const std::string& gnuplot = "gnuplot");

}  // namespace results
