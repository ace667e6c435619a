// The benchmark's reports of a long measurement or a long wait, as they stand in a console
// capture's standard error:
//   drives: rank 2 @node2: LowWrite running for 600 s, 41 % of the characters, file data64-ppc-2 @node2.tmp
//   drives: rank 0 @node0: waiting 600 s for rank 2 @node2 in LowWrite; 3 ranks have not reported it
// (where a run cut off stopped is model/progress.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "results/model/run.h"

namespace results {

/// The report that `line` is; empty for any other line.
std::optional<ProgressReport> parse_progress_line(std::string_view line);

/// True when `report` can be one of a job of `processes` processes (0: not known yet): its
/// rank, and the rank it waits for, below the process count, and its progress not beyond
/// the whole (at most 100 %, at most all the files).
bool progress_fits_job(const ProgressReport& report, int processes);

}  // namespace results
