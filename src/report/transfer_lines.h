// Report lines shared by the single-process suite and the coordinator's summaries.
#pragma once

#include "base/report_line.h"

// The console and the result file differ here on purpose: the console keeps the old
// misspelling of the heading and the result file keeps the wider gap before the rate.
// Do not "fix" one to match the other.
constexpr TwoForms kHigherFilesHeading{"Power of Handling Files -- Hihger", "Power of Handling Files -- Higher"};
constexpr TwoForms kFilesRateLead{"The system could process ", "The system could process  "};

constexpr const char kSecsToWrite[] = " Secs. to Write.";
constexpr const char kSecsToRead[] = " Secs. to Read:";

/// Console: heading, empty line; then the same in the file.
void print_heading(const Sinks& sinks, const TwoForms& heading);
void print_heading(const Sinks& sinks, const char* heading);

/// The elapsed time and files per second of a file-handling measurement, each sink
/// ending with an empty line.
void print_files_result(const Sinks& sinks, double spent, double rate);

/// The elapsed time (ending in `secs_tail`), the rate in millions and in MB/sec. of a
/// transfer measurement; with `closes_block`, each sink's lines end with an empty line.
void print_transfer_result(const Sinks& sinks, double spent, double rate, const char* secs_tail, bool closes_block);
