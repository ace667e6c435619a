// The benchmark's progress reports as the reader takes them: the two line forms, their
// rank, host and measurement, and where a run cut off stopped, in the table, the JSON
// and the HTML page.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "results/forms/html.h"
#include "results/forms/csv.h"
#include "results/forms/json.h"
#include "results/forms/numbers.h"
#include "results/forms/output.h"
#include "results/forms/table.h"
#include "results/reading/parse.h"
#include "results/model/progress.h"
#include "results/reading/progress_lines.h"

using namespace results;

namespace {

results::Run read_fixture(const std::string& name) {
  std::ifstream in(std::string(RESULTS_FIXTURES) + "/" + name, std::ios::binary);
  return parse_run(in, name);
}

TEST(ProgressLines, BothFormsWithTheirParts) {
  struct Case {
    const char* line;
    bool waiting;
    int rank;
    const char* host;
    int measurement;
    long seconds;
    const char* progress_or_waited_host;
    const char* file;
    int waited_rank, not_reported;
  };
  const Case cases[] = {
      {"drives: rank 2 @node2: LowWrite running for 600 s, 41 % of the characters, file data64-ppc-2 @node2.tmp", false,
       2, "node2", kLowWrite, 600, "41 % of the characters", "data64-ppc-2 @node2.tmp", 0, 0},
      {"drives: rank 7 @n7: HigherFiles running for 300 s, 52000 of 131072 files, file data64-ppc-7 @n7.tmp", false, 7,
       "n7", kHigherFiles, 300, "52000 of 131072 files", "data64-ppc-7 @n7.tmp", 0, 0},
      // A host with ": " and " @" in it, a file with ", " in it: the fixed words decide.
      {"drives: rank 0 @a: b @c: HighWrite running for 9 s, 66 % of the bytes, file x, y", false, 0, "a: b @c",
       kHighWrite, 9, "66 % of the bytes", "x, y", 0, 0},
      {"drives: rank 0 @node0: waiting 600 s for rank 2 @node2 in LowWrite; 3 ranks have not reported it", true, 0,
       "node0", kLowWrite, 600, "node2", "", 2, 3},
      {"drives: rank 0 @node0: waiting 300 s for rank 4095 in LowerFiles; 1 rank has not reported it", true, 0,
       "node0", kLowerFiles, 300, "", "", 4095, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto r = parse_progress_line(c.line);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind == ProgressReport::Kind::Waiting, c.waiting);
    EXPECT_EQ(r->rank, c.rank);
    EXPECT_EQ(r->host, c.host);
    EXPECT_EQ(r->measurement, c.measurement);
    EXPECT_EQ(r->seconds, c.seconds);
    if (c.waiting) {
      EXPECT_EQ(r->waited_host, c.progress_or_waited_host);
      EXPECT_EQ(r->waited_rank, c.waited_rank);
      EXPECT_EQ(r->not_reported, c.not_reported);
    } else {
      EXPECT_EQ(r->progress, c.progress_or_waited_host);
      EXPECT_EQ(r->file, c.file);
    }
  }
  // Lines that are not reports, however close.
  for (const char* other :
       {"drives: rank 2 @node2: LowWrite running for 600 s", "drives: rank 2 @node2: Lowwrite running for 6 s, 1 % of "
        "the characters, file f", "rank 2 @node2: warning: LowWrite: 1 of 3 file operations failed on \"f\" (first: "
        "open: x)", "drives: rank 0 @h: DRIVES_PROGRESS_SECONDS=\"x\" is not a number of seconds",
        "drives: rank 0 @node0: waiting 6 s for rank 2 in LowWrite; 3 ranks have not reported it.", ""}) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(parse_progress_line(other));
  }
}

