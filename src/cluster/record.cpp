/*
 * Carries one result record from a worker to rank 0. The four sends and four receives pair up by
 * order alone, so a change to one sequence must be mirrored in the other. One RecordWait serves
 * all four receives, so its waiting time spans the whole record.
 */
#include "cluster/record.h"

#include "cluster/record_wait.h"

int iprocs[MAX_RANKS];

void send_result_record(const double* rates, const double* elapsed) {
  MPI_Send(rates, nproc, MPI_DOUBLE, 0, tag, MPI_COMM_WORLD);
  MPI_Send(elapsed, nproc, MPI_DOUBLE, 0, tag, MPI_COMM_WORLD);
  MPI_Send(proc_name, nameLength, MPI_CHAR, 0, tag, MPI_COMM_WORLD);
  MPI_Send(iprocs, nproc, MPI_INT, 0, tag, MPI_COMM_WORLD);
}

void receive_result_record(int rank, Measurement m) {
  const ReceiveTables tables = receive_tables(m);
  RecordWait wait(rank, m);
  wait.receive(tables.rates, nproc, MPI_DOUBLE, &status);
  wait.receive(tables.spent, nproc, MPI_DOUBLE, &status);
  wait.receive(proc_name_temp, kProcNameCapacity, MPI_CHAR, &status);
  int length = 0;
  MPI_Get_count(&status, MPI_CHAR, &length);
  if (length < 0 || length > kProcNameCapacity) length = 0;  // MPI_UNDEFINED or nonsense
  // The name arrives without a terminator, so the length bounds it: after a 9-character name, a
  // 5-character one leaves 4 old characters in the buffer.
  tables.names[rank].assign(proc_name_temp, std::size_t(length));
  wait.receive(iprocs_temp, nproc, MPI_INT, &status);
}
