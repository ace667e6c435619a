// The timing window of a measurement: two readings of the MPI wall clock around its work.
#pragma once

#include <mpi.h>

#include <utility>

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
