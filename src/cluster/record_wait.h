// Rank 0's receive of a record's messages, able to say whom it has waited for and how long.
//
// With reports on, a message is received with MPI_Irecv and tested until it arrives:
// without a pause for 100 us, then with sleeps that double from 10 us to 1 ms, so that a
// long wait holds no core that workers on the same node need. Once the wait for a worker's
// record has lasted the interval, and again at twice, four times, ... the interval, rank 0
// writes which rank it waits for, in which measurement, for how long and how many ranks
// have not reported that measurement (report/progress_report.h). With reports off, the
// messages are received with plain blocking receives.
#pragma once

#include <mpi.h>

#include <string>

#include "base/measurement.h"

/// The first interval of rank 0's waiting reports in seconds; 0 (the start value): none.
extern double record_wait_seconds;
/// Where the waiting reports go (standard error unless a test says otherwise).
extern int record_wait_fd;

/// The wait for one worker's record of one measurement.
class RecordWait {
 public:
  RecordWait(int rank, Measurement m) : rank_(rank), measurement_(m) {}

  /// Receives one message of the record, as MPI_Recv from the worker with the tag `tag`
  /// on MPI_COMM_WORLD would, into `buffer`, and fills `status`.
  void receive(void* buffer, int count, MPI_Datatype type, MPI_Status* status);

 private:
  void report(double waited) const;

  int rank_;
  Measurement measurement_;
  double started_ = -1;  // MPI_Wtime when the wait for this record began
  double due_ = 0;       // seconds of waiting at which the next report is due
};
