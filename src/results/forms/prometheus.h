// Runs and comparisons as Prometheus's text exposition format, the form node_exporter's
// textfile collector serves: gauges named drives_*, in base units, without timestamps.
//
// A run is one series set, named by rank 0's host and the process count (labels
// rank0_host and processes on every series of it); its figures are split by role into
// metrics of their own, so that each metric adds up: rank 0 alone (drives_single_*), the
// run's summaries (drives_overall_*, drives_speedup_ratio) and each worker host's
// (drives_worker_*, the sum of its ranks, so that the worker hosts of a run add up to the
// overall rate). Every set carries its run's time, drives_run_timestamp_seconds.
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "results/forms/output.h"
#include "results/statistics/compare.h"

namespace results {

/// The comparison's file in the directory given by --textfile-dir.
constexpr const char* kCompareTextfileName = "drives_compare.prom";

/// One run's series set: all that a run of one rank-0 host and process count exports.
struct PrometheusSet {
  std::string rank0_host;  // as read; empty where unknown
  int processes = 0;
  double run_time = 0;  // the run's start, seconds since the epoch
  std::string text;     // the set alone in the text format
};

struct PrometheusOptions {
  bool per_rank = false;       // a series per worker rank (label rank), not per worker host
  std::string reader_version;  // into drives_run_info beside the benchmark's version
  // The run's time where its result-file name gives none this reader can place in UTC:
  // the input's modification time, where it has one.
  std::function<std::optional<double>(const Run&)> input_time;
  // The last resort for the run's time: when the reader ran.
  double now = static_cast<double>(std::time(nullptr));
};

/// The runs' series. Of several runs of one rank-0 host and process count only the latest
/// is kept (by its time; at the same time the later input). `take_sets`, where given,
/// receives the sets one by one at the end instead of `out` receiving them all together.
/// Throws std::runtime_error where two different host names would give one label value.
std::unique_ptr<ReportWriter> make_prometheus_writer(
    std::ostream& out, PrometheusOptions options,
    std::function<void(const PrometheusSet&)> take_sets = nullptr);

/// The file name of a set in a textfile directory: drives_run_np<processes>_<host>.prom,
/// the host with every byte but letters, digits, '.', '-' and '_' as %XX (a long name cut and
/// followed by '~' and a hash of it), or drives_run_np<processes>.prom where the host is
/// unknown. Distinct sets get distinct names; none leaves the directory.
std::string prometheus_set_file_name(const std::string& rank0_host, int processes);

/// The comparison's series: each compared figure's ratio, its interval and its verdict,
/// and `written`, when the comparison was made (drives_compare_timestamp_seconds).
void write_prometheus_comparison(std::ostream& out, const Comparison& comparison, double written);

/// A series' labels in the order given; a label of empty value is left out.
using PrometheusLabels = std::vector<std::pair<const char*, std::string>>;
/// The labels as the text format writes them: {name="value",...}; nothing without any.
std::string prometheus_labels(const PrometheusLabels& labels);

/// A family of gauges: its name, its help text and its samples (labels as written, value).
struct PrometheusGauge {
  const char* name;
  const char* help;
  std::vector<std::pair<std::string, double>> samples;
};
/// Writes each family that has samples, in the order given: its HELP and TYPE lines, then
/// its samples.
void write_prometheus_gauges(std::ostream& out, const std::vector<const PrometheusGauge*>& families);

/// `value` as a label value of the text format: a backslash, a double quote and a line
/// feed escaped, and a byte that is not part of valid UTF-8 as the four characters \xHH
/// (so that names apart stay apart).
std::string prometheus_label_value(const std::string& value);

/// The run's start in seconds since the epoch from its result-file name, where the name's
/// time zone can be placed: UTC or GMT, a numeric offset (+0100), the reader's own zone,
/// or a common unambiguous abbreviation (CET, CEST, EST, PDT, JST, ...).
std::optional<double> prometheus_run_epoch(const Run& run);

}  // namespace results
