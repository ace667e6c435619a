// The archive's runs as the history's series: per measurement, process count and rank 0's
// host, rank 0's own figure (Scope::Rank0), the summary's overall figure (Scope::Overall)
// and each worker host's figure (Scope::Host), oldest first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "results/statistics/history.h"

namespace results::archive {

struct SeriesFilter {
  std::optional<std::int64_t> since;  // runs at or after this time (seconds since the epoch, UTC)
  std::string host;   // where not empty: the series of that worker host, and all of the runs whose rank 0 ran there
  int measurement = -1;  // a results::Measurement, or -1 for all six
};

/// The series of the archive at `db_path` (opened read-only), sorted by measurement,
/// process count, rank 0's host, scope and worker host; each series' points oldest first
/// (by run time, then by the order of adding). A worker host with several ranks gives the
/// median of its ranks' rates (a rank's rate, as the Prometheus form's host series, so a
/// host compares with itself whatever its rank count); its point is not valid where any of
/// its ranks' figures is warned, missing, not finite or not positive. The overall figure is
/// not valid where a worker's figure of the measurement is warned. Throws ArchiveError (a
/// std::runtime_error) with a message for the user where the archive cannot be read.
std::vector<results::history::Series> load_series(const std::string& db_path, const SeriesFilter& filter);

}  // namespace results::archive
