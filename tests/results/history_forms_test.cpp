// The history's forms on series and verdicts made by hand: the table, CSV, JSON and
// Prometheus forms exactly, every state and "not enough history" said per series, the rate
// statement in every human form, and the trend page's parts (charts, box plots, the heat
// map) where they belong.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "results/forms/history_output.h"
#include "results/forms/history_page.h"
#include "results/model/run.h"
#include "results/statistics/history_box.h"

using namespace results;
using namespace results::history;

namespace {

// Midnight UTC, so daily runs print as T00:00:00Z in the expected texts. The dates and epoch
// numbers there are worked out from this value: eight days on is 1790812800 + 8 * 86400 =
// 1791504000, the step's time in the Prometheus form. Changing it means changing the expected
// texts too.
constexpr std::int64_t kOct1 = 1790812800;  // 2026-10-01T00:00:00Z
constexpr std::int64_t kDay = 86400;

/// A series of daily runs from 1 October 2026, run ids from `first_run`.
Series daily(int measurement, Scope scope, const std::string& host, int processes, const std::vector<double>& values,
             std::int64_t first_run) {
  // A value of 0 or less makes a run that is not valid but keeps its place, its day and its run
  // id. {5, -1, 6} from run 37 gives runs 37, 38 and 39 with 38 left out: 3 runs, 2 valid, the
  // latest on 3 October.
  Series s;
  // The last field is rank 0's host, "vm" for every series here. It is apart from `host`, which is
  // empty unless the scope is a host.
  s.key = {measurement, scope, host, processes, "vm"};
  for (std::size_t i = 0; i < values.size(); ++i)
    s.points.push_back({kOct1 + static_cast<std::int64_t>(i) * kDay, values[i], first_run + static_cast<std::int64_t>(i),
                        values[i] > 0});
  return s;
}

/// Four series, one of each state: a step to slower on the overall rate, a drift to
/// faster on a host, a steady one and one with too short a history (one run left out).
HistoryReport four_series() {
  // The tests below compare whole outputs with this report, so a change to a value, a run id or
  // the order of the series changes several expected texts at once. The run ids follow on from
  // series to series (1, 13, 25, 37), so the latest runs are 12, 24, 36 and 39.
  HistoryReport r;
  // A fixed time rather than the clock's, which would make the exact comparisons fail from run to
  // run: 40 days after 1 October is 2026-11-10, or 1794268800.
  r.written = kOct1 + 40 * kDay;
  r.series.push_back(daily(kLowerFiles, Scope::Overall, "", 4,
                           {100, 101, 99, 100, 102, 98, 100, 101, 88, 87, 89, 88}, 1));
  r.series.push_back(daily(kHighRead, Scope::Host, "node07", 4,
                           {200, 202, 204, 206, 208, 210, 212, 214, 216, 218, 220, 222}, 13));
  r.series.push_back(daily(kHighRead, Scope::Overall, "", 4,
                           {400, 401, 399, 400, 402, 398, 400, 401, 399, 400, 402, 398}, 25));
  r.series.push_back(daily(kLowWrite, Scope::Rank0, "", 1, {5, -1, 6}, 37));
  // The verdicts are filled in by hand and judge_history is not called, so the forms are tested
  // apart from the statistics. The numbers need not follow exactly from the values: the change is
  // given as -0.12, though 88 / 100.5 - 1 is about -0.124.
  SeriesVerdict step;
  step.valid_runs = 12;
  step.enough = true;
  // Filled by position, so a field added or moved in the struct shifts the rest. After the
  // direction come the place in the points (8, counted from 0, which is run 9), its time, the
  // change with its interval, p, the runs before and after, and the two levels.
  step.step = {true, true, Direction::Slower, 8, kOct1 + 8 * kDay, -0.12, -0.15, -0.09, 1.2e-6, 8, 4, 100.5, 88};
  step.drift.judged = true;
  step.drift.runs = 12;
  SeriesVerdict drift;
  drift.valid_runs = 12;
  drift.enough = true;
  drift.step.judged = true;
  // By position again: after the direction the slope per month with its interval, p, the number of
  // runs, and the times of the first and last run.
  drift.drift = {true, true, Direction::Faster, 0.3, 0.2, 0.4, 2e-5, 12, kOct1, kOct1 + 11 * kDay};
  SeriesVerdict steady;
  steady.valid_runs = 12;
  steady.enough = true;
  steady.step.judged = true;
  steady.drift.judged = true;
  // Only the number of valid runs is set. `enough` and both `judged` flags keep their defaults,
  // which the forms must show as "not enough history" and "too few runs".
  SeriesVerdict too_short;
  too_short.valid_runs = 2;
  // Matched to r.series by index, so the two lists must keep the same order and length.
  r.verdict.each = {step, drift, steady, too_short};
  // Three series have enough history and each takes two tests, one for a step and one for a drift,
  // hence 6 below.
  r.verdict.judged = 3;
  r.verdict.tests = 6;
  r.verdict.per_test_alpha = 0.0016;
  // No full stop at the end: the table adds one, while the JSON and the page give the text as it
  // stands here.
  r.verdict.rate_statement = "at these settings about 1 false alarm in 50 to 100 histories of this size";
  return r;
}

// Takes any writer called with a stream and a report, so one helper serves all five forms. The
// writer is passed by name, which needs a name that is not overloaded, or its type cannot be
// deduced.
template <typename Write>
std::string written(Write write, const HistoryReport& r) {
  std::ostringstream out;
  write(out, r);
  return out.str();
}

}  // namespace

