/*
 * Writes a judged history as a terminal table, JSON, CSV or Prometheus gauges. Each writer walks
 * the series and their verdicts by one shared index, so the two lists must be equally long and in
 * the same order. The state of a series is a pointer into one table of four strings, and the
 * counts, the table and the gauges compare that pointer, not the text. The table and the JSON take
 * their sentences on steps and drifts from the same functions, while CSV and the gauges carry
 * numbers only. The writers only read the report and don't depend on each other.
 */
#include "results/forms/history_output.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <iomanip>
#include <nlohmann/json.hpp>
#include <sstream>

#include "results/forms/csv.h"
#include "results/forms/numbers.h"
#include "results/forms/output.h"
#include "results/forms/page.h"
#include "results/forms/prometheus.h"
#include "results/model/run.h"
#include "results/model/text.h"
#include "results/statistics/history_box.h"

namespace results {

using namespace history;

namespace {

using Json = nlohmann::ordered_json;

// JSON has no numeral for NaN or infinity, so these become null.
Json number(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

/// A share as a percentage with one decimal: -0.1204 gives "-12.0".
std::string percent(double share) { return std::isfinite(share) ? page::fmt("%.1f", share * 100) : "-"; }

// Formats seconds since the epoch as UTC, whatever the local time zone: 0 gives
// 1970-01-01T00:00:00Z. gmtime_r fills the local tm instead of a static one shared between calls.
// The text is 20 characters for a four-digit year, which fits the buffer with its terminator.
std::string utc_time(std::int64_t time) {
  const std::time_t t = static_cast<std::time_t>(time);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// Falls through to the bare word for a host; figure_text handles that scope itself so that it can
// add the name.
const char* figure_words(Scope scope) { return scope == Scope::Rank0 ? "rank 0 alone" : scope == Scope::Overall ? "overall" : "host"; }

std::string figure_text(const SeriesKey& key) {
  return key.scope == Scope::Host ? "host " + printable(key.host, 40) : figure_words(key.scope);
}

// The fewest valid runs a step can be judged on: 8 before and 5 after make 13.
std::size_t step_runs_needed(const Settings& s) { return s.min_before + s.min_after; }

}  // namespace

// The order is part of the contract: history_state, history_counts and the table pick entries by
// position. The strings also serve as keys in the JSON and as label values in the gauges, so
// rewording one changes those outputs too.
const char* const kHistoryStates[4] = {"slower", "faster", "steady", "not enough history"};

// Slower wins when the step and the drift disagree: a step to faster followed by a drift to slower
// gives "slower". The result is always one of the pointers in kHistoryStates, never a copy, and
// callers rely on that when they compare with ==.
const char* history_state(const SeriesVerdict& v) {
  const bool slower = (v.step.found && v.step.direction == Direction::Slower) ||
                      (v.drift.found && v.drift.direction == Direction::Slower);
  if (slower) return kHistoryStates[0];
  // Slower is ruled out by now, so whatever was found counts as faster.
  if (v.step.found || v.drift.found) return kHistoryStates[1];
  // The amount of history matters only when nothing was found.
  return v.enough ? kHistoryStates[2] : kHistoryStates[3];
}

// Keeps the ten characters before the T: 2026-11-03T08:15:00Z gives 2026-11-03.
std::string history_date(std::int64_t time) { return utc_time(time).substr(0, 10); }

// The part about rank 0 is dropped when the key has no such host.
std::string history_series_name(const SeriesKey& key) {
  return std::string(measurement_key(key.measurement)) + ", " + figure_text(key) + ", " +
         std::to_string(key.processes) + (key.processes == 1 ? " process" : " processes") +
         (key.rank0_host.empty() ? std::string() : ", rank 0 on " + printable(key.rank0_host, 40));
}

// Answers in three stages: not judged, judged without a find, and found. The found fields of the
// step are read only in the last stage.
std::string history_step_words(const Series& series, const SeriesVerdict& v, const Settings& settings) {
  const Step& s = v.step;
  if (!s.judged)
    return "too few runs for a step (" + std::to_string(v.valid_runs) + " valid; a step needs " +
           std::to_string(settings.min_before) + " before it and " + std::to_string(settings.min_after) +
           " after, " + std::to_string(step_runs_needed(settings)) + " in all)";
  if (!s.found) return "no step";
  // The size is printed without its sign because the word carries it: a change of -0.12 reads
  // "12.0 % slower". The bounds of the interval keep their signs, so for a slowdown both are
  // usually negative.
  std::string out = percent(std::fabs(s.change)) + " % " + (s.change < 0 ? "slower" : "faster") + " since " +
                    history_date(s.time) + " (95 % interval " + percent(s.low) + " to " + percent(s.high) + " %; the " +
                    std::to_string(s.after) + (s.after == 1 ? " run" : " runs");
  // The step's index is checked against the points before use; if it lies outside them, the
  // sentence simply omits the run number.
  if (s.at < series.points.size()) out += " from run " + std::to_string(series.points[s.at].run);
  out += " against the " + std::to_string(s.before) + " before; level " + short_number(s.level_before) + " to " +
         short_number(s.level_after) + "; p " + page::fmt("%.2g", s.p) + ")";
  return out;
}

// Follows the same three stages as the step, but needs only one minimum, min_drift_runs.
std::string history_drift_words(const SeriesVerdict& v, const Settings& settings) {
  const Drift& d = v.drift;
  if (!d.judged)
    return "too few runs for a drift (" + std::to_string(v.valid_runs) + " valid; a drift needs " +
           std::to_string(settings.min_drift_runs) + ")";
  if (!d.found) return "no drift";
  // The slope is a share of the level, so -0.02 reads "falling 2.0 % a month"; here too the
  // interval keeps its signs.
  return std::string(d.per_month < 0 ? "falling " : "rising ") + percent(std::fabs(d.per_month)) +
         " % a month (95 % interval " + percent(d.low) + " to " + percent(d.high) + " %) over " +
         std::to_string(d.runs) + " runs, " + history_date(d.from) + " to " + history_date(d.to) + "; p " +
         page::fmt("%.2g", d.p);
}

std::string history_counts(const HistoryReport& report) {
  std::size_t counts[4] = {0, 0, 0, 0};
  // Exactly one of the four comparisons holds for each verdict, as history_state returns one of
  // these very pointers. A verdict therefore adds 1 to a single count, and the four counts add up
  // to the number of verdicts.
  for (const SeriesVerdict& v : report.verdict.each)
    for (int k = 0; k < 4; ++k) counts[k] += history_state(v) == kHistoryStates[k];
  const std::size_t n = report.series.size();
  // The judged number is taken from the verdict and not summed from the counts here.
  return std::to_string(n) + (n == 1 ? " series, " : " series, ") + std::to_string(report.verdict.judged) +
         " judged: " + std::to_string(counts[0]) + " slower, " + std::to_string(counts[1]) + " faster, " +
         std::to_string(counts[2]) + " steady; " + std::to_string(counts[3]) + " without enough history.";
}

// ---- Table ----

void write_history_table(std::ostream& out, const HistoryReport& report) {
  // The summary and the rate statement are printed even for a history without series; only the
  // table itself is left out then.
  out << "History: " << history_counts(report) << '\n';
  out << report.verdict.rate_statement << ".\n";
  if (report.series.empty()) return;
  // The rows are built in a stream of their own, so that the left and right alignment set here
  // doesn't stick to the caller's stream. Widths pad but never cut: a figure name longer than 16
  // characters pushes the rest of its row to the right.
  std::ostringstream t;
  t << '\n' << std::left << std::setw(12) << "measurement" << std::setw(8) << "unit" << std::setw(16) << "figure"
    << std::right << std::setw(6) << "procs" << "  " << std::left << std::setw(16) << "rank 0 host" << std::right
    << std::setw(6) << "runs" << std::setw(12) << "latest" << std::setw(4) << "q" << "  state\n";
  for (std::size_t i = 0; i < report.series.size(); ++i) {
    const Series& series = report.series[i];
    const SeriesVerdict& v = report.verdict.each[i];
    const HistoryBox box = history_box(series);
    const SeriesKey& key = series.key;
    // setw holds for the next item alone and is repeated for each column, while left and right
    // last until changed. A quartile of 0 means there is none and prints as a dash.
    t << std::left << std::setw(12) << measurement_key(key.measurement) << std::setw(8) << rate_unit(key.measurement)
      << std::setw(16) << figure_text(key) << std::right << std::setw(6) << key.processes << "  " << std::left
      << std::setw(16) << printable(key.rank0_host, 40) << std::right << std::setw(6) << v.valid_runs << std::setw(12)
      << (box.has_latest ? short_number(box.latest_value) : "-") << std::setw(4)
      << (box.quartile ? "Q" + std::to_string(box.quartile) : "-") << "  " << history_state(v) << '\n';
    // Steady series need no explanation. Those without enough history do get both lines, which say
    // how many valid runs there are and how many are needed.
    if (history_state(v) == kHistoryStates[2]) continue;
    t << "    step: " << history_step_words(series, v, report.settings) << '\n';
    t << "    drift: " << history_drift_words(v, report.settings) << '\n';
  }
  out << t.str();
}

// ---- JSON ----

void write_history_json(std::ostream& out, const HistoryReport& report) {
  const Settings& s = report.settings;
  const HistoryVerdict& verdict = report.verdict;
  // The ordered variant keeps keys in the order of insertion, so the assignments below fix the
  // layout of the output.
  Json j;
  j["format_version"] = kFormatVersion;
  j["history"] = {{"written", utc_time(report.written)},
                  {"family_rate", s.family_rate},
                  {"min_change", s.min_change},
                  {"min_before", s.min_before},
                  {"min_after", s.min_after},
                  {"min_drift_runs", s.min_drift_runs},
                  {"series", report.series.size()},
                  {"judged", verdict.judged},
                  {"tests", verdict.tests},
                  {"per_test_alpha", number(verdict.per_test_alpha)},
                  {"rate_statement", verdict.rate_statement}};
  Json states = Json::object();
  // Every state starts at 0, so that one no series has still appears in the output.
  for (const char* state : kHistoryStates) states[state] = 0;
  Json all = Json::array();
  for (std::size_t i = 0; i < report.series.size(); ++i) {
    const Series& series = report.series[i];
    const SeriesVerdict& v = verdict.each[i];
    const SeriesKey& key = series.key;
    const HistoryBox box = history_box(series);
    const char* state = history_state(v);
    states[state] = states[state].get<int>() + 1;
    Json e;
    e["measurement"] = measurement_key(key.measurement);
    e["unit"] = rate_unit(key.measurement);
    e["scope"] = scope_key(key.scope);
    // The host is null unless the series is about one host, which keeps it apart from an empty
    // name.
    e["host"] = key.scope == Scope::Host ? Json(key.host) : Json(nullptr);
    e["processes"] = key.processes;
    e["rank0_host"] = key.rank0_host;
    // Counts all points of the series, whereas valid_runs below counts those the verdict rests on.
    e["runs"] = series.points.size();
    e["valid_runs"] = v.valid_runs;
    e["state"] = state;
    if (!series.points.empty()) {
      e["first"] = utc_time(series.points.front().time);
      e["last"] = utc_time(series.points.back().time);
    }
    // box.latest is an index into the points and is used only when has_latest says it is set.
    if (box.has_latest) {
      const Point& latest = series.points[box.latest];
      e["latest"] = {{"run", latest.run},
                     {"time", utc_time(latest.time)},
                     {"value", number(latest.value)},
                     {"quartile", box.quartile ? Json(box.quartile) : Json(nullptr)},
                     {"to_median", box.runs ? number(box.to_median) : Json(nullptr)}};
    } else {
      e["latest"] = nullptr;
    }
    // Without runs in the box there are no percentiles, so the whole object becomes null instead
    // of showing zeros.
    e["box"] = box.runs ? Json{{"runs", box.runs},   {"p5", box.p5},   {"p25", box.p25},
                               {"median", box.median}, {"p75", box.p75}, {"p95", box.p95}}
                        : Json(nullptr);
    const Step& st = v.step;
    // These three keys and the words are present for every series; the dates, sizes and p are
    // added only for a step that was found. Readers should test found before reading them. The
    // drift below is laid out the same way.
    Json step = {{"judged", st.judged}, {"found", st.found}, {"direction", direction_key(st.direction)}};
    if (st.found) {
      step["date"] = history_date(st.time);
      step["time"] = utc_time(st.time);
      // Null when the index lies outside the points, the same case in which the words leave out
      // the run.
      step["first_run_after"] = st.at < series.points.size() ? Json(series.points[st.at].run) : Json(nullptr);
      step["change"] = number(st.change);
      step["low"] = number(st.low);
      step["high"] = number(st.high);
      step["p"] = number(st.p);
      step["runs_before"] = st.before;
      step["runs_after"] = st.after;
      step["level_before"] = number(st.level_before);
      step["level_after"] = number(st.level_after);
    }
    step["words"] = history_step_words(series, v, s);
    e["step"] = step;
    const Drift& d = v.drift;
    Json drift = {{"judged", d.judged}, {"found", d.found}, {"direction", direction_key(d.direction)}};
    if (d.found) {
      drift["per_month"] = number(d.per_month);
      drift["low"] = number(d.low);
      drift["high"] = number(d.high);
      drift["p"] = number(d.p);
      drift["runs"] = d.runs;
      drift["from"] = utc_time(d.from);
      drift["to"] = utc_time(d.to);
    }
    drift["words"] = history_drift_words(v, s);
    e["drift"] = drift;
    all.push_back(e);
  }
  j["states"] = states;
  j["series"] = all;
  // With the replace handler, bytes that aren't valid UTF-8, for instance in a host name, become
  // the replacement character; the default handler would throw and lose the whole document.
  out << j.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
}

// ---- CSV ----

namespace {

// An absent or non-finite value gives an empty cell, so a reader never takes a placeholder for a
// measured 0.
std::string opt(bool present, double v) { return present && std::isfinite(v) ? format_number(v) : std::string(); }

}  // namespace

void write_history_csv(std::ostream& out, const HistoryReport& report) {
  // The header and the row below list the same columns by hand, so a column added or moved in one
  // has to be changed in the other at the same place.
  out << "measurement,unit,scope,host,processes,rank0_host,runs,valid_runs,state,latest_run,latest_time,latest,"
         "latest_quartile,step_found,step_direction,step_time,step_first_run_after,step_change,step_low,step_high,"
         "step_p,step_runs_before,step_runs_after,drift_found,drift_direction,drift_per_month,drift_low,drift_high,"
         "drift_p,drift_runs,drift_from,drift_to\n";
  for (std::size_t i = 0; i < report.series.size(); ++i) {
    const Series& series = report.series[i];
    const SeriesVerdict& v = report.verdict.each[i];
    const SeriesKey& key = series.key;
    const HistoryBox box = history_box(series);
    const Step& st = v.step;
    const Drift& d = v.drift;
    // Points into the report and is null when there is no latest run; the latest cells test it,
    // and an empty cell keeps the columns aligned.
    const Point* latest = box.has_latest ? &series.points[box.latest] : nullptr;
    // Host names go through csv_field, as a comma in one would shift the columns after it. The p
    // values are written whenever a test was judged, even if it found nothing, while the other
    // step and drift numbers need a find. The JSON differs here: it gives p only with a find.
    out << measurement_key(key.measurement) << ',' << rate_unit(key.measurement) << ',' << scope_key(key.scope) << ','
        << csv_field(key.host) << ',' << key.processes << ',' << csv_field(key.rank0_host) << ','
        << series.points.size() << ',' << v.valid_runs << ',' << history_state(v) << ','
        << (latest ? std::to_string(latest->run) : "") << ',' << (latest ? utc_time(latest->time) : "") << ','
        << opt(latest != nullptr, latest ? latest->value : 0) << ','
        << (box.quartile ? std::to_string(box.quartile) : "") << ',' << (st.found ? "true" : "false") << ','
        << direction_key(st.direction) << ',' << (st.found ? utc_time(st.time) : "") << ','
        << (st.found && st.at < series.points.size() ? std::to_string(series.points[st.at].run) : "") << ','
        << opt(st.found, st.change) << ',' << opt(st.found, st.low) << ',' << opt(st.found, st.high) << ','
        << opt(st.judged, st.p) << ',' << (st.found ? std::to_string(st.before) : "") << ','
        << (st.found ? std::to_string(st.after) : "") << ',' << (d.found ? "true" : "false") << ','
        << direction_key(d.direction) << ',' << opt(d.found, d.per_month) << ',' << opt(d.found, d.low) << ','
        << opt(d.found, d.high) << ',' << opt(d.judged, d.p) << ',' << (d.found ? std::to_string(d.runs) : "") << ','
        << (d.found ? utc_time(d.from) : "") << ',' << (d.found ? utc_time(d.to) : "") << '\n';
  }
}

// ---- Prometheus ----

void write_history_prometheus(std::ostream& out, const HistoryReport& report) {
  // One gauge is filled for each metric name over the whole loop and written at the end, because
  // the text format wants all samples of a name together. Writing series by series would
  // interleave them.
  PrometheusGauge state{"drives_history_state",
                        "A series' state over the archived runs: 1 for its state, 0 for the others. slower: a step "
                        "or a drift to slower was found (history exits with status 4).",
                        {}};
  PrometheusGauge change{"drives_history_step_change",
                         "A step found in the latest runs: their level over the level before, minus 1 (-0.12: 12 % "
                         "lower).",
                         {}};
  PrometheusGauge since{"drives_history_step_timestamp_seconds",
                        "When the first run after a step found started, in seconds since the epoch (UTC).", {}};
  PrometheusGauge slope{"drives_history_drift_per_month",
                        "A drift found: its slope as a share of the level per 30 days (-0.02: 2 % a month slower).",
                        {}};
  PrometheusGauge runs{"drives_history_valid_runs", "The valid runs of a series that its verdicts rest on.", {}};
  PrometheusGauge rate{"drives_history_false_alarm_rate",
                       "The chance, over every series judged together, that one gets a verdict although none "
                       "changed.",
                       {}};
  PrometheusGauge slower{"drives_history_slower",
                         "1 where some series has a step or a drift to slower: history exits with status 4.", {}};
  PrometheusGauge stamp{"drives_history_timestamp_seconds",
                        "When the history was judged, in seconds since the epoch (UTC).", {}};
  for (std::size_t i = 0; i < report.series.size(); ++i) {
    const SeriesKey& key = report.series[i].key;
    const SeriesVerdict& v = report.verdict.each[i];
    // The labels tell the series apart, so they carry every part of the key that does so; two
    // samples of one metric with equal labels would clash.
    const PrometheusLabels labels{{"measurement", measurement_key(key.measurement)},
                                  {"scope", scope_key(key.scope)},
                                  {"host", key.scope == Scope::Host ? key.host : std::string()},
                                  {"processes", std::to_string(key.processes)},
                                  {"rank0_host", key.rank0_host}};
    const std::string text = prometheus_labels(labels);
    const char* current = history_state(v);
    // Each series yields four samples, one per state: a steady one gives 0, 0, 1, 0 in the order
    // of the table. A change of state thus moves the 1 and leaves no old sample behind.
    for (const char* name : kHistoryStates) {
      // A copy, as the state label must not pile up on the shared labels from one turn to the
      // next.
      PrometheusLabels with = labels;
      with.emplace_back("state", name);
      state.samples.emplace_back(prometheus_labels(with), current == name ? 1 : 0);
    }
    // Series without a step get no sample at all, since a 0 would read as a step of no size.
    if (v.step.found) {
      change.samples.emplace_back(text, v.step.change);
      // A double holds whole seconds exactly up to 2^53, far beyond any real date.
      since.samples.emplace_back(text, static_cast<double>(v.step.time));
    }
    if (v.drift.found) slope.samples.emplace_back(text, v.drift.per_month);
    runs.samples.emplace_back(text, static_cast<double>(v.valid_runs));
  }
  // These three hold for the whole history, so each gets a single sample after the loop, even when
  // there are no series.
  rate.samples.emplace_back("", report.settings.family_rate);
  slower.samples.emplace_back("", report.verdict.any_slower() ? 1 : 0);
  stamp.samples.emplace_back("", static_cast<double>(report.written));
  write_prometheus_gauges(out, {&state, &change, &since, &slope, &runs, &rate, &slower, &stamp});
}

}  // namespace results
