// What the command line may not hold, beyond each option's own value: options that the
// chosen mode (--health or not) does not use, and directories that are no place for the
// check or for the count of passes. A careless command line is a usage error, never a
// default quietly taken or a node drained for it.
#pragma once

#include <string>

#include "drain/options.h"

namespace drain {

/// Why `options` do not fit their mode; empty when they do.
std::string misplaced_options(const Options& options);

/// Why `dir` is no directory for the health check to measure (empty, relative, control
/// bytes); empty when it may be.
std::string odd_check_dir(const std::string& dir);

/// Why `dir` is no state directory: it must be a directory of its own, below `/`.
std::string odd_state_dir(const std::string& dir);

}  // namespace drain
