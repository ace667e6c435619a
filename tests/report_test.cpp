// The report channel: how pieces become text, how a line ends, how a failed sink is
// remembered, the result file's name and path, the banner and the closing lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <locale>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "base/report_line.h"
#include "report/result_file.h"
#include "test_support.h"

namespace {

// A numeric facet that would show up in any locale-aware formatting: comma decimal
// point, dot grouping every three digits.
struct NoisyNumpunct : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

std::string printf_g(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

template <class Piece>
std::string piece_text(const Piece& piece) {
  std::ostringstream sink;
  put_piece(sink, piece);
  return sink.str();
}

// A sink that logs every character it receives and every flush ("<sync>"), counts the
// writes that reach it (it has no buffer, so each insertion arrives as one call), and
// can be told to fail its writes or its flushes, setting errno to `reason` first.
class ProbeBuf : public std::streambuf {
 public:
  std::string log;
  int writes = 0;
  bool fail_writes = false;
  bool fail_sync = false;
  int reason = 0;

 protected:
  int_type overflow(int_type c) override {
    if (fail_writes) {
      errno = reason;
      return traits_type::eof();
    }
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      ++writes;
      log += traits_type::to_char_type(c);
    }
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (fail_writes) {
      errno = reason;
      return 0;
    }
    ++writes;
    log.append(s, std::size_t(n));
    return n;
  }
  int sync() override {
    if (fail_sync) {
      errno = reason;
      return -1;
    }
    log += "<sync>";
    return 0;
  }
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Pieces and lines

TEST(ReportPiece, DoubleReadsAsPrintfG) {
  const double values[] = {0.0,
                           -0.0,
                           1.0,
                           65536.0,
                           3.14159265358979,
                           1234567.0,
                           999999.4,
                           999999.5,
                           100000.0,
                           1e6,
                           0.0001,
                           0.00001234567,
                           -2.5,
                           1.0 / 3.0,
                           2097152.0 / 1000000,
                           1e300,
                           5e-324,
                           std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()};
  for (double value : values) EXPECT_EQ(piece_text(value), printf_g(value)) << "value " << printf_g(value);

  // The forms the report lines rely on, spelled out.
  EXPECT_EQ(piece_text(65536.0), "65536");
  EXPECT_EQ(piece_text(3.14159265358979), "3.14159");
  EXPECT_EQ(piece_text(1234567.0), "1.23457e+06");
  EXPECT_EQ(piece_text(0.00001), "1e-05");
  EXPECT_EQ(piece_text(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(piece_text(std::numeric_limits<double>::quiet_NaN()), "nan");
}

TEST(ReportPiece, IntIsPlainDecimal) {
  const struct {
    int value;
    const char* text;
  } cases[] = {{0, "0"}, {7, "7"}, {-7, "-7"}, {1234567, "1234567"}, {INT_MAX, "2147483647"}, {INT_MIN, "-2147483648"}};
  for (const auto& c : cases) EXPECT_EQ(piece_text(c.value), c.text);
}

TEST(ReportPiece, TextsAreWrittenWhole) {
  EXPECT_EQ(piece_text("Thread(s): "), "Thread(s): ");
  EXPECT_EQ(piece_text(""), "");
  // A std::string goes out with its full length, whatever it contains.
  EXPECT_EQ(piece_text(std::string("a\0b", 3)), std::string("a\0b", 3));
}

// A message names files; a control byte in a name (the result file's holds a line feed)
// must not break the message's line, and the escaped form must tell names apart.
TEST(ReportPiece, EscapedTextsHoldNoControlByte) {
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"plain name @ node7.txt", "plain name @ node7.txt"},
      {"time Fri Feb 11 09:05:03 2022\n @ node7.txt", "time Fri Feb 11 09:05:03 2022\\n @ node7.txt"},
      {"a\tb\rc\x1b[2Jd\x7f", "a\\tb\\rc\\x1b[2Jd\\x7f"},
      {"back\\n slash", "back\\\\n slash"},  // a backslash in the name is not taken for an escape
      {"caf\xc3\xa9 \x01", "caf\xc3\xa9 \\x01"},    // bytes above ASCII stay as they are
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_controls(c.text), c.shown) << c.text;
}

// Neither the sink's locale nor its format flags, precision, width or fill play any
// part, and none of them is changed.
TEST(ReportLine, IgnoresAndKeepsTheSinksFormatting) {
  std::ostringstream sink;
  sink.imbue(std::locale(std::locale::classic(), new NoisyNumpunct));
  sink.setf(std::ios::hex | std::ios::showpos | std::ios::uppercase | std::ios::showbase | std::ios::boolalpha);
  sink.setf(std::ios::fixed, std::ios::floatfield);
  sink.setf(std::ios::right, std::ios::adjustfield);
  sink.precision(2);
  sink.width(12);
  sink.fill('*');
  const auto flags = sink.flags();

  report_line(sink, "Thread:", 1234567, " @", std::string("host"), " rate ", 1234.5678, " then ", 2.5e7);

  EXPECT_EQ(sink.str(), "Thread:1234567 @host rate 1234.57 then 2.5e+07\n");
  EXPECT_EQ(sink.flags(), flags);
  EXPECT_EQ(sink.precision(), 2);
  EXPECT_EQ(sink.width(), 12);
  EXPECT_EQ(sink.fill(), '*');
  EXPECT_EQ(std::use_facet<std::numpunct<char>>(sink.getloc()).decimal_point(), ',');
}

TEST(ReportLine, EndsWithOneLineFeedThenOneFlush) {
  ProbeBuf buf;
  std::ostream sink(&buf);

  report_line(sink, "The system spent: ", 0.5, " Secs.");
  report_line(sink);
  report_line(sink, "Thread(s): ", 3);

  EXPECT_EQ(buf.log, "The system spent: 0.5 Secs.\n<sync>\n<sync>Thread(s): 3\n<sync>");
  // Each line in one write, so that other ranks' output merged by the launcher cannot
  // fall between its pieces.
  EXPECT_EQ(buf.writes, 3);
  EXPECT_EQ(sink_failure_reason(sink), 0);
}

// ---------------------------------------------------------------------------------------
// Failed sinks

class SinkFailureTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The record is keyed by the stream's address: leave nothing behind for later tests.
    forget_sink_failure(console);
    forget_sink_failure(file);
  }

