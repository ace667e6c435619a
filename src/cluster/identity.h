// Process identity and messaging state shared by every part of the benchmark.
#pragma once

#include <mpi.h>

/// Slots of every per-rank table; a job may have at most this many processes.
constexpr int MAX_RANKS = 4096;

/// Capacity of the processor-name buffers, terminator included.
constexpr int kProcNameCapacity = 256;
static_assert(kProcNameCapacity >= MPI_MAX_PROCESSOR_NAME,
              "processor-name buffers must hold any name MPI reports");

extern int nproc;                          // number of processes in the job
extern int iproc;                          // this process's rank, 0 to nproc - 1
extern char proc_name[kProcNameCapacity];  // processor name as MPI reports it, zero-terminated
extern int nameLength;                     // length of proc_name without the terminator
extern int tag;                            // tag of every result message; stays 0
extern MPI_Status status;                  // status of the coordinator's latest receive
extern char* newbuffer;                    // working directory at process start; null if unknown

/// True when a job of `size` processes fits the per-rank tables.
bool job_fits(int size);

/// Copies `name` into `out` (capacity `capacity`, always terminated) with every '/'
/// replaced by '_', so that a processor name can stand in a file name without
/// naming another directory.
void file_safe_name(const char* name, char* out, int capacity);
