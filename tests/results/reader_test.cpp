// The results reader against fixture files made from the golden texts: every figure read
// back, both forms, standard error mixed in, odd and broken inputs, slow ranks, the
// statistics, and a few thousand mutated inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <sstream>

#include "results/forms/html.h"
#include "results/forms/csv.h"
#include "results/forms/json.h"
#include "results/forms/numbers.h"
#include "results/forms/output.h"
#include "results/forms/table.h"
#include "results/reading/grammar.h"
#include "results/reading/parse.h"
#include "results/statistics/analysis.h"
#include "results/statistics/compare.h"
#include "results/statistics/grouping.h"

using namespace results;

namespace {

constexpr const char* kTitleForTest =
    "Tarkelo :: Calderwyn Benchmark Korrowind for FreeBSD Clusters on PowerPC 64bit system 2022.02.11.";

std::string fixture_path(const std::string& name) { return std::string(RESULTS_FIXTURES) + "/" + name; }

std::string slurp(const std::string& name) {
  std::ifstream in(fixture_path(name), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

results::Run read(const std::string& name) {
  std::ifstream in(fixture_path(name), std::ios::binary);
  return parse_run(in, name);
}

results::Run read_text(const std::string& text, const std::string& source = "text") {
  std::istringstream in(text);
  return parse_run(in, source);
}

/// The figures of the text in the order printed, found by the number-and-unit pattern
/// the end-to-end tests use, independently of the reader.
std::vector<std::string> printed_figures(const std::string& text) {
  static const std::regex figure(
      R"(^.* (-?(inf|nan|[0-9]+(\.[0-9]+)?(e[-+][0-9]+)?)) +(Secs\.|Files/sec\.|Millions |MB/sec\.|times\.).*$)");
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  std::smatch m;
  while (std::getline(in, line))
    if (std::regex_match(line, m, figure)) out.push_back(m[1]);
  return out;
}

/// The run's figures in the order the benchmark prints them.
std::vector<std::optional<double>> figures_in_print_order(const results::Run& run) {
  std::vector<std::optional<double>> out;
  for (int m = 0; m < kMeasurementCount; ++m) {
    const Figure& f = *run.measurements[m].single;
    out.push_back(f.seconds);
    if (is_transfer(m)) out.push_back(f.millions);
    out.push_back(f.rate);
  }
  if (run.processes == 1) return out;
  for (int m : {kLowerFiles, kHigherFiles}) {
    for (const Figure& f : run.measurements[m].workers) {
      out.push_back(f.seconds);
      out.push_back(f.rate);
    }
    out.push_back(run.measurements[m].summary.overall);
    out.push_back(run.measurements[m].summary.improvement);
    out.push_back(run.measurements[m].summary.average);
  }
  for (auto [first, second, write, read] : {std::array<int, 4>{kLowWrite, kLowRead, kLowWrite, kLowRead},
                                            std::array<int, 4>{kHighRead, kHighWrite, kHighWrite, kHighRead}}) {
    for (int m : {first, second})
      for (const Figure& f : run.measurements[m].workers) {
        out.push_back(f.seconds);
        out.push_back(f.millions);
        out.push_back(f.rate);
      }
    for (int m : {write, read}) {
      out.push_back(run.measurements[m].summary.overall_millions);
      out.push_back(run.measurements[m].summary.overall);
      out.push_back(run.measurements[m].summary.improvement);
    }
    out.push_back(run.measurements[write].summary.average);
    out.push_back(run.measurements[read].summary.average);
  }
  return out;
}

bool same_value(const std::optional<double>& a, double b) {
  return a && ((std::isnan(*a) && std::isnan(b)) || *a == b);
}

struct WholeRun {
  const char* fixture;
  Origin origin;
  int processes;
  std::vector<std::string> hosts;  // of the workers, rank 1 first
  bool named;                      // the console's closing line gives the result file's name
};

void PrintTo(const WholeRun& c, std::ostream* os) { *os << c.fixture; }

class WholeRunTest : public ::testing::TestWithParam<WholeRun> {};

TEST_P(WholeRunTest, EveryPrintedFigureIsReadBackExactly) {
  const WholeRun& c = GetParam();
  const results::Run run = read(c.fixture);
  EXPECT_TRUE(run.complete);
  EXPECT_EQ(run.origin, c.origin);
  EXPECT_EQ(run.processes, c.processes);
  for (int m = 0; m < kMeasurementCount; ++m) EXPECT_TRUE(run.measurements[m].complete) << measurement_key(m);
  for (std::size_t r = 1; r < c.hosts.size() + 1; ++r) EXPECT_EQ(run.hosts[r], c.hosts[r - 1]);

  const std::vector<std::string> printed = printed_figures(slurp(c.fixture));
  const auto read_back = figures_in_print_order(run);
  ASSERT_EQ(read_back.size(), printed.size());
  for (std::size_t i = 0; i < printed.size(); ++i)
    EXPECT_TRUE(same_value(read_back[i], std::strtod(printed[i].c_str(), nullptr)))
        << "figure " << i << ": printed " << printed[i];

  // The fixtures' summaries were computed from their per-rank figures, as the benchmark does.
  const RunStats stats = analyse(run, 0.8);
  for (int m = 0; m < kMeasurementCount; ++m) {
    EXPECT_EQ(stats.measurements[m].checks.size(), c.processes > 1 ? (is_transfer(m) ? 4u : 3u) : 0u);
    for (const Check& check : stats.measurements[m].checks)
      EXPECT_TRUE(check.agrees) << measurement_key(m) << " " << check.name << ": printed " << check.printed
                                << ", recomputed " << check.recomputed;
  }
  EXPECT_EQ(run.name_parsed, c.named);
  if (c.named) {
    EXPECT_EQ(run.zone, "JST");
    EXPECT_EQ(run.date_time, "Sun Dec 13 18:33:29 2026");
    EXPECT_EQ(run.host, "node00");
  }
}

const std::string kLongHost = [] {
  std::string s;
  while (s.size() < 251) s += "rack-07_row.b-";
  return s.substr(0, 251) + "9999";
}();

INSTANTIATE_TEST_SUITE_P(
    Fixtures, WholeRunTest,
    ::testing::Values(WholeRun{"np1_console.txt", Origin::Console, 1, {}, true},
                      WholeRun{"np1_file.txt", Origin::File, 1, {}, false},
                      WholeRun{"np3_console.txt", Origin::Console, 3, {"node-01.cluster_a", "n2"}, true},
                      WholeRun{"np3_file.txt", Origin::File, 3, {"node-01.cluster_a", "n2"}, false},
                      WholeRun{"long_host_console.txt", Origin::Console, 3, {kLongHost, "n2"}, true},
                      WholeRun{"np5_file_slow.txt", Origin::File, 5, {"node01", "node02", "node03", "node04"}, false},
                      WholeRun{"np4_improvements_file.txt", Origin::File, 4, {"node01", "node02", "node03"}, false}),
    [](const auto& info) {
      std::string name = info.param.fixture;
      return name.substr(0, name.find('.'));
    });

TEST(Reader, ConsoleAndFileOfOneRunGiveTheSameJsonApartFromTheirSource) {
  const auto json_of = [](const std::string& name) {
    Report report;
    report.runs.push_back(read(name));
    report.stats.push_back(analyse(report.runs.back(), 0.8));
    std::ostringstream out;
    write_json(out, report);
    auto j = nlohmann::json::parse(out.str());
    auto& run = j["runs"][0];
    run.erase("source");
    run.erase("notes");
    run.erase("result_saved");
    return j;
  };
  EXPECT_EQ(json_of("np3_console.txt"), json_of("np3_file.txt"));
  EXPECT_EQ(json_of("np1_console.txt"), json_of("np1_file.txt"));
}

TEST(Reader, StandardErrorLinesAreAttachedToTheirMeasurementAndRank) {
  const results::Run run = read("np3_console_warnings.txt");
  EXPECT_TRUE(run.complete);
  ASSERT_EQ(run.warnings.size(), 2u);
  EXPECT_EQ(run.warnings[0].measurement, kLowerFiles);
  EXPECT_EQ(run.warnings[0].rank, 0);
  EXPECT_EQ(run.warnings[0].failed, 262144u);
  EXPECT_EQ(run.warnings[0].operations, 655360u);
  EXPECT_EQ(run.warnings[0].reason, "open: Permission denied");
  EXPECT_EQ(run.warnings[1].measurement, kHighRead);
  EXPECT_EQ(run.warnings[1].rank, 2);
  EXPECT_EQ(run.warnings[1].host, "n2");
  EXPECT_EQ(run.warnings[1].path, "data64-ppc-2 @n2");
  EXPECT_EQ(run.messages.size(), 2u);  // "Unable to open file" and the result-file message
  EXPECT_TRUE(run.has_warning(kLowerFiles, 0));
  EXPECT_FALSE(run.has_warning(kLowerFiles, 1));
  EXPECT_TRUE(run.has_warning(kHighRead, 2));

  // A figure warned about is left out of the statistics and never called slow.
  const RunStats stats = analyse(run, 0.99);
  EXPECT_EQ(stats.measurements[kHighRead].excluded, 1);
  EXPECT_EQ(stats.measurements[kHighRead].workers->count, 1);
  for (const SlowRank& s : stats.measurements[kHighRead].slow) EXPECT_NE(s.rank, 2);

  // The same figures are the same as without the warnings.
  const results::Run plain = read("np3_console.txt");
  EXPECT_EQ(figures_in_print_order(run), figures_in_print_order(plain));
}

struct OddCase {
  const char* fixture;
  long error_line;       // 0: read without error
  const char* error;     // part of the message
  std::function<void(const results::Run&)> check;
};

void PrintTo(const OddCase& c, std::ostream* os) { *os << c.fixture; }

class OddInputTest : public ::testing::TestWithParam<OddCase> {};

TEST_P(OddInputTest, ReadsOrFailsClearly) {
  const OddCase& c = GetParam();
  if (c.error_line == 0) {
    const results::Run run = read(c.fixture);
    c.check(run);
    return;
  }
  try {
    read(c.fixture);
    FAIL() << "read without error";
  } catch (const InputError& e) {
    EXPECT_EQ(e.line(), c.error_line) << e.what();
    EXPECT_NE(std::string(e.what()).find(c.fixture), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, OddInputTest,
    ::testing::Values(
        OddCase{"truncated_file.txt", 0, "",
                [](const results::Run& run) {
                  EXPECT_FALSE(run.complete);
                  EXPECT_TRUE(run.measurements[kLowerFiles].complete);
                  EXPECT_TRUE(run.measurements[kHigherFiles].complete);
                  EXPECT_FALSE(run.measurements[kLowWrite].complete);
                  // Worker 1's low write is whole; worker 2's line was cut: absent, not zero.
                  ASSERT_EQ(run.measurements[kLowWrite].workers.size(), 1u);
                  EXPECT_TRUE(run.measurements[kLowWrite].workers[0].rate.has_value());
                  EXPECT_TRUE(run.measurements[kLowRead].workers.empty());
                  EXPECT_TRUE(run.measurements[kHighWrite].workers.empty());
                  EXPECT_FALSE(run.measurements[kLowWrite].summary.any());
                  EXPECT_TRUE(run.measurements[kHighWrite].single.has_value());  // rank 0's suite came first
                }},
        OddCase{"inf_nan_file.txt", 0, "",
                [](const results::Run& run) {
                  EXPECT_TRUE(run.complete);
                  EXPECT_TRUE(std::isinf(*run.measurements[kHighRead].workers[0].rate));
                  EXPECT_TRUE(std::isinf(*run.measurements[kHighRead].summary.overall));
                  EXPECT_TRUE(std::isnan(*run.measurements[kLowerFiles].summary.improvement));
                  Report report;
                  report.runs.push_back(run);
                  report.stats.push_back(analyse(run, 0.8));
                  std::ostringstream out;
                  write_json(out, report);
                  const auto j = nlohmann::json::parse(out.str());  // valid JSON
                  const auto& m = j["runs"][0]["measurements"];
                  EXPECT_TRUE(m["HighRead"]["workers"][0]["rate"].is_null());
                  EXPECT_TRUE(m["LowerFiles"]["summary"]["improvement"].is_null());
                  EXPECT_NE(out.str().find("HighRead rank 1 rate was printed as inf and is null here"),
                            std::string::npos);
                }},
        OddCase{"empty.txt", 1, "the input is empty", nullptr},
        OddCase{"garbage.bin", 1, "expected the benchmark's title line", nullptr},
        OddCase{"rank_twice_file.txt", 41, "ranks must come once each, in order", nullptr},
        OddCase{"bad_number_file.txt", 45, "expected a number as the benchmark prints it, found \"1.2.3\"", nullptr},
        OddCase{"host_changes_file.txt", 42, "rank 2 is on host \"n2\" in earlier lines but on \"n3\" here", nullptr}),
    [](const auto& info) {
      std::string name = info.param.fixture;
      return name.substr(0, name.find('.'));
    });

TEST(Reader, BrokenLinesAreErrorsThatNameTheLineAndWhatWasExpected) {
  const std::string file = slurp("np3_file.txt");
  struct Case {
    std::string from, to;
    long line;
    std::string expected;
  } cases[] = {
      {"Thread(s): 3", "Thread(s): 0", 3, "expected \"Thread(s): N\" with N the number of processes, 1 to 4096"},
      {"Thread(s): 3", "Thread(s): 4097", 3, "1 to 4096"},
      {"Power of Handling Files -- Higher\n", "Power of Handling Files -- Hihger\n", 12,
       "expected \"Power of Handling Files -- Higher\""},
      {"Millions Accesses/sec.\nConventionally", "Millions Access/sec.\nConventionally", 20,
       "\"It was: NUMBER Millions Accesses/sec.\" (LowWrite)"},
      {"", std::string(kTitleForTest) + "\n", 116, "a second run begins here"},
  };
  for (const Case& c : cases) {
    std::string text = file;
    const auto at = c.from.empty() ? text.size() : text.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.from;
    text.replace(at, c.from.size(), c.to);
    try {
      read_text(text, "broken.txt");
      ADD_FAILURE() << "no error for " << c.to;
    } catch (const InputError& e) {
      EXPECT_EQ(e.line(), c.line) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).rfind("broken.txt:", 0), 0u) << e.what();
    }
  }
}

TEST(Reader, ConsoleCaptureMayStartWithTheLaunchersLinesAndMustEndWithThePrompt) {
  const std::string console = slurp("np3_console.txt");
  EXPECT_TRUE(read_text("Warning: Permanently added 'node7' to the list of known hosts.\n" + console).complete);
  try {
    read_text(console + console);
    ADD_FAILURE() << "two runs read as one";
  } catch (const InputError& e) {
    EXPECT_NE(std::string(e.what()).find("a second run begins here"), std::string::npos) << e.what();
  }
  // The closing line may say the file could not be saved.
  std::string unsaved = console;
  const std::string saved = "Results have been saved in a file and you can find it at: ";
  unsaved.replace(unsaved.find(saved), saved.size(), "Results could not be saved in a file; they were to be at: ");
  const results::Run run = read_text(unsaved);
  EXPECT_TRUE(run.complete);
  EXPECT_FALSE(run.result_saved);
  EXPECT_EQ(run.host, "node00");
}

// What really reaches a console capture besides the report, taken on this machine (see
// fixtures/README.md): each is read as far as it goes, every line of someone else's kept
// with its number, and the first of them after the report's last line given as the cause.
struct FieldCapture {
  const char* fixture;
  int processes;
  std::vector<int> complete;                    // measurements read whole
  std::optional<double> lower_files_seconds;    // rank 0's, where the run got that far
  std::vector<std::pair<long, const char*>> messages;  // some of the foreign lines: line, start
  std::size_t foreign;                          // foreign lines kept in all
  std::pair<long, const char*> cause;
};

void PrintTo(const FieldCapture& c, std::ostream* os) { *os << c.fixture; }

class FieldCaptureTest : public ::testing::TestWithParam<FieldCapture> {};

TEST_P(FieldCaptureTest, IsReadAsFarAsItGoesWithTheOtherProgramsLinesAsData) {
  const FieldCapture& c = GetParam();
  const results::Run run = read(c.fixture);
  EXPECT_EQ(run.origin, Origin::Console);
  EXPECT_FALSE(run.complete);
  EXPECT_EQ(run.processes, c.processes);
  for (int m = 0; m < kMeasurementCount; ++m)
    EXPECT_EQ(run.measurements[m].complete, std::count(c.complete.begin(), c.complete.end(), m) == 1)
        << measurement_key(m);
  if (c.lower_files_seconds) {
    ASSERT_TRUE(run.measurements[kLowerFiles].single);
    EXPECT_EQ(run.measurements[kLowerFiles].single->seconds, c.lower_files_seconds);
  } else {
    EXPECT_FALSE(run.measurements[kLowerFiles].single);
  }
  for (int m = 0; m < kMeasurementCount; ++m) EXPECT_TRUE(run.measurements[m].workers.empty());
  std::size_t foreign = 0;
  for (const Message& msg : run.messages) {
    EXPECT_EQ(msg.kind, Message::Kind::Foreign) << msg.text;
    EXPECT_FALSE(msg.text.empty());
    EXPECT_NE(msg.text.find_first_not_of("-="), std::string::npos) << "a rule line kept: " << msg.text;
    ++foreign;
  }
  EXPECT_EQ(foreign, c.foreign);
  for (const auto& expected : c.messages) {
    const long line = expected.first;
    const auto it = std::find_if(run.messages.begin(), run.messages.end(), [&](const Message& m) { return m.line == line; });
    ASSERT_NE(it, run.messages.end()) << "no message of line " << line;
    EXPECT_EQ(it->text.rfind(expected.second, 0), 0u) << it->text;
  }
  ASSERT_TRUE(run.stop_cause);
  EXPECT_EQ(run.stop_cause->kind, Message::Kind::Foreign);
  EXPECT_EQ(run.stop_cause->line, c.cause.first);
  EXPECT_EQ(run.stop_cause->text.rfind(c.cause.second, 0), 0u) << run.stop_cause->text;
}

INSTANTIATE_TEST_SUITE_P(
    Captures, FieldCaptureTest,
    ::testing::Values(
        // kill -9 of rank 1 under Open MPI's mpiexec, during rank 0's LowerFiles.
        FieldCapture{"ompi_killed_console.txt", 3, {}, std::nullopt,
                     {{19, "mpiexec noticed that process rank 1 with PID 0 on node vm exited on signal 9 (Killed)."}},
                     3, {15, "Primary job  terminated normally, but 1 process returned"}},
        // The same under MPICH's mpiexec: a blank line and the "=" block after the cut.
        FieldCapture{"mpich_killed_console.txt", 3, {}, 9.90532,
                     {{27, "YOUR APPLICATION TERMINATED WITH THE EXIT STRING: Killed (signal 9)"}},
                     8, {21, "=   BAD TERMINATION OF ONE OF YOUR APPLICATION PROCESSES"}},
        // Open MPI's warning block before the title, its help aggregation between two lines
        // of the report, and the kill block after the cut.
        FieldCapture{"ompi_warning_block_console.txt", 3, {}, 17.8834,
                     {{1, "[vm:18014] [[10912,0],0] ORTE_ERROR_LOG"},
                      {3, "WARNING: An invalid value was given for btl_tcp_if_include."},
                      {7, "  Value:      nonexistent0"},
                      {23, "[vm:18014] 1 more process has sent help message help-mpi-btl-tcp.txt / invalid if_inexclude"},
                      {24, "[vm:18014] Set MCA parameter \"orte_base_help_aggregate\""}},
                     11, {31, "Primary job  terminated normally, but 1 process returned"}},
        // A one-minute Slurm batch job cancelled at its time limit; the job script's echo first.
        FieldCapture{"slurm_time_limit_console.txt", 1, {kLowerFiles, kHigherFiles}, 6.4848,
                     {{1, "job 1 starting on vm"},
                      {26, "slurmstepd-node1: error: *** STEP 1.0 ON node1 CANCELLED AT 2026-12-13T23:12:57 DUE TO TIME LIMIT ***"},
                      {29, "srun: error: node1: task 0: Terminated"}},
                     7, {25, "srun: Job step aborted: Waiting up to 7 seconds for job step to finish."}}),
    [](const auto& info) {
      std::string name = info.param.fixture;
      return name.substr(0, name.find('.'));
    });

/// `text` with `insert` (lines, each ending in a line feed) put before its line `line` (1-based).
std::string with_lines(const std::string& text, long line, const std::string& insert) {
  std::size_t at = 0;
  for (long l = 1; l < line; ++l) at = text.find('\n', at) + 1;
  return text.substr(0, at) + insert + text.substr(at);
}

// Someone else's line anywhere after the title of a whole console capture: between any two
// lines of the report, inside a block of worker lines, in the closing, after the end. The
// run stays whole and its figures the same; the line is kept with its own number.
TEST(Reader, ForeignLinesAnywhereInAConsoleCaptureAreKeptAndChangeNoFigure) {
  const std::string console = slurp("np3_console.txt");
  const results::Run plain = read_text(console);
  const std::string line = "[node17:12345] 1 more process has sent help message help-mpi-btl-openib.txt / error in device init";
  const long lines = plain.lines;
  struct Case {
    long before;  // the line number it takes
    const char* where;
  } cases[] = {
      {1, "before the title"},
      {3, "between the title and the banner"},
      {8, "before the process count"},
      {10, "between two literal lines"},
      {14, "before rank 0's first figure"},
      {45, "between a worker's two file-handling lines"},
      {46, "between two workers"},
      {73, "between a worker's rate and its own MB/s line"},
      {49, "before a summary"},
      {124, "between the two lines of the result file's name"},
      {127, "before the prompt"},
      {lines + 1, "after the end"},
  };
  // Lines that begin like none of the report's texts, though near some.
  for (const char* near : {"Thread 2 \"drives_mpi_ppc6\" received signal SIGBUS, Bus error.", "Threads: 4 per rank",
                           "It was not possible to bind to socket 0", "The system is going down for reboot NOW!"}) {
    const results::Run run = read_text(with_lines(console, 46, std::string(near) + "\n"));
    EXPECT_TRUE(run.complete) << near;
    ASSERT_EQ(run.messages.size(), 1u) << near;
    EXPECT_EQ(run.messages[0].text, near);
  }
  for (const Case& c : cases) {
    const results::Run run = read_text(with_lines(console, c.before, line + "\n"));
    EXPECT_TRUE(run.complete) << c.where;
    EXPECT_EQ(figures_in_print_order(run), figures_in_print_order(plain)) << c.where;
    EXPECT_EQ(run.hosts, plain.hosts) << c.where;
    EXPECT_EQ(run.host, "node00") << c.where;
    ASSERT_EQ(run.messages.size(), 1u) << c.where;
    EXPECT_EQ(run.messages[0].kind, Message::Kind::Foreign);
    EXPECT_EQ(run.messages[0].line, c.before) << c.where;
    EXPECT_EQ(run.messages[0].text, line);
    EXPECT_FALSE(run.stop_cause) << c.where;
  }
  // A whole block of them, with its rules and empty lines, in a worker block and at the end.
  const std::string block = "\n--------------------------------------------------------------------------\n"
                            "WARNING: There was an error initializing an OpenFabrics device.\n\n"
                            "  Local host:   node17\n  Local device: mlx5_0\n"
                            "--------------------------------------------------------------------------\n"
                            "[1765650000.123456] [node17:12345:0] ucp_context.c:1774 UCX  WARN  network device 'mlx5_0:1' is not available\n"
                            "=== job 1234 step 0 done\n\n";
  for (long before : {46L, 77L, lines + 1}) {
    const results::Run run = read_text(with_lines(console, before, block));
    EXPECT_TRUE(run.complete) << before;
    EXPECT_EQ(figures_in_print_order(run), figures_in_print_order(plain)) << before;
    ASSERT_EQ(run.messages.size(), 5u) << before;
    EXPECT_EQ(run.messages[0].line, before + 2);
    EXPECT_EQ(run.messages[4].text, "=== job 1234 step 0 done");
    EXPECT_EQ(run.messages[4].line, before + 8);
  }
}

// A line that begins as one of the report's does but does not fit is a damaged report,
// not someone else's line: an error in a console capture as in a result file.
TEST(Reader, DamagedReportLinesAreErrorsWhereForeignLinesAreNot) {
  const std::string console = slurp("np3_console.txt");
  const std::string file = slurp("np3_file.txt");
  struct Case {
    const std::string* text;
    std::string from, to;
    long line;
    std::string expected;
  } cases[] = {
      {&console, "Thread:1 @node-01.cluster_a The system spent: 4.13127", "Thread:1 @node-01.cluster_a The system spent: 4.1.3",
       44, "expected a number as the benchmark prints it, found \"4.1.3\""},
      {&console, "Thread:2 @n2 The system spent: 4.24095", "Thread:3 @n2 The system spent: 4.24095", 46,
       "ranks must come once each, in order"},
      {&console, "Overall, The system could process: 62633.1 Files/sec.", "Overall, The system could process: 62633.1 Files/se",
       49, "expected \"Overall, The system could process: NUMBER Files/sec.\" (LowerFiles)"},
      {&console, "Multi-Thread Improvements: 1.74702", "Multi-Thread Improvements: x", 50, "found \"x\""},
      {&console, "It was: 0.156894 Millions Accesses/sec.", "It was: 0.156894 Millions Access/sec.", 25,
       "\"It was: NUMBER Millions Accesses/sec.\" (LowWrite)"},
      {&console, "Power of Handling Files -- Hihger", "Power of Handling Files -- Higher", 17,
       "expected \"Power of Handling Files -- Hihger\""},
      {&console, "Thread(s): 3", "Thread(s): three", 8, "expected \"Thread(s): N\""},
      {&console, "Press Enter to Exit.\n", "Press Enter to Exit.\nThread:1 @n1 The system spent: 1 Secs.\n", 128,
       "expected the end of the console output"},
      {&console, "Multi-Thread Enabled:\nLow", std::string(kTitleForTest) + "\nMulti-Thread Enabled:\nLow", 68,
       "a second run begins here"},
      {&file, "Thread:1 @node-01.cluster_a", "Thread:1 @node-01.cluster_aThe system spent: x Secs.\nThread:1 @node-01.cluster_a", 39,
       "expected a number as the benchmark prints it"},
  };
  for (const Case& c : cases) {
    std::string text = *c.text;
    const auto at = text.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.from;
    text.replace(at, c.from.size(), c.to);
    try {
      read_text(text, "damaged.txt");
      ADD_FAILURE() << "no error for " << c.to;
    } catch (const InputError& e) {
      EXPECT_EQ(e.line(), c.line) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
    }
  }
}

// A result file that passed through a job script or a mail keeps someone else's lines as
// a capture does: they are the run's messages, the run stays whole.
TEST(Reader, ResultFileKeepsLinesOfSomeoneElseAsMessages) {
  const std::string file = slurp("np3_file.txt");
  struct Case {
    std::string from, to;
    long line;
    std::string text;
  } cases[] = {
      {"Force to be single thread.\n", "Force to be single thread.\nsrun: error: node17: tasks 0-2: Terminated\n", 6,
       "srun: error: node17: tasks 0-2: Terminated"},
      {"Thread:1 @node-01.cluster_a", "job script: node list n1\nThread:1 @node-01.cluster_a", 39, "job script: node list n1"},
      {"", "extra\n", 116, "extra"},
  };
  for (const Case& c : cases) {
    std::string text = file;
    const auto at = c.from.empty() ? text.size() : text.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.from;
    text.replace(at, c.from.size(), c.to);
    const results::Run run = read_text(text, "file.txt");
    EXPECT_EQ(run.origin, results::Origin::File) << c.to;
    EXPECT_TRUE(run.complete) << c.to;
    ASSERT_EQ(run.messages.size(), 1u) << c.to;
    EXPECT_EQ(run.messages[0].kind, results::Message::Kind::Foreign);
    EXPECT_EQ(run.messages[0].line, c.line) << c.to;
    EXPECT_EQ(run.messages[0].text, c.text);
  }
}

// What editors, mail and pipes do to a capture or a file, and a warning that overtook the
// title on its way through the launcher: read as the original.
TEST(Reader, LineEndsLostFirstLinesTrailingBlanksAndEarlyWarningsAreRead) {
  const std::string console = slurp("np3_console.txt");
  const std::string file = slurp("np3_file.txt");
  const auto crlf = [](const std::string& text) {
    std::string out;
    for (char ch : text) out += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    return out;
  };
  const std::string warning =
      "warning: LowerFiles: 262144 of 655360 file operations failed on \"data64-ppc-low.tmp\" (first: open: Permission denied)\n";
  struct Case {
    const char* what;
    std::string text;
    Origin origin;
    std::size_t warnings;
  } cases[] = {
      {"console with CRLF", crlf(console), Origin::Console, 0},
      {"result file with CRLF", crlf(file), Origin::File, 0},
      {"result file saved by an editor that begins it with a byte order mark", "\xef\xbb\xbf" + crlf(file), Origin::File, 0},
      {"console saved so", "\xef\xbb\xbf" + console, Origin::Console, 0},
      {"console without its first empty line", console.substr(1), Origin::Console, 0},
      {"console without its first line, with CRLF", crlf(console.substr(1)), Origin::Console, 0},
      {"result file with blank lines after its end", file + "\n\n\r\n", Origin::File, 0},
      {"console with blank lines after its end", console + "\n\n\n", Origin::Console, 0},
      {"a warning before the title", warning + console, Origin::Console, 1},
      {"a warning before the title of a console without its first line", warning + console.substr(1), Origin::Console, 1},
  };
  const results::Run plain = read_text(console);
  for (const Case& c : cases) {
    const results::Run run = read_text(c.text);
    EXPECT_TRUE(run.complete) << c.what;
    EXPECT_EQ(run.origin, c.origin) << c.what;
    EXPECT_EQ(figures_in_print_order(run), figures_in_print_order(plain)) << c.what;
    EXPECT_EQ(run.hosts, plain.hosts) << c.what;
    EXPECT_TRUE(run.messages.empty()) << c.what;
    ASSERT_EQ(run.warnings.size(), c.warnings) << c.what;
    if (c.warnings) {
      EXPECT_EQ(run.warnings[0].line, 1);
      EXPECT_TRUE(run.has_warning(kLowerFiles, 0)) << c.what;
      EXPECT_FALSE(valid_rate(*run.measurements[kLowerFiles].single)) << c.what;
    }
    if (c.origin == Origin::Console) {
      EXPECT_EQ(run.host, "node00") << c.what;
    }
  }
}

// A run cut short, with or without the launcher's lines after the cut: read as far as it
// goes, the measurements not reached absent, the first line after the cut as its cause.
TEST(Reader, CutOffRunsKeepWhatTheyReachedAndTheirCause) {
  const std::string console = slurp("np3_console.txt");
  const std::string killed = "--------------------------------------------------------------------------\n"
                             "Primary job  terminated normally, but 1 process returned\n"
                             "a non-zero exit code. Per user-direction, the job has been aborted.\n"
                             "--------------------------------------------------------------------------\n";
  const std::string time_limit =
      "slurmstepd: error: *** STEP 1234.0 ON node17 CANCELLED AT 2026-12-13T18:40:00 DUE TO TIME LIMIT ***\n"
      "srun: error: node17: tasks 0-2: Terminated\n";
  const auto first_lines = [&](long n) {
    std::size_t at = 0;
    for (long l = 0; l < n; ++l) at = console.find('\n', at) + 1;
    return console.substr(0, at);
  };
  struct Case {
    long keep;                // lines of the console kept
    std::string after;        // what follows the cut
    std::size_t low_write;    // workers' LowWrite figures read
    std::vector<int> complete;
    const char* cause;        // null: none
    long cause_line;
  } cases[] = {
      {75, killed, 2, {kLowerFiles, kHigherFiles}, "Primary job  terminated normally", 77},
      {72, time_limit, 1, {kLowerFiles, kHigherFiles}, "slurmstepd: error: *** STEP 1234.0", 73},
      {72, "", 1, {kLowerFiles, kHigherFiles}, nullptr, 0},
      {124, time_limit, 2, {0, 1, 2, 3, 4, 5}, "slurmstepd: error", 125},  // the closing cut: whole figures, run incomplete
  };
  for (const Case& c : cases) {
    const results::Run run = read_text(first_lines(c.keep) + c.after);
    EXPECT_FALSE(run.complete) << c.keep;
    EXPECT_EQ(run.measurements[kLowWrite].workers.size(), c.low_write) << c.keep;
    for (int m = 0; m < kMeasurementCount; ++m)
      EXPECT_EQ(run.measurements[m].complete, std::count(c.complete.begin(), c.complete.end(), m) == 1)
          << c.keep << " " << measurement_key(m);
    if (c.cause) {
      ASSERT_TRUE(run.stop_cause) << c.keep;
      EXPECT_EQ(run.stop_cause->text.rfind(c.cause, 0), 0u) << run.stop_cause->text;
      EXPECT_EQ(run.stop_cause->line, c.cause_line);
    } else {
      EXPECT_FALSE(run.stop_cause) << c.keep;
    }
  }
  // A foreign line before the cut is no cause; a line cut short by the end of the input is
  // dropped, a foreign one kept.
  const results::Run early = read_text(with_lines(first_lines(72), 50, "job script: starting LowWrite\n"));
  EXPECT_FALSE(early.stop_cause);
  const results::Run cut = read_text(first_lines(73) + "Thread:2 @n2 The system spe");
  EXPECT_FALSE(cut.complete);
  EXPECT_EQ(cut.measurements[kLowWrite].workers.size(), 1u);
  EXPECT_TRUE(cut.messages.empty());
  const results::Run cut_foreign = read_text(first_lines(73) + "srun: error: node17: task");
  ASSERT_TRUE(cut_foreign.stop_cause);
  EXPECT_EQ(cut_foreign.stop_cause->text, "srun: error: node17: task");
}

// A read that fails is an error, never a silent end of the input.
TEST(Reader, ReadErrorsAndOverlongLinesAreErrors) {
  std::string long_line = slurp("np3_console.txt");
  long_line = with_lines(long_line, 30, std::string((1 << 20) + 1, 'x') + "\n");
  try {
    read_text(long_line, "long.txt");
    ADD_FAILURE() << "a line of over 1 MiB read";
  } catch (const InputError& e) {
    EXPECT_EQ(e.line(), 30);
    EXPECT_NE(std::string(e.what()).find("a line longer than 1 MiB"), std::string::npos) << e.what();
  }
  // A stream that fails part-way: the first block comes, then the read fails.
  struct Failing : std::streambuf {
    std::string text;
    bool given = false;
    int_type underflow() override {
      if (given) throw std::ios_base::failure("device gone");
      given = true;
      setg(text.data(), text.data(), text.data() + text.size());
      return traits_type::to_int_type(text[0]);
    }
  } failing;
  failing.text = slurp("np3_console.txt").substr(0, 3000);
  std::istream in(&failing);
  try {
    parse_run(in, "failing.txt");
    ADD_FAILURE() << "a failed read taken for the end";
  } catch (const InputError& e) {
    EXPECT_NE(std::string(e.what()).find("failing.txt:"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("cannot read the input"), std::string::npos) << e.what();
  }
  // The same content gives the same digest.
  InputDigest a, b, c;
  std::istringstream x(slurp("np3_file.txt")), y(slurp("np3_file.txt")), z(slurp("np3_console.txt"));
  parse_run(x, "x", &a);
  parse_run(y, "y", &b);
  parse_run(z, "z", &c);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.bytes, slurp("np3_file.txt").size());
  EXPECT_FALSE(a == c);
}

// The summaries are read as printed, each into its own measurement, also where the
// printed figure is not what the ranks' figures give.
TEST(Reader, SummariesAreReadAsPrintedIntoTheirOwnMeasurement) {
  const results::Run distinct = read("np4_improvements_file.txt");
  const std::pair<int, double> improvements[] = {{kLowerFiles, 2.58736}, {kHigherFiles, 3.69623}, {kLowWrite, 1.80886},
                                                 {kLowRead, 4.70304},    {kHighWrite, 3.9192},    {kHighRead, 2.6128}};
  for (const auto& [m, value] : improvements)
    EXPECT_EQ(distinct.measurements[m].summary.improvement, value) << measurement_key(m);
  EXPECT_EQ(distinct.measurements[kHighWrite].summary.overall, 1805.39);
  EXPECT_EQ(distinct.measurements[kHighRead].summary.overall, 729.153);

  const results::Run run = read("np3_summary_disagrees_file.txt");
  EXPECT_TRUE(run.complete);
  EXPECT_EQ(run.measurements[kHigherFiles].summary.overall, 107765);  // printed; the workers' rates sum to 97967.8
}

TEST(Reader, NumbersInEveryFormThePrintFormatGives) {
  const std::pair<const char*, double> good[] = {
      {"1.23457e+06", 1.23457e+06}, {"0.000123457", 0.000123457}, {"16", 16},       {"3.14159", 3.14159},
      {"1e-05", 1e-05},             {"-2.5", -2.5},               {"1.5e+300", 1.5e300}};
  for (const auto& [text, value] : good) EXPECT_EQ(parse_number(text), value) << text;
  EXPECT_TRUE(std::isinf(*parse_number("inf")));
  EXPECT_TRUE(std::isnan(*parse_number("nan")));
  EXPECT_TRUE(std::isnan(*parse_number("-nan")));
  for (const char* bad : {"", "1.", ".5", "1.2.3", "0x10", " 1", "+1", "1e5", "1e+", "1,5", "infinity", "NaN", "1e+5x"})
    EXPECT_FALSE(parse_number(bad)) << bad;
}

TEST(Reader, ResultFileNameGivesZoneDateAndHost) {
  results::Run run;
  EXPECT_TRUE(parse_result_name(
      "/scratch/x/results_korrowind_freebsd_ppc64_clusters @ CEST time Fri Feb 11 09:05:03 2022\n @ node_7.a-b.txt", run));
  EXPECT_EQ(run.zone, "CEST");
  EXPECT_EQ(run.date_time, "Fri Feb 11 09:05:03 2022");
  EXPECT_EQ(run.host, "node_7.a-b");
  results::Run other;
  EXPECT_FALSE(parse_result_name("run.txt", other));
  EXPECT_FALSE(parse_result_name("results_korrowind_freebsd_ppc64_clusters @ UTC time Fri Feb 11 2022 @ n.txt", other));
}

TEST(Statistics, SpreadOfFiniteValues) {
  const auto s = spread_of({4, 1, 3, 2, std::numeric_limits<double>::infinity(), std::nan("")});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->count, 4);
  EXPECT_EQ(s->min, 1);
  EXPECT_EQ(s->median, 2.5);
  EXPECT_EQ(s->max, 4);
  EXPECT_NEAR(*s->cv, std::sqrt(5.0 / 3) / 2.5, 1e-12);  // sample standard deviation over the mean
  EXPECT_FALSE(spread_of({1})->cv);
  EXPECT_EQ(spread_of({5, 1, 3})->median, 3);
  EXPECT_FALSE(spread_of({}));
  EXPECT_FALSE(spread_of({std::nan("")}));
}

TEST(Statistics, SlowRanksAreBelowTheFractionOfTheOtherHostsMedian) {
  // Rank 3 (node03) is slow in LowerFiles (10 s against the others' 4) and in the two
  // block measurements, which take the workers about a tenth of a second: too short to
  // judge. LowerFiles is judged against the median of the three other hosts' workers.
  const results::Run run = read("np5_file_slow.txt");
  const RunStats stats = analyse(run, 0.8);
  int flagged = 0;
  for (int m = 0; m < kMeasurementCount; ++m) flagged += static_cast<int>(stats.measurements[m].slow.size());
  EXPECT_EQ(flagged, 1);
  ASSERT_EQ(stats.measurements[kLowerFiles].slow.size(), 1u);
  const SlowRank& s = stats.measurements[kLowerFiles].slow[0];
  EXPECT_EQ(s.rank, 3);
  EXPECT_EQ(s.host, "node03");
  EXPECT_NEAR(s.reference, 30906.3, 0.05);  // the median of 31726.8, 30906.3 and 29386.3
  EXPECT_NEAR(s.ratio, 12050.9 / 30906.3, 1e-6);
  for (int m : {kHighRead, kHighWrite}) {
    EXPECT_TRUE(stats.measurements[m].slow.empty()) << measurement_key(m);
    EXPECT_EQ(stats.measurements[m].not_judged.rfind("too short: the workers took 0.", 0), 0u)
        << stats.measurements[m].not_judged;
  }
  EXPECT_TRUE(stats.measurements[kLowerFiles].not_judged.empty());
  EXPECT_TRUE(stats.slow_hosts.empty());  // slow in one measurement only
  EXPECT_TRUE(stats.any_slow());

  const RunStats strict = analyse(run, 0.35);  // 0.39 is no longer slow
  EXPECT_FALSE(strict.any_slow());
  EXPECT_FALSE(analyse(read("np3_file.txt"), 0.8).any_slow());
}

TEST(Statistics, RunsAreComparedWithinTheirProcessCount) {
  std::vector<results::Run> runs = {read("np3_file.txt"), read("np1_file.txt"), read("np5_file_slow.txt"),
                           read("np3_console.txt"), read("np5_file_slow.txt")};
  std::vector<RunStats> stats;
  for (const results::Run& r : runs) stats.push_back(analyse(r, 0.8));
  const auto groups = group_runs(runs, stats);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].processes, 3);
  EXPECT_EQ(groups[0].runs, (std::vector<std::size_t>{0, 3}));
  EXPECT_TRUE(groups[0].same_run.empty());  // a result file's name is not the fixture's
  EXPECT_EQ(groups[1].processes, 1);
  EXPECT_EQ(groups[2].processes, 5);
  EXPECT_EQ(groups[0].single[kLowerFiles]->count, 2);
  EXPECT_EQ(groups[0].single[kLowerFiles]->median, 35851.3);
  EXPECT_EQ(*groups[0].single[kLowerFiles]->cv, 0);
  EXPECT_EQ(groups[0].overall[kHighWrite]->median, *runs[0].measurements[kHighWrite].summary.overall);
  EXPECT_FALSE(groups[1].overall[kLowerFiles]);  // one process: no workers
  EXPECT_EQ(groups[2].slow_hosts, std::vector<std::string>{"node03"});
  ASSERT_EQ(groups[2].hosts.size(), 4u);
  EXPECT_EQ(groups[2].hosts[2].host, "node03");
  EXPECT_EQ(groups[2].hosts[2].runs, 2);
  EXPECT_EQ(groups[2].hosts[2].slow_runs, 2);
  EXPECT_EQ(*groups[2].hosts[2].median_rate[kLowerFiles], *runs[2].measurements[kLowerFiles].workers[2].rate);
}

