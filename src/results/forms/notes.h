// What the forms say about a run besides its figures: what its input cannot show, where
// it stops, and figures printed as inf or nan.
#pragma once

#include <string>
#include <vector>

#include "results/model/run.h"

namespace results {

/// The note on a run read from a result file.
inline constexpr const char* kFileNote =
    "read from a result file, which does not carry standard error: warnings about failed file operations cannot "
    "be seen; read a console capture taken with 2>&1 to see them";

/// What the reader keeps of a run's progress reports, where it left some out.
inline constexpr const char* kProgressCap = "the reader keeps the first 100000 of a run, or 10 MiB of them";
static_assert(kMaxProgressReports == 100000 && kMaxProgressBytes == std::size_t(10) << 20,
              "kProgressCap names the reader's limits");

/// A figure printed as inf or nan.
struct NotFinite {
  int measurement;
  std::string what;  // "rank 1 rate", "overall", ...
  double value;
};

/// The run's figures printed as inf or nan, measurement by measurement.
std::vector<NotFinite> not_finite(const Run& run);

/// The measurements a run does not complete, as "LowWrite, LowRead".
std::string missing_measurements(const Run& run);

/// The notes of a run as the JSON words them: what the input cannot show, where it stops,
/// figures that are null there because they are not finite.
std::vector<std::string> run_notes(const Run& run);

}  // namespace results