// Long and odd lines, up to the reader's 1 MiB a line: each is read in a bounded number of
// steps (no recursion per byte), as a report where it is one and as no report where not.
TEST(ProgressLines, LongAndOddLinesAreReadWithoutRecursion) {
  const std::string kb40(40000, 'y'), mib(std::size_t(1) << 20, 'y'), colons = [] {
    std::string s;
    while (s.size() < (std::size_t(1) << 20)) s += ": LowWrite running for ";
    return s;
  }();
  struct Case {
    std::string line;
    bool report;
    std::size_t host_bytes, file_bytes;
  } cases[] = {
      {"drives: rank 1 @" + kb40, false, 0, 0},
      {"drives: rank 1 @" + mib, false, 0, 0},
      {"drives: rank 1 @" + colons, false, 0, 0},
      {"drives: rank 0 @" + kb40 + ": waiting 1 s for rank 2 @" + kb40, false, 0, 0},
      {"drives: rank 1 @vm: LowWrite running for 1 s, 53 % of the characters, file data64-ppc-1 @" + kb40 + ".tmp",
       true, 2, 14 + 40000 + 4},
      {"drives: rank 1 @" + mib + ": LowWrite running for 1 s, 53 % of the characters, file " + mib, true, mib.size(),
       mib.size()},
      {"drives: rank 1 @" + colons + ": HighRead running for 1 s, 9 % of the bytes, file f", true, colons.size(), 1},
      {"drives: rank 0 @" + mib + ": waiting 60 s for rank 2 @" + mib + " in LowWrite; 1 rank has not reported it",
       true, mib.size(), 0},
      {"drives: rank 1 @vm: LowWrite running for 1 s, 53 % of the characters, file a\rb", false, 0, 0},
      {"drives: rank 1234567890 @vm: LowWrite running for 1 s, 53 % of the characters, file f", false, 0, 0},
      {"drives: rank 1 @vm: LowWrite running for 1 s, 1234 % of the characters, file f", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 120));
    const auto r = parse_progress_line(c.line);
    ASSERT_EQ(r.has_value(), c.report);
    if (!r) continue;
    EXPECT_EQ(r->host.size(), c.host_bytes);
    EXPECT_EQ(r->file.size(), c.file_bytes);
  }
}

// A real capture: Open MPI's --timeout ended a three-process job of the reduced-size build,
// reports every second, whose rank 2 was stopped during LowWrite.
TEST(ProgressLines, CutRunSaysWhereItStopped) {
  const results::Run run = read_fixture("ompi_stalled_timeout_console.txt");
  EXPECT_FALSE(run.complete);
  ASSERT_EQ(run.progress.size(), 5u);
  for (const Message& m : run.messages) EXPECT_EQ(m.text.find("drives: "), std::string::npos) << m.text;
  ASSERT_TRUE(run.stop_cause);
  EXPECT_NE(run.stop_cause->text.find("time limit"), std::string::npos);

  const std::string waited = "rank 0 @vm was waiting for rank 2 @vm in LowWrite, after 1 s";
  const auto points = stop_points(run);
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(stop_point_text(*points[0]), waited);
  EXPECT_EQ(stop_point_text(*points[1]), "rank 1 @vm was in LowRead, 60 % done, after 1 s");

  Report report;
  report.runs = {run};
  report.stats = {analyse(run, 0.8)};
  std::ostringstream table, json, html;
  write_table(table, report);
  EXPECT_NE(table.str().find("INCOMPLETE: where it stopped, line 78: " + waited), std::string::npos) << table.str();
  EXPECT_NE(table.str().find("Progress, line 24: rank 1 @vm: LowWrite running for 1 s, 53 % of the characters, file "
                             "data64-ppc-1 @vm.tmp"),
            std::string::npos);

  write_json(json, report);
  const auto j = nlohmann::json::parse(json.str())["runs"][0];
  ASSERT_EQ(j["progress"].size(), 5u);
  EXPECT_EQ(j["progress"][4]["kind"], "waiting");
  EXPECT_EQ(j["progress"][4]["waited_rank"], 2);
  EXPECT_EQ(j["progress"][4]["measurement"], "LowWrite");
  EXPECT_TRUE(j["progress"][4]["file"].is_null());
  EXPECT_EQ(j["progress"][0]["progress"], "53 % of the characters");
  ASSERT_EQ(j["stopped_at"].size(), 2u);
  EXPECT_EQ(j["stopped_at"][0]["text"], waited);
  EXPECT_EQ(j["stopped_at"][0]["line"], 78);

  const auto writer = make_html_writer(html, 0.8, kDefaultSlowDeviations);
  writer->begin();
  writer->run(0, run, report.stats[0]);
  writer->end({}, {});
  EXPECT_NE(html.str().find("stopped: " + waited), std::string::npos);
  EXPECT_NE(html.str().find("class=\"progress\""), std::string::npos);
}

