// The benchmark's reports of a long measurement or a long wait, as they stand in a console
// capture's standard error:
//   drives: rank 2 @node2: LowWrite running for 600 s, 41 % of the characters, file data64-ppc-2 @node2.tmp
//   drives: rank 0 @node0: waiting 600 s for rank 2 @node2 in LowWrite; 3 ranks have not reported it
// and, for a run cut off, where each rank that had not finished stopped.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace results {

struct Run;

/// One report line.
struct ProgressReport {
  enum class Kind { Running, Waiting };
  Kind kind = Kind::Running;
  long line = 0;         // line of the input (from 1)
  int rank = 0;          // the process that wrote it
  std::string host;
  int measurement = 0;   // the measurement run, or waited for
  long seconds = 0;      // how long it had run, or waited
  std::string progress;  // Running: "41 % of the characters", "52000 of 131072 files"
  std::string file;      // Running: the file it worked on
  int waited_rank = 0;   // Waiting: the rank waited for
  std::string waited_host;  // Waiting: its host; empty when rank 0 did not know it
  int not_reported = 0;     // Waiting: ranks that had not reported the measurement
};

/// The report that `line` is; empty for any other line.
std::optional<ProgressReport> parse_progress_line(std::string_view line);

/// "41 % done", "52000 of 131072 files done": how far a Running report had come.
std::string progress_done_text(const ProgressReport& report);

/// For a run cut off: the last report of each rank whose measurement (or the record it
/// waited for) the report does not show finished, in rank order. Empty for a complete run.
std::vector<const ProgressReport*> stop_points(const Run& run);

/// "rank 2 @node2 was in LowWrite, 41 % done, after 1,200 s", or "rank 0 @node0 was
/// waiting for rank 2 @node2 in LowWrite, after 600 s".
std::string stop_point_text(const ProgressReport& report);

/// The report line in short, for lists: "rank 2 @node2: LowWrite running for 600 s, ...".
std::string progress_summary(const ProgressReport& report);

}  // namespace results
