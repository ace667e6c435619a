// The slices of a check or a record, within the time budget. The node is judged on two of
// the probes (probes.h): rounds of the four while the budget leaves room, each probe's
// figure its best slice's (a slice's being its mean call); after the first rounds, a check
// spends what is left on the judged probes still in doubt, so that a node busy for a while
// gets more chances, and a node that is slow throughout stays slow. The benchmark's six workloads run one slice each after the
// probes: what a run will see, reported and not judged.
//
// A slice during which the process was not scheduled for a while (the node stalled, the
// process was stopped) says nothing of the storage: it is measured again, and its time
// is not taken for what every later slice needs.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <string>

#include "health/probes.h"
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

/// Rounds of all three probes before only those in doubt are repeated.
constexpr int kFullRounds = 3;

/// Rounds of the probes at most: what a check writes stays small (docs/clusters.md).
constexpr int kMostRounds = 6;

/// A gap this long in the process's scheduling during a slice makes it measured again.
constexpr double kDescheduledSeconds = 0.25;

/// A slice's length for a budget: about five rounds of the probes and one of the
/// workloads, 0.2 s to 1 s.
double slice_seconds_for(double budget);

struct Measured {
  std::array<Rate, kCount> rates;
  int rounds = 0;              // complete rounds of the probes
  int measured_again = 0;      // slices measured again after the process was descheduled
  bool stalled = false;        // a probe's call did not return: the storage hangs
  bool workloads_cut = false;  // a workload's call, or their files' removal, did not return in time
  double prepare_seconds = 0;  // the time to write the probes' files
  bool no_room = false;        // writing them left no room for a probe's slice: the storage writes slowly
  bool failed = false;         // a file operation failed
  int failed_in = 0;           // the measurement that stalled or failed
  std::string failed_op;
  int failed_errno = 0;
};

/// Says whether measurement `k`, at its best slice so far, is still in doubt.
using Doubt = std::function<bool(int k, const Rate& best)>;

/// What the slices run on: the clock, a workload's slice, the probes' files written
/// once and a probe's slice, the longest
/// time the process went unscheduled since the last ask, the removal of the workloads'
/// files, and a note of the measurement about to run. `measure` below fills them for the
/// storage; tests give their own.
struct SliceHooks {
  std::function<Clock::time_point()> now;
  std::function<SliceReport(int k, double seconds, double prepare_seconds)> workload;
  std::function<ProbeSlice()> prepare_probes;
  std::function<ProbeSlice(Probe p, double seconds)> probe;
  std::function<double()> descheduled;
  std::function<bool()> remove_workload_files;
  std::function<void(int k)> starting;
  /// Waits `seconds` (may be empty: no wait).
  std::function<void(double seconds)> pause;
};

/// Runs the slices until `deadline` leaves no room for another slice and the reserve:
/// kFullRounds rounds of the probes, then rounds of those that `in_doubt` names (none
/// without it: a record) until none is, kMostRounds at most, each after a pause of a
/// slice's length where the budget leaves room for it; then the six workloads once each.
Measured measure(const SliceHooks& hooks, Clock::time_point deadline, double slice_seconds,
                 const Doubt& in_doubt = nullptr);

/// The same on the storage: the workloads on `files`, the probes in `dir`; `starting`
/// as above (may be empty).
Measured measure(const ScratchFiles& files, const std::string& dir, Clock::time_point deadline, double slice_seconds,
                 const Doubt& in_doubt = nullptr, std::function<void(int k)> starting = nullptr);

}  // namespace health