  ProbeBuf console_buf, file_buf;
  std::ostream console{&console_buf};
  std::ostream file{&file_buf};
};

TEST_F(SinkFailureTest, RecordsTheReasonOfTheFailedWriteOrFlush) {
  const struct {
    const char* label;
    bool fail_writes;
    bool fail_sync;
    int reason;
    int recorded;
  } cases[] = {
      {"write fails", true, false, ENOSPC, ENOSPC},
      {"only the flush fails", false, true, EPIPE, EPIPE},
      {"write fails with no errno", true, false, 0, EIO},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    forget_sink_failure(console);
    console.clear();
    console_buf.fail_writes = c.fail_writes;
    console_buf.fail_sync = c.fail_sync;
    console_buf.reason = c.reason;

    report_line(console, "Thread(s): ", 2);

    EXPECT_FALSE(console.good());
    EXPECT_EQ(sink_failure_reason(console), c.recorded);
  }
}

TEST_F(SinkFailureTest, KeepsTheFirstReasonUntilForgotten) {
  file_buf.fail_writes = true;
  file_buf.reason = ENOSPC;
  report_line(file, "first");
  ASSERT_EQ(sink_failure_reason(file), ENOSPC);

  // Later failures, even on a stream whose state was cleared, do not replace it.
  file.clear();
  file_buf.reason = EPIPE;
  report_line(file, "second");
  note_sink_failure(file, EACCES);
  EXPECT_EQ(sink_failure_reason(file), ENOSPC);

  // A new file on the stream starts afresh.
  forget_sink_failure(file);
  EXPECT_EQ(sink_failure_reason(file), 0);
  file.clear();
  report_line(file, "third");
  EXPECT_EQ(sink_failure_reason(file), EPIPE);
}

