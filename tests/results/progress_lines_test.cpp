// The benchmark's progress reports as the reader takes them: the two line forms, their
// rank, host and measurement, and where a run cut off stopped, in the table, the JSON
// and the HTML page.
#include <gtest/gtest.h>

#include <fstream>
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
