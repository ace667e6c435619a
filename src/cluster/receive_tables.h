// Rank 0's receive tables: where the records of the workers land, measurement by
// measurement, and what they tell of a worker's host.
#pragma once

#include <string>

#include "base/measurement.h"
#include "base/ranks.h"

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

/// The host of worker `rank` as an earlier record (one before `m`) named it; empty when
/// none has arrived yet.
std::string known_host(int rank, Measurement m);
