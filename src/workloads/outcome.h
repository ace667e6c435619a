// What a workload gives back: how many of its file operations failed, and why the
// first one did. Kernels record failures; callers report them after the timed window.
#pragma once

#include <cerrno>
#include <cstdint>
#include <ostream>

struct FileOpOutcome {
  std::uint64_t operations = 0;  // file operations the workload attempted
  std::uint64_t failed = 0;      // of which failed
  int first_reason = 0;          // errno of the first failure
  const char* first_op = "";     // what the first failed operation was: "open", "write", ...

  /// Counts one failed operation; keeps `reason` (errno by default, 0 for an
  /// unexpected end of file) and `op` of the first. Kept out of line so that the check
  /// in a timed loop stays one test and a rarely taken branch.
  void fail(const char* op, int reason = errno);
};

/// Writes one warning line to `errors` when `outcome` holds failures: `prefix` (such as
/// a rank and host, or empty), the measurement, how many operations failed, the file
/// and the system's reason, in one write to the stream. Writes nothing when nothing failed.
void warn_failures(std::ostream& errors, const char* prefix, const char* measurement, const char* path,
                   const FileOpOutcome& outcome);
