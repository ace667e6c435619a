// The system-call profile of each workload at small counts, from the process's own
// counters (Linux /proc/self/io; skipped elsewhere). It guards the measurements against
// a change that batches, skips or duplicates accesses: every character written must be
// one write, every character read one read, and a block moves in exactly two transfers
// each way.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "test_support.h"
#include "workloads/block_transfer.h"
#include "workloads/char_transfer.h"
#include "workloads/file_churn.h"

namespace {

class SyscallProfile : public testing::Test {
 protected:
  void SetUp() override {
    if (!syscall_counts()) GTEST_SKIP() << "no per-process system-call counters here";
  }

  // Reads and writes issued by `work` alone; nothing else may print in between.
  template <class Work>
  SyscallCounts issued_by(Work&& work) {
    const SyscallCounts before = *syscall_counts();
    work();
    const SyscallCounts after = *syscall_counts();
    // Reading the counters is itself one read (and one more to see the end of the file):
    // take the cost of an empty measurement off.
    const SyscallCounts empty_before = *syscall_counts();
    const SyscallCounts empty_after = *syscall_counts();
    return {after.reads - before.reads - (empty_after.reads - empty_before.reads),
            after.writes - before.writes - (empty_after.writes - empty_before.writes)};
  }

  void make_file(const char* path, std::size_t size) {
    std::ofstream(path, std::ios::binary) << std::string(size, kFillChar);
  }

  ScopedTempDir dir_;
  std::ofstream out_;
  std::ifstream in_;
};

TEST_F(SyscallProfile, CharWriteIssuesOneWritePerCharacter) {
  const struct {
    std::uint64_t first, offset, second;
  } cases[] = {{1000, 500, 500}, {777, 0, 100}, {10, 10, 0}, {1, 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << " then " << c.second << " from " << c.offset);
    const auto issued = issued_by([&] { write_chars(out_, "c.tmp", c.first, c.offset, c.second); });
    EXPECT_EQ(issued.writes, c.first + c.second);
    EXPECT_EQ(issued.reads, 0u);
  }
}

TEST_F(SyscallProfile, CharReadIssuesOneReadPerGet) {
  const struct {
    std::size_t size;
    std::uint64_t offset, second;
  } cases[] = {{1000, 500, 500}, {777, 259, 259}, {1, 0, 1}, {0, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " bytes, then " << c.second << " from " << c.offset);
    make_file("c.tmp", c.size);
    std::ostringstream console;
    const auto issued = issued_by([&] { read_chars(in_, "c.tmp", c.offset, c.second, console); });
    // N + 1 gets on the first pass, the last of which meets the end of the file.
    EXPECT_EQ(issued.reads, c.size + 1 + c.second);
    EXPECT_EQ(issued.writes, 0u);
  }
}

TEST_F(SyscallProfile, BlocksMoveInTwoTransfersEachWay) {
  const std::int64_t sizes[] = {4096, 65537, 1 << 20};
  for (const std::int64_t size : sizes) {
    SCOPED_TRACE(size);
    make_file("c.tmp", std::size_t(size));
    BlockRead read;
    const auto reading = issued_by([&] { read = read_block(in_, "c.tmp", 2); });
    EXPECT_EQ(reading.reads, 2u);
    EXPECT_EQ(reading.writes, 0u);
    ASSERT_EQ(read.size, size);

    const auto writing = issued_by([&] { write_block(out_, "b.tmp", read.block, read.size, 2); });
    EXPECT_EQ(writing.writes, 2u);
    EXPECT_EQ(writing.reads, 0u);
    delete[] read.block;
  }
}

TEST_F(SyscallProfile, ChurnsMoveNoDataAndLeaveNoFile) {
  int handle = -1;
  const auto streams = issued_by([&] { churn_files_stream(out_, in_, "low.tmp", 100); });
  const auto handles = issued_by([&] { churn_files_handle("high.tmp", 100, handle); });
  EXPECT_EQ(streams.reads + streams.writes, 0u);
  EXPECT_EQ(handles.reads + handles.writes, 0u);
  EXPECT_FALSE(file_exists("low.tmp"));
  EXPECT_FALSE(file_exists("high.tmp"));
}

}  // namespace