// The quarter comes from the values, not from the verdict, so a steady series can still be in Q1:
// the third series ends at 398, below the 399.5 that is the lower quartile of its 11 earlier runs.
// A series with too short a past shows "-".
TEST(HistoryForms, TableSaysEachSeriesStateAndTheRate) {
  EXPECT_EQ(written(write_history_table, four_series()),
            "History: 4 series, 3 judged: 1 slower, 1 faster, 1 steady; 1 without enough history.\n"
            "at these settings about 1 false alarm in 50 to 100 histories of this size.\n"
            "\n"
            "measurement unit    figure           procs  rank 0 host       runs      latest   q  state\n"
            "LowerFiles  files/s overall              4  vm                  12          88  Q1  slower\n"
            "    step: 12.0 % slower since 2026-10-09 (95 % interval -15.0 to -9.0 %; the 4 runs from run 9 against "
            "the 8 before; level 100.5 to 88; p 1.2e-06)\n"
            "    drift: no drift\n"
            "HighRead    MB/s    host node07          4  vm                  12         222  Q4  faster\n"
            "    step: no step\n"
            "    drift: rising 30.0 % a month (95 % interval 20.0 to 40.0 %) over 12 runs, 2026-10-01 to 2026-10-12; "
            "p 2e-05\n"
            "HighRead    MB/s    overall              4  vm                  12         398  Q1  steady\n"
            "LowWrite    MB/s    rank 0 alone         1  vm                   2           6   -  not enough history\n"
            "    step: too few runs for a step (2 valid; a step needs 8 before it and 3 after, 11 in all)\n"
            "    drift: too few runs for a drift (2 valid; a drift needs 10)\n");
}

// Changes are shares here, not percent (-0.12). A test that was made but found nothing leaves its
// numbers empty except p, which is 1; a test that was not made leaves p empty as well. That tells
// "no drift" from "too few runs" in the last row.
TEST(HistoryForms, CsvOneRowPerSeries) {
  EXPECT_EQ(written(write_history_csv, four_series()),
            "measurement,unit,scope,host,processes,rank0_host,runs,valid_runs,state,latest_run,latest_time,latest,"
            "latest_quartile,step_found,step_direction,step_time,step_first_run_after,step_change,step_low,step_high,"
            "step_p,step_runs_before,step_runs_after,drift_found,drift_direction,drift_per_month,drift_low,drift_high,"
            "drift_p,drift_runs,drift_from,drift_to\n"
            "LowerFiles,files/s,overall,,4,vm,12,12,slower,12,2026-10-12T00:00:00Z,88,1,true,slower,"
            "2026-10-09T00:00:00Z,9,-0.12,-0.15,-0.09,1.2e-06,8,4,false,none,,,,1,,,\n"
            "HighRead,MB/s,host,node07,4,vm,12,12,faster,24,2026-10-12T00:00:00Z,222,4,false,none,,,,,,1,,,true,"
            "faster,0.3,0.2,0.4,2e-05,12,2026-10-01T00:00:00Z,2026-10-12T00:00:00Z\n"
            "HighRead,MB/s,overall,,4,vm,12,12,steady,36,2026-10-12T00:00:00Z,398,1,false,none,,,,,,1,,,false,none,"
            ",,,1,,,\n"
            "LowWrite,MB/s,rank0,,1,vm,3,2,not enough history,39,2026-10-03T00:00:00Z,6,,false,none,,,,,,,,,false,"
            "none,,,,,,,\n");
}

