// Process identity and messaging state shared by every part of the benchmark.
#pragma once

#include <mpi.h>

#include "base/ranks.h"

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
