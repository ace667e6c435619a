/*
 * Names measurements and origins for output, and answers questions about a run already read.
 * Warnings are kept apart from the figures they discredit, so mark_warned must run once both are
 * read and before valid_rate is asked. Measurement numbers index fixed arrays unchecked, so
 * callers keep them within 0 to 5.
 */
#include "results/model/run.h"

#include <cmath>

namespace results {

namespace {

constexpr const char* kKeys[kMeasurementCount] = {"LowerFiles", "HigherFiles", "LowWrite",
                                                  "LowRead",    "HighRead",    "HighWrite"};

}  // namespace

const char* measurement_key(int m) { return kKeys[m]; }
const char* rate_unit(int m) { return is_transfer(m) ? "MB/s" : "files/s"; }
const char* origin_key(Origin origin) { return origin == Origin::Console ? "console" : "file"; }

bool Run::has_warning(int m, int rank) const {
  for (const Warning& w : warnings)
    if (w.measurement == m && w.rank == rank) return true;
  return false;
}

void Run::mark_warned() {
  for (const Warning& w : warnings) {
    RunMeasurement& measurement = measurements[w.measurement];
    if (w.rank == 0) {
      if (measurement.single) measurement.single->warned = true;
      continue;
    }
    // The workers come in rank order from rank 1, each once: rank r's figure is the
    // (r-1)-th, where the run reached it.
    std::vector<Figure>& workers = measurement.workers;
    // Rank 3 gives index 2; a negative rank wraps to a huge index and fails the bound below.
    const auto at = static_cast<std::size_t>(w.rank - 1);
    if (at < workers.size() && workers[at].rank == w.rank) {
      workers[at].warned = true;
      continue;
    }
    // The figure is not at its expected index, so search by rank; without a match nothing is
    // marked.
    for (Figure& f : workers)
      if (f.rank == w.rank) f.warned = true;
  }
}

bool valid_rate(const Figure& figure) { return figure.rate && std::isfinite(*figure.rate) && !figure.warned; }

std::string rank0_host_of(const Run& run) {
  if (!run.host.empty()) return run.host;
  for (const ProgressReport& p : run.progress)
    if (p.rank == 0 && !p.host.empty()) return p.host;
  return run.hosts.size() > 1 ? run.hosts[1] : std::string();
}

}  // namespace results