// Parsed before it is compared, so the order of the keys and the white space are free, unlike in
// the table and CSV tests.
TEST(HistoryForms, JsonHoldsTheVerdictsTheirRunsAndTheRate) {
  const auto j = nlohmann::json::parse(written(write_history_json, four_series()));
  EXPECT_EQ(j["history"]["rate_statement"], "at these settings about 1 false alarm in 50 to 100 histories of this size");
  EXPECT_EQ(j["history"]["written"], "2026-11-10T00:00:00Z");
  EXPECT_EQ(j["history"]["judged"], 3);
  EXPECT_EQ(j["states"], nlohmann::json::parse(R"({"slower": 1, "faster": 1, "steady": 1, "not enough history": 1})"));
  // ASSERT, since the lines below index into the array: reading past the end of a constant JSON
  // array is undefined, so the test must stop here if series are missing.
  ASSERT_EQ(j["series"].size(), 4u);
  // The box leaves out the latest run: the 11 earlier values, sorted, are 87, 88, 89, 98, 99, 100,
  // 100, 100, 101, 101, 102. Quantiles are interpolated between neighbours, so p25 is halfway from
  // 89 to 98, 93.5, and to_median is 88 / 100 - 1 = -0.12. The raw string needs its delimiter J
  // because the step's words end in a bracket and a quote, which would close a plain one.
  EXPECT_EQ(j["series"][0], nlohmann::json::parse(R"J({
    "measurement": "LowerFiles", "unit": "files/s", "scope": "overall", "host": null, "processes": 4,
    "rank0_host": "vm", "runs": 12, "valid_runs": 12, "state": "slower",
    "first": "2026-10-01T00:00:00Z", "last": "2026-10-12T00:00:00Z",
    "latest": {"run": 12, "time": "2026-10-12T00:00:00Z", "value": 88.0, "quartile": 1, "to_median": -0.12},
    "box": {"runs": 11, "p5": 87.5, "p25": 93.5, "median": 100.0, "p75": 100.5, "p95": 101.5},
    "step": {"judged": true, "found": true, "direction": "slower", "date": "2026-10-09",
             "time": "2026-10-09T00:00:00Z", "first_run_after": 9, "change": -0.12, "low": -0.15, "high": -0.09,
             "p": 1.2e-06, "runs_before": 8, "runs_after": 4, "level_before": 100.5, "level_after": 88.0,
             "words": "12.0 % slower since 2026-10-09 (95 % interval -15.0 to -9.0 %; the 4 runs from run 9 against the 8 before; level 100.5 to 88; p 1.2e-06)"},
    "drift": {"judged": true, "found": false, "direction": "none", "words": "no drift"}})J"));
  EXPECT_EQ(j["series"][1]["drift"]["per_month"], 0.3);
  EXPECT_EQ(j["series"][1]["host"], "node07");
  // Too short a history: no quarter, and what was missing in words.
  EXPECT_EQ(j["series"][3]["state"], "not enough history");
  // The key stays in the output with a null, so a reader need not test whether it is there.
  EXPECT_EQ(j["series"][3]["latest"]["quartile"], nullptr);
  EXPECT_EQ(j["series"][3]["step"]["words"],
            "too few runs for a step (2 valid; a step needs 8 before it and 3 after, 11 in all)");
}

