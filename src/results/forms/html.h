// The report as one self-contained HTML page: inline CSS and SVG charts drawn here, no
// script and nothing fetched, readable on screen and printed on A4.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "results/forms/output.h"
#include "results/model/run.h"
#include "results/statistics/analysis.h"
#include "results/statistics/compare.h"

namespace results {

/// The page of one or several runs: with several, the run-to-run view leads and each
/// run's charts are folded away.
std::unique_ptr<ReportWriter> make_html_writer(std::ostream& out, double slow_fraction, double slow_deviations);

/// The page of a comparison: the verdict table first, then each side's runs.
class HtmlCompareWriter {
 public:
  explicit HtmlCompareWriter(std::ostream& out);
  /// One run of a side, in input order (`index` counts from 0 within the side).
  void run(bool candidate, std::size_t index, const Run& run, const RunStats& stats);
  void finish(const Comparison& comparison, const std::vector<RunSample>& baseline,
              const std::vector<RunSample>& candidate);

 private:
  std::ostream& out_;
  std::string sides_[2];
};

/// The SVG chart of every worker's rate of one measurement by rank, with the workers'
/// median, the slow limit and the slow ranks in their own colour; empty without workers.
std::string html_rank_chart(const Run& run, const RunStats& stats, int m);

}  // namespace results
