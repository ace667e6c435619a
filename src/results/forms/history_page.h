// The trend page: the history of every series on one self-contained HTML page (inline CSS
// and SVG, no script, nothing fetched), and the same charts drawn by gnuplot.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "results/forms/history_output.h"

namespace results {

/// The page: the counts and the false-alarm rate; a heat map per process count and rank-0
/// host of each series' latest run against its own past (hosts and figures by
/// measurements); then per measurement each series over time with its fitted levels, its
/// step marked and its drift's slope drawn, beside a box plot of its past (5 to 95 %) with
/// the latest run marked by the quarter it falls in. Series with a verdict lead; the
/// others are folded away.
void write_history_html(std::ostream& out, const HistoryReport& report);

/// Writes into `dir`, as the reader's charts are written (charts.h), for the series k (from
/// 1) of measurement M, history_k_M.dat (time, value, valid, run, fitted level), .gp, .svg
/// and .png. Returns the names of the pictures. Throws std::runtime_error where a file
/// cannot be written or gnuplot fails.
std::vector<std::string> write_history_charts(const std::string& dir, const HistoryReport& report,
                                              const std::string& gnuplot = "gnuplot");

}  // namespace results