// Each series gives one sample per state, 16 in all, with a single 1 among its four. The host
// label is left out, not left empty, where the scope is not a host. Step and drift samples appear
// only for series where one was found, while the valid runs are given for all four.
TEST(HistoryForms, PrometheusStatesChangesAndSlopes) {
  EXPECT_EQ(written(write_history_prometheus, four_series()),
            "# HELP drives_history_state A series' state over the archived runs: 1 for its state, 0 for the others. "
            "slower: a step or a drift to slower was found (history exits with status 4).\n"
            "# TYPE drives_history_state gauge\n"
            "drives_history_state{measurement=\"LowerFiles\",scope=\"overall\",processes=\"4\",rank0_host=\"vm\","
            "state=\"slower\"} 1\n"
            "drives_history_state{measurement=\"LowerFiles\",scope=\"overall\",processes=\"4\",rank0_host=\"vm\","
            "state=\"faster\"} 0\n"
            "drives_history_state{measurement=\"LowerFiles\",scope=\"overall\",processes=\"4\",rank0_host=\"vm\","
            "state=\"steady\"} 0\n"
            "drives_history_state{measurement=\"LowerFiles\",scope=\"overall\",processes=\"4\",rank0_host=\"vm\","
            "state=\"not enough history\"} 0\n"
            "drives_history_state{measurement=\"HighRead\",scope=\"host\",host=\"node07\",processes=\"4\","
            "rank0_host=\"vm\",state=\"slower\"} 0\n"
            "drives_history_state{measurement=\"HighRead\",scope=\"host\",host=\"node07\",processes=\"4\","
            "rank0_host=\"vm\",state=\"faster\"} 1\n"
            "drives_history_state{measurement=\"HighRead\",scope=\"host\",host=\"node07\",processes=\"4\","
            "rank0_host=\"vm\",state=\"steady\"} 0\n"
            "drives_history_state{measurement=\"HighRead\",scope=\"host\",host=\"node07\",processes=\"4\","
            "rank0_host=\"vm\",state=\"not enough history\"} 0\n"
            "drives_history_state{measurement=\"HighRead\",scope=\"overall\",processes=\"4\",rank0_host=\"vm\","
            "state=\"slower\"} 0\n"
            "drives_history_state{measurement=\"HighRead\",scope=\"overall\",processes=\"4\",rank0_host=\"vm\","
            "state=\"faster\"} 0\n"
            "drives_history_state{measurement=\"HighRead\",scope=\"overall\",processes=\"4\",rank0_host=\"vm\","
            "state=\"steady\"} 1\n"
            "drives_history_state{measurement=\"HighRead\",scope=\"overall\",processes=\"4\",rank0_host=\"vm\","
            "state=\"not enough history\"} 0\n"
            "drives_history_state{measurement=\"LowWrite\",scope=\"rank0\",processes=\"1\",rank0_host=\"vm\","
            "state=\"slower\"} 0\n"
            "drives_history_state{measurement=\"LowWrite\",scope=\"rank0\",processes=\"1\",rank0_host=\"vm\","
            "state=\"faster\"} 0\n"
            "drives_history_state{measurement=\"LowWrite\",scope=\"rank0\",processes=\"1\",rank0_host=\"vm\","
            "state=\"steady\"} 0\n"
            "drives_history_state{measurement=\"LowWrite\",scope=\"rank0\",processes=\"1\",rank0_host=\"vm\","
            "state=\"not enough history\"} 1\n"
            "# HELP drives_history_step_change A step found in the latest runs: their level over the level before, "
            "minus 1 (-0.12: 12 % lower).\n"
            "# TYPE drives_history_step_change gauge\n"
            "drives_history_step_change{measurement=\"LowerFiles\",scope=\"overall\",processes=\"4\","
            "rank0_host=\"vm\"} -0.12\n"
            "# HELP drives_history_step_timestamp_seconds When the first run after a step found started, in seconds "
            "since the epoch (UTC).\n"
            "# TYPE drives_history_step_timestamp_seconds gauge\n"
            "drives_history_step_timestamp_seconds{measurement=\"LowerFiles\",scope=\"overall\",processes=\"4\","
            "rank0_host=\"vm\"} 1791504000\n"
            "# HELP drives_history_drift_per_month A drift found: its slope as a share of the level per 30 days "
            "(-0.02: 2 % a month slower).\n"
            "# TYPE drives_history_drift_per_month gauge\n"
            "drives_history_drift_per_month{measurement=\"HighRead\",scope=\"host\",host=\"node07\","
            "processes=\"4\",rank0_host=\"vm\"} 0.3\n"
            "# HELP drives_history_valid_runs The valid runs of a series that its verdicts rest on.\n"
            "# TYPE drives_history_valid_runs gauge\n"
            "drives_history_valid_runs{measurement=\"LowerFiles\",scope=\"overall\",processes=\"4\","
            "rank0_host=\"vm\"} 12\n"
            "drives_history_valid_runs{measurement=\"HighRead\",scope=\"host\",host=\"node07\",processes=\"4\","
            "rank0_host=\"vm\"} 12\n"
            "drives_history_valid_runs{measurement=\"HighRead\",scope=\"overall\",processes=\"4\","
            "rank0_host=\"vm\"} 12\n"
            "drives_history_valid_runs{measurement=\"LowWrite\",scope=\"rank0\",processes=\"1\","
            "rank0_host=\"vm\"} 2\n"
            "# HELP drives_history_false_alarm_rate The chance, over every series judged together, that one gets a "
            "verdict although none changed.\n"
            "# TYPE drives_history_false_alarm_rate gauge\n"
            "drives_history_false_alarm_rate 0.01\n"
            "# HELP drives_history_slower 1 where some series has a step or a drift to slower: history exits with "
            "status 4.\n"
            "# TYPE drives_history_slower gauge\n"
            "drives_history_slower 1\n"
            "# HELP drives_history_timestamp_seconds When the history was judged, in seconds since the epoch (UTC).\n"
            "# TYPE drives_history_timestamp_seconds gauge\n"
            "drives_history_timestamp_seconds 1794268800\n");
}

