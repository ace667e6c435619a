// Reports of a long measurement: the setting, the text of the lines, the counts the
// kernels leave, and the reporting thread speaking while the measuring thread is blocked
// in a system call.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "report/progress_report.h"
#include "test_support.h"
#include "workloads/block_transfer.h"
#include "workloads/char_transfer.h"
#include "workloads/file_churn.h"
#include "workloads/progress.h"

namespace {

// Reads what is in `fd` (non-blocking) until `text` holds `wanted`, for at most `seconds`.
bool read_until(int fd, std::string& text, const std::string& wanted, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  char chunk[4096];
  while (text.find(wanted) == std::string::npos) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n > 0) {
      text.append(chunk, std::size_t(n));
      continue;
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 10);
  }
  return true;
}

// Fills the pipe behind `fd` until not one more byte fits; `fd` stays blocking.
void fill_pipe(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  ASSERT_EQ(fcntl(fd, F_SETFL, flags | O_NONBLOCK), 0);
  const std::string filler(4096, '.');
  while (write(fd, filler.data(), filler.size()) > 0) {
  }
  while (write(fd, ".", 1) > 0) {
  }
  ASSERT_EQ(fcntl(fd, F_SETFL, flags), 0);
}

TEST(ProgressSetting, ValuesOfTheVariable) {
  struct Case {
    const char* text;  // null: unset
    double seconds;
    bool complaint;
  };
  const Case cases[] = {
      {nullptr, 300, false},      // unset: the default
      {"0", 0, false},            // off
      {"0.0", 0, false},          // off, spelt otherwise
      {"300", 300, false},
      {"1", 1, false},
      {"0.25", 0.25, false},
      {"007", 7, false},
      {"31536000", 31536000, false},  // a year, the longest
      {"31536000.5", 300, true},      // longer than a year
      {"99999999999999999999999", 300, true},
      {"", 300, true},
      {" 5", 300, true},
      {"5 ", 300, true},
      {"5s", 300, true},
      {"-1", 300, true},
      {"+5", 300, true},
      {".5", 300, true},
      {"5.", 300, true},
      {"1e3", 300, true},
      {"0x10", 300, true},
      {"inf", 300, true},
      {"nan", 300, true},
      {"1,5", 300, true},
      {"ten", 300, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text == nullptr ? "(unset)" : std::string("\"") + c.text + "\"");
    const ProgressSetting s = progress_setting(c.text);
    EXPECT_DOUBLE_EQ(s.seconds, c.seconds);
    EXPECT_EQ(!s.complaint.empty(), c.complaint) << s.complaint;
    if (c.complaint) {
      EXPECT_NE(s.complaint.find(std::string("DRIVES_PROGRESS_SECONDS=\"") + c.text), std::string::npos)
          << s.complaint;
      EXPECT_NE(s.complaint.find("after 300 s"), std::string::npos) << s.complaint;
    }
  }
}

// A hostile value stays one line.
TEST(ProgressSetting, ComplaintIsOneShortLine) {
  const std::string value = "1\n2\r3" + std::string(200, 'x');
  const ProgressSetting s = progress_setting(value.c_str());
  EXPECT_EQ(s.complaint.find('\n'), std::string::npos);
  EXPECT_EQ(s.complaint.find('\r'), std::string::npos);
  EXPECT_LT(s.complaint.size(), 160u);
}

