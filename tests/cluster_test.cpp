// The coordinator's report lines and summaries, and the workers' counts and file names.
// Nothing here starts MPI: the summaries read globals that the tests set directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "cluster/identity.h"
#include "suites/coordinator.h"
#include "suites/single_suite.h"
#include "suites/summary.h"
#include "suites/worker.h"

namespace {

// Both sinks of a report, recording every finished line as "C|text" (console) or
// "F|text" (file) in the order the lines were ended, so that the interleaving of the
// two sinks is visible too.
class LineLog {
 public:
  std::ostream console{&console_buf_};
  std::ostream file{&file_buf_};

  // The result writes into this object's two streams, so the log has to outlive whatever prints
  // through it. The tests pass it as a temporary straight into the print call and read the lines
  // afterwards.
  Sinks sinks() { return Sinks{console, file}; }
  const std::vector<std::string>& lines() const { return lines_; }

  // The lines of one sink, without the sink mark.
  std::vector<std::string> of(char sink) const {
    // Selecting by the first character keeps the lines in the order they ended. The mark and the
    // bar take two characters, so cutting at 2 leaves the bare text: "C|" becomes an empty string,
    // which is how an empty console line shows up in a comparison.
    std::vector<std::string> out;
    for (const auto& line : lines_)
      if (line[0] == sink) out.push_back(line.substr(2));
    return out;
  }

  // True when some text was written without a line feed after it.
  bool has_unfinished_line() const { return !console_buf_.pending.empty() || !file_buf_.pending.empty(); }

 private:
  // The buffer sets up no put area, so the stream hands single characters to overflow and strings
  // to xsputn at once. A line is therefore recorded at the moment its line feed is written,
  // without a flush. With a put area, lines would appear only when it filled, and the order
  // between console and file would be lost.
  struct MarkBuf : std::streambuf {
    MarkBuf(char mark, std::vector<std::string>& lines) : mark(mark), lines(lines) {}
    int_type overflow(int_type c) override {
      // An end-of-file argument means there is no character to store. not_eof turns it into some
      // other value, because returning end-of-file would tell the stream that the write failed.
      if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
      put(traits_type::to_char_type(c));
      return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
      for (std::streamsize i = 0; i < n; ++i) put(s[i]);
      // Reporting the full length matters: a shorter count makes the stream set its bad bit, and
      // later output would be dropped without a trace in the log.
      return n;
    }
    // Splits the character stream into lines. Writing "a\n\nb" to the console records "C|a" and
    // "C|" and leaves "b" in pending, which has_unfinished_line then reports. The line feed itself
    // is not stored.
    void put(char c) {
      if (c != '\n') {
        pending += c;
        return;
      }
      lines.push_back(std::string(1, mark) + "|" + pending);
      pending.clear();
    }
    char mark;
    std::vector<std::string>& lines;
    std::string pending;
  };