namespace {

// Counts how often `what` occurs in `text`. The search goes on one character after the start of
// the last match, so overlapping matches count too: "aa" is in "aaa" twice.
std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

// Looks for chosen parts of the page and their order rather than the whole text, so styling and
// layout can change without touching this test.
TEST(HistoryForms, PageDrawsEverySeriesItsBoxAndTheHeatMap) {
  const std::string page = written(write_history_html, four_series());
  EXPECT_EQ(count(page, "<figure class=\"series\""), 4u);
  EXPECT_EQ(count(page, "<svg class=\"chart\""), 4u);
  EXPECT_EQ(count(page, "<svg class=\"box\""), 4u);
  // Two heat maps (4 processes, 1 process), a cell per series.
  EXPECT_EQ(count(page, "<table class=\"heatmap\""), 2u);
  // Matches the start of the class only, so q1 to q4 and the cell of the series without a quarter
  // all count.
  EXPECT_EQ(count(page, "<td class=\"q"), 4u);
  // data-series counts from 1, so this is r.series[0]. The class holds both the quarter and the
  // state.
  EXPECT_NE(page.find("<td class=\"q1 slower\" data-series=\"1\" data-quartile=\"1\">"), std::string::npos);
  EXPECT_NE(page.find("<td class=\"q4 faster\" data-series=\"2\" data-quartile=\"4\">"), std::string::npos);
  EXPECT_NE(page.find("<p class=\"rate-statement\">at these settings about 1 false alarm in 50 to 100 histories of this "
                      "size</p>"),
            std::string::npos);
  // The step marked where it begins, the drift's slope, the latest run's quarter.
  EXPECT_NE(page.find(">-12 % since 2026-10-09</text>"), std::string::npos);
  EXPECT_NE(page.find(">+30.0 % a month</text>"), std::string::npos);
  // Two charts: LowerFiles at 88 and the overall HighRead at 398 both end in the lowest quarter of
  // their past.
  EXPECT_EQ(count(page, "<g class=\"latest\" data-quartile=\"1\">"), 2u);
  // The series with a verdict lead their measurement; the others are folded away.
  const auto high_read = page.find("id=\"m-HighRead\"");
  // The searches below start from this place, so a folded part belonging to an earlier measurement
  // is not taken for this one's.
  ASSERT_NE(high_read, std::string::npos);
  EXPECT_LT(page.find("id=\"series-2\"", high_read), page.find("<details>", high_read));
  EXPECT_LT(page.find("<details>", high_read), page.find("id=\"series-3\"", high_read));
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("http://", page.find("<body>")), page.find("http://www.w3.org/2000/svg", page.find("<body>")));
}

