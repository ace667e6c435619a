// The reader's statistics and output forms: the slow-rank rule at small and large scale,
// JSON written straight from the run (read back exactly, strings escaped, messages, cause
// and notes as data), the table in its own words, and summaries that disagree.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "results/forms/csv.h"
#include "results/forms/json.h"
#include "results/forms/numbers.h"
#include "results/forms/output.h"
#include "results/forms/table.h"
#include "results/reading/parse.h"
#include "results/statistics/analysis.h"
#include "results/statistics/grouping.h"

using namespace results;

namespace {

results::Run read_fixture(const std::string& name) {
  std::ifstream in(std::string(RESULTS_FIXTURES) + "/" + name, std::ios::binary);
  return parse_run(in, name);
}

/// A run of LowerFiles only: rank r's rate is rates[r - 1].
results::Run run_with_rates(const std::vector<double>& rates) {
  results::Run run;
  run.processes = static_cast<int>(rates.size()) + 1;
  run.hosts.assign(run.processes, "");
  for (int r = 1; r < run.processes; ++r) {
    run.hosts[r] = "node" + std::to_string(r);
    Figure f;
    f.rank = r;
    f.seconds = 1;
    f.rate = rates[r - 1];
    run.measurements[kLowerFiles].workers.push_back(f);
  }
  for (RunMeasurement& measurement : run.measurements) measurement.complete = true;
  run.complete = true;
  run.mark_warned();
  return run;
}

std::vector<int> slow_ranks(const RunStats& stats) {
  std::vector<int> ranks;
  for (const SlowRank& s : stats.measurements[kLowerFiles].slow) ranks.push_back(s.rank);
  return ranks;
}

std::string json_of(const std::vector<Run>& runs, const std::vector<std::string>& notes = {}) {
  Report report;
  report.runs = runs;
  for (const results::Run& r : runs) report.stats.push_back(analyse(r, 0.8));
  report.groups = group_runs(report.runs, report.stats);
  report.notes = notes;
  std::ostringstream out;
  write_json(out, report);
  return out.str();
}

std::string table_of(const results::Run& run, const std::vector<std::string>& notes = {}, double deviations = 3) {
  Report report;
  report.runs = {run};
  report.stats = {analyse(run, 0.8, deviations)};
  report.groups = group_runs(report.runs, report.stats);
  report.notes = notes;
  std::ostringstream out;
  write_table(out, report);
  return out.str();
}

struct SlowCase {
  const char* what;
  std::vector<double> rates;
  double deviations;
  std::vector<int> slow;
};

void PrintTo(const SlowCase& c, std::ostream* os) { *os << c.what; }

/// Rates of `n` workers spread evenly over [1 - spread, 1 + spread], then `extra` after them.
std::vector<double> even(int n, double spread, std::vector<double> extra = {}) {
  std::vector<double> rates;
  for (int i = 0; i < n; ++i) rates.push_back(1 - spread + 2 * spread * i / (n - 1));
  rates.insert(rates.end(), extra.begin(), extra.end());
  return rates;
}

class SlowRuleTest : public ::testing::TestWithParam<SlowCase> {};

TEST_P(SlowRuleTest, FlagsOnlyWorkersClearlyApartFromTheirPeers) {
  const SlowCase& c = GetParam();
  const RunStats stats = analyse(run_with_rates(c.rates), 0.8, c.deviations);
  EXPECT_EQ(slow_ranks(stats), c.slow);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SlowRuleTest,
    ::testing::Values(
        // Few workers: no spread to estimate, the fraction alone decides as it always did.
        SlowCase{"two workers, one at 0.05 of the median", {7380.78, 200.344}, 3, {2}},
        SlowCase{"nine workers, one at 0.7", even(8, 0.02, {0.7}), 3, {9}},
        SlowCase{"nine workers spread +-20 %, one at half", even(8, 0.2, {0.5}), 3, {9}},
        // Enough workers for a spread: a worker in the tail of a wide spread is not slow ...
        SlowCase{"a hundred spread +-20 %, one at 0.78", even(100, 0.2, {0.78}), 3, {}},
        SlowCase{"the same, the fraction alone", even(100, 0.2, {0.78}), 0, {101}},
        // ... one clearly below it is, and so is one below a tight spread.
        SlowCase{"a hundred spread +-20 %, one at half", even(100, 0.2, {0.5}), 3, {101}},
        SlowCase{"twenty within +-1 %, one at 0.75", even(20, 0.01, {0.75}), 3, {21}},
        SlowCase{"twenty within +-1 %, one at 0.85: above the fraction", even(20, 0.01, {0.85}), 3, {}},
        SlowCase{"all the same but one: no spread at all", std::vector<double>(30, 5.0), 3, {}},
        SlowCase{"a wider k lets the half-speed one go", even(100, 0.2, {0.5}), 4, {}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

/// A run of LowerFiles only: rank r on hosts[r - 1] with rate rates[r - 1], every worker
/// taking `seconds`.
results::Run run_on_hosts(const std::vector<double>& rates, const std::vector<std::string>& hosts, double seconds) {
  results::Run run = run_with_rates(rates);
  for (std::size_t r = 1; r < run.hosts.size(); ++r) run.hosts[r] = hosts[r - 1];
  for (Figure& f : run.measurements[kLowerFiles].workers) f.seconds = seconds;
  return run;
}

struct HostCase {
  const char* what;
  std::vector<double> rates;
  std::vector<std::string> hosts;
  double seconds;
  std::vector<int> slow;
  const char* not_judged;  // "" where the workers are judged
};

TEST(SlowRule, AHostIsJudgedAgainstTheOtherHostsOnly) {
  const HostCase cases[] = {
      {"the slow job: one of two hosts at a third of the other", {9000, 3000}, {"node1", "node2"}, 20, {2}, ""},
      {"two hosts, a clean run's difference", {9000, 7800}, {"node1", "node2"}, 20, {}, ""},
      {"two workers on one host, one at a third: the host against itself", {9000, 3000}, {"vm", "vm"}, 20, {},
       "2 workers, all on one host"},
      {"one worker", {9000}, {"vm"}, 20, {}, "1 worker"},
      // Three ranks of one host at half the rate of two others: against every worker the
      // median is the slow host's own, against the others' it is slow.
      {"a host's own ranks do not make its median", {5, 5, 5, 10, 10}, {"a", "a", "a", "b", "c"}, 20, {1, 2, 3}, ""},
      {"a measurement of a tenth of a second: not judged", {9000, 3000}, {"node1", "node2"}, 0.1, {},
       "too short: the workers took 0.1 s (under 1 s)"},
  };
  for (const HostCase& c : cases) {
    const RunStats stats = analyse(run_on_hosts(c.rates, c.hosts, c.seconds), 0.8);
    EXPECT_EQ(slow_ranks(stats), c.slow) << c.what;
    EXPECT_EQ(stats.measurements[kLowerFiles].not_judged, c.not_judged) << c.what;
    if (*c.not_judged) {
      EXPECT_NE(table_of(run_on_hosts(c.rates, c.hosts, c.seconds)).find(std::string("not judged: ") + c.not_judged),
                std::string::npos)
          << c.what;
    }
  }
}

TEST(SlowRule, TheLimitInForceIsKeptWithTheSpread) {
  const RunStats few = analyse(run_with_rates({1, 1, 1}), 0.8);
  EXPECT_FALSE(few.measurements[kLowerFiles].mad);
  EXPECT_DOUBLE_EQ(*few.measurements[kLowerFiles].slow_below, 0.8);
  const RunStats many = analyse(run_with_rates(even(101, 0.2)), 0.8);
  const MeasurementStats& ms = many.measurements[kLowerFiles];
  ASSERT_TRUE(ms.mad);
  EXPECT_NEAR(*ms.mad, 0.1, 1e-9);  // half of the values lie within 0.1 of the median 1
  EXPECT_NEAR(*ms.slow_below, 1 - 3 * kMadToSigma * 0.1, 1e-9);
}

TEST(Table, ListsTheSlowestFewAndSaysHowManyMore) {
  // Two groups 2.2 times apart: the slower half is slow, far too many to list.
  std::vector<double> rates;
  for (int r = 1; r <= 201; ++r) rates.push_back(r % 2 ? 2200.0 + r : 1000.0 + r);
  const results::Run run = run_with_rates(rates);
  const RunStats stats = analyse(run, 0.8);
  EXPECT_EQ(stats.measurements[kLowerFiles].slow.size(), 100u);
  const std::string table = table_of(run);
  EXPECT_NE(table.find("  2 @node2 (0.46), 4 @node4 (0.46), 6 @node6 (0.46), 8 @node8 (0.46), 10 @node10 (0.46) and "
                       "95 more\n"),
            std::string::npos)
      << table;
  EXPECT_LT(table.size(), 2000u) << table;
  // The JSON keeps every one.
  const auto j = nlohmann::json::parse(json_of({run}));
  EXPECT_EQ(j["runs"][0]["measurements"]["LowerFiles"]["slow_ranks"].size(), 100u);
}

TEST(Json, MessagesCauseAndNotesAreData) {
  results::Run run = read_fixture("truncated_file.txt");
  run.messages = {{Message::Kind::Program, 12, "Unable to open file"},
                  {Message::Kind::Foreign, 70, "slurmstepd: error: *** STEP 1234.0 ON node17 CANCELLED AT "
                                               "2026-12-13T18:40:00 DUE TO TIME LIMIT ***"}};
  run.stop_cause = run.messages[1];
  const auto j = nlohmann::json::parse(json_of({run}, {"input b.txt is the same as input a.txt, counted once"}));
  EXPECT_EQ(j["format_version"], 2);
  EXPECT_EQ(j["slow_deviations"], 3.0);
  const auto& r = j["runs"][0];
  EXPECT_EQ(r["complete"], false);
  EXPECT_EQ(r["messages"][0], (nlohmann::json{{"line", 12}, {"kind", "program"}, {"text", "Unable to open file"}}));
  EXPECT_EQ(r["messages"][1]["kind"], "foreign");
  EXPECT_EQ(r["stop_cause"]["line"], 70);
  EXPECT_EQ(r["stop_cause"]["text"], run.messages[1].text);
  EXPECT_EQ(j["notes"], nlohmann::json::array({"input b.txt is the same as input a.txt, counted once"}));
  EXPECT_TRUE(nlohmann::json::parse(json_of({read_fixture("np3_file.txt")}))["runs"][0]["stop_cause"].is_null());
}

TEST(Json, NumbersReadBackExactlyAndStringsAreEscaped) {
  results::Run run = read_fixture("np3_file.txt");
  // Doubles of every magnitude, and the bytes a host name or message may hold.
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> exponent(-300, 300);
  std::vector<double> values = {0.0, 1e-5, 1e-4, 0.1, 1e15, 1e16, 123456.0, 4.9e-324, 1.7976931348623157e308};
  for (int i = 0; i < 200; ++i) values.push_back(std::pow(10.0, exponent(random)) * (1 + i % 7 / 10.0));
  run.measurements[kHighRead].workers.clear();
  run.processes = static_cast<int>(values.size()) + 1;
  run.hosts.assign(run.processes, "n");
  for (std::size_t i = 0; i < values.size(); ++i) {
    Figure f;
    f.rank = static_cast<int>(i) + 1;
    f.seconds = values[i];
    f.rate = values[i];
    f.millions = -values[i];
    run.measurements[kHighRead].workers.push_back(f);
  }
  run.hosts[1] = "quote\" backslash\\ tab\t bell\x07 utf8 \xc3\xa9 bad \xff\xfe end";
  run.messages = {{Message::Kind::Foreign, 3, std::string("nul \0 inside", 12)}};
  run.mark_warned();
  const std::string text = json_of({run});
  const auto j = nlohmann::json::parse(text);  // valid JSON, valid UTF-8
  const auto& workers = j["runs"][0]["measurements"]["HighRead"]["workers"];
  ASSERT_EQ(workers.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(workers[i]["seconds"].get<double>(), values[i]);
    EXPECT_EQ(workers[i]["millions_per_s"].get<double>(), -values[i]);
  }
  EXPECT_EQ(workers[0]["host"], "quote\" backslash\\ tab\t bell\x07 utf8 \xc3\xa9 bad \xef\xbf\xbd\xef\xbf\xbd end");
  EXPECT_EQ(j["runs"][0]["messages"][0]["text"], std::string("nul \0 inside", 12));
  EXPECT_NE(text.find("\"seconds\": 0.0001,"), std::string::npos);  // plain, as before
  EXPECT_NE(text.find("\"seconds\": 1e-05,"), std::string::npos);
  EXPECT_NE(text.find("\"seconds\": 1e+16,"), std::string::npos);
  EXPECT_NE(text.find("\"seconds\": 123456.0,"), std::string::npos);
}

TEST(Table, SpeaksItsOwnWordsAndShowsMessagesCausesAndNotes) {
  results::Run run = read_fixture("truncated_file.txt");
  run.messages = {{Message::Kind::Program, 12, "Unable to open file"},
                  {Message::Kind::Foreign, 70, "srun: error: node17: tasks 0-2: Terminated"},
                  {Message::Kind::Foreign, 71, "bell\x07"}};
  run.stop_cause = run.messages[1];
  const std::string table = table_of(run, {"input b.txt is the same as input a.txt, counted once"});
  for (const char* want :
       {", INCOMPLETE\n", "INCOMPLETE: the input ends at line 67, before the end of the report; missing or incomplete: "
                          "LowWrite, LowRead, HighRead, HighWrite\n",
        "INCOMPLETE: the cause, line 70: srun: error: node17: tasks 0-2: Terminated\n",
        "Message, line 12: Unable to open file\n", "Other output, line 71: bell\\x07\n",
        "\nNote: input b.txt is the same as input a.txt, counted once\n"})
    EXPECT_NE(table.find(want), std::string::npos) << want << " not in\n" << table;

  const std::string odd = table_of(read_fixture("inf_nan_file.txt"));
  EXPECT_EQ(odd.find("is null here"), std::string::npos) << odd;
  EXPECT_NE(odd.find("Note: printed as inf or nan: LowerFiles improvement nan, HighRead rank 1 rate inf"),
            std::string::npos)
      << odd;

  const std::string many = [] {
    results::Run r = read_fixture("np3_file.txt");
    for (int i = 0; i < 25; ++i) r.messages.push_back({Message::Kind::Foreign, 100 + i, "UCX WARN"});
    return table_of(r);
  }();
  EXPECT_NE(many.find("Other output, line 109: UCX WARN\n... and 15 more lines of other programs"), std::string::npos)
      << many;
}

// A printed summary that the ranks' figures do not give is reported as such in both forms.
TEST(Summaries, ADisagreementShowsInTheJsonAndInTheTable) {
  const results::Run run = read_fixture("np3_summary_disagrees_file.txt");
  const auto j = nlohmann::json::parse(json_of({run}));
  std::vector<std::string> disagree;
  for (const auto& [key, m] : j["runs"][0]["measurements"].items())
    for (const auto& c : m["summary"]["checks"])
      if (!c["agrees"].get<bool>()) disagree.push_back(key + " " + c["figure"].get<std::string>());
  EXPECT_EQ(disagree, (std::vector<std::string>{"HigherFiles overall", "HigherFiles improvement", "HigherFiles average"}));
  const std::string table = table_of(run);
  EXPECT_NE(table.find("Summary disagrees: HigherFiles overall printed 107765, recomputed 97967.8"), std::string::npos)
      << table;
  EXPECT_EQ(table_of(read_fixture("np3_file.txt")).find("disagrees"), std::string::npos);
}

// Each measurement with an improvement of its own: every summary is checked against its
// own measurement's figures, so one read into the wrong measurement would disagree.
TEST(Summaries, EveryMeasurementsSummaryIsCheckedAgainstItsOwnFigures) {
  const results::Run run = read_fixture("np4_improvements_file.txt");
  const RunStats stats = analyse(run, 0.8);
  std::vector<double> improvements;
  for (int m = 0; m < kMeasurementCount; ++m) {
    const auto& checks = stats.measurements[m].checks;
    EXPECT_EQ(checks.size(), is_transfer(m) ? 4u : 3u) << measurement_key(m);
    for (const Check& c : checks) EXPECT_TRUE(c.agrees) << measurement_key(m) << " " << c.name;
    improvements.push_back(*run.measurements[m].summary.improvement);
  }
  for (int a = 0; a < kMeasurementCount; ++a)
    for (int b = a + 1; b < kMeasurementCount; ++b)
      EXPECT_GT(std::fabs(improvements[a] / improvements[b] - 1), 0.005) << measurement_key(a) << measurement_key(b);
  // The summaries of write and read swapped, as a mix-up would leave them: caught.
  for (auto [write, read] : {std::pair<int, int>{kLowWrite, kLowRead}, {kHighWrite, kHighRead}}) {
    results::Run swapped = run;
    std::swap(swapped.measurements[write].summary, swapped.measurements[read].summary);
    const RunStats s = analyse(swapped, 0.8);
    for (int m : {write, read})
      for (const Check& c : s.measurements[m].checks)
        if (c.name != "average") {  // the average is checked against its own summary's overall rate
          EXPECT_FALSE(c.agrees) << measurement_key(m) << " " << c.name;
        }
  }
}

}  // namespace

// Every form prints a figure through the same two functions: six digits for the eye, the
// exact double for a program, and inf, -inf and nan alike in both (printf alone gives
// "-nan" for a NaN with its sign bit, as 0/0 makes it).
TEST(Numbers, OneFormatterForEveryForm) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double value;
    const char* short_text;
    const char* exact_text;
  };
  const Case cases[] = {
      {0.0, "0", "0"},
      {4.9406564584124654e-324, "4.94066e-324", "5e-324"},  // the least denormal
      {1e308, "1e+308", "1e+308"},
      {123456789.0, "1.23457e+08", "123456789"},
      {std::numeric_limits<double>::infinity(), "inf", "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf", "-inf"},
      {nan, "nan", "nan"},
      {-nan, "nan", "nan"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(short_number(c.value), c.short_text) << c.exact_text;
    EXPECT_EQ(format_number(c.value), c.exact_text) << c.exact_text;
  }
}
