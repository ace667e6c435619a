#include "results/model/run.h"

#include <algorithm>

namespace results {

namespace {

constexpr const char* kKeys[kMeasurementCount] = {"LowerFiles", "HigherFiles", "LowWrite",
                                                  "LowRead",    "HighRead",    "HighWrite"};

}  // namespace

const char* measurement_key(int m) { return kKeys[m]; }
const char* rate_unit(int m) { return is_transfer(m) ? "MB/s" : "files/s"; }
const char* form_key(Form form) { return form == Form::Console ? "console" : "file"; }

bool Run::has_warning(int m, int rank) const {
  if (!warned.empty()) return rank >= 0 && rank < static_cast<int>(warned.size()) && (warned[rank] >> m & 1);
  for (const Warning& w : warnings)
    if (w.measurement == m && w.rank == rank) return true;
  return false;
}

void Run::index_warnings() {
  warned.assign(std::max(processes, 1), 0);
  for (const Warning& w : warnings)
    if (w.rank < static_cast<int>(warned.size())) warned[w.rank] |= static_cast<std::uint8_t>(1u << w.measurement);
}

}  // namespace results