// `quartile` is 1 to 4, or 0 for none; `to_median` is the latest value over the median of the
// earlier valid runs, minus 1.
struct BoxCase {
  const char* what;
  std::vector<double> values;  // <= 0: not valid
  int quartile;
  double to_median;
};

TEST(HistoryBox, TheLatestRunsQuarterOfItsPast) {
  // The past 10 to 14 has quartiles 11, 12 and 13. A value on a bound belongs to the quarter above
  // it, so 12 is in the third, and with all values equal the latest passes every bound into the
  // fourth. Four earlier valid runs are enough for a quarter and three are not, though the
  // distance to the median is still given: 9 / 11 - 1.
  const BoxCase cases[] = {
      {"below the lowest quarter", {10, 11, 12, 13, 14, 9}, 1, 9.0 / 12 - 1},
      {"in the second", {10, 11, 12, 13, 14, 11.5}, 2, 11.5 / 12 - 1},
      {"on the median: the third", {10, 11, 12, 13, 14, 12}, 3, 0},
      {"above the highest quarter", {10, 11, 12, 13, 14, 20}, 4, 20.0 / 12 - 1},
      {"all equal", {5, 5, 5, 5, 5}, 4, 0},
      {"a left-out latest run: the one before is the latest", {10, 11, 12, 13, 14, 9, -1}, 1, 9.0 / 12 - 1},
      {"left-out runs are not the past", {10, -1, 11, 12, -1, 13, 9}, 1, 9.0 / 11.5 - 1},
      {"too short a past: no quarter", {10, 11, 12, 9}, 0, 9.0 / 11 - 1},
  };
  for (const BoxCase& c : cases) {
    const HistoryBox box = history_box(daily(kLowerFiles, Scope::Overall, "", 4, c.values, 1));
    EXPECT_EQ(box.quartile, c.quartile) << c.what;
    EXPECT_NEAR(box.to_median, c.to_median, 1e-12) << c.what;
  }
  // With every run left out there is no latest run at all, which has_latest tells apart from a
  // past that is merely too short.
  const HistoryBox none = history_box(daily(kLowerFiles, Scope::Overall, "", 4, {-1, -1}, 1));
  EXPECT_FALSE(none.has_latest);
  EXPECT_EQ(none.quartile, 0);
}

TEST(HistoryForms, HostNamesAreTextInEveryForm) {
  HistoryReport r = four_series();
  // The second series is the one with the host scope, so its name reaches every form. The name
  // holds what each form must escape in its own way: a tag, quotes, a comma and a line feed.
  r.series[1].key.host = "n<script>\"7\",\n";
  const std::string page = written(write_history_html, r);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  // Made printable as the reader's page makes it (a quote after a backslash, a line feed as
  // \x0a), then escaped.
  EXPECT_NE(page.find("<th scope=\"row\">host n&lt;script&gt;\\&quot;7\\&quot;,\\x0a</th>"), std::string::npos);
  const std::string csv = written(write_history_csv, r);
  // Quotes are doubled and the field is quoted, but the line feed stays as it is, so one record
  // runs over two lines and the output cannot be split into rows by line.
  EXPECT_NE(csv.find(",host,\"n<script>\"\"7\"\",\n\",4,"), std::string::npos);
  const std::string prom = written(write_history_prometheus, r);
  // Within a label value the quote and the line feed each become a backslash pair, which keeps the
  // sample on one line.
  EXPECT_NE(prom.find("host=\"n<script>\\\"7\\\",\\n\""), std::string::npos);
  // Parsing must give back the very name that was set, whatever escapes the writer chose.
  EXPECT_EQ(nlohmann::json::parse(written(write_history_json, r))["series"][1]["host"], "n<script>\"7\",\n");
}
