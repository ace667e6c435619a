// Entry point and run control. Every process of the MPI job runs this program: rank 0
// reports the single-process suite and then collects the workers' results; every other
// rank is a worker.
#include <mpi.h>

#include <iostream>

#include "cluster/coordinator.h"
#include "cluster/identity.h"
#include "cluster/worker.h"
#include "report/result_file.h"
#include "workloads/single_suite.h"

int main(int argc, char** argv) {
  // No MPI return code is examined: the default error handler ends the job on failure.
  MPI_Init(&argc, &argv);
  MPI_Comm_size(MPI_COMM_WORLD, &nproc);
  MPI_Comm_rank(MPI_COMM_WORLD, &iproc);
  MPI_Get_processor_name(proc_name, &nameLength);

  // Every per-rank table has MAX_RANKS slots: a larger job is refused before any file
  // is touched, by every process alike.
  if (!job_fits(nproc)) {
    if (iproc == 0)
      std::cerr << "drives_mpi_ppc64_freebsd: a job of " << nproc << " processes is too large; at most "
                << MAX_RANKS << " are supported\n";
    MPI_Finalize();
    return 1;
  }

  if (iproc == 0) {
    open_result_file(proc_name);
    const Sinks sinks{std::cout, fout};
    write_banner(sinks, nproc);
    run_single_suite(sinks, std::cerr);
    if (nproc >= 2) run_coordinator(sinks);
    write_closing(sinks, fout, newbuffer, resultfile, std::cerr);
    wait_for_key();
  } else {
    run_worker();
  }

  MPI_Finalize();
  return 0;
}
