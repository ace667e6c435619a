// A few lines in place of the benchmark, for checking the host bed quickly: every rank
// leaves a file named after its rank and host in its working directory and sends its
// host name to rank 0, which prints one line per rank in rank order.
#include <mpi.h>

#include <cstdio>

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  int size = 0, rank = 0, length = 0;
  char name[MPI_MAX_PROCESSOR_NAME] = {};
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Get_processor_name(name, &length);

  char file[MPI_MAX_PROCESSOR_NAME + 32];
  std::snprintf(file, sizeof file, "standin-%d @%s", rank, name);
  if (std::FILE* f = std::fopen(file, "w")) {
    std::fprintf(f, "%d\n", rank);
    std::fclose(f);
  } else {
    std::perror(file);
  }

  if (rank == 0) {
    std::printf("rank 0 host %s\n", name);
    for (int r = 1; r < size; ++r) {
      char other[MPI_MAX_PROCESSOR_NAME] = {};
      MPI_Status status;
      MPI_Recv(other, sizeof other - 1, MPI_CHAR, r, 0, MPI_COMM_WORLD, &status);
      std::printf("rank %d host %s\n", r, other);
    }
  } else {
    MPI_Send(name, length, MPI_CHAR, 0, 0, MPI_COMM_WORLD);
  }
  MPI_Finalize();
  return 0;
}
