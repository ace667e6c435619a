#include "results/reading/progress_lines.h"

#include <map>
#include <regex>

#include "results/model/run.h"

namespace results {

namespace {

constexpr std::string_view kLead = "drives: rank ";

#define DRIVES_MEASUREMENTS "(LowerFiles|HigherFiles|LowWrite|LowRead|HighRead|HighWrite)"

const std::regex& running_form() {
  static const std::regex form("drives: rank ([0-9]{1,9}) @(.*): " DRIVES_MEASUREMENTS
                               " running for ([0-9]{1,15}) s, ([0-9]{1,20} of [0-9]{1,20} files|[0-9]{1,3} % of the "
                               "(?:characters|bytes)), file (.*)");
  return form;
}

const std::regex& waiting_form() {
  static const std::regex form("drives: rank ([0-9]{1,9}) @(.*): waiting ([0-9]{1,15}) s for rank ([0-9]{1,9})(?: @(.*))? in " DRIVES_MEASUREMENTS
                               "; ([0-9]{1,9}) ranks? ha(?:s|ve) not reported it");
  return form;
}

int measurement_of(const std::string& key) {
  for (int m = 0; m < kMeasurementCount; ++m)
    if (key == measurement_key(m)) return m;
  return 0;
}

// 1200 as "1,200".
std::string grouped(long value) {
  std::string digits = std::to_string(value);
  for (int at = int(digits.size()) - 3; at > 0; at -= 3) digits.insert(std::size_t(at), ",");
  return digits;
}

bool has_figure(const Run& run, int m, int rank) {
  if (rank == 0) return run.measurements[m].single.has_value();
  for (const Figure& f : run.measurements[m].workers)
    if (f.rank == rank) return true;
  return false;
}

}  // namespace

std::optional<ProgressReport> parse_progress_line(std::string_view line) {
  if (line.substr(0, kLead.size()) != kLead) return std::nullopt;
  const std::string text(line);
  std::smatch m;
  ProgressReport r;
  if (std::regex_match(text, m, running_form())) {
    r.kind = ProgressReport::Kind::Running;
    r.rank = std::stoi(m[1]);
    r.host = m[2];
    r.measurement = measurement_of(m[3]);
    r.seconds = std::stol(m[4]);
    r.progress = m[5];
    r.file = m[6];
    return r;
  }
  if (std::regex_match(text, m, waiting_form())) {
    r.kind = ProgressReport::Kind::Waiting;
    r.rank = std::stoi(m[1]);
    r.host = m[2];
    r.seconds = std::stol(m[3]);
    r.waited_rank = std::stoi(m[4]);
    r.waited_host = m[5];
    r.measurement = measurement_of(m[6]);
    r.not_reported = std::stoi(m[7]);
    return r;
  }
  return std::nullopt;
}

std::string progress_done_text(const ProgressReport& report) {
  const auto percent = report.progress.find(" % ");
  if (percent != std::string::npos) return report.progress.substr(0, percent) + " % done";
  const auto files = report.progress.rfind(" files");
  return report.progress.substr(0, files) + " files done";
}

std::vector<const ProgressReport*> stop_points(const Run& run) {
  std::vector<const ProgressReport*> points;
  if (run.complete) return points;
  std::map<int, const ProgressReport*> last;  // by rank, in rank order
  for (const ProgressReport& r : run.progress) last[r.rank] = &r;
  for (const auto& [rank, r] : last) {
    const int whose = r->kind == ProgressReport::Kind::Waiting ? r->waited_rank : rank;
    if (!has_figure(run, r->measurement, whose)) points.push_back(r);
  }
  return points;
}

std::string stop_point_text(const ProgressReport& r) {
  std::string text = "rank " + std::to_string(r.rank) + " @" + r.host;
  if (r.kind == ProgressReport::Kind::Running)
    return text + " was in " + measurement_key(r.measurement) + ", " + progress_done_text(r) + ", after " +
           grouped(r.seconds) + " s";
  text += " was waiting for rank " + std::to_string(r.waited_rank);
  if (!r.waited_host.empty()) text += " @" + r.waited_host;
  return text + " in " + measurement_key(r.measurement) + ", after " + grouped(r.seconds) + " s";
}

std::string progress_summary(const ProgressReport& r) {
  std::string text = "rank " + std::to_string(r.rank) + " @" + r.host + ": ";
  if (r.kind == ProgressReport::Kind::Running)
    return text + measurement_key(r.measurement) + " running for " + grouped(r.seconds) + " s, " + r.progress +
           ", file " + r.file;
  text += "waiting " + grouped(r.seconds) + " s for rank " + std::to_string(r.waited_rank);
  if (!r.waited_host.empty()) text += " @" + r.waited_host;
  return text + " in " + measurement_key(r.measurement) + "; " + std::to_string(r.not_reported) +
         (r.not_reported == 1 ? " rank has" : " ranks have") + " not reported it";
}

}  // namespace results