TEST(ProgressText, RunningLines) {
  const std::string prefix = progress_prefix(2, "node2");
  struct Case {
    Measurement m;
    double seconds;
    std::uint64_t done, total;
    const char* file;
    const char* expected;
  };
  const Case cases[] = {
      {Measurement::LowerFiles, 600.9, 52000, 131072, "data64-ppc-2 @node2.tmp",
       "drives: rank 2 @node2: LowerFiles running for 600 s, 52000 of 131072 files, file data64-ppc-2 @node2.tmp\n"},
      {Measurement::HigherFiles, 300, 0, 131072, "f",
       "drives: rank 2 @node2: HigherFiles running for 300 s, 0 of 131072 files, file f\n"},
      {Measurement::LowWrite, 1200, 10319324, 25165824, "data64-ppc-2 @node2.tmp",
       "drives: rank 2 @node2: LowWrite running for 1200 s, 41 % of the characters, file data64-ppc-2 @node2.tmp\n"},
      // The read's first pass counts its end-of-file get: never above 100 %.
      {Measurement::LowRead, 5, 25165825, 25165824, "x",
       "drives: rank 2 @node2: LowRead running for 5 s, 100 % of the characters, file x\n"},
      {Measurement::LowRead, 5, 25165823, 25165824, "x",
       "drives: rank 2 @node2: LowRead running for 5 s, 99 % of the characters, file x\n"},
      {Measurement::HighRead, 0.5, 0, 0, "x",
       "drives: rank 2 @node2: HighRead running for 0 s, 0 % of the bytes, file x\n"},
      {Measurement::HighWrite, 2400, 16777216, 25165824, "data64-ppc-2 @node2",
       "drives: rank 2 @node2: HighWrite running for 2400 s, 66 % of the bytes, file data64-ppc-2 @node2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(measurement_name(c.m));
    EXPECT_EQ(running_line(prefix, c.m, c.seconds, c.done, c.total, c.file), c.expected);
  }
}

TEST(ProgressText, WaitingLines) {
  const std::string prefix = progress_prefix(0, "node0");
  EXPECT_EQ(waiting_line(prefix, 600.2, 2, "node2", Measurement::LowWrite, 3),
            "drives: rank 0 @node0: waiting 600 s for rank 2 @node2 in LowWrite; 3 ranks have not reported it\n");
  // Before any record of the rank came in, its host is not known.
  EXPECT_EQ(waiting_line(prefix, 300, 4095, "", Measurement::LowerFiles, 1),
            "drives: rank 0 @node0: waiting 300 s for rank 4095 in LowerFiles; 1 rank has not reported it\n");
}

// Each kernel leaves the count of its steps where a report reads it, and a block
// transfer its real total: a kernel that stopped counting would report 0 % for ever.
TEST(ProgressCounts, KernelsCountTheirSteps) {
  ScopedTempDir dir;
  std::ofstream out;
  std::ifstream in;
  int handle = -1;
  struct Case {
    const char* name;
    Measurement m;
    std::uint64_t total_given;
    void (*run)(std::ofstream&, std::ifstream&, int&);
    std::uint64_t done, total;
  };
  const Case cases[] = {
      {"stream churn", Measurement::LowerFiles, 37,
       [](std::ofstream& o, std::ifstream& i, int&) { churn_files_stream(o, i, "churn.tmp", 37); }, 37, 37},
      {"descriptor churn", Measurement::HigherFiles, 41,
       [](std::ofstream&, std::ifstream&, int& h) { churn_files_handle("churn.tmp", 41, h); }, 41, 41},
      {"character write", Measurement::LowWrite, 300,
       [](std::ofstream& o, std::ifstream&, int&) { write_chars(o, "chars.tmp", 200, 100, 100); }, 300, 300},
      // 200 characters and the get that finds the end, then 50 more.
      {"character read", Measurement::LowRead, 250,
       [](std::ofstream&, std::ifstream& i, int&) { read_chars(i, "chars.tmp", 150, 50); }, 251, 250},
      {"block read", Measurement::HighRead, 999,
       [](std::ofstream&, std::ifstream& i, int&) { delete[] read_block(i, "chars.tmp", 4).block; }, 250, 250},
      {"block write", Measurement::HighWrite, 999,
       [](std::ofstream& o, std::ifstream&, int&) {
         const std::vector<char> block(120, kFillChar);
         write_block(o, "block", block.data(), 120, 3);
       },
       160, 160},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    progress_begin({c.m, c.total_given, "file"});
    ProgressSnapshot before;
    ASSERT_TRUE(progress_snapshot(before));
    EXPECT_TRUE(before.running);
    EXPECT_EQ(before.done, 0u);
    c.run(out, in, handle);
    ProgressSnapshot after;
    ASSERT_TRUE(progress_snapshot(after));
    progress_end();
    EXPECT_EQ(after.measurement, c.m);
    EXPECT_EQ(after.done, c.done);
    EXPECT_EQ(after.total, c.total);
    EXPECT_STREQ(after.file, "file");
    ProgressSnapshot idle;
    ASSERT_TRUE(progress_snapshot(idle));
    EXPECT_FALSE(idle.running);
    EXPECT_NE(idle.sequence, after.sequence);
  }
}

// The measuring thread sits in a blocking read(2); the reporting thread still writes its
// lines, each one write of a whole line, and ends when told to, also when the thread it
// reports on never comes back from its system call.
TEST(ProgressReporter, ReportsWhileTheMeasurementIsBlockedInTheSystem) {
  int blocker[2], sink[2];
  ASSERT_EQ(pipe(blocker), 0);
  ASSERT_EQ(pipe(sink), 0);
  ASSERT_EQ(fcntl(sink[0], F_SETFL, O_NONBLOCK), 0);

  ProgressReporter reporter;
  reporter.start(0.1, progress_prefix(3, "node3"), sink[1]);
  progress_begin({Measurement::LowRead, 400, "data64-ppc-3 @node3.tmp"});
  note_progress(100);
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    char c = 'x';
    EXPECT_EQ(write(blocker[1], &c, 1), 1);
  });
  char c = 0;
  EXPECT_EQ(read(blocker[0], &c, 1), 1);  // blocked here for 0.7 s
  progress_end();
  release.join();
  reporter.stop();
  EXPECT_FALSE(reporter.running());

  std::string text;
  char chunk[4096];
  for (ssize_t n; (n = read(sink[0], chunk, sizeof chunk)) > 0;) text.append(chunk, std::size_t(n));
  const std::vector<std::string> lines = split_lines(text);
  // Due at 0.1, 0.2 and 0.4 s; a busy machine may wake the reporter late and merge them.
  EXPECT_GE(lines.size(), 1u) << text;
  EXPECT_LE(lines.size(), 3u) << text;
  const std::regex form(
      "drives: rank 3 @node3: LowRead running for 0 s, 25 % of the characters, file data64-ppc-3 @node3\\.tmp");
  for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, form)) << line;
  for (int fd : {blocker[0], blocker[1], sink[0], sink[1]}) close(fd);
}

