// What the slices of the preview and of the health check share: the measurements in
// the suite's order, what a slice counts, and what one slice found.
#pragma once

#include <cstdint>
#include <string>

#include "base/measurement.h"

constexpr int kMeasurements = 6;

/// The measurements in the order every suite runs them.
constexpr Measurement kSuiteOrder[kMeasurements] = {Measurement::LowerFiles, Measurement::HigherFiles,
                                                    Measurement::LowWrite,   Measurement::LowRead,
                                                    Measurement::HighRead,   Measurement::HighWrite};

/// What a slice counts: file cycles, character accesses, or whole block calls (a block
/// measurement is one call that the slice repeats exactly as the run makes it).
enum class SliceUnit { Cycles, Accesses, Calls };
SliceUnit slice_unit(Measurement m);

/// Divisor of rank `rank`'s second pass and of its block's second transfer: rank 0 takes
/// one half, worker r one (r + 1)th.
std::int64_t second_pass_divisor(int rank);

/// What one rank's slice of one measurement found.
struct SliceRate {
  double done = 0;     // steps finished in the slice (cycles, accesses or calls)
  double seconds = 0;  // the time of its calls; 0 where no call was made (nothing measured)
  bool failed = false; // a file operation failed; the slice says nothing of the storage
};

/// A byte count for people: "64 KiB", "32 MiB", "1.5 GiB".
std::string human_bytes(double bytes);