// Reports of ranks the job does not have, or of more than the whole, are no report of this
// run: kept as lines of someone else, never named where it stopped; also before the
// process count is known.
TEST(ProgressLines, RanksTheJobDoesNotHaveAreForeignLines) {
  std::ifstream in(std::string(RESULTS_FIXTURES) + "/ompi_stalled_timeout_console.txt", std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  std::string text = buffer.str();
  const std::string odd[] = {
      "drives: rank 7 @ghost: LowRead running for 3 s, 10 % of the characters, file data64-ppc-7 @ghost.tmp",
      "drives: rank 999999999 @vm: LowRead running for 3 s, 999 % of the characters, file f",
      "drives: rank 1 @vm: LowRead running for 3 s, 101 % of the characters, file data64-ppc-1 @vm.tmp",
      "drives: rank 2 @vm: LowerFiles running for 3 s, 131073 of 131072 files, file data64-ppc-2 @vm",
      "drives: rank 0 @vm: waiting 3 s for rank 3 in LowRead; 1 rank has not reported it",
      "drives: rank 3 @vm: LowRead running for 3 s, 10 % of the characters, file data64-ppc-3 @vm.tmp",
  };
  std::string inserted;
  for (const std::string& line : odd) inserted += line + "\n";
  std::size_t at = 0;
  for (int l = 0; l < 30; ++l) at = text.find('\n', at) + 1;  // after line 30
  text = odd[5] + "\n" + text.substr(0, at) + inserted + text.substr(at);
  const results::Run run = parse_run(*std::make_unique<std::istringstream>(text), "odd ranks");
  EXPECT_EQ(run.progress.size(), 5u);
  std::vector<std::pair<long, std::string>> foreign;
  for (const Message& m : run.messages)
    if (m.kind == Message::Kind::Foreign && m.text.rfind("drives: ", 0) == 0) foreign.emplace_back(m.line, m.text);
  const std::vector<std::pair<long, std::string>> expected = {{1, odd[5]},  {32, odd[0]}, {33, odd[1]}, {34, odd[2]},
                                                              {35, odd[3]}, {36, odd[4]}, {37, odd[5]}};
  EXPECT_EQ(foreign, expected);
  const auto points = stop_points(run);
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(stop_point_text(*points[0]), "rank 0 @vm was waiting for rank 2 @vm in LowWrite, after 1 s");
  EXPECT_EQ(stop_point_text(*points[1]), "rank 1 @vm was in LowRead, 60 % done, after 1 s");
}

// Two processes writing to one terminal glue their lines: a progress line's file field ends
// at the file the benchmark names, and the rest of the line is read as what it is; a report
// line without its line feed before a progress line is read as the two lines. Both keep the
// line's number.
TEST(ProgressLines, LinesGluedToAProgressLineAreReadAsTheirOwn) {
  std::ifstream in(std::string(RESULTS_FIXTURES) + "/np3_console.txt", std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string console = buffer.str();
  const results::Run plain = parse_run(*std::make_unique<std::istringstream>(console), "plain");
  struct Case {
    std::string from, to;
    long line;
    const char* file;
    const char* foreign = nullptr;  // the rest of the line, someone else's
  } cases[] = {
      {"Press Enter to Exit.",
       "drives: rank 1 @node-01.cluster_a: LowWrite running for 1 s, 5 % of the characters, file data64-ppc-1 "
       "@node-01.cluster_a.tmpPress Enter to Exit.",
       127, "data64-ppc-1 @node-01.cluster_a.tmp"},
      {"Thread:2 @n2 The system spent: 4.24095",
       "drives: rank 0 @node00: LowRead running for 2 s, 9 % of the characters, file data64-ppc-single.tmpThread:2 @n2 "
       "The system spent: 4.24095",
       46, "data64-ppc-single.tmp"},
      {"Thread:2 @n2 The system spent: 4.24095",
       "drives: rank 0 @node00: HighRead running for 2 s, 9 % of the bytes, file data64-ppc-singleThread:2 @n2 The "
       "system spent: 4.24095",
       46, "data64-ppc-single"},
      {"Multi-Thread Improvements: 1.74702 times.\n",
       "Multi-Thread Improvements: 1.74702 times.drives: rank 2 @n2: LowerFiles running for 300 s, 1 of 131072 files, "
       "file data64-ppc-2 @n2\n",
       50, "data64-ppc-2 @n2"},
      {"Thread:2 @n2 The system spent: 4.24095",
       "drives: rank 0 @node00: waiting 600 s for rank 2 @n2 in LowerFiles; 1 rank has not reported itThread:2 @n2 "
       "The system spent: 4.24095",
       46, ""},
      {"Multi-Thread Improvements: 1.74702 times.\n",
       "Multi-Thread Improvements: 1.74702 times.drives: rank 2 @n2: LowerFiles running for 300 s, 1 of 131072 files, "
       "file data64-ppc-2 @n2[node17:12345] 1 more process has sent help message\n",
       50, "data64-ppc-2 @n2", "[node17:12345] 1 more process has sent help message"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    std::string text = console;
    text.replace(text.find(c.from), c.from.size(), c.to);
    const results::Run run = parse_run(*std::make_unique<std::istringstream>(text), "glued");
    EXPECT_TRUE(run.complete);
    ASSERT_EQ(run.progress.size(), 1u);
    EXPECT_EQ(run.progress[0].line, c.line);
    EXPECT_EQ(run.progress[0].file, c.file);
    if (c.foreign) {
      ASSERT_EQ(run.messages.size(), 1u);
      EXPECT_EQ(run.messages[0].line, c.line);
      EXPECT_EQ(run.messages[0].kind, Message::Kind::Foreign);
      EXPECT_EQ(run.messages[0].text, c.foreign);
    } else {
      EXPECT_TRUE(run.messages.empty());
    }
    for (int m = 0; m < kMeasurementCount; ++m) {
      ASSERT_EQ(run.measurements[m].workers.size(), plain.measurements[m].workers.size());
      EXPECT_EQ(run.measurements[m].summary.overall, plain.measurements[m].summary.overall);
    }
  }
}

// Thousands of reports glued into one line (up to the reader's longest line) are each read
// as one report, under the line's number, and what follows the last as the line it is; a
// report whose host holds the words a piece ends at stays one report.
TEST(ProgressLines, ManyReportsGluedIntoOneLineAreEachRead) {
  std::ifstream in(std::string(RESULTS_FIXTURES) + "/np3_console.txt", std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string console = buffer.str();
  const std::string anchor = "Thread:2 @n2 The system spent: 4.24095";
  struct Case {
    std::string report;
    std::size_t count;
    const char* file;
  } cases[] = {
      {"drives: rank 0 @h: waiting 1 s for rank 2 @h in LowWrite; 1 rank has not reported it", 4000, nullptr},
      {"drives: rank 1 @h: LowWrite running for 1 s, 5 % of the characters, file data64-ppc-1 @h.tmp", 4000,
       "data64-ppc-1 @h.tmp"},
      {"drives: rank 0 @node00: HighRead running for 2 s, 9 % of the bytes, file data64-ppc-single", 3,
       "data64-ppc-single"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report.substr(0, 40));
    std::string line;
    for (std::size_t i = 0; i < c.count; ++i) line += c.report;
    std::string text = console;
    text.insert(text.find(anchor), line + "tail of someone else's\n");
    const results::Run run = parse_run(*std::make_unique<std::istringstream>(text), "glued");
    EXPECT_TRUE(run.complete);
    ASSERT_EQ(run.progress.size(), c.count);
    for (const ProgressReport& r : run.progress) {
      EXPECT_EQ(r.line, 46);
      EXPECT_EQ(r.host, r.rank == 0 && c.count == 3 ? "node00" : "h");
      if (c.file) {
        EXPECT_EQ(r.file, c.file);
      }
    }
    ASSERT_EQ(run.messages.size(), 1u);
    EXPECT_EQ(run.messages[0].line, 46);
    EXPECT_EQ(run.messages[0].text, "tail of someone else's");
  }
  // Hosts that hold ", file " and " not reported it": one report each, as written.
  for (const std::string& report :
       {std::string("drives: rank 0 @a not reported it: waiting 1 s for rank 2 @b in LowWrite; 1 rank has not reported it"),
        std::string("drives: rank 1 @a, file b: LowWrite running for 1 s, 5 % of the characters, file data64-ppc-1 "
                    "@a, file b.tmp")}) {
    SCOPED_TRACE(report);
    std::string text = console;
    text.insert(text.find(anchor), report + "\n");
    const results::Run run = parse_run(*std::make_unique<std::istringstream>(text), "odd hosts");
    ASSERT_EQ(run.progress.size(), 1u);
    EXPECT_EQ(run.progress[0].host, report.substr(16, report.find(": ", 16) - 16));
    EXPECT_TRUE(run.messages.empty());
  }
}

// A complete run keeps its reports but names no stop point.
TEST(ProgressLines, CompleteRunHasNoStopPoint) {
  std::ifstream in(std::string(RESULTS_FIXTURES) + "/np3_console.txt", std::ios::binary);
  std::stringstream with_reports;
  with_reports << "drives: rank 1 @node1: LowerFiles running for 300 s, 1 of 131072 files, file f\n" << in.rdbuf();
  const results::Run run = parse_run(with_reports, "np3 with a report");
  EXPECT_TRUE(run.complete);
  EXPECT_EQ(run.progress.size(), 1u);
  EXPECT_TRUE(stop_points(run).empty());
}

}  // namespace
