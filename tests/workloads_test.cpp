// The storage workloads with small counts: what they leave on disk, how they count
// their file operations and failures, the warnings about failures, the measurement
// arithmetic and the report lines of a measurement.
#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "base/measurement.h"
#include "base/report_line.h"
#include "report/transfer_lines.h"
#include "test_support.h"
#include "workloads/block_transfer.h"
#include "workloads/char_transfer.h"
#include "workloads/file_churn.h"
#include "workloads/outcome.h"
#include "workloads/timed_window.h"

namespace {

// The lowest free descriptor: it moves up when a workload leaves a descriptor open.
int lowest_free_descriptor() {
  const int fd = open("/dev/null", O_RDONLY);
  if (fd >= 0) close(fd);
  return fd;
}

bool have_dev_full() { return access("/dev/full", W_OK) == 0; }

void write_file(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary);
  out << contents;
}

// Bytes that differ from their neighbours, so that a transfer from a wrong offset shows.
std::string pattern(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = char('a' + i % 23 + (i / 23) % 3);
  return text;
}

std::string fill(std::size_t size) { return std::string(size, kFillChar); }

std::string lines_of(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

struct GroupingNumpunct : std::numpunct<char> {
  char do_thousands_sep() const override { return ','; }
  std::string do_grouping() const override { return "\3"; }
};

// Every workload test runs in a fresh working directory; the error paths name a
// directory that does not exist and one below a regular file.
class WorkloadTest : public ::testing::Test {
 protected:
  void SetUp() override { write_file("plain", "x"); }

  ScopedTempDir dir;
  std::ofstream out;
  std::ifstream in;
};

struct BrokenPath {
  const char* path;
  int reason;
};
const BrokenPath kBrokenPaths[] = {{"no-such-dir/f.tmp", ENOENT}, {"plain/f.tmp", ENOTDIR}};

}  // namespace

// ---------------------------------------------------------------------------------------
// Measurements and their arithmetic

TEST(Measurement, NamesInSuiteOrder) {
  const struct {
    Measurement m;
    const char* name;
  } cases[] = {{Measurement::LowerFiles, "LowerFiles"}, {Measurement::HigherFiles, "HigherFiles"},
               {Measurement::LowWrite, "LowWrite"},     {Measurement::LowRead, "LowRead"},
               {Measurement::HighRead, "HighRead"},     {Measurement::HighWrite, "HighWrite"}};
  for (const auto& c : cases) EXPECT_STREQ(measurement_name(c.m), c.name);
}

TEST(Measurement, RateArithmetic) {
  EXPECT_DOUBLE_EQ(per_second(131072, 2.0), 65536.0);
  EXPECT_DOUBLE_EQ(in_millions(25165824.0), 25.165824);
  EXPECT_EQ(in_megabytes(25165824.0), 24.0);
  EXPECT_EQ(in_megabytes(1.0), 1.0 / 1048576);
  // A window too short for the clock gives an infinite rate, which is printed as such.
  const double infinite = per_second(131072, 0.0);
  EXPECT_TRUE(std::isinf(infinite));
  std::ostringstream line;
  report_line(line, in_millions(infinite), " ", in_megabytes(infinite));
  EXPECT_EQ(line.str(), "inf inf\n");
}

TEST(Measurement, TimedWindowEnclosesTheWorkAndPassesItsResultOn) {
  double start = -1, end = -1, spent = -1, inside = -1;
  const auto result = timed_window(start, end, spent, [&] {
    inside = MPI_Wtime();
    return std::string("outcome");
  });
  EXPECT_EQ(result, "outcome");
  EXPECT_LE(start, inside);
  EXPECT_LE(inside, end);
  EXPECT_EQ(spent, end - start);
}

// ---------------------------------------------------------------------------------------
// Report lines of a measurement

TEST(TransferLines, HeadingsPerSink) {
  std::ostringstream console, file;
  const Sinks sinks{console, file};
  print_heading(sinks, kHigherFilesHeading);
  print_heading(sinks, "Low writing and reading speeds:");

  EXPECT_EQ(console.str(), "Power of Handling Files -- Hihger\n\nLow writing and reading speeds:\n\n");
  EXPECT_EQ(file.str(), "Power of Handling Files -- Higher\n\nLow writing and reading speeds:\n\n");
}

TEST(TransferLines, FilesResultPerSink) {
  std::ostringstream console, file;
  print_files_result(Sinks{console, file}, 2.0, 65536.0);

  EXPECT_EQ(console.str(), lines_of({"The system spent: 2 Secs.", "The system could process 65536 Files/sec.", ""}));
  EXPECT_EQ(file.str(), lines_of({"The system spent: 2 Secs.", "The system could process  65536 Files/sec.", ""}));
}

