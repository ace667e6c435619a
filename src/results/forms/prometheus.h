// Runs and comparisons as Prometheus's text exposition format, the form node_exporter's
// textfile collector serves: gauges named drives_*, in base units, labelled by
// measurement, role and host, without timestamps.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "results/forms/output.h"
#include "results/statistics/compare.h"

namespace results {

/// The file the textfile collector reads, in the directory given by --textfile-dir, and
/// the comparison's beside it.
constexpr const char* kTextfileName = "drives.prom";
constexpr const char* kCompareTextfileName = "drives_compare.prom";

/// The runs' series. Of several runs only the latest of each host is kept (by the time in
/// its result-file name; at the same or an unknown time the later input): rank 0's host
/// for the run's own series, each worker host for its own. `per_rank`: one series per
/// worker rank, with a rank label, instead of one per worker host (the median of its
/// ranks). `reader_version` goes into drives_run_info beside the benchmark's version.
std::unique_ptr<ReportWriter> make_prometheus_writer(std::ostream& out, bool per_rank,
                                                    const std::string& reader_version);

/// The comparison's series: each compared figure's ratio, its interval and its verdict.
void write_prometheus_comparison(std::ostream& out, const Comparison& comparison);

/// `value` as a label value of the text format: a backslash, a double quote and a line
/// feed escaped, and a byte that is not part of valid UTF-8 as U+FFFD.
std::string prometheus_label_value(const std::string& value);

}  // namespace results
