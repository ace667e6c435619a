// The slices of a check or a record, within the time budget: the six measurements in the
// suite's order, round after round while the budget leaves room, each measurement's best
// slice kept.
#pragma once

#include <array>
#include <chrono>
#include <string>

#include "health/rule.h"
#include "preview/slices.h"

namespace health {

using Clock = std::chrono::steady_clock;

/// How long a slice may run past its end before the slices give up on it, and how long the
/// removal of the scratch files may take: what the budget keeps free after the last slice.
constexpr double kGraceSeconds = 2.0;
constexpr double kRemovalSeconds = 1.0;

/// The shortest budget: one round of the shortest slices, and the reserve above.
constexpr double kMinBudgetSeconds = 5;

/// A slice's length for a budget: about three rounds' worth, 0.2 s to 1 s.
double slice_seconds_for(double budget);

struct Measured {
  std::array<Rate, kCount> rates;
  int rounds = 0;              // complete rounds
  bool stalled = false;        // a call did not return: the storage hangs
  bool failed = false;         // a file operation failed
  int failed_in = 0;           // the measurement (suite order) that stalled or failed
  std::string failed_op;
  int failed_errno = 0;
};

/// Runs the slices on `files` until `deadline` leaves no room for another slice and the
/// reserve; removes the files after each round (the directory stays).
Measured measure(const ScratchFiles& files, Clock::time_point deadline, double slice_seconds);

}  // namespace health