TEST(TransferLines, TransferResultInMillionsAndMegabytes) {
  const struct {
    const char* tail;
    bool closes_block;
    std::vector<std::string> lines;
  } cases[] = {
      {kSecsToWrite,
       false,
       {"The system spent: 0.5 Secs. to Write.", "It was: 50.3316 Millions Accesses/sec.",
        "Conventionally, it was: 48 MB/sec."}},
      {kSecsToRead,
       true,
       {"The system spent: 0.5 Secs. to Read:", "It was: 50.3316 Millions Accesses/sec.",
        "Conventionally, it was: 48 MB/sec.", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    std::ostringstream console, file;
    print_transfer_result(Sinks{console, file}, 0.5, 50331648.0, c.tail, c.closes_block);
    EXPECT_EQ(console.str(), lines_of(c.lines));
    EXPECT_EQ(file.str(), lines_of(c.lines));
  }
}

// ---------------------------------------------------------------------------------------
// Outcomes and warnings

TEST(Outcome, CountsFailuresAndKeepsTheFirst) {
  FileOpOutcome outcome;
  errno = ENOENT;
  outcome.fail("open");  // errno by default
  outcome.fail("write", ENOSPC);
  outcome.fail("close", 0);
  EXPECT_EQ(outcome.failed, 3u);
  EXPECT_EQ(outcome.first_reason, ENOENT);
  EXPECT_STREQ(outcome.first_op, "open");
}

// Collects what is written and counts the writes that reach it: with no buffer of its
// own, every insertion into its stream arrives as one call.
class CountingSink : public std::streambuf {
 public:
  std::string text;
  int writes = 0;

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    ++writes;
    text.append(s, static_cast<std::size_t>(n));
    return n;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    ++writes;
    text.push_back(traits_type::to_char_type(c));
    return c;
  }
};

TEST(Outcome, WarningLine) {
  const struct {
    const char* prefix;
    const char* path;
    FileOpOutcome outcome;
    std::string line;
  } cases[] = {
      {"", "f.tmp", FileOpOutcome{10, 0, 0, ""}, ""},
      {"", "f.tmp", FileOpOutcome{655360, 3, ENOENT, "open"},
       std::string("warning: LowerFiles: 3 of 655360 file operations failed on \"f.tmp\" (first: open: ") +
           std::strerror(ENOENT) + ")\n"},
      {"rank 3 @node/7: ", "f.tmp", FileOpOutcome{25165827, 1234567, 0, "read"},
       "rank 3 @node/7: warning: LowerFiles: 1234567 of 25165827 file operations failed on \"f.tmp\" "
       "(first: read: unexpected end of file)\n"},
      // A control byte in a name (a host name can hold one) stays inside the one line.
      {"", "data64-ppc-1 @node\n7.tmp", FileOpOutcome{4, 1, 0, "read"},
       "warning: LowerFiles: 1 of 4 file operations failed on \"data64-ppc-1 @node\\n7.tmp\" "
       "(first: read: unexpected end of file)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    CountingSink sink;
    std::ostream errors(&sink);
    // Numbers are written in plain decimal whatever the stream's locale and flags.
    errors.imbue(std::locale(std::locale::classic(), new GroupingNumpunct));
    errors << std::hex;
    warn_failures(errors, c.prefix, "LowerFiles", c.path, c.outcome);
    EXPECT_EQ(sink.text, c.line);
    // One write, so that the ranks' lines on a shared standard error never interleave.
    EXPECT_EQ(sink.writes, c.line.empty() ? 0 : 1);
  }
}

// ---------------------------------------------------------------------------------------
// File churn

TEST_F(WorkloadTest, StreamChurnLeavesNothingBehind) {
  write_file("f.tmp", "left over");  // created or truncated, then removed
  const int free_before = lowest_free_descriptor();
  long cycles = 0;
  const auto outcome = churn_files_stream(out, in, "f.tmp", 5, [&] {
    // Every cycle starts with the file of the cycle before it removed.
    if (cycles++ > 0) {
      EXPECT_FALSE(file_exists("f.tmp")) << "cycle " << cycles;
    }
  });

  EXPECT_EQ(cycles, 5);
  EXPECT_EQ(outcome.operations, 25u);
  EXPECT_EQ(outcome.failed, 0u);
  EXPECT_FALSE(file_exists("f.tmp"));
  EXPECT_FALSE(out.is_open());
  EXPECT_FALSE(in.is_open());
  EXPECT_EQ(lowest_free_descriptor(), free_before);
}

TEST_F(WorkloadTest, HandleChurnLeavesNothingBehind) {
  const int free_before = lowest_free_descriptor();
  int handle = -1;
  std::vector<int> handles;
  long cycles = 0;
  const auto outcome = churn_files_handle("f.tmp", 5, handle, [&] {
    if (cycles++ > 0) {
      EXPECT_FALSE(file_exists("f.tmp")) << "cycle " << cycles;
      handles.push_back(handle);
    }
  });
  handles.push_back(handle);

  EXPECT_EQ(cycles, 5);
  EXPECT_EQ(outcome.operations, 15u);
  EXPECT_EQ(outcome.failed, 0u);
  EXPECT_FALSE(file_exists("f.tmp"));
  // Each cycle's descriptor was closed: every cycle got the same, lowest free one.
  EXPECT_EQ(handles, std::vector<int>(5, free_before));
  EXPECT_EQ(lowest_free_descriptor(), free_before);
}

// A worker formats its file name in the callback: each cycle uses the name as it is
// after the callback, not as it was when the churn started.
TEST_F(WorkloadTest, ChurnUsesThePathAsTheCycleFindsIt) {
  char name[32] = "";
  const auto name_it = [&] { std::strcpy(name, "data64-ppc-1 @node.tmp"); };
  const auto streams = churn_files_stream(out, in, name, 3, name_it);
  EXPECT_EQ(streams.failed, 0u);

  name[0] = '\0';
  int handle = -1;
  const auto handles = churn_files_handle(name, 3, handle, name_it);
  EXPECT_EQ(handles.failed, 0u);
  EXPECT_FALSE(file_exists(name));
}

TEST_F(WorkloadTest, ChurnOnABrokenPathCountsEveryOperation) {
  for (const auto& broken : kBrokenPaths) {
    SCOPED_TRACE(broken.path);
    const int free_before = lowest_free_descriptor();

    const auto streams = churn_files_stream(out, in, broken.path, 4);
    EXPECT_EQ(streams.operations, 20u);
    EXPECT_EQ(streams.failed, 20u);
    EXPECT_STREQ(streams.first_op, "open");
    EXPECT_EQ(streams.first_reason, broken.reason);

    int handle = 0;
    const auto handles = churn_files_handle(broken.path, 4, handle);
    EXPECT_EQ(handles.operations, 12u);
    EXPECT_EQ(handles.failed, 12u);
    EXPECT_STREQ(handles.first_op, "open");
    EXPECT_EQ(handles.first_reason, broken.reason);
    EXPECT_LT(handle, 0);

    EXPECT_EQ(lowest_free_descriptor(), free_before);
  }
  // The same streams work again afterwards.
  const auto again = churn_files_stream(out, in, "f.tmp", 2);
  EXPECT_EQ(again.failed, 0u);
  EXPECT_FALSE(file_exists("f.tmp"));
}

// ---------------------------------------------------------------------------------------
// Character transfers

TEST_F(WorkloadTest, CharWriteLeavesTheFillCharacters) {
  const struct {
    std::uint64_t first, offset, second;
    std::string contents;
  } cases[] = {
      {64, 32, 32, fill(64)},                          // the single-process shape, in small
      {48, 16, 16, fill(48)},                          // a worker's shape: second pass of first / 3
      {16, 8, 16, fill(24)},                           // the second pass runs past the first
      {4, 8, 2, fill(4) + std::string(4, '\0') + fill(2)},  // and starts past its end
      {10, 0, 0, fill(10)},
      {0, 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << " then " << c.second << " from " << c.offset);
    write_file("c.tmp", pattern(100));  // truncated on open

    const auto outcome = write_chars(out, "c.tmp", c.first, c.offset, c.second);

    EXPECT_EQ(outcome.operations, c.first + c.second + 3);
    EXPECT_EQ(outcome.failed, 0u);
    EXPECT_FALSE(out.is_open());
    EXPECT_EQ(read_file("c.tmp"), c.contents);
  }
}

TEST_F(WorkloadTest, CharReadCountsEveryAccess) {
  const struct {
    std::size_t size;
    std::uint64_t offset, count;
    std::uint64_t failed;  // gets past the end of the file
  } cases[] = {
      {64, 32, 32, 0}, {48, 16, 16, 0}, {64, 0, 64, 0}, {0, 0, 0, 0},
      {10, 5, 10, 5},  {10, 12, 3, 3},  {0, 0, 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " from " << c.offset << " of " << c.size);
    write_file("c.tmp", fill(c.size));
    std::ostringstream console;

    // Twice with the same stream: the first call leaves nothing that changes the second.
    for (int round = 0; round < 2; ++round) {
      const auto outcome = read_chars(in, "c.tmp", c.offset, c.count, console);
      EXPECT_EQ(outcome.operations, (c.size + 1) + c.count + 3);  // N + 1 gets for the first pass
      EXPECT_EQ(outcome.failed, c.failed);
      if (c.failed != 0) {
        EXPECT_STREQ(outcome.first_op, "read");
        EXPECT_EQ(outcome.first_reason, 0) << "an end of file has no errno";
      }
      EXPECT_FALSE(in.is_open());
    }
    EXPECT_EQ(console.str(), "");
  }
}

TEST_F(WorkloadTest, CharReadOfAMissingFileSaysSo) {
  std::ostringstream console;
  const auto outcome = read_chars(in, "missing.tmp", 4, 5, console);

  EXPECT_EQ(console.str(), "Unable to open file\n");
  EXPECT_EQ(outcome.operations, 0u + 5 + 3);
  EXPECT_EQ(outcome.failed, outcome.operations);
  EXPECT_STREQ(outcome.first_op, "open");
  EXPECT_EQ(outcome.first_reason, ENOENT);
  EXPECT_FALSE(file_exists("missing.tmp"));
}

TEST_F(WorkloadTest, CharWriteOnABrokenPathCountsEveryOperation) {
  for (const auto& broken : kBrokenPaths) {
    SCOPED_TRACE(broken.path);
    const auto outcome = write_chars(out, broken.path, 6, 3, 3);
    EXPECT_EQ(outcome.operations, 12u);
    EXPECT_EQ(outcome.failed, 12u);
    EXPECT_STREQ(outcome.first_op, "open");
    EXPECT_EQ(outcome.first_reason, broken.reason);
  }
  EXPECT_EQ(write_chars(out, "c.tmp", 6, 3, 3).failed, 0u);
}

TEST_F(WorkloadTest, TransfersOnAFullDeviceReportNoSpace) {
  if (!have_dev_full()) GTEST_SKIP() << "no /dev/full to fail writes";
  const auto chars = write_chars(out, "/dev/full", 6, 3, 3);
  EXPECT_EQ(chars.operations, 12u);
  EXPECT_GE(chars.failed, 6u);  // every write of the first pass at least
  EXPECT_STREQ(chars.first_op, "write");
  EXPECT_EQ(chars.first_reason, ENOSPC);
  EXPECT_FALSE(out.is_open());

  const std::string block = pattern(100);
  const auto blocks = write_block(out, "/dev/full", block.data(), std::int64_t(block.size()), 2);
  EXPECT_EQ(blocks.operations, 6u);
  EXPECT_GE(blocks.failed, 1u);
  EXPECT_STREQ(blocks.first_op, "write");
  EXPECT_EQ(blocks.first_reason, ENOSPC);
  EXPECT_FALSE(out.is_open());
}

// ---------------------------------------------------------------------------------------
// Block transfers

TEST_F(WorkloadTest, BlockReadTakesTheWholeFileThenAPartAgain) {
  for (std::int64_t divisor : {2, 3, 7}) {
    SCOPED_TRACE(divisor);
    const std::string contents = pattern(1000);
    write_file("b.tmp", contents);
    const std::size_t part = contents.size() / std::size_t(divisor);

    const BlockRead read = read_block(in, "b.tmp", divisor);

    EXPECT_EQ(read.outcome.operations, 8u);
    EXPECT_EQ(read.outcome.failed, 0u);
    EXPECT_FALSE(in.is_open());
    ASSERT_EQ(read.size, 1000);
    ASSERT_NE(read.block, nullptr);
    // The part from offset size / divisor lands at the start of the block.
    const std::string expected = contents.substr(part, part) + contents.substr(part);
    EXPECT_EQ(std::string(read.block, std::size_t(read.size)), expected);
    delete[] read.block;
  }
}

TEST_F(WorkloadTest, BlockReadOfAnEmptyOrMissingFileGivesAnEmptyBlock) {
  write_file("empty.tmp", "");
  const BlockRead empty = read_block(in, "empty.tmp", 2);
  EXPECT_EQ(empty.size, 0);
  EXPECT_NE(empty.block, nullptr);
  EXPECT_EQ(empty.outcome.failed, 0u);
  EXPECT_FALSE(in.is_open());
  delete[] empty.block;

  const BlockRead missing = read_block(in, "missing.tmp", 2);
  EXPECT_EQ(missing.size, 0);
  EXPECT_NE(missing.block, nullptr);
  EXPECT_EQ(missing.outcome.operations, 8u);
  EXPECT_GE(missing.outcome.failed, 1u);
  EXPECT_STREQ(missing.outcome.first_op, "open");
  EXPECT_EQ(missing.outcome.first_reason, ENOENT);
  EXPECT_FALSE(file_exists("missing.tmp"));
  delete[] missing.block;
}

// Some file systems report a huge length for a directory opened as a file: no block of
// that size exists, so the read fails and the measurement goes on with an empty block.
TEST_F(WorkloadTest, BlockReadOfADirectoryInTheFilesPlaceFailsWithoutEndingTheProcess) {
  ASSERT_EQ(mkdir("dir.tmp", 0755), 0);
  const BlockRead read = read_block(in, "dir.tmp", 2);
  EXPECT_EQ(read.size, 0);
  EXPECT_NE(read.block, nullptr);
  EXPECT_GE(read.outcome.failed, 1u);
  EXPECT_FALSE(in.is_open());
  delete[] read.block;
  rmdir("dir.tmp");
}

TEST_F(WorkloadTest, BlockWriteWritesTheBlockThenItsStartAgain) {
  const struct {
    std::size_t size;
    std::int64_t divisor;
  } cases[] = {{1000, 2}, {1000, 3}, {1000, 7}, {1, 2}, {0, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " / " << c.divisor);
    write_file("b", pattern(2000));  // truncated on open
    const std::string block = pattern(c.size);
    const std::size_t part = c.size / std::size_t(c.divisor);

    const auto outcome = write_block(out, "b", block.data(), std::int64_t(c.size), c.divisor);

    EXPECT_EQ(outcome.operations, 6u);
    EXPECT_EQ(outcome.failed, 0u);
    EXPECT_FALSE(out.is_open());
    // The start of the block is written again at offset size / divisor.
    const std::string expected = block.substr(0, part) + block.substr(0, part) + block.substr(2 * part);
    EXPECT_EQ(read_file("b"), expected);
  }
}

TEST_F(WorkloadTest, BlockWriteOnABrokenPathCountsItsFailures) {
  const std::string block = pattern(100);
  for (const auto& broken : kBrokenPaths) {
    SCOPED_TRACE(broken.path);
    const auto outcome = write_block(out, broken.path, block.data(), std::int64_t(block.size()), 2);
    EXPECT_EQ(outcome.operations, 6u);
    EXPECT_EQ(outcome.failed, 4u);  // open, both writes, close
    EXPECT_STREQ(outcome.first_op, "open");
    EXPECT_EQ(outcome.first_reason, broken.reason);
  }
  EXPECT_EQ(write_block(out, "b", block.data(), std::int64_t(block.size()), 2).failed, 0u);
}

// The transfers in the order of a suite, with small counts and the same streams reused:
// the block file ends up as a copy of the character file.
TEST_F(WorkloadTest, TransferSequenceCopiesTheCharacterFile) {
  std::ofstream char_out, block_out;
  std::ifstream char_in, block_in;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(write_chars(char_out, "s.tmp", 96, 48, 48).failed, 0u);
    EXPECT_EQ(read_chars(char_in, "s.tmp", 48, 48).failed, 0u);
    const BlockRead read = read_block(block_in, "s.tmp", 2);
    EXPECT_EQ(read.outcome.failed, 0u);
    ASSERT_EQ(read.size, 96);
    EXPECT_EQ(write_block(block_out, "s", read.block, read.size, 2).failed, 0u);
    delete[] read.block;
    EXPECT_EQ(read_file("s"), fill(96));
  }
}

// A stream that fails before the end of its file never sets the end-of-file flag: the
// first pass must end on the failure all the same. A directory opens as a file here
// and then fails its first read.
TEST_F(WorkloadTest, CharReadEndsWhenTheStreamFailsBeforeTheEnd) {
  ASSERT_EQ(mkdir("d", 0755), 0);
  std::ifstream probe("d", std::ios::binary);
  if (!probe.is_open()) GTEST_SKIP() << "a directory does not open as a file stream here";
  probe.close();

  std::ostringstream console;
  const auto outcome = read_chars(in, "d", 0, 3, console);

  EXPECT_EQ(console.str(), "");
  EXPECT_GE(outcome.failed, 1u);
  EXPECT_STREQ(outcome.first_op, "read");
  EXPECT_FALSE(in.is_open());
}
