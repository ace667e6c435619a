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

#include <string>

#include "cluster/identity.h"
#include "workloads/measurement.h"

// Rank 0's receive tables, per measurement: the worker's whole rate and seconds tables
// land here, and slot i holds worker i's values once its record is in.
extern double results_x_temp[MAX_RANKS], spent_x_temp[MAX_RANKS];    // stream churn
extern double results_x_tempx[MAX_RANKS], spent_x_tempx[MAX_RANKS];  // descriptor churn
extern double results_0_temp[MAX_RANKS], spent_0_temp[MAX_RANKS];    // character write
extern double results1_temp[MAX_RANKS], spent1_temp[MAX_RANKS];      // character read
extern double results0_temp[MAX_RANKS], spent0_temp[MAX_RANKS];      // block read
extern double results2_temp[MAX_RANKS], spent2_temp[MAX_RANKS];      // block write

// Slot i holds the processor name worker i sent with the record of that measurement.
extern std::string procname1_temp[MAX_RANKS], procname2_temp[MAX_RANKS], procname3_temp[MAX_RANKS],
    procname4_temp[MAX_RANKS], procname5_temp[MAX_RANKS], procname6_temp[MAX_RANKS];

extern char proc_name_temp[kProcNameCapacity];  // receive buffer of a worker's processor name
extern int iprocs_temp[MAX_RANKS];             // receives a worker's rank table

/// Where rank 0 keeps what it receives for one measurement.
struct ReceiveTables {
  double* rates;
  double* spent;
  std::string* names;
};

/// The receive tables of measurement `m`.
ReceiveTables receive_tables(Measurement m);

/// Sends this worker's record: `rates` and `elapsed` are per-rank tables of which
/// `nproc` slots travel. Returns when the fourth send has returned.
void send_result_record(const double* rates, const double* elapsed);

/// Receives worker `rank`'s record of measurement `m` into its receive tables. The
/// name is received with the buffer's full capacity as the count and its length taken
/// from what arrived, so names longer or shorter than rank 0's own come through whole;
/// it is stored in slot `rank` of the measurement's name table.
void receive_result_record(int rank, Measurement m);