TEST(Statistics, TheConsoleAndTheResultFileOfOneRunCountOnce) {
  std::vector<results::Run> runs = {read("np3_console.txt"), read("np3_file.txt"), read("np3_console.txt")};
  ASSERT_TRUE(parse_result_name(runs[2].result_name, runs[1]));  // the file under its own name
  runs[2].date_time = "Mon Dec 14 08:00:00 2026";                // a later run
  std::vector<RunStats> stats;
  for (const results::Run& r : runs) stats.push_back(analyse(r, 0.8));
  const auto groups = group_runs(runs, stats);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].runs, (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(groups[0].same_run, std::vector<std::size_t>{1});
}

// A run given as its result file and as its console with the warnings: whatever the order,
// the console's warnings leave the warned figures out of the run-to-run statistics and of
// compare's samples, and a measurement the console does not reach comes from the file.
TEST(Statistics, TheConsolesWarningsCountWhicheverFormOfTheRunComesFirst) {
  const results::Run console = read("np3_console_warnings.txt");
  results::Run file = read("np3_file.txt");
  ASSERT_TRUE(parse_result_name(console.result_name, file));  // the file under its own name
  std::string cut_text = slurp("np3_console_warnings.txt");  // cut after the HighRead warning
  std::size_t at = 0;
  for (int l = 0; l < 58; ++l) at = cut_text.find('\n', at) + 1;
  results::Run cut = read_text(cut_text.substr(0, at));
  ASSERT_FALSE(cut.measurements[kHighRead].complete);
  cut.name_parsed = console.name_parsed, cut.zone = console.zone, cut.date_time = console.date_time,
  cut.host = console.host;  // the name the cut capture never reached

  // Run to run: what the console alone gives.
  const auto described = [](const std::vector<results::Run>& runs) {
    std::vector<RunStats> stats;
    for (const results::Run& r : runs) stats.push_back(analyse(r, 0.8));
    const auto groups = group_runs(runs, stats);
    std::ostringstream out;
    for (const RunGroup& g : groups) {
      out << g.processes << " runs " << g.runs.size() << " same " << g.same_run.size() << '\n';
      for (int m = 0; m < kMeasurementCount; ++m)
        for (const auto* spread : {&g.single[m], &g.overall[m]})
          out << measurement_key(m) << ' ' << (*spread ? std::to_string((*spread)->median) : "-") << '\n';
      for (const HostOverRuns& h : g.hosts) {
        out << h.host << ' ' << h.runs << ' ' << h.slow_runs;
        for (const auto& rate : h.median_rate) out << ' ' << (rate ? std::to_string(*rate) : "-");
        out << '\n';
      }
    }
    return out.str();
  };
  const std::string alone = described({console});
  EXPECT_NE(alone.find("HighRead -\n"), std::string::npos) << alone;  // the warned overall rate is left out
  for (const auto& [what, runs] : std::vector<std::pair<const char*, std::vector<results::Run>>>{
           {"console, file", {console, file}},
           {"file, console", {file, console}},
           {"file, cut console", {file, cut}},
           {"cut console, file", {cut, file}}}) {
    const std::string both = described(runs);
    EXPECT_EQ(both.substr(both.find('\n')), alone.substr(alone.find('\n'))) << what;
  }

  // compare: the warned measurements left out of the run, with their reason.
  const auto sample = [](const results::Run& r) { return sample_of(r, analyse(r, 0.8)); };
  const std::vector<RunSample> candidate = {sample(read("np3_console.txt"))};
  const Comparison console_alone = compare_sides({sample(console)}, candidate, kDefaultTolerance);
  const auto figures = [](const Comparison& c) {
    std::ostringstream out;
    for (const ComparedFigure& f : c.groups.at(0).figures)
      out << measurement_key(f.measurement) << ' ' << figure_key(f.kind) << ' ' << f.host << ' ' << f.result.n_baseline
          << ' ' << f.result.median_baseline << '\n';
    return out.str();
  };
  for (const auto& [what, runs] : std::vector<std::pair<const char*, std::vector<results::Run>>>{
           {"console, file", {console, file}},
           {"file, console", {file, console}},
           {"file, cut console", {file, cut}},
           {"cut console, file", {cut, file}}}) {
    const Comparison c = compare_sides({sample(runs[0]), sample(runs[1])}, candidate, kDefaultTolerance);
    EXPECT_EQ(figures(c), figures(console_alone)) << what;
    const auto left_out = [&](const char* key) {
      return std::count_if(c.notes.begin(), c.notes.end(), [&](const std::string& n) {
        return n.find(std::string(key) + " left out of the comparison: warnings about its figures") != std::string::npos;
      });
    };
    EXPECT_EQ(left_out("HighRead"), 1) << what;
    EXPECT_EQ(left_out("LowerFiles"), 1) << what;
  }
}