TEST_F(SinkFailureTest, EachSinkHasItsOwnRecord) {
  console_buf.fail_writes = true;
  console_buf.reason = ENOSPC;

  report_line(console, "x");
  report_line(file, "y");

  EXPECT_EQ(sink_failure_reason(console), ENOSPC);
  EXPECT_EQ(sink_failure_reason(file), 0);
  EXPECT_EQ(file_buf.log, "y\n<sync>");

  note_sink_failure(file, 0);
  EXPECT_EQ(sink_failure_reason(file), EIO);
  forget_sink_failure(console);
  EXPECT_EQ(sink_failure_reason(console), 0);
  EXPECT_EQ(sink_failure_reason(file), EIO);
}

// ---------------------------------------------------------------------------------------
// Result-file name and path

namespace {

std::tm sample_time(const char* zone) {
  std::tm t{};
  t.tm_year = 2022 - 1900;
  t.tm_mon = 1;  // February
  t.tm_mday = 11;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 3;
  t.tm_wday = 5;  // Friday
  t.tm_yday = 41;
  t.tm_zone = zone;
  return t;
}

constexpr char kGuard = '#';

}  // namespace

TEST(ResultName, CarriesZoneTimeWithItsLineFeedAndFileSafeHost) {
  const struct {
    const char* zone;
    const char* host;
    const char* name;
  } cases[] = {
      {"CET", "node07", "results_korrowind_freebsd_ppc64_clusters @ CET time Fri Feb 11 09:05:03 2022\n @ node07.txt"},
      {"UTC", "rack/3/node", "results_korrowind_freebsd_ppc64_clusters @ UTC time Fri Feb 11 09:05:03 2022\n @ rack_3_node.txt"},
      {nullptr, "/", "results_korrowind_freebsd_ppc64_clusters @  time Fri Feb 11 09:05:03 2022\n @ _.txt"},
  };
  for (const auto& c : cases) {
    char out[kResultFileCapacity];
    EXPECT_TRUE(format_result_name(out, sizeof out, sample_time(c.zone), c.host));
    EXPECT_STREQ(out, c.name);
  }
}

TEST(ResultName, NeverWritesPastItsCapacity) {
  const std::tm t = sample_time("CET");
  char whole[kResultFileCapacity];
  ASSERT_TRUE(format_result_name(whole, sizeof whole, t, "node07"));
  const std::size_t length = std::strlen(whole);

  for (std::size_t capacity : {length + 1, length, length - 1, std::size_t(2), std::size_t(1)}) {
    SCOPED_TRACE(capacity);
    std::vector<char> out(capacity + 16, kGuard);
    EXPECT_EQ(format_result_name(out.data(), capacity, t, "node07"), capacity > length);
    EXPECT_EQ(std::string(out.data()), std::string(whole, capacity - 1));
    for (std::size_t i = capacity; i < out.size(); ++i) ASSERT_EQ(out[i], kGuard) << "byte " << i;
  }
}

