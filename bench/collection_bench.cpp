// collection_bench: what it costs rank 0 to collect the result records, with the
// storage work left out. Every worker sends the six records of a run through the
// benchmark's own send_result_record, at once; rank 0 receives them through
// receive_result_record in the benchmark's order (measurement by measurement, rank by
// rank) and times that collection with MPI_Wtime. Run it under mpiexec with any number
// of ranks; rank 0 prints one line of figures.
//
// Usage: collection_bench [--rounds N] [--label TEXT]
//
// In a run, rank 0 collects after its own suite, when the workers' records are waiting
// for it; so here rank 0 lets the workers send (it sleeps 0.2 s plus 5 ms per rank
// after the barrier) before it starts its clock.
//
// Between rounds (outside the timed window) rank 0 releases the workers one by one;
// a worker waits for that release sleeping, not spinning, so that on a machine with
// fewer cores than ranks the idle workers do not take the cores from rank 0.
#include <mpi.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cluster/identity.h"
#include "cluster/record.h"
#include "cluster/worker.h"
#include "workloads/measurement.h"

#include "machine_info.h"

namespace {

constexpr Measurement kOrder[] = {Measurement::LowerFiles, Measurement::HigherFiles, Measurement::LowWrite,
                                  Measurement::LowRead,    Measurement::HighRead,    Measurement::HighWrite};
constexpr int kReleaseTag = 1;  // never the records' tag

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
  for (int a = 1; a < argc; ++a) {
    if (std::strcmp(argv[a], "--rounds") == 0 && a + 1 < argc) rounds = std::max(1, std::atoi(argv[++a]));
    else if (std::strcmp(argv[a], "--label") == 0 && a + 1 < argc) label = argv[++a];
  }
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

  std::vector<double> times;
  bool intact = true;
  for (int r = 0; r < rounds; ++r) {
    MPI_Barrier(MPI_COMM_WORLD);
    if (iproc == 0) {
      usleep(200000 + 5000 * useconds_t(nproc));
      const double start = MPI_Wtime();
      for (Measurement m : kOrder)
        for (int i = 1; i < nproc; ++i) receive_result_record(i, m);
      times.push_back(MPI_Wtime() - start);
      // Each record overwrites the whole receive table, so only the last worker's slot
      // is still there to check.
      const ReceiveTables last = receive_tables(Measurement::HighWrite);
      const int w = nproc - 1;
      if (last.rates[w] != 1000.0 + w || iprocs_temp[w] != w || last.names[w].empty()) intact = false;
      release_workers();
    } else {
      for (int k = 0; k < 6; ++k) send_result_record(rates.data(), spent.data());
      wait_for_release();
    }
  }

  if (iproc == 0) {
    std::sort(times.begin(), times.end());
    const long workers = nproc - 1;
    const long messages = 24 * workers;
    // Per record: two tables of nproc doubles, the name, one table of nproc ints.
    const long bytes = 6 * (workers * (2 * 8L * nproc + 4L * nproc) + name_bytes);
    const double median = times[times.size() / 2];
    std::printf("# %s | load %s\n", machine_line().c_str(), load_average().c_str());
    std::printf("label=%s ranks=%d rounds=%d messages=%ld bytes=%ld median_s=%.6g min_s=%.6g max_s=%.6g "
                "MiB_per_s=%.4g %s\n",
                label.c_str(), nproc, rounds, messages, bytes, median, times.front(), times.back(),
                bytes / median / 1048576.0, intact ? "records=intact" : "records=CORRUPT");
  }
  MPI_Finalize();
  return 0;
}
