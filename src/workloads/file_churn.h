// File-handling workloads: create, open, close and remove one file many times, once
// through the standard library's file streams and once through POSIX descriptors.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>

#include "workloads/outcome.h"
#include "workloads/progress.h"

/// Closes `stream` as its close() does (failbit on error) and records a failure.
template <class Stream>
inline void close_stream(Stream& stream, FileOpOutcome& outcome) {
  if (stream.rdbuf()->close() == nullptr) {
    stream.setstate(std::ios::failbit);
    outcome.fail("close");
  }
}

/// One cycle of the stream churn: open `out` on `path` for writing (created or
/// truncated), open `in` on it for reading, close `in`, close `out`, remove `path`.
inline void churn_stream_cycle(std::ofstream& out, std::ifstream& in, const char* path, FileOpOutcome& outcome) {
  out.open(path, std::ios::out | std::ios::binary);
  if (!out.is_open()) outcome.fail("open");
  in.open(path, std::ios::in | std::ios::binary);
  if (!in.is_open()) outcome.fail("open");
  close_stream(in, outcome);
  close_stream(out, outcome);
  if (std::remove(path) != 0) outcome.fail("remove");
}

/// One cycle of the descriptor churn: open `path` read-write with create (0777, less
/// the umask) into `handle`, close it, remove `path`.
inline void churn_handle_cycle(const char* path, int& handle, FileOpOutcome& outcome) {
  handle = open(path, O_RDWR | O_CREAT, 0777);
  if (handle < 0) outcome.fail("open");
  if (close(handle) != 0) outcome.fail("close");
  if (std::remove(path) != 0) outcome.fail("remove");
}

/// File operations in one cycle of either churn.
constexpr long kStreamChurnOps = 5;
constexpr long kHandleChurnOps = 3;

/// Runs `iterations` stream churn cycles on `path`. Both streams are closed on entry
/// and on return. Every cycle runs whatever failed before it.
FileOpOutcome churn_files_stream(std::ofstream& out, std::ifstream& in, const char* path, long iterations);

/// The same, calling `before_cycle()` at the start of every cycle, inside the caller's
/// timed window (a worker formats its file name there).
template <class BeforeCycle>
FileOpOutcome churn_files_stream(std::ofstream& out, std::ifstream& in, const char* path, long iterations,
                                 BeforeCycle&& before_cycle) {
  FileOpOutcome outcome;
  for (long i = 0; i < iterations; ++i) {
    before_cycle();
    churn_stream_cycle(out, in, path, outcome);
    note_progress(std::uint64_t(i) + 1);
  }
  outcome.operations = kStreamChurnOps * iterations;
  return outcome;
}

/// Runs `iterations` descriptor churn cycles on `path`, each descriptor held in `handle`.
FileOpOutcome churn_files_handle(const char* path, long iterations, int& handle);

/// The same, calling `before_cycle()` at the start of every cycle.
template <class BeforeCycle>
FileOpOutcome churn_files_handle(const char* path, long iterations, int& handle, BeforeCycle&& before_cycle) {
  FileOpOutcome outcome;
  for (long i = 0; i < iterations; ++i) {
    before_cycle();
    churn_handle_cycle(path, handle, outcome);
    note_progress(std::uint64_t(i) + 1);
  }
  outcome.operations = kHandleChurnOps * iterations;
  return outcome;
}
