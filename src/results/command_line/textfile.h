// The prometheus form in node_exporter's textfile directory: a file for each run's series
// set (a rank-0 host and a process count), so that the jobs that write on one node keep
// each other's series.
#pragma once

#include <string>

#include "results/forms/prometheus.h"

namespace results {

/// The lock that writers of a textfile directory hold while they replace a file there.
constexpr const char* kTextfileLockName = ".drives_textfile.lock";

/// Writes `set` to DIR/prometheus_set_file_name(...) unless the file there holds a later
/// run (by its drives_run_timestamp_seconds): under a lock on DIR/kTextfileLockName
/// against other writers of the directory, into a temporary file beside it renamed over
/// it when complete, mode 0644. False where the later run was kept.
bool write_textfile_set(const std::string& dir, const PrometheusSet& set);

}  // namespace results
