#include "results/forms/output.h"

#include <charconv>
#include <cmath>

#include "results/forms/csv.h"
#include "results/forms/json.h"
#include "results/forms/slow_hosts.h"
#include "results/forms/table.h"

namespace results {

namespace {

void write_report(ReportWriter& writer, const Report& report) {
  writer.begin();
  for (std::size_t i = 0; i < report.runs.size(); ++i) writer.run(i, report.runs[i], report.stats[i]);
  writer.end(report.groups, report.notes);
}

}  // namespace

std::unique_ptr<ReportWriter> make_writer(const std::string& format, std::ostream& out, double slow_fraction,
                                          double slow_deviations) {
  if (format == "csv") return make_csv_writer(out);
  if (format == "table") return make_table_writer(out);
  if (format == "slow-hosts") return make_slow_hosts_writer(out);
  return make_json_writer(out, slow_fraction, slow_deviations);
}

void write_json(std::ostream& out, const Report& report) {
  write_report(*make_json_writer(out, report.slow_fraction, report.slow_deviations), report);
}

void write_csv(std::ostream& out, const Report& report) { write_report(*make_csv_writer(out), report); }

void write_table(std::ostream& out, const Report& report) { write_report(*make_table_writer(out), report); }

std::string format_number(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, ec == std::errc() ? end : buf);
}

}  // namespace results
