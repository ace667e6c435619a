#include "workloads/outcome.h"

#include <cerrno>
#include <cstring>
#include <string>

void FileOpOutcome::fail(const char* op, int reason) {
  if (failed++ == 0) {
    first_reason = reason;
    first_op = op;
  }
}

void warn_failures(std::ostream& errors, const char* prefix, const char* measurement, const char* path,
                   const FileOpOutcome& outcome) {
  if (outcome.failed == 0) return;
  const char* reason = outcome.first_reason != 0 ? std::strerror(outcome.first_reason) : "unexpected end of file";
  // The line leaves in one piece: standard error is unbuffered, and the launcher merges
  // the ranks' standard error, so a line written piece by piece could be split by
  // another rank's.
  const std::string line = std::string(prefix) + "warning: " + measurement + ": " + std::to_string(outcome.failed) +
                           " of " + std::to_string(outcome.operations) + " file operations failed on \"" + path +
                           "\" (first: " + outcome.first_op + ": " + reason + ")\n";
  errors.write(line.data(), static_cast<std::streamsize>(line.size()));
  errors.flush();
}
