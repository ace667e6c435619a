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

#include "results/model/run.h"

namespace results {

/// The report that `line` is; empty for any other line.
std::optional<ProgressReport> parse_progress_line(std::string_view line);

/// True when `report` can be one of a job of `processes` processes (0: not known yet): its
/// rank, and the rank it waits for, below the process count, and its progress not beyond
/// the whole (at most 100 %, at most all the files).
bool progress_fits_job(const ProgressReport& report, int processes);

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
