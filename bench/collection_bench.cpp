// collection_bench: what it costs rank 0 to collect the result records, with the
// storage work left out. Every worker sends the six records of a run through the
// benchmark's own send_result_record, at once; rank 0 receives them through
// receive_result_record in the benchmark's order (measurement by measurement, rank by
// rank) and times that collection with MPI_Wtime. Run it under mpiexec with any number
// of ranks; rank 0 prints one line of figures.
//
// Usage: collection_bench [--rounds N] [--label TEXT]
//
// Every worker, once its sends have returned, says so with a message of another tag.
// Rank 0 times the collection in two ways, alternately: once it has heard from every
// worker ("waiting": in a run rank 0 collects after its own suite, when the records
// wait for it) and from the start of the sends ("live"). Records must be small enough
// for MPI to send them eagerly, which holds up to a few hundred ranks.
//
// Between rounds (outside the timed window) rank 0 releases the workers one by one;
// a worker waits for that release sleeping, not spinning, so that on a machine with
// fewer cores than ranks the idle workers do not take the cores from rank 0.
#include <mpi.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "base/measurement.h"
#include "cluster/identity.h"
#include "cluster/record.h"
#include "cluster/record_wait.h"
#include "report/progress_report.h"
#include "suites/worker.h"

#include "machine_info.h"

namespace {

constexpr Measurement kOrder[] = {Measurement::LowerFiles, Measurement::HigherFiles, Measurement::LowWrite,
                                  Measurement::LowRead,    Measurement::HighRead,    Measurement::HighWrite};
constexpr int kReleaseTag = 1;  // never the records' tag
constexpr int kSentTag = 2;     // a worker's sends have all returned

// Waits for rank 0's release without holding a core.
void wait_for_release() {
  for (;;) {
    int arrived = 0;
    MPI_Iprobe(0, kReleaseTag, MPI_COMM_WORLD, &arrived, MPI_STATUS_IGNORE);
    if (arrived) break;
    usleep(500);
  }
  int token = 0;
  MPI_Recv(&token, 1, MPI_INT, 0, kReleaseTag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
}

void release_workers() {
  int token = 0;
  for (int i = 1; i < nproc; ++i) MPI_Send(&token, 1, MPI_INT, i, kReleaseTag, MPI_COMM_WORLD);
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  MPI_Comm_size(MPI_COMM_WORLD, &nproc);
  MPI_Comm_rank(MPI_COMM_WORLD, &iproc);
  MPI_Get_processor_name(proc_name, &nameLength);
  int rounds = 7;
  std::string label = "-";
  CLI::App app{"Rank 0's collection of the result records, storage work left out."};
  app.option_defaults()->always_capture_default();
  app.add_option("--rounds", rounds, "rounds of each way of timing")->check(CLI::Range(1, INT_MAX));
  app.add_option("--label", label, "the first field of the printed line, e.g. the transport");
  // Rank 0 receives as in a run: with the waiting reports of the default setting (a wait
  // that can time out), or with plain blocking receives when 0.
  double progress_seconds = kDefaultProgressSeconds;
  app.add_option("--progress-seconds", progress_seconds, "first interval of rank 0's waiting reports; 0: none")
      ->check(CLI::Range(0.0, kMaxProgressSeconds));
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Every rank parses the same line; rank 0 alone says what was wrong.
    const int status = iproc == 0 ? app.exit(e) : (e.get_exit_code() == 0 ? 0 : 1);
    MPI_Finalize();
    return status == 0 ? 0 : 2;
  }
  record_wait_seconds = progress_seconds;
  if (!job_fits(nproc) || nproc < 2) {
    if (iproc == 0) std::fprintf(stderr, "collection_bench: needs 2 to %d ranks, got %d\n", MAX_RANKS, nproc);
    MPI_Finalize();
    return 1;
  }

  // The tables a worker sends: its own slot set, as after a measurement.
  std::vector<double> rates(MAX_RANKS, 0.0), spent(MAX_RANKS, 0.0);
  if (iproc > 0) {
    iprocs[iproc] = iproc;
    rates[iproc] = 1000.0 + iproc;
    spent[iproc] = 1.0 / (1 + iproc);
  }

  // Name lengths of all workers, for the byte count.
  long name_bytes = 0;
  {
    long mine = iproc > 0 ? nameLength : 0;
    MPI_Reduce(&mine, &name_bytes, 1, MPI_LONG, MPI_SUM, 0, MPI_COMM_WORLD);
  }

  // Two ways per round. "waiting": the records have all been sent when rank 0 starts
  // its clock (what rank 0 meets after its own suite); "live": rank 0 starts its clock
  // at the barrier, when the workers begin to send, so the transfer is in the window.
  std::vector<double> waiting, live;
  bool intact = true;
  for (int r = 0; r < 2 * rounds; ++r) {
    const bool wait_for_sent = r % 2 == 0;
    MPI_Barrier(MPI_COMM_WORLD);
    if (iproc == 0) {
      if (wait_for_sent) {
        int token = 0;
        for (int i = 1; i < nproc; ++i) MPI_Recv(&token, 1, MPI_INT, i, kSentTag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
      }
      const double start = MPI_Wtime();
      for (Measurement m : kOrder)
        for (int i = 1; i < nproc; ++i) receive_result_record(i, m);
      (wait_for_sent ? waiting : live).push_back(MPI_Wtime() - start);
      // Each record overwrites the whole receive table, so only the last worker's slot
      // is still there to check.
      const ReceiveTables last = receive_tables(Measurement::HighWrite);
      const int w = nproc - 1;
      if (last.rates[w] != 1000.0 + w || iprocs_temp[w] != w || last.names[w].empty()) intact = false;
      if (!wait_for_sent) {
        int token = 0;
        for (int i = 1; i < nproc; ++i) MPI_Recv(&token, 1, MPI_INT, i, kSentTag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
      }
      release_workers();
    } else {
      for (int k = 0; k < 6; ++k) send_result_record(rates.data(), spent.data());
      const int token = 0;
      MPI_Send(&token, 1, MPI_INT, 0, kSentTag, MPI_COMM_WORLD);
      wait_for_release();
    }
  }

  if (iproc == 0) {
    std::sort(waiting.begin(), waiting.end());
    std::sort(live.begin(), live.end());
    const long workers = nproc - 1;
    const long messages = 24 * workers;
    // Per record: two tables of nproc doubles, the name, one table of nproc ints.
    const long bytes = 6 * (workers * (2 * 8L * nproc + 4L * nproc) + name_bytes);
    std::printf("# %s | load %s\n", machine_line().c_str(), load_average().c_str());
    std::printf("label=%s progress_s=%g ranks=%d rounds=%d messages=%ld bytes=%ld waiting_median_s=%.4g waiting_min_s=%.4g "
                "live_median_s=%.4g live_min_s=%.4g %s\n",
                label.c_str(), progress_seconds, nproc, rounds, messages, bytes, waiting[waiting.size() / 2], waiting.front(),
                live[live.size() / 2], live.front(), intact ? "records=intact" : "records=CORRUPT");
  }
  MPI_Finalize();
  return 0;
}
