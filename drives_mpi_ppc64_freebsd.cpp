// Entry point and run control. Every process of the MPI job runs this program: rank 0
// reports the single-process suite and then collects the workers' results; every other
// rank is a worker.
#include <mpi.h>

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "cluster/identity.h"
#include "cluster/record_wait.h"
#include "report/progress_report.h"
#include "report/result_file.h"
#include "suites/coordinator.h"
#include "suites/single_suite.h"
#include "suites/worker.h"

int main(int argc, char** argv) {
  // No MPI return code is examined: the default error handler ends the job on failure.
  // Only this thread calls MPI; the reporting thread (if any) never does.
  int threads = MPI_THREAD_SINGLE;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &threads);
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

  // Reports on standard error while a measurement, or rank 0's wait for a record, lasts
  // long. Rank 0 alone speaks of the setting, once for the job.
  const ProgressSetting progress = progress_setting(std::getenv(kProgressVariable));
  const std::string prefix = progress_prefix(iproc, proc_name);
  if (iproc == 0 && !progress.complaint.empty()) write_report(STDERR_FILENO, prefix + progress.complaint + "\n");
  ProgressReporter reporter;
  if (progress.seconds > 0) {
    if (iproc == 0) record_wait_seconds = progress.seconds;
    if (threads >= MPI_THREAD_FUNNELED)
      reporter.start(progress.seconds, prefix, STDERR_FILENO);
    else if (iproc == 0)
      write_report(STDERR_FILENO, prefix +
                                      "the MPI library allows no second thread, so no process reports its own "
                                      "measurements; rank 0 still names the ranks it waits for\n");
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

  reporter.stop();
  MPI_Finalize();
  return 0;
}
