// The history's verdicts written out: a table for the terminal, JSON, CSV and Prometheus
// series, and the words every human form says them in. The trend page is history_page.h's.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "results/statistics/history.h"

namespace results {

/// The history judged, with what the forms say about how: the settings, and when.
struct HistoryReport {
  std::vector<history::Series> series;
  history::HistoryVerdict verdict;  // verdict.each[i] is series[i]'s
  history::Settings settings;
  std::int64_t written = 0;  // when the history was judged, seconds since the epoch
};

/// The file --textfile-dir writes the prometheus form to.
constexpr const char* kHistoryTextfileName = "drives_history.prom";

/// A series' state in one word or three: "slower" (a step or a drift to slower), "faster",
/// "steady" (judged, no change) or "not enough history".
const char* history_state(const history::SeriesVerdict& verdict);
/// Every state, in the order the prometheus form writes them.
extern const char* const kHistoryStates[4];

/// A day as the forms write it: "2026-11-03" (UTC).
std::string history_date(std::int64_t time);
/// What a series is: "LowerFiles, overall, 4 processes, rank 0 on vm".
std::string history_series_name(const history::SeriesKey& key);
/// The step in words: "12.0 % slower since 2026-11-03 (95 % interval -15.1 to -9.0 %; the
/// 9 runs from run 412 against the 31 before; p 1.2e-06)"; "no step" where none was found,
/// and what was missing where it was not judged.
std::string history_step_words(const history::Series& series, const history::SeriesVerdict& verdict,
                               const history::Settings& settings);
/// The drift in words: "falling 2.0 % a month (95 % interval -2.9 to -1.1 %) over 40 runs,
/// 2026-01-01 to 2026-12-01; p 3.0e-04"; "no drift", or what was missing.
std::string history_drift_words(const history::SeriesVerdict& verdict, const history::Settings& settings);
/// The counts of the whole history: "768 series, 760 judged: 1 slower, 0 faster, 759
/// steady; 8 without enough history."
std::string history_counts(const HistoryReport& report);

void write_history_table(std::ostream& out, const HistoryReport& report);
void write_history_json(std::ostream& out, const HistoryReport& report);
void write_history_csv(std::ostream& out, const HistoryReport& report);
/// The verdicts as series of the text format: drives_history_state per series (1 for its
/// state, 0 for the others), drives_history_step_change and _step_timestamp_seconds where
/// a step was found, drives_history_drift_per_month where a drift was, the valid runs of
/// each series, the family's false-alarm rate and when the history was judged.
void write_history_prometheus(std::ostream& out, const HistoryReport& report);

}  // namespace results