  // Both buffers hold a reference to this one vector, and that is what puts the two sinks into a
  // single sequence. It is declared before them so that it is built first and destroyed last.
  std::vector<std::string> lines_;
  MarkBuf console_buf_{'C', lines_};
  MarkBuf file_buf_{'F', lines_};
};

// ---------------------------------------------------------------------------------
// A worker's lines as rank 0 prints them.

struct FilesRankCase {
  int rank;
  const char* host;
  double spent;
  double rate;
  std::vector<std::string> console;
  std::vector<std::string> file;
};

TEST(ClusterRankLines, FilesLinesDifferBetweenConsoleAndFile) {
  // Stands for the rate of a measurement that took no time; the lines are expected to show it as
  // "inf" and to be complete otherwise.
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<FilesRankCase> cases = {
      {2, "alpha", 3.1, 42281.3,
       {"Thread:2 @alpha The system spent: 3.1 Secs.", "Thread:2 @alpha The system could process 42281.3 Files/sec."},
       {"Thread:2 @alphaThe system spent: 3.1 Secs.", "Thread:2 @alphaThe system could process 42281.3 Files/sec."}},
      {4095, "node-17.example.org", 0.000123456, 1234567.0,
       {"Thread:4095 @node-17.example.org The system spent: 0.000123456 Secs.",
        "Thread:4095 @node-17.example.org The system could process 1.23457e+06 Files/sec."},
       {"Thread:4095 @node-17.example.orgThe system spent: 0.000123456 Secs.",
        "Thread:4095 @node-17.example.orgThe system could process 1.23457e+06 Files/sec."}},
      {1, "", 12, 65536,
       {"Thread:1 @ The system spent: 12 Secs.", "Thread:1 @ The system could process 65536 Files/sec."},
       {"Thread:1 @The system spent: 12 Secs.", "Thread:1 @The system could process 65536 Files/sec."}},
      {3, "h", 0, inf,
       {"Thread:3 @h The system spent: 0 Secs.", "Thread:3 @h The system could process inf Files/sec."},
       {"Thread:3 @hThe system spent: 0 Secs.", "Thread:3 @hThe system could process inf Files/sec."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("rank ") + std::to_string(c.rank) + " @" + c.host);
    LineLog log;
    print_files_rank_lines(log.sinks(), c.rank, c.host, c.spent, c.rate);
    EXPECT_EQ(log.of('C'), c.console);
    EXPECT_EQ(log.of('F'), c.file);
    // The line comparisons see finished lines only, so text written after the last line feed would
    // pass them unnoticed without this check.
    EXPECT_FALSE(log.has_unfinished_line());
  }
}

struct TransferRankCase {
  int rank;
  const char* host;
  double spent;
  double rate;
  // Follows the seconds directly, so it brings its own leading blank and its closing period.
  const char* secs_tail;
  std::vector<std::string> console;
  std::vector<std::string> file;
};

// The two sinks differ in one word, "Access" on the console and "Accesses" in the file. The MB/sec
// line names neither rank nor host, so a reader can tie it to a worker only by its place right
// after that worker's other lines.
TEST(ClusterRankLines, TransferLinesDifferBetweenConsoleAndFile) {
  const std::vector<TransferRankCase> cases = {
      {1, "alpha", 2.5, 5000000, " Secs. to Write.",
       {"Thread:1 @alpha The system spent: 2.5 Secs. to Write.", "Thread:1 @alpha It was: 5 Millions Access/sec.",
        "Conventionally, it was: 4.76837 MB/sec."},
       {"Thread:1 @alpha The system spent: 2.5 Secs. to Write.", "Thread:1 @alpha It was: 5 Millions Accesses/sec.",
        "Conventionally, it was: 4.76837 MB/sec."}},
      {7, "beta", 0.125, 1048576, " Secs. to Read.",
       {"Thread:7 @beta The system spent: 0.125 Secs. to Read.",
        "Thread:7 @beta It was: 1.04858 Millions Access/sec.", "Conventionally, it was: 1 MB/sec."},
       {"Thread:7 @beta The system spent: 0.125 Secs. to Read.",
        "Thread:7 @beta It was: 1.04858 Millions Accesses/sec.", "Conventionally, it was: 1 MB/sec."}},
      {4095, "node-17.example.org", 10, 3.5e9, " Secs. to Read.",
       {"Thread:4095 @node-17.example.org The system spent: 10 Secs. to Read.",
        "Thread:4095 @node-17.example.org It was: 3500 Millions Access/sec.",
        "Conventionally, it was: 3337.86 MB/sec."},
       {"Thread:4095 @node-17.example.org The system spent: 10 Secs. to Read.",
        "Thread:4095 @node-17.example.org It was: 3500 Millions Accesses/sec.",
        "Conventionally, it was: 3337.86 MB/sec."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("rank ") + std::to_string(c.rank) + " @" + c.host);
    LineLog log;
    print_transfer_rank_lines(log.sinks(), c.rank, c.host, c.spent, c.rate, c.secs_tail);
    EXPECT_EQ(log.of('C'), c.console);
    EXPECT_EQ(log.of('F'), c.file);
    EXPECT_FALSE(log.has_unfinished_line());
  }
}

// ---------------------------------------------------------------------------------
// Summaries. Every measurement gets its own overall and single-process rate, all
// distinct, so that a summary reading another measurement's figure prints a
// different number:
//
//   measurement  overall    single    improvement  average (nproc 5)
//   LowerFiles   600        200       3            150 files/s
//   HigherFiles  2800       400       7            700 files/s
//   LowWrite     3145728    1048576   3            0.75 MB/s
//   LowRead      6291456    1572864   4            1.5 MB/s
//   HighRead     10485760   2097152   5            2.5 MB/s
//   HighWrite    5242880    524288    10           1.25 MB/s

class ClusterSummary : public ::testing::Test {
 protected:
  // The summaries read and write process-wide globals, so the present values are kept before the
  // known ones go in. Saving has to come first, since set_known_values overwrites every one of
  // them.
  void SetUp() override {
    saved_nproc_ = nproc;
    for (double* g : all_globals()) saved_.push_back(*g);
    set_known_values();
  }
  void TearDown() override {
    nproc = saved_nproc_;
    // Values go back by position. This works because all_globals lists the same pointers in the
    // same order on every call; an order that varied between calls would restore values into the
    // wrong globals.
    auto value = saved_.begin();
    for (double* g : all_globals()) *g = *value++;
  }

  // The values of the table above, every average unset.
  static void set_known_values() {
    // The averages divide by nproc - 1, since rank 0 coordinates and does not measure. Five
    // processes mean four workers, hence 600 / 4 = 150 files per second.
    nproc = 5;
    // The suffixes of an overall rate and its single-process rate do not match, so each line here
    // sets the two that belong together: results_overall1 goes with result_single2, for instance,
    // and results_overall2 with result_single1. Pairing them by name would compare different
    // measurements.
    results_overall_x = 600, result_single_x = 200;
    results_overall_xx = 2800, result_single_x1 = 400;
    results_overall_0 = 3145728, result_single0 = 1048576;
    results_overall1 = 6291456, result_single2 = 1572864;
    results_overall0 = 10485760, result_single = 2097152;
    results_overall2 = 5242880, result_single1 = 524288;
    for (double* mean : means()) *mean = kUnset;
  }

  // Marks an average that no summary has written. The rates used here are zero or positive, so a
  // computed average cannot equal it by chance.
  static constexpr double kUnset = -12345;

  // The order is part of the contract with AverageStoredInOwnGlobalOnly, whose expected values are
  // matched by position: LowerFiles, HigherFiles, LowWrite, LowRead, HighRead, HighWrite.
  // Reordering this list means reordering those cases too.
  static std::vector<double*> means() {
    return {&results_mean, &results_meanx, &results_mean0, &results_mean1, &results_mean2, &results_mean3};
  }

 private:
  static std::vector<double*> all_globals() {
    // Starts from the averages so that they are saved and restored along with the rates. A global
    // that the summaries use but this list lacks would carry its value from one test into the
    // next.
    std::vector<double*> all = means();
    for (double* g : {&results_overall_x, &results_overall_xx, &results_overall_0, &results_overall1,
                      &results_overall0, &results_overall2, &result_single_x, &result_single_x1, &result_single0,
                      &result_single2, &result_single, &result_single1})
      all.push_back(g);
    return all;
  }

  int saved_nproc_ = 0;
  std::vector<double> saved_;
};

struct FilesSummaryCase {
  Measurement m;
  std::vector<std::string> lines;
};

// Compares the whole sequence across both sinks, so moving a line from before to after the other
// sink's line fails even when each sink's own text is unchanged. The sinks also differ in blank
// lines: the console gets one more before the average than the file does. The improvement is
// overall over single, 2800 / 400 = 7 for HigherFiles.
TEST_F(ClusterSummary, FilesSummaryLinesInOrder) {
  const std::vector<FilesSummaryCase> cases = {
      {Measurement::LowerFiles,
       {"C|", "C|Overall, The system could process: 600 Files/sec.", "F|",
        "F|Overall, The system could process: 600 Files/sec.", "C|Multi-Thread Improvements: 3 times.",
        "F|Multi-Thread Improvements: 3 times.", "C|", "F|", "C|",
        "C|Among all nodes, the average process per thread was: 150 Files/sec.", "C|",
        "F|Among all nodes, the average process per thread was: 150 Files/sec.", "F|"}},
      {Measurement::HigherFiles,
       {"C|", "C|Overall, The system could process: 2800 Files/sec.", "F|",
        "F|Overall, The system could process: 2800 Files/sec.", "C|Multi-Thread Improvements: 7 times.",
        "F|Multi-Thread Improvements: 7 times.", "C|", "F|", "C|",
        "C|Among all nodes, the average process per thread was: 700 Files/sec.", "C|",
        "F|Among all nodes, the average process per thread was: 700 Files/sec.", "F|"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(measurement_name(c.m));
    LineLog log;
    print_files_summary(log.sinks(), c.m);
    EXPECT_EQ(log.lines(), c.lines);
    EXPECT_FALSE(log.has_unfinished_line());
  }
}

// The figures follow from the table. Writing at 3145728 bytes per second is 3.14573 millions and
// 3145728 / 1048576 = 3 MB/sec, three times the single rate of 1048576, and 3 / 4 workers gives
// 0.75. Reading at 6291456 gives 6 MB/sec, four times 1572864, and 1.5 per worker.
TEST_F(ClusterSummary, LowTransferSummaryLinesInOrder) {
  // Two empty lines lead each sink, the writing average has one blank before
  // "MB/sec." and the reading average two, and both sinks end with two empty lines.
  const std::vector<std::string> expected = {
      "C|",
      "C|",
      "C|Overall, It was: 3.14573 Millions Accesses/sec.to Write",
      "C|Conventionally, total writing speed was: 3 MB/sec.",
      "F|",
      "F|",
      "F|Overall, It was: 3.14573 Millions Accesses/sec.to Write",
      "F|Conventionally, total writing speed was: 3 MB/sec.",
      "C|Multi-Thread Improvements: 3 times.",
      "F|Multi-Thread Improvements: 3 times.",
      "C|Overall, It was: 6.29146 Millions Accesses/sec.to Read",
      "C|Conventionally, total reading speed was: 6 MB/sec.",
      "F|Overall, It was: 6.29146 Millions Accesses/sec.to Read",
      "F|Conventionally, total reading speed was: 6 MB/sec.",
      "C|Multi-Thread Improvements: 4 times.",
      "F|Multi-Thread Improvements: 4 times.",
      "C|",
      "F|",
      "C|Among all nodes, the average low writing process per thread was: 0.75 MB/sec.",
      "F|Among all nodes, the average low writing process per thread was: 0.75 MB/sec.",
      "C|Among all nodes, the average low reading process per thread was: 1.5  MB/sec.",
      "F|Among all nodes, the average low reading process per thread was: 1.5  MB/sec.",
      "C|",
      "F|",
      "C|",
      "F|",
  };
  LineLog log;
  print_transfer_summary(log.sinks(), TransferBlock::Low);
  EXPECT_EQ(log.lines(), expected);
  EXPECT_FALSE(log.has_unfinished_line());
}

// Write takes its rate from results_overall2 and read from results_overall0. 5242880 / 524288 = 10
// times and 5 / 4 = 1.25 MB/sec for writing; 10485760 / 2097152 = 5 times and 10 / 4 = 2.5 for
// reading. 10.48576 millions is rounded to six digits, 10.4858.
TEST_F(ClusterSummary, HighTransferSummaryLinesInOrder) {
  // One empty line leads each sink, the write measurement (HighWrite) comes first
  // although it is collected last, both averages have two blanks before "MB/sec.",
  // and nothing follows the averages.
  const std::vector<std::string> expected = {
      "C|",
      "C|Overall, It was: 5.24288 Millions Accesses/sec.to Write",
      "C|Conventionally, total writing speed was: 5 MB/sec.",
      "F|",
      "F|Overall, It was: 5.24288 Millions Accesses/sec.to Write",
      "F|Conventionally, total writing speed was: 5 MB/sec.",
      "C|Multi-Thread Improvements: 10 times.",
      "F|Multi-Thread Improvements: 10 times.",
      "C|Overall, It was: 10.4858 Millions Accesses/sec.to Read",
      "C|Conventionally, total reading speed was: 10 MB/sec.",
      "F|Overall, It was: 10.4858 Millions Accesses/sec.to Read",
      "F|Conventionally, total reading speed was: 10 MB/sec.",
      "C|Multi-Thread Improvements: 5 times.",
      "F|Multi-Thread Improvements: 5 times.",
      "C|",
      "F|",
      "C|Among all nodes, the average high writing process per thread was: 1.25  MB/sec.",
      "F|Among all nodes, the average high writing process per thread was: 1.25  MB/sec.",
      "C|Among all nodes, the average high reading process per thread was: 2.5  MB/sec.",
      "F|Among all nodes, the average high reading process per thread was: 2.5  MB/sec.",
  };
  LineLog log;
  print_transfer_summary(log.sinks(), TransferBlock::High);
  EXPECT_EQ(log.lines(), expected);
  EXPECT_FALSE(log.has_unfinished_line());
}

// Each summary stores the average per worker (rates in their own unit, not MB) in the
// globals of its own measurements and leaves the others alone.
TEST_F(ClusterSummary, AverageStoredInOwnGlobalOnly) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing. They give the
    // two kinds of summary one signature, so the loop need not know which it calls.
    void (*print)(const Sinks&);
    std::vector<double> means;  // results_mean, meanx, mean0, mean1, mean2, mean3 afterwards
  };
  const double u = kUnset;
  const std::vector<Case> cases = {
      {"LowerFiles", [](const Sinks& s) { print_files_summary(s, Measurement::LowerFiles); },
       {150, u, u, u, u, u}},
      {"HigherFiles", [](const Sinks& s) { print_files_summary(s, Measurement::HigherFiles); },
       {u, 700, u, u, u, u}},
      {"Low block", [](const Sinks& s) { print_transfer_summary(s, TransferBlock::Low); },
       {u, u, 786432, 1572864, u, u}},
      {"High block", [](const Sinks& s) { print_transfer_summary(s, TransferBlock::High); },
       {u, u, u, u, 2621440, 1310720}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case left its averages behind, so the marks are set again before each summary.
    // Without this, an average from an earlier case would look as if the current one had written
    // it.
    for (double* mean : means()) *mean = kUnset;
    LineLog log;
    c.print(log.sinks());
    std::vector<double> after;
    for (double* mean : means()) after.push_back(*mean);
    // Exact comparison of doubles holds here: the rates divide by 4 without remainder, as in
    // 3145728 / 4 = 786432, and the mark is a whole number.
    EXPECT_EQ(after, c.means);
  }
}

// With a single worker the average per worker is the overall rate itself.
TEST_F(ClusterSummary, OneWorkerAverageEqualsOverall) {
  // Overrides the five processes that SetUp chose, leaving 2 - 1 = 1 worker; TearDown puts the
  // saved count back. Dividing by one changes no bits, which is why the averages below can be
  // compared with the overall rates exactly.
  nproc = 2;
  LineLog log;
  print_files_summary(log.sinks(), Measurement::LowerFiles);
  print_files_summary(log.sinks(), Measurement::HigherFiles);
  print_transfer_summary(log.sinks(), TransferBlock::Low);
  print_transfer_summary(log.sinks(), TransferBlock::High);
  EXPECT_EQ(results_mean, results_overall_x);
  EXPECT_EQ(results_meanx, results_overall_xx);
  EXPECT_EQ(results_mean0, results_overall_0);
  EXPECT_EQ(results_mean1, results_overall1);
  EXPECT_EQ(results_mean2, results_overall0);
  EXPECT_EQ(results_mean3, results_overall2);

  const auto console = log.of('C');
  // Matches whole lines, so the number of blanks before "MB/sec." counts: one for low writing, two
  // for the other three transfer averages.
  const auto has = [&](const std::string& line) {
    return std::find(console.begin(), console.end(), line) != console.end();
  };
  EXPECT_TRUE(has("Among all nodes, the average process per thread was: 600 Files/sec."));
  EXPECT_TRUE(has("Among all nodes, the average process per thread was: 2800 Files/sec."));
  EXPECT_TRUE(has("Among all nodes, the average low writing process per thread was: 3 MB/sec."));
  EXPECT_TRUE(has("Among all nodes, the average low reading process per thread was: 6  MB/sec."));
  EXPECT_TRUE(has("Among all nodes, the average high writing process per thread was: 5  MB/sec."));
  EXPECT_TRUE(has("Among all nodes, the average high reading process per thread was: 10  MB/sec."));
}

// A single-process rate of zero divides anyway: "inf" times, or "nan" when the
// workers had nothing either; the summary goes on to its end.
TEST_F(ClusterSummary, ZeroSingleRatePrintsInfOrNan) {
  struct Case {
    Measurement m;
    // Points at the global that the summary of this measurement divides by. The case sets it to
    // zero and gives the global behind `overall` the value in overall_value, so 600 / 0 gives
    // "inf" and 0 / 0 gives "nan".
    double* single;
    double* overall;
    double overall_value;
    const char* improvement;
  };
  const std::vector<Case> cases = {
      {Measurement::LowerFiles, &result_single_x, &results_overall_x, 600, "inf"},
      {Measurement::LowerFiles, &result_single_x, &results_overall_x, 0, "nan"},
      {Measurement::HigherFiles, &result_single_x1, &results_overall_xx, 0, "nan"},
      {Measurement::LowWrite, &result_single0, &results_overall_0, 3145728, "inf"},
      {Measurement::LowRead, &result_single2, &results_overall1, 0, "nan"},
      {Measurement::HighRead, &result_single, &results_overall0, 10485760, "inf"},
      {Measurement::HighWrite, &result_single1, &results_overall2, 0, "nan"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(measurement_name(c.m)) + " overall " + std::to_string(c.overall_value));
    // Undoes the zero that the previous case wrote. Otherwise a later case would start with two
    // broken measurements, and its normal run would not be normal.
    set_known_values();
    const bool files = c.m == Measurement::LowerFiles || c.m == Measurement::HigherFiles;
    const bool low = c.m == Measurement::LowWrite || c.m == Measurement::LowRead;
    const auto print = [&](const Sinks& sinks) {
      if (files)
        print_files_summary(sinks, c.m);
      else
        print_transfer_summary(sinks, low ? TransferBlock::Low : TransferBlock::High);
    };
    // A run with ordinary values comes first and serves as the yardstick: the run with the zero
    // rate must print just as many lines, which shows that it did not stop halfway.
    LineLog normal;
    print(normal.sinks());

    *c.single = 0;
    *c.overall = c.overall_value;
    LineLog log;
    print(log.sinks());
    EXPECT_EQ(log.lines().size(), normal.lines().size());

    // The improvement lines of the summary, write measurement before read.
    std::vector<std::string> improvements;
    for (const auto& line : log.of('F'))
      if (line.rfind("Multi-Thread Improvements: ", 0) == 0) improvements.push_back(line);
    // A transfer summary holds two improvement lines, with the read measurement's second; a files
    // summary holds one. The size assertion below stops the test before this position could index
    // past the end.
    const bool second = c.m == Measurement::LowRead || c.m == Measurement::HighRead;
    ASSERT_EQ(improvements.size(), files ? 1u : 2u);
    // The text must match exactly, so a NaN printed with a sign, as "-nan", would fail.
    EXPECT_EQ(improvements[second ? 1 : 0], std::string("Multi-Thread Improvements: ") + c.improvement + " times.");
  }
}

// ---------------------------------------------------------------------------------
// Workers: transfer lengths and file names.

TEST(ClusterWorker, TransferCountsFollowRank) {
  struct Case {
    int rank;
    std::uint64_t second_pass;
    std::uint64_t char_count;
  };
  const Case cases[] = {
      {1, 8388608, 25165824}, {2, 5592405, 22369621}, {3, 4194304, 20971520},
      {7, 2097152, 18874368}, {4095, 4096, 16781312},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rank);
    EXPECT_EQ(worker_second_pass(c.rank), c.second_pass);
    EXPECT_EQ(worker_char_count(c.rank), c.char_count);
  }
}

// The count is size + size / (rank + 1) in whole numbers: for 1000 bytes on rank 2 that is 1000 +
// 333 = 1333. The sizes of the character files are the counts that worker_char_count gives for the
// same ranks, so the two tests describe one chain.
TEST(ClusterWorker, BlockCountAddsSizeDividedByRankPlusOne) {
  struct Case {
    std::int64_t size;
    int rank;
    std::int64_t count;
  };
  const Case cases[] = {
      {1000, 1, 1500},
      {1000, 2, 1333},                     // rounded down
      {25165824, 1, 37748736},             // rank 1's character file
      {20971520, 3, 26214400},             // rank 3's character file
      {7, 4095, 7},                        // the second part rounds to nothing
      {0, 3, 0},                           // an empty file
      {6000000000, 1, 9000000000},         // beyond 32 bits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes, rank " + std::to_string(c.rank));
    EXPECT_EQ(worker_block_count(c.size, c.rank), c.count);
  }
}

TEST(ClusterWorker, FileNamesCarryRankAndHost) {
  struct Case {
    int rank;
    const char* host;  // as MPI reports it
    bool character_file;
    const char* expected;
  };
  const Case cases[] = {
      {1, "alpha", true, "data64-ppc-1 @alpha.tmp"},
      {1, "alpha", false, "data64-ppc-1 @alpha"},
      {2, "alpha", true, "data64-ppc-2 @alpha.tmp"},
      {3, "node-17.example.org", false, "data64-ppc-3 @node-17.example.org"},
      {7, "beta", true, "data64-ppc-7 @beta.tmp"},
      {4095, "beta", false, "data64-ppc-4095 @beta"},
      {2, "a/b", true, "data64-ppc-2 @a_b.tmp"},
      {2, "a/b", false, "data64-ppc-2 @a_b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.expected));
    char host[kProcNameCapacity];
    // The host is cleaned before it goes into the name, because a slash in it would make the rest
    // of the name a path below a directory. The formatter is given the cleaned text, so "a/b" ends
    // up as "a_b".
    file_safe_name(c.host, host, sizeof host);
    char out[kFileNameCapacity];
    // With the buffer full of letters, a missing terminator shows up as trailing text in the
    // comparison; a zeroed buffer would hide it.
    std::memset(out, 'z', sizeof out);
    format_worker_file_name(out, sizeof out, c.rank, host, c.character_file);
    EXPECT_STREQ(out, c.expected);
  }
}

TEST(ClusterWorker, FileNameNeverPassesCapacity) {
  for (const bool character_file : {true, false}) {
    const std::string whole =
        std::string("data64-ppc-4095 @node-17.example.org") + (character_file ? ".tmp" : "");
    // Capacities from none at all to exactly enough.
    for (std::size_t capacity : {std::size_t(0), std::size_t(1), std::size_t(12), whole.size(), whole.size() + 1}) {
      // Capacity counts the terminator. 12 leaves room for the 11 characters of "data64-ppc-", so
      // the name is cut just before the rank; whole.size() loses the last character, and one more
      // holds the name whole.
      SCOPED_TRACE(whole + " in " + std::to_string(capacity));
      // The longest name here has 40 characters, so the largest capacity is 41 and out[capacity]
      // stays inside the buffer.
      char out[64];
      std::memset(out, '#', sizeof out);
      format_worker_file_name(out, capacity, 4095, "node-17.example.org", character_file);
      EXPECT_EQ(out[capacity], '#') << "a byte past the capacity was written";
      // With no capacity not even a terminator may be written, so the buffer holds no string to
      // compare. The check above has already looked at out[0] in that case.
      if (capacity > 0) {
        EXPECT_EQ(std::string(out), whole.substr(0, capacity - 1));
      }
    }
  }
}

TEST(ClusterIdentity, FileSafeNameReplacesSlashesWithinCapacity) {
  struct Case {
    const char* name;
    // Includes the terminator: "ab/cdef" in 4 keeps three characters, "ab_", and "abc" in 1 keeps
    // only the terminator.
    int capacity;
    const char* expected;  // null: nothing may be written
  };
  const Case cases[] = {
      {"alpha", 64, "alpha"},
      {"a/b", 64, "a_b"},
      {"/x//y/", 64, "_x__y_"},
      {"", 64, ""},
      {"ab/cdef", 4, "ab_"},
      {"abc", 1, ""},
      {"abc", 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " in " + std::to_string(c.capacity));
    // Larger than the largest capacity in the table, 64, so that the byte just past the capacity
    // can be read.
    char out[80];
    std::memset(out, '#', sizeof out);
    file_safe_name(c.name, out, c.capacity);
    EXPECT_EQ(out[c.capacity], '#') << "a byte past the capacity was written";
    if (c.expected != nullptr) {
      EXPECT_STREQ(out, c.expected);
    } else {
      EXPECT_EQ(out[0], '#');
    }
  }
}

// The limits are inclusive: 1 and 4096 fit, 0 and 4097 do not. A job of 4096 has ranks 0 to 4095,
// which is why 4095 is the highest rank in the tests above. The extreme integers guard against
// arithmetic on the size that would overflow.
TEST(ClusterIdentity, JobFitsOneToMaxRanks) {
  const struct {
    int size;
    bool fits;
  } cases[] = {{1, true}, {2, true}, {4096, true}, {0, false}, {4097, false}, {-1, false}, {INT_MIN, false},
               {INT_MAX, false}};
  for (const auto& c : cases) EXPECT_EQ(job_fits(c.size), c.fits) << "size " << c.size;
}

}  // namespace
