// The timing window of a measurement: two readings of the MPI wall clock around its work.
#pragma once

#include <utility>

#ifdef DRIVES_POSIX_CLOCK
// A build of the workloads for a program without MPI (drives_health): the same window
// around the system's monotonic clock. Its own namespace keeps the two windows apart
// where both builds meet in one program's link.
#include <chrono>

inline namespace posix_clock {

/// Runs `work` between two readings of the monotonic clock, in seconds, and stores both
/// readings and their difference; nothing else lies inside the window.
template <class Work>
auto timed_window(double& start, double& end, double& spent, Work&& work) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point first = Clock::now();
  auto result = std::forward<Work>(work)();
  const Clock::time_point last = Clock::now();
  // Converted once both readings are taken, outside the window.
  const auto seconds = [](Clock::time_point t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); };
  start = seconds(first);
  end = seconds(last);
  spent = end - start;
  return result;
}

}  // namespace posix_clock
#else
#include <mpi.h>

/// Runs `work` between two readings of the MPI wall clock and stores both readings and
/// their difference; nothing else lies inside the window. Returns what `work` returns.
template <class Work>
auto timed_window(double& start, double& end, double& spent, Work&& work) {
  start = MPI_Wtime();
  auto result = std::forward<Work>(work)();
  end = MPI_Wtime();
  spent = end - start;
  return result;
}
#endif
