/*
 * Words a run's progress reports and finds where an incomplete run stopped. stop_points picks the
 * reports that still matter, using has_figure to drop those whose measurement was finished after
 * all; stop_point_text words one of them, while progress_summary words any report.
 */
#include "results/model/progress.h"

#include <map>

namespace results {

namespace {

// 1200 as "1,200".
std::string grouped(long value) {
  std::string digits = std::to_string(value);
  // Works from the right, so earlier insertions do not shift later positions: 1234567 becomes
  // 1234,567 and then 1,234,567.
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

// Cuts the text after the percentage if it has one, else before its last " files": "12 of 40
// files" gives "12 of 40 files done".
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
  // A later report of a rank replaces the earlier one.
  for (const ProgressReport& r : run.progress) last[r.rank] = &r;
  for (const auto& [rank, r] : last) {
    // A waiting rank is judged by the rank it waited for: once that one's figure is there, the
    // wait was over. The pointers returned refer into run.progress.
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