// With no measurement running, nothing is written, however long the process lives.
TEST(ProgressReporter, SilentBetweenMeasurements) {
  int sink[2];
  ASSERT_EQ(pipe(sink), 0);
  ASSERT_EQ(fcntl(sink[0], F_SETFL, O_NONBLOCK), 0);
  {
    ProgressReporter reporter;
    reporter.start(0.05, progress_prefix(0, "h"), sink[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }  // stopped by its destructor
  char chunk[64];
  EXPECT_LE(read(sink[0], chunk, sizeof chunk), 0);
  close(sink[0]);
  close(sink[1]);
}

// The name a measurement was announced with is the progress state's own: the caller's
// buffer may be reused or gone (a worker's names are locals of its run) while the
// reporter still writes about that measurement.
TEST(ProgressReporter, NamesTheFileAfterTheCallersBufferIsGone) {
  int sink[2];
  ASSERT_EQ(pipe(sink), 0);
  ASSERT_EQ(fcntl(sink[0], F_SETFL, O_NONBLOCK), 0);
  const char name[] = "data64-ppc-2 @node2.tmp";
  {
    auto buffer = std::make_unique<char[]>(sizeof name);
    std::memcpy(buffer.get(), name, sizeof name);
    progress_begin({Measurement::LowWrite, 400, buffer.get()});
    std::memset(buffer.get(), 'X', sizeof name - 1);  // reused, then freed
  }
  ProgressReporter reporter;
  reporter.start(0.01, progress_prefix(2, "node2"), sink[1]);
  std::string text;
  const bool wrote = read_until(sink[0], text, "\n", 10);
  reporter.stop();
  progress_end();
  ASSERT_TRUE(wrote) << "no report within 10 s of a measurement due after 0.01 s";
  const std::vector<std::string> lines = split_lines(text);
  ASSERT_GE(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("drives: rank 2 @node2: LowWrite running for [0-9]+ s, 0 % of "
                                                     "the characters, file data64-ppc-2 @node2\\.tmp")))
      << lines[0];
  close(sink[0]);
  close(sink[1]);
}

// Standard error a pipe that nobody drains: the reporter's write blocks for as long as the
// pipe stays full, and stop() still returns within its bound, leaving that writer behind.
// The reporter is destroyed before the pipe drains; the writer then ends without touching it.
TEST(ProgressReporter, StopReturnsWhileItsWriteIsBlocked) {
  int sink[2];
  ASSERT_EQ(pipe(sink), 0);
  ASSERT_EQ(fcntl(sink[0], F_SETFL, O_NONBLOCK), 0);
  progress_begin({Measurement::HighWrite, 400, "blocked"});
  const std::string line = " s, 0 % of the bytes, file blocked\n";  // the end of the reporter's line
  // The reporter's line is due 0.01 s after its start; a busy machine may take longer to
  // run it, and only a writer that did reach its write shows what stop() does then.
  bool exercised = false;
  for (const double wait_seconds : {0.5, 2.0, 5.0}) {
    SCOPED_TRACE("reporter started " + std::to_string(wait_seconds) + " s before stop()");
    fill_pipe(sink[1]);
    auto reporter = std::make_unique<ProgressReporter>();
    reporter->start(0.01, progress_prefix(1, "n1"), sink[1]);
    std::this_thread::sleep_for(std::chrono::duration<double>(wait_seconds));
    auto stopping = std::async(std::launch::async, [&] { reporter->stop(); });
    const bool stopped = stopping.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(stopped) << "stop() still waiting after 10 s while the pipe stays full";
    std::string text;
    if (stopped) {
      EXPECT_FALSE(reporter->running());
      reporter.reset();
      exercised = read_until(sink[0], text, line, 10);
    } else {
      exercised = read_until(sink[0], text, line, 10);  // releases the writer, and stop()
      stopping.wait();
      reporter.reset();
    }
    if (exercised || !stopped) break;
  }
  progress_end();
  EXPECT_TRUE(exercised) << "the reporter never wrote its line";
  close(sink[0]);
  close(sink[1]);
}

}  // namespace
