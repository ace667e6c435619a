// The result record: what a worker sends rank 0 after each measurement, and how rank 0
// receives it.
//
// A record is four blocking standard-mode sends to rank 0, tag `tag` (0), on
// MPI_COMM_WORLD, in this order:
//   1. the measurement's rate table:     nproc doubles
//   2. its elapsed-seconds table:        nproc doubles
//   3. the processor name:               nameLength chars, no terminator
//   4. the rank table `iprocs`:          nproc ints
// Only the sender's own slot of each table holds data. Messages of one sender on one
// tag arrive in the order sent, so order alone tells them apart. Return codes are
// not checked: MPI's default error handler ends the job on failure.
#pragma once

#include "base/measurement.h"
#include "cluster/identity.h"
#include "cluster/receive_tables.h"

extern int iprocs[MAX_RANKS];  // a worker's own slot holds its rank; sent with every record

/// Sends this worker's record: `rates` and `elapsed` are per-rank tables of which
/// `nproc` slots travel. Returns when the fourth send has returned.
void send_result_record(const double* rates, const double* elapsed);

/// Receives worker `rank`'s record of measurement `m` into its receive tables. The
/// name is received with the buffer's full capacity as the count and its length taken
/// from what arrived, so names longer or shorter than rank 0's own come through whole;
/// it is stored in slot `rank` of the measurement's name table.
void receive_result_record(int rank, Measurement m);
