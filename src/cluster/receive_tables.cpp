/*
 * Defines rank 0's receive tables and binds each measurement to its three. receive_result_record
 * fills them through the pointers that receive_tables hands out, and known_host reads the names
 * back for the waiting reports. The tables have static storage, so the numbers start at zero and
 * the names empty.
 */
#include "cluster/receive_tables.h"

double results_x_temp[MAX_RANKS], spent_x_temp[MAX_RANKS];
double results_x_tempx[MAX_RANKS], spent_x_tempx[MAX_RANKS];
double results_0_temp[MAX_RANKS], spent_0_temp[MAX_RANKS];
double results1_temp[MAX_RANKS], spent1_temp[MAX_RANKS];
double results0_temp[MAX_RANKS], spent0_temp[MAX_RANKS];
double results2_temp[MAX_RANKS], spent2_temp[MAX_RANKS];

std::string procname1_temp[MAX_RANKS], procname2_temp[MAX_RANKS], procname3_temp[MAX_RANKS],
    procname4_temp[MAX_RANKS], procname5_temp[MAX_RANKS], procname6_temp[MAX_RANKS];

char proc_name_temp[kProcNameCapacity];
int iprocs_temp[MAX_RANKS];

ReceiveTables receive_tables(Measurement m) {
  // The digits of the names do not follow the measurement order; this is the binding.
  switch (m) {
    case Measurement::LowerFiles: return {results_x_temp, spent_x_temp, procname1_temp};
    case Measurement::HigherFiles: return {results_x_tempx, spent_x_tempx, procname2_temp};
    case Measurement::LowWrite: return {results_0_temp, spent_0_temp, procname3_temp};
    case Measurement::LowRead: return {results1_temp, spent1_temp, procname4_temp};
    case Measurement::HighRead: return {results0_temp, spent0_temp, procname5_temp};
    case Measurement::HighWrite: break;
  }
  return {results2_temp, spent2_temp, procname6_temp};
}

// Searches backwards from the measurement before `m`, so the latest earlier name wins. For LowRead
// (3) it tries 2, 1, 0; for LowerFiles (0) the loop does not run and the result is empty.
std::string known_host(int rank, Measurement m) {
  for (int k = static_cast<int>(m) - 1; k >= 0; --k) {
    const std::string& name = receive_tables(static_cast<Measurement>(k)).names[rank];
    if (!name.empty()) return name;
  }
  return {};
}
