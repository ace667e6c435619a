// The result file, the banner that opens a run and the closing lines that end it.
#pragma once

#include <cstddef>
#include <ctime>
#include <fstream>
#include <ostream>

#include "base/report_line.h"

constexpr std::size_t kResultFileCapacity = 1024;
constexpr std::size_t kFilePathCapacity = 2048;

extern std::ofstream fout;                   // the result file, rank 0 only
extern char resultfile[kResultFileCapacity];  // its name, relative to the working directory
extern char filepath[kFilePathCapacity];      // working directory, "/", name; for the closing line

/// Formats the result-file name for the broken-down local time `local` and the
/// processor name `host` into `out`: zone abbreviation, asctime text with its line
/// feed, host with each '/' replaced by '_'. Never writes past `capacity`; returns
/// false when the name had to be cut short.
bool format_result_name(char* out, std::size_t capacity, const std::tm& local, const char* host);

/// Formats `filepath` from `workdir` and `name`; with no working directory the name
/// alone (relative to it) is used. Returns false when the path had to be cut short.
bool format_file_path(char* out, std::size_t capacity, const char* workdir, const char* name);

/// Builds `resultfile` from the current local time and `host`, and opens `fout` on it
/// for output (created or truncated). A failure leaves `fout` failed and its reason
/// recorded for the closing lines.
void open_result_file(const char* host);

/// Opens `result` on `name` for output in text mode, recording the reason of a failure.
void open_result_stream(std::ofstream& result, const char* name);

/// Writes the banner: its nine console lines, then its four file lines.
void write_banner(const Sinks& sinks, int processes);

/// Writes the closing lines, closes `result` and tells where the results are. When the
/// result file could not be created or written, a message naming `path` and the
/// system's reason goes to `errors` and the console says the results were not saved.
/// Returns true when the results were saved.
bool write_closing(const Sinks& sinks, std::ofstream& result, const char* workdir, const char* name,
                   std::ostream& errors);

/// Waits for one character on standard input; the end of input ends the wait too.
void wait_for_key();
