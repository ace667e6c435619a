/*
 * Maps the names of the output forms to Format values and back, and picks the code that writes
 * each form. One table, kFormats, feeds the lookup and both name lists, with format_name() as the
 * source of the spelling. Reports get a writer object from make_writer(), while a finished
 * comparison is written in one call by write_comparison().
 */
#include "results/command_line/format.h"

#include <sys/stat.h>

#include <ctime>

#include "results/forms/compare_output.h"
#include "results/forms/csv.h"
#include "results/forms/html.h"
#include "results/forms/json.h"
#include "results/forms/prometheus.h"
#include "results/forms/slow_hosts.h"
#include "results/forms/table.h"

namespace results {

namespace {

// The order here is the order of the names in both lists. A form left out of this table would be
// unknown to format_of() even if format_name() had a name for it.
constexpr Format kFormats[] = {Format::Json,      Format::Csv,       Format::Table,
                               Format::Html,      Format::SlowHosts, Format::Prometheus};

}  // namespace

const char* format_name(Format format) {
  switch (format) {
    case Format::Json: return "json";
    case Format::Csv: return "csv";
    case Format::Table: return "table";
    case Format::Html: return "html";
    case Format::SlowHosts: return "slow-hosts";
    case Format::Prometheus: break;
  }
  return "prometheus";
}

std::optional<Format> format_of(const std::string& name) {
  for (Format f : kFormats)
    if (name == format_name(f)) return f;
  return std::nullopt;
}

std::vector<std::string> report_format_names() {
  std::vector<std::string> names;
  for (Format f : kFormats) names.push_back(format_name(f));
  return names;
}

std::vector<std::string> compare_format_names() {
  std::vector<std::string> names;
  for (Format f : kFormats)
    if (f != Format::SlowHosts) names.push_back(format_name(f));  // a comparison has no slow hosts
  return names;
}

std::optional<double> input_modification_time(const Run& run) {
  struct stat st;
  // Standard input has no path to examine; a failed stat is answered the same way, with no time
  // rather than an error.
  if (run.source == "-" || stat(run.source.c_str(), &st) != 0) return std::nullopt;
  return static_cast<double>(st.st_mtime);
}

std::unique_ptr<ReportWriter> make_writer(Format format, std::ostream& out, double slow_fraction,
                                          double slow_deviations, bool per_rank,
                                          std::function<void(const PrometheusSet&)> take_sets) {
  switch (format) {
    case Format::Json: return make_json_writer(out, slow_fraction, slow_deviations);
    case Format::Csv: return make_csv_writer(out);
    case Format::Table: return make_table_writer(out);
    case Format::Html: return make_html_writer(out, slow_fraction, slow_deviations);
    case Format::SlowHosts: return make_slow_hosts_writer(out);
    case Format::Prometheus: break;
  }
  // Only this form uses per_rank and take_sets; the others ignore them.
  PrometheusOptions options;
  options.per_rank = per_rank;
  options.reader_version = DRIVES_VERSION;
  // A run whose result-file name gives no time in a known zone: its input's modification
  // time, when the benchmark (or the capture) last wrote it.
  options.input_time = input_modification_time;
  return make_prometheus_writer(out, std::move(options), std::move(take_sets));
}

void write_comparison(Format format, std::ostream& out, const Comparison& comparison,
                      const std::vector<RunSample>& baseline, const std::vector<RunSample>& candidate) {
  // Every form not tested for ends as JSON, Html included, so a caller has to handle Html itself,
  // as compare_main does.
  if (format == Format::Csv)
    write_comparison_csv(out, comparison);
  else if (format == Format::Prometheus)
    write_prometheus_comparison(out, comparison, static_cast<double>(std::time(nullptr)));
  else if (format == Format::Table)
    write_comparison_table(out, comparison);
  else
    write_comparison_json(out, comparison, baseline, candidate);
}

}  // namespace results