TEST(ResultPath, JoinsWorkingDirectoryAndNameWithinCapacity) {
  const std::string long_dir(3000, 'd');
  const struct {
    const char* workdir;
    const char* name;
    std::size_t capacity;
    bool whole;
    const char* path;
  } cases[] = {
      {"/home/bench", "r.txt", kFilePathCapacity, true, "/home/bench/r.txt"},
      {"/", "r.txt", kFilePathCapacity, true, "//r.txt"},
      {nullptr, "r.txt", kFilePathCapacity, true, "r.txt"},
      {"/w", "r.txt", 9, true, "/w/r.txt"},
      {"/w", "r.txt", 8, false, "/w/r.tx"},
      {nullptr, "r.txt", 3, false, "r."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<char> out(c.capacity + 16, kGuard);
    EXPECT_EQ(format_file_path(out.data(), c.capacity, c.workdir, c.name), c.whole);
    EXPECT_STREQ(out.data(), c.path);
    for (std::size_t i = c.capacity; i < out.size(); ++i) ASSERT_EQ(out[i], kGuard) << "byte " << i;
  }
  std::vector<char> out(kFilePathCapacity + 16, kGuard);
  EXPECT_FALSE(format_file_path(out.data(), kFilePathCapacity, long_dir.c_str(), "r.txt"));
  EXPECT_EQ(std::strlen(out.data()), kFilePathCapacity - 1);
  EXPECT_EQ(out[kFilePathCapacity], kGuard);
}

// ---------------------------------------------------------------------------------------
// Opening the result file

class ResultFileTest : public ::testing::Test {
 protected:
  void TearDown() override {
    result.close();
    forget_sink_failure(result);
    forget_sink_failure(console);
    forget_sink_failure(errors);
  }

  ScopedTempDir dir;
  std::ofstream result;
  std::ostringstream console;
  std::ostringstream errors;
};

TEST_F(ResultFileTest, OpenCreatesOrTruncatesAndRecordsWhyItCouldNot) {
  {
    std::ofstream old("r.txt");
    old << "an older run\n";
  }
  open_result_stream(result, "r.txt");
  ASSERT_TRUE(result.is_open());
  EXPECT_EQ(sink_failure_reason(result), 0);
  result.close();
  EXPECT_EQ(read_file("r.txt"), "");

  open_result_stream(result, "no-such-dir/r.txt");
  EXPECT_FALSE(result.is_open());
  EXPECT_EQ(sink_failure_reason(result), ENOENT);

  // Opening again forgets the earlier failure.
  result.clear();
  open_result_stream(result, "fresh.txt");
  EXPECT_TRUE(result.is_open());
  EXPECT_EQ(sink_failure_reason(result), 0);
  EXPECT_TRUE(file_exists("fresh.txt"));
}

TEST_F(ResultFileTest, OpenResultFileNamesTheFileAfterTheHost) {
  open_result_file("rack/node");
  ASSERT_TRUE(fout.is_open());
  report_line(fout, "line");
  fout.close();
  forget_sink_failure(fout);

  const std::string name = resultfile;
  EXPECT_EQ(name.rfind("results_korrowind_freebsd_ppc64_clusters @ ", 0), 0u) << name;
  const std::string tail = "\n @ rack_node.txt";
  ASSERT_GE(name.size(), tail.size());
  EXPECT_EQ(name.substr(name.size() - tail.size()), tail) << name;
  EXPECT_EQ(name.find('\n'), name.size() - tail.size()) << "one line feed, from the time";
  EXPECT_EQ(read_file(name), "line\n");
}

TEST_F(ResultFileTest, BannerLinesOfConsoleAndFile) {
  std::ostringstream file;
  write_banner(Sinks{console, file}, 7);

  const std::string title =
      "Tarkelo :: Calderwyn Benchmark Korrowind for FreeBSD Clusters on PowerPC 64bit system 2022.02.11.";
  const std::vector<std::string> console_lines = {
      "",
      title,
      "Measures file creation and removal, character and block transfers under the working directory; see "
      "README.md.",
      "For Support: hpc-benchmark-support@localhost",
      "",
      "",
      "",
      "Thread(s): 7",
      ""};
  EXPECT_EQ(console.str(), [&] {
    std::string text;
    for (const auto& l : console_lines) text += l + "\n";
    return text;
  }());
  EXPECT_EQ(file.str(), title + "\n\nThread(s): 7\n\n");
}

namespace {

std::vector<std::string> closing_saved(const std::string& path) {
  return {"", "", "Results have been saved in a file and you can find it at: " + path, "", "", "Press Enter to Exit."};
}

std::vector<std::string> closing_not_saved(const std::string& path) {
  return {"", "", "Results could not be saved in a file; they were to be at: " + path, "", "", "Press Enter to Exit."};
}

std::string cannot_write(const std::string& path, int reason) {
  return "drives_mpi_ppc64_freebsd: cannot write the result file " + path + ": " + std::strerror(reason) + "\n";
}

bool have_dev_full() { return access("/dev/full", W_OK) == 0; }

}  // namespace

TEST_F(ResultFileTest, ClosingTellsWhereTheSavedResultsAre) {
  const std::string long_dir(kFilePathCapacity, 'd');
  const struct {
    const char* workdir;
    std::string shown;
  } cases[] = {
      {"/home/bench", "/home/bench/r.txt"},
      {nullptr, "r.txt"},
      {long_dir.c_str(), "r.txt"},  // a path that does not fit is shown as the name alone
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    console.str("");
    open_result_stream(result, "r.txt");
    report_line(result, "Thread(s): 2");

    EXPECT_TRUE(write_closing(Sinks{console, result}, result, c.workdir, "r.txt", errors));

    EXPECT_FALSE(result.is_open());
    EXPECT_EQ(read_file("r.txt"), "Thread(s): 2\n\n\n");
    EXPECT_EQ(split_lines(console.str()), closing_saved(c.shown));
    EXPECT_EQ(errors.str(), "");
  }
}

TEST_F(ResultFileTest, ClosingReportsAFileThatCouldNotBeCreated) {
  open_result_stream(result, "missing/r.txt");
  report_line(result, "Thread(s): 2");

  EXPECT_FALSE(write_closing(Sinks{console, result}, result, "/w", "missing/r.txt", errors));

  EXPECT_EQ(split_lines(console.str()), closing_not_saved("/w/missing/r.txt"));
  EXPECT_EQ(errors.str(), cannot_write("/w/missing/r.txt", ENOENT));
  EXPECT_FALSE(file_exists("missing"));
}

// The result file's own name holds asctime's line feed: the console's closing line shows
// it as it is, the message on standard error keeps to one line.
TEST_F(ResultFileTest, ClosingMessageShowsTheNamesLineFeedEscaped) {
  const char* name = "missing/results @ UTC time Fri Feb 11 09:05:03 2022\n @ node7.txt";
  open_result_stream(result, name);

  EXPECT_FALSE(write_closing(Sinks{console, result}, result, "/w", name, errors));

  EXPECT_EQ(console.str(), std::string("\n\nResults could not be saved in a file; they were to be at: /w/") + name +
                               "\n\n\nPress Enter to Exit.\n");
  EXPECT_EQ(errors.str(),
            cannot_write("/w/missing/results @ UTC time Fri Feb 11 09:05:03 2022\\n @ node7.txt", ENOENT));
}

TEST_F(ResultFileTest, ClosingReportsAFileThatFailedDuringTheRun) {
  if (!have_dev_full()) GTEST_SKIP() << "no /dev/full to fail writes";
  open_result_stream(result, "/dev/full");
  ASSERT_TRUE(result.is_open());
  report_line(result, "Thread(s): 2");  // fails here, with ENOSPC
  errno = ENOENT;                       // an unrelated later error must not be reported

  EXPECT_FALSE(write_closing(Sinks{console, result}, result, nullptr, "/dev/full", errors));

  EXPECT_FALSE(result.is_open());
  EXPECT_EQ(split_lines(console.str()), closing_not_saved("/dev/full"));
  EXPECT_EQ(errors.str(), cannot_write("/dev/full", ENOSPC));
}

TEST_F(ResultFileTest, ClosingCountsAFailedClose) {
  if (!have_dev_full()) GTEST_SKIP() << "no /dev/full to fail writes";
  // Output still pending in the stream is only written, and fails, when it is closed.
  open_result_stream(result, "/dev/full");
  ASSERT_TRUE(result.is_open());
  result << "pending";
  ASSERT_TRUE(result.good());
  std::ostringstream file_sink;

  EXPECT_FALSE(write_closing(Sinks{console, file_sink}, result, nullptr, "/dev/full", errors));

  EXPECT_FALSE(result.is_open());
  EXPECT_EQ(split_lines(console.str()), closing_not_saved("/dev/full"));
  EXPECT_EQ(errors.str(), cannot_write("/dev/full", ENOSPC));
}
