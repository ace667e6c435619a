#include "workloads/block_transfer.h"

#include <cerrno>
#include <new>

#include "workloads/file_churn.h"
#include "workloads/progress.h"

BlockRead read_block(std::ifstream& in, const char* path, std::int64_t divisor) {
  BlockRead result;
  FileOpOutcome& outcome = result.outcome;
  outcome.operations = 8;
  in.open(path, std::ios::in | std::ios::binary);
  if (!in.is_open()) outcome.fail("open");
  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  if (end < 0) {
    // No length to allocate or read: the measurement goes on with an empty block.
    if (in.is_open()) outcome.fail("seek");
    result.block = new char[0];
    close_stream(in, outcome);
    return result;
  }
  // A length no block can hold (a directory in the file's place reports one on some
  // systems) is a failed read of an empty block, not the end of the process.
  result.block = new (std::nothrow) char[end];
  if (result.block == nullptr) {
    outcome.fail("read", ENOMEM);
    result.block = new char[0];
    close_stream(in, outcome);
    return result;
  }
  result.size = end;
  const std::int64_t part = result.size / divisor;
  note_progress_total(std::uint64_t(result.size + part));
  in.seekg(0);
  in.read(result.block, result.size);
  in.sync();
  if (!in.good()) outcome.fail("read", in.bad() ? errno : 0);
  note_progress(std::uint64_t(result.size));
  in.seekg(part);
  in.read(result.block, part);
  in.sync();
  if (!in.good()) outcome.fail("read", in.bad() ? errno : 0);
  note_progress(std::uint64_t(result.size + part));
  close_stream(in, outcome);
  return result;
}

FileOpOutcome write_block(std::ofstream& out, const char* path, const char* buffer, std::int64_t size,
                          std::int64_t divisor) {
  FileOpOutcome outcome;
  outcome.operations = 6;
  const std::int64_t part = size / divisor;
  note_progress_total(std::uint64_t(size + part));
  out.open(path, std::ios::out | std::ios::binary);
  if (!out.is_open()) outcome.fail("open");
  out.seekp(0);
  out.write(buffer, size);
  out.flush();
  if (!out.good()) outcome.fail("write");
  note_progress(std::uint64_t(size));
  out.seekp(part);
  out.write(buffer, part);
  out.flush();
  if (!out.good()) outcome.fail("write");
  note_progress(std::uint64_t(size + part));
  close_stream(out, outcome);
  return outcome;
}
