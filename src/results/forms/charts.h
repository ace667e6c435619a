// Charts of the runs, drawn by gnuplot as SVG and PNG, with the data they are drawn from
// written beside them.
#pragma once

#include <string>
#include <vector>

#include "results/forms/output.h"

namespace results {

/// Text for a gnuplot string in single quotes: quotes doubled, control bytes dropped.
std::string gp_text(const std::string& s);

/// Writes into directory `dir` (made if missing; the files are made in a fresh private
/// directory inside it and renamed into it when drawn, so that no name planted there is
/// followed), for run N (from 1) and measurement M,
/// runN_M.dat (rank, rate, slow, valid), runN_M.gp, runN_M.svg and runN_M.png; and for
/// every process count P with two or more runs, runs_npP_M.{dat,gp,svg,png}. Returns
/// the names of the pictures written. Throws std::runtime_error when a file cannot be
/// written or gnuplot fails.
std::vector<std::string> write_charts(const std::string& dir, const Report& report,
                                      const std::string& gnuplot = "gnuplot");

/// The same, a run at a time: each run's data and scripts are written as it comes; the
/// spread over runs and the drawing itself come at the end.
class ChartWriter {
 public:
  explicit ChartWriter(std::string dir, std::string gnuplot = "gnuplot");
  ~ChartWriter();  // removes its own working directory, and what is left in it after an error
  ChartWriter(const ChartWriter&) = delete;
  ChartWriter& operator=(const ChartWriter&) = delete;
  void run(std::size_t index, const Run& run, const RunStats& stats);
  /// `samples` kept with their rates (sample_of(..., true)), one per run.
  std::vector<std::string> finish(const std::vector<RunGroup>& groups, const std::vector<RunSample>& samples);
  /// A chart of any other kind: BASE.dat holding `data`, and BASE.gp drawing `plot` (gnuplot
  /// commands that read BASE.dat by its plain name) as BASE.svg and BASE.png at the finish.
  void add(const std::string& base, const std::string& data, const std::string& plot);

 private:
  std::string dir_, gnuplot_, script_;
  std::string work_;                // a fresh directory of its own inside dir_, where all is written
  std::vector<std::string> files_;  // written in work_, not yet moved into dir_
  std::vector<std::string> pictures_;
};

}  // namespace results
