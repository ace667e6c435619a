// Entry point of the unit tests: the workloads read the MPI wall clock, and an MPI
// library may refuse every call, MPI_Wtime included, before MPI_Init. The tests run as
// one process, without a launcher.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cstdlib>

int main(int argc, char** argv) {
  // The process neither spawns others nor sends: OpenMPI need start no support daemon
  // and no transport, which takes each run's start-up from over a second to a third of
  // one. Other MPI libraries ignore these variables; values already set win.
  setenv("OMPI_MCA_ess_singleton_isolated", "1", 0);
  setenv("OMPI_MCA_pml", "ob1", 0);
  setenv("OMPI_MCA_btl", "self", 0);

  MPI_Init(&argc, &argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  MPI_Finalize();
  return result;
}
