// The forms the reader writes, as --format names them: the one place where a name becomes
// a form, for the report and for the comparison.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "results/forms/output.h"
#include "results/forms/prometheus.h"
#include "results/statistics/compare.h"

namespace results {

enum class Format { Json, Csv, Table, Html, SlowHosts, Prometheus };

/// The name --format takes for `format`: "json", "csv", "table", "html", "slow-hosts",
/// "prometheus".
const char* format_name(Format format);
/// The form of that name; empty for any other text.
std::optional<Format> format_of(const std::string& name);
/// The names of the report's forms, and of the comparison's (it has no slow-hosts form).
std::vector<std::string> report_format_names();
std::vector<std::string> compare_format_names();

/// The modification time of the run's input (when the benchmark or the capture last wrote
/// it): the time of a run whose result-file name gives none in a known zone. Empty for
/// standard input.
std::optional<double> input_modification_time(const Run& run);

/// The writer of the report in `format`. The slow-rank settings go into the JSON and the
/// page as they were used; `per_rank` gives the prometheus form a series per worker rank,
/// and `take_sets`, where given, receives its series set by set instead of `out`.
std::unique_ptr<ReportWriter> make_writer(Format format, std::ostream& out, double slow_fraction,
                                          double slow_deviations, bool per_rank = false,
                                          std::function<void(const PrometheusSet&)> take_sets = nullptr);

/// Writes the comparison in `format`, one of compare_format_names() but html (the page
/// is written by HtmlCompareWriter, which sees each run as it is read).
void write_comparison(Format format, std::ostream& out, const Comparison& comparison,
                      const std::vector<RunSample>& baseline, const std::vector<RunSample>& candidate);

}  // namespace results
