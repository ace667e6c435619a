// The slices of a check or a record, within the time budget: the six measurements in the
// suite's order, round after round while the budget leaves room, each measurement's best
// slice kept. After the first rounds, a check spends what is left on the measurements
// still in doubt, so that a node busy for a while gets more chances, and a node that is
// slow throughout stays slow.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <string>

#include "health/rule.h"
#include "slices/slices.h"

namespace health {

using Clock = std::chrono::steady_clock;

/// How long a slice may run past its end before the slices give up on it, and how long the
/// removal of the scratch files may take: what the budget keeps free after the last slice.
constexpr double kGraceSeconds = 2.0;
constexpr double kRemovalSeconds = 1.0;

/// The shortest budget: one round of the shortest slices, and the reserve above.
constexpr double kMinBudgetSeconds = 5;

/// Rounds of all six measurements before only those in doubt are repeated.
constexpr int kFullRounds = 2;

/// A slice's length for a budget: about five rounds' worth, 0.2 s to 1 s.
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

/// Says whether measurement `k` (suite order), at its best slice so far, is still in doubt.
using Doubt = std::function<bool(int k, const Rate& best)>;

/// Runs the slices on `files` until `deadline` leaves no room for another slice and the
/// reserve: kFullRounds rounds of all six, then rounds of those that `in_doubt` names
/// (all six without it), ending early when none is. A measurement whose slice began no
/// call gets slices twice as long, up to four times `slice_seconds`. Removes the files after each round
/// (the directory stays).
Measured measure(const ScratchFiles& files, Clock::time_point deadline, double slice_seconds,
                 const Doubt& in_doubt = nullptr);

}  // namespace health
