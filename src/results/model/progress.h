// Facts about a run that its progress reports tell: where a run cut off stopped, and the
// reports in words for the forms. The reports themselves are read by reading/progress_lines.
#pragma once

#include <string>
#include <vector>

#include "results/model/run.h"

namespace results {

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
