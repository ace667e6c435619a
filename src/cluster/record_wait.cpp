#include "cluster/record_wait.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "cluster/identity.h"
#include "cluster/receive_tables.h"
#include "report/progress_report.h"

double record_wait_seconds = 0;
int record_wait_fd = STDERR_FILENO;

namespace {

constexpr double kEagerSeconds = 100e-6;     // tests without a pause for 100 us: a message on its way
constexpr long kFirstPauseNs = 10000;        // then pauses from 10 us ...
constexpr long kLongestPauseNs = 1000000;    // ... doubling up to 1 ms

void pause_ns(long ns) {
  timespec t{0, ns};
  while (nanosleep(&t, &t) != 0) {
  }
}

}  // namespace

void RecordWait::receive(void* buffer, int count, MPI_Datatype type, MPI_Status* status) {
  if (!(record_wait_seconds > 0)) {
    MPI_Recv(buffer, count, type, rank_, tag, MPI_COMM_WORLD, status);
    return;
  }
  if (started_ < 0) {
    started_ = MPI_Wtime();
    due_ = record_wait_seconds;
  }
  MPI_Request request;
  MPI_Irecv(buffer, count, type, rank_, tag, MPI_COMM_WORLD, &request);
  int done = 0;
  MPI_Test(&request, &done, status);
  if (done) return;  // the common case: the record was sent long ago
  long pause = kFirstPauseNs;
  const double eager_until = MPI_Wtime() + kEagerSeconds;
  for (;;) {
    MPI_Test(&request, &done, status);
    if (done) return;
    if (MPI_Wtime() < eager_until) continue;
    pause_ns(pause);
    pause = std::min(pause * 2, kLongestPauseNs);
    const double waited = MPI_Wtime() - started_;
    if (waited >= due_) {
      report(waited);
      while (due_ <= waited) due_ *= 2;
    }
  }
}

void RecordWait::report(double waited) const {
  // The ranks after this one whose next message has not arrived have not reported this
  // measurement either: every record of the measurements before it is already in.
  int missing = 1;
  for (int j = rank_ + 1; j < nproc; ++j) {
    int arrived = 0;
    MPI_Iprobe(j, tag, MPI_COMM_WORLD, &arrived, MPI_STATUS_IGNORE);
    if (!arrived) ++missing;
  }
  write_report(record_wait_fd, waiting_line(progress_prefix(iproc, proc_name), waited, rank_,
                                            known_host(rank_, measurement_), measurement_, missing));
}
