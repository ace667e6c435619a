#include "workloads/outcome.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "base/report_line.h"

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
  // A report line leaves in one write, so that the ranks' warnings, which the launcher
  // merges into one standard error, never cut into each other's lines.
  report_line(errors, prefix, "warning: ", measurement, ": ", std::to_string(outcome.failed), " of ",
              std::to_string(outcome.operations), " file operations failed on \"", escape_controls(path),
              "\" (first: ", outcome.first_op, ": ", reason, ")");
}
