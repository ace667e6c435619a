// minimal_mpi: MPI start-up and shut-down and nothing else; the baseline of the
// footprint figures.
#include <mpi.h>

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  MPI_Finalize();
  return 0;
}
