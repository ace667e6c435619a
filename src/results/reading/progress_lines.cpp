#include "results/reading/progress_lines.h"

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

}  // namespace results
