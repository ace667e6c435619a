// The check's scratch directory in the directory measured: one a process, named after the
// host and the process, made only for the current user; one left by a check that was
// killed is removed by the next check on the same host.
#pragma once

#include <string>

#include "slices/slices.h"

namespace health {

/// "drives-health-HOST-PID.tmp" (HOST made safe for a file name).
std::string scratch_name(const std::string& safe_host, long pid);

/// Why the directory cannot be measured, as the check's line says it; empty when it can.
/// Sets `errno_seen` to the error met (ENOSPC for a full file system, 0 for none).
struct Refusal {
  std::string reason;
  int error = 0;
};

/// Checks `dir` (exists, a directory), removes the scratch directories of this host's
/// checks whose process is gone (only directories of the current user, only the plain
/// files in them), makes this check's own (mode 0700) and checks that its file system has
/// `needed` bytes free. Sets `path` to the scratch directory made.
Refusal make_scratch(const std::string& dir, const std::string& safe_host, double needed, std::string& path);

/// The benchmark's file names, as its single-process suite uses them, in `path`.
ScratchFiles files_in(const std::string& path);

/// Removes the plain files and symbolic links of `path`, then `path`; false with the
/// first reason when something stays.
bool remove_scratch_dir(const std::string& path, std::string& complaint);

}  // namespace health