// A few thousand inputs made from the fixtures by flipping bytes, cutting and swapping
// and repeating lines: each is read, or refused with an InputError, within a bounded
// time, and what is read can be written in every form.
TEST(Fuzz, MutatedInputsAreReadOrRefusedNeverCrashOrHang) {
  const std::vector<std::string> seeds = {slurp("np3_file.txt"), slurp("np3_console_warnings.txt"),
                                          slurp("np1_console.txt"), slurp("np5_file_slow.txt"),
                                          slurp("ompi_warning_block_console.txt")};
  std::mt19937 random(20261213);
  int read_ok = 0, refused = 0;
  auto slowest = std::chrono::steady_clock::duration::zero();
  for (int i = 0; i < 4000; ++i) {
    std::string text = seeds[i % seeds.size()];
    const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    const int mutations = 1 + static_cast<int>(pick(4));
    for (int k = 0; k < mutations && !text.empty(); ++k) {
      switch (pick(5)) {
        case 0:  // flip a byte
          text[pick(text.size())] ^= static_cast<char>(1 + pick(255));
          break;
        case 1:  // cut the text
          text.resize(pick(text.size()));
          break;
        case 2: {  // swap two lines
          std::vector<std::string> lines;
          std::istringstream in(text);
          for (std::string l; std::getline(in, l);) lines.push_back(l);
          if (lines.size() > 2) std::swap(lines[pick(lines.size())], lines[pick(lines.size())]);
          text.clear();
          for (const auto& l : lines) text += l + "\n";
          break;
        }
        case 3: {  // repeat a stretch
          const std::size_t at = pick(text.size()), len = pick(200);
          text.insert(at, text.substr(at, len));
          break;
        }
        default:  // a random byte anywhere
          text.insert(text.begin() + static_cast<long>(pick(text.size())), static_cast<char>(pick(256)));
      }
    }
    const auto start = std::chrono::steady_clock::now();
    try {
      Report report;
      report.runs.push_back(read_text(text, "mutated"));
      report.stats.push_back(analyse(report.runs.back(), 0.8));
      report.groups = group_runs(report.runs, report.stats);
      std::ostringstream out;
      write_json(out, report);
      write_csv(out, report);
      write_table(out, report);
      ++read_ok;
    } catch (const InputError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("mutated:", 0), 0u) << e.what();
      ++refused;
    }
    slowest = std::max(slowest, std::chrono::steady_clock::now() - start);
  }
  EXPECT_GT(read_ok, 100);
  EXPECT_GT(refused, 100);
  EXPECT_LT(std::chrono::duration<double>(slowest).count(), 1.0);
  std::cout << "read " << read_ok << ", refused " << refused << ", slowest "
            << std::chrono::duration<double, std::milli>(slowest).count() << " ms\n";
}

}  // namespace

// Any input is read in bounded memory: a run keeps the first lines of other programs up
// to a count and a size of text and counts the rest; the cause of a cut-off run is found
// past that limit; a flood of warnings no job could print makes the input no run.
TEST(Reader, KeepsAFixedNumberOfOtherLinesAndCountsTheRest) {
  const std::string console = slurp("np3_console.txt");
  const results::Run whole = read_text(console);
  const auto lines = [](std::size_t n, const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += text + std::to_string(i) + "\n";
    return out;
  };
  const std::string big(1048570, 'x');
  const auto first_lines = [&](long n) {
    std::size_t at = 0;
    for (long l = 0; l < n; ++l) at = console.find('\n', at) + 1;
    return console.substr(0, at);
  };
  struct Case {
    const char* what;
    std::string input;
    std::size_t kept;
    std::uint64_t left_out;
    const char* cause;  // null: the run is whole
  } cases[] = {
      {"5000 lines before the title", lines(5000, "job script: noise ") + console, 1000, 4000, nullptr},
      {"2500 lines amid the report", with_lines(console, 46, lines(2500, "noise ")), 1000, 1500, nullptr},
      {"eight lines of a MiB", with_lines(console, 46, lines(8, big)), 4, 4, nullptr},
      {"1500 lines, then a cut and its cause",
       with_lines(first_lines(72), 46, lines(1500, "noise ")) +
           "slurmstepd: error: *** STEP 1234.0 CANCELLED DUE TO TIME LIMIT ***\n",
       1000, 501, "slurmstepd: error: *** STEP 1234.0"},
  };
  for (const Case& c : cases) {
    const results::Run run = read_text(c.input);
    EXPECT_EQ(run.messages.size(), c.kept) << c.what;
    EXPECT_EQ(run.messages_left_out, c.left_out) << c.what;
    if (c.cause) {
      EXPECT_FALSE(run.complete) << c.what;
      ASSERT_TRUE(run.stop_cause) << c.what;
      EXPECT_EQ(run.stop_cause->text.rfind(c.cause, 0), 0u) << run.stop_cause->text;
    } else {
      EXPECT_TRUE(run.complete) << c.what;
      for (int m = 0; m < kMeasurementCount; ++m)
        EXPECT_EQ(run.measurements[m].workers.size(), whole.measurements[m].workers.size()) << c.what;
    }
  }
  // The table and the JSON say how many were left out.
  const results::Run flooded = read_text(cases[0].input, "flooded.txt");
  Report report;
  report.runs = {flooded};
  report.stats = {analyse(flooded, 0.8)};
  report.groups = group_runs(report.runs, report.stats);
  std::ostringstream table, json;
  write_table(table, report);
  write_json(json, report);
  EXPECT_NE(table.str().find("... and 4000 more lines that are not the report's, left out"), std::string::npos)
      << table.str();
  EXPECT_EQ(nlohmann::json::parse(json.str())["runs"][0]["messages_left_out"], 4000);
  std::ostringstream page;
  const auto html = make_html_writer(page, 0.8, kDefaultSlowDeviations);
  html->begin();
  html->run(0, flooded, report.stats[0]);
  html->end(report.groups, {});
  EXPECT_NE(page.str().find("more messages (those kept in the JSON)"), std::string::npos);
  EXPECT_NE(page.str().find("... and 4000 more lines that are not the report's, left out"), std::string::npos)
      << "the page says how many lines were left out";

  // Progress reports past the reader's limit: the table and the page say how many the JSON
  // keeps, and count them apart from the other lines left out.
  {
    const std::string report_line = "drives: rank 1 @n1: LowWrite running for 1 s, 1 % of the characters, file f\n";
    std::string reports;
    for (int i = 0; i < 100013; ++i) reports += report_line;
    const results::Run run = read_text(with_lines(console, 46, reports), "reports.txt");
    EXPECT_EQ(run.progress.size(), 100000u);
    EXPECT_EQ(run.messages_left_out, 13u);
    Report one;
    one.runs = {run};
    one.stats = {analyse(run, 0.8)};
    std::ostringstream table_out, page_out;
    write_table(table_out, one);
    EXPECT_NE(table_out.str().find("... and 100003 more progress reports (the first 99990 of them in the JSON: the "
                                   "reader keeps the first 100000 of a run, or 10 MiB of them)\n"),
              std::string::npos)
        << table_out.str();
    EXPECT_EQ(table_out.str().find("every one in the JSON"), std::string::npos) << table_out.str();
    EXPECT_EQ(table_out.str().find("lines that are not the report's, left out"), std::string::npos) << table_out.str();
    const auto page_writer = make_html_writer(page_out, 0.8, kDefaultSlowDeviations);
    page_writer->begin();
    page_writer->run(0, run, one.stats[0]);
    page_writer->end({}, {});
    EXPECT_NE(page_out.str().find("... and 99963 more progress reports (the first 99950 of them in the JSON: the "
                                  "reader keeps the first 100000 of a run, or 10 MiB of them)"),
              std::string::npos);
    EXPECT_EQ(page_out.str().find("lines that are not the report's, left out"), std::string::npos);
  }

  // Reports of huge hosts: kept up to 10 MiB of their lines, the first ones; the JSON stays
  // about that size and the table says how many were left out.
  {
    const std::string host(500000, 'h');
    const std::string report_line =
        "drives: rank 1 @" + host + ": LowWrite running for 1 s, 1 % of the characters, file f\n";
    std::string reports;
    for (int i = 0; i < 30; ++i) reports += report_line;
    const results::Run run = read_text(with_lines(console, 46, reports), "huge hosts.txt");
    const std::size_t kept = (std::size_t(10) << 20) / (report_line.size() - 1);
    EXPECT_EQ(run.progress.size(), kept);
    EXPECT_EQ(run.progress_left_out, 30 - kept);
    EXPECT_EQ(run.progress.back().host, host);
    Report one;
    one.runs = {run};
    one.stats = {analyse(run, 0.8)};
    std::ostringstream table_out, json_out;
    write_table(table_out, one);
    write_json(json_out, one);
    EXPECT_NE(table_out.str().find("... and " + std::to_string(30 - 10) + " more progress reports (the first " +
                                   std::to_string(kept - 10) + " of them in the JSON: the reader keeps the first "
                                   "100000 of a run, or 10 MiB of them)\n"),
              std::string::npos)
        << table_out.str().substr(0, 2000);
    EXPECT_LT(json_out.str().size(), std::size_t(11) << 20);
  }
  // Fewer kept than the table lists: it still says how many were left out.
  {
    const std::string report_line =
        "drives: rank 1 @" + std::string(900000, 'h') + ": LowWrite running for 1 s, 1 % of the characters, file f\n";
    std::string reports;
    for (int i = 0; i < 13; ++i) reports += report_line;
    const results::Run run = read_text(with_lines(console, 46, reports), "huge hosts.txt");
    EXPECT_EQ(run.progress.size(), 11u);
    Report one;
    one.runs = {run};
    one.stats = {analyse(run, 0.8)};
    std::ostringstream table_out;
    write_table(table_out, one);
    EXPECT_NE(table_out.str().find("... and 3 more progress reports (the first 1 of them in the JSON"), std::string::npos);
  }

  const std::string warning =
      "rank 2 @n2: warning: HighRead: 1 of 3 file operations failed on \"data64-ppc-2 @n2\" (first: read: x)\n";
  std::string flood;
  for (int i = 0; i < 6 * 4096 + 1; ++i) flood += warning;
  try {
    read_text(with_lines(console, 46, flood), "warnings.txt");
    ADD_FAILURE() << "a flood of warnings read as a run";
  } catch (const InputError& e) {
    EXPECT_NE(std::string(e.what()).find("more warning lines than a job of 4096 processes prints"), std::string::npos)
        << e.what();
  }
}
