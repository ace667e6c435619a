/*
 * Runs a worker's six measurements in a fixed order, each in the same steps: time the workload,
 * derive a rate from the elapsed time, warn of failures, send the record. The character write
 * creates the file that the character read and the block read both use, and the block read
 * supplies the memory and size that the block write puts into a second file. Moving a transfer
 * ahead of its source would leave it without input. Rates and times go to global tables indexed by
 * rank, while lengths and blocks handed between transfers stay in run_worker's local tables.
 */
#include "suites/worker.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "base/measurement.h"
#include "cluster/record.h"
#include "cluster/stream_pools.h"
#include "suites/single_suite.h"
#include "workloads/block_transfer.h"
#include "workloads/char_transfer.h"
#include "workloads/file_churn.h"
#include "workloads/progress.h"

double start_x[MAX_RANKS], end_x[MAX_RANKS], spent_x[MAX_RANKS], results_x[MAX_RANKS];
double start_xx[MAX_RANKS], end_xx[MAX_RANKS], spent_xx[MAX_RANKS], results_xx[MAX_RANKS];
double start_0[MAX_RANKS], end_0[MAX_RANKS], spent_0[MAX_RANKS], results_0[MAX_RANKS];
double start1[MAX_RANKS], end1[MAX_RANKS], spent1[MAX_RANKS], results1[MAX_RANKS];
double start0[MAX_RANKS], end0[MAX_RANKS], spent0[MAX_RANKS], results0[MAX_RANKS];
double start2[MAX_RANKS], end2[MAX_RANKS], spent2[MAX_RANKS], results2[MAX_RANKS];

int handle0[MAX_RANKS];

char filename[kFileNameCapacity];
char filenamex[kFileNameCapacity];

// Rank 3 on host n1 gets "data64-ppc-3 @n1.tmp" and "data64-ppc-3 @n1". The rank keeps workers
// that share a directory off each other's files. A name that does not fit is cut and still
// terminated.
void format_worker_file_name(char* out, std::size_t capacity, int rank, const char* host, bool character_file) {
  if (character_file)
    std::snprintf(out, capacity, "%s%d%s%s%s", "data64-ppc-", rank, " @", host, ".tmp");
  else
    std::snprintf(out, capacity, "%s%d%s%s", "data64-ppc-", rank, " @", host);
}

void run_worker() {
  // Working tables of this run; only the slot of this rank is used.
  std::streampos block_size_m[MAX_RANKS];  // end position of the character file, as the block read found it
  char* buffer_m[MAX_RANKS];               // the block read's heap block, kept until the process ends
  std::uint64_t position_m[MAX_RANKS];     // second-pass length of the character write
  std::uint64_t position_mx[MAX_RANKS];    // second-pass length of the character read
  char filename_m[kFileNameCapacity];      // character-file name for the transfers
  char filename_mh[kFileNameCapacity];     // block-file name

  // The host part of file names, with any '/' made harmless; report lines and the
  // records carry the name as MPI reported it.
  char host[kProcNameCapacity];
  file_safe_name(proc_name, host, sizeof host);
  const std::string prefix = "rank " + std::to_string(iproc) + " @" + proc_name + ": ";
  // Captures prefix by reference, so prefix must outlive it. It is called after each window has
  // closed, which keeps the cost of reporting out of the measured time.
  const auto warn = [&](Measurement m, const char* path, const FileOpOutcome& outcome) {
    warn_failures(std::cerr, prefix.c_str(), measurement_name(m), path, outcome);
  };
  const int me = iproc;
  // Serves as both offset and length of the second character pass. For rank 1 it is 8388608, so
  // that pass ends exactly at 16777216, and higher ranks end earlier: a worker's second pass
  // overwrites and does not lengthen the file.
  const std::uint64_t q = worker_second_pass(me);
  // The two file names as the reports show them, made before any clock starts (the
  // measurements format their own copies inside their windows).
  char char_file[kFileNameCapacity];
  char block_file[kFileNameCapacity];
  format_worker_file_name(char_file, sizeof char_file, me, host, true);
  format_worker_file_name(block_file, sizeof block_file, me, host, false);
  const std::uint64_t churn = std::uint64_t(kChurnCycles);
  const std::uint64_t accesses = worker_char_count(me);
  // Assumes a character file of full length: 16777216 + 5592405 = 22369621 for rank 2. The block
  // rates below use the measured size instead.
  const std::uint64_t bytes = std::uint64_t(worker_block_count(std::int64_t(kCharPassLength), me));

  iprocs[me] = me;
  const auto lower = reported_window({Measurement::LowerFiles, churn, char_file}, start_x[me], end_x[me], spent_x[me], [&] {
    // The callback fills filename before each cycle opens it, so passing the still unformatted
    // buffer is fine and the formatting counts as measured time. After the window the buffer holds
    // the name for the warning.
    return churn_files_stream(fout_temp_x_m[me], fin_temp_x_m[me], filename, kChurnCycles,
                              [&] { format_worker_file_name(filename, sizeof filename, me, host, true); });
  });
  // One cycle counts as one file, although it makes five file operations.
  results_x[me] = per_second(kChurnCycles, spent_x[me]);
  warn(Measurement::LowerFiles, filename, lower);
  send_result_record(results_x, spent_x);

  iprocs[me] = me;
  const auto higher = reported_window({Measurement::HigherFiles, churn, char_file}, start_xx[me], end_xx[me], spent_xx[me], [&] {
    return churn_files_handle(filenamex, kChurnCycles, handle0[me],
                              [&] { format_worker_file_name(filenamex, sizeof filenamex, me, host, true); });
  });
  results_xx[me] = per_second(kChurnCycles, spent_xx[me]);
  warn(Measurement::HigherFiles, filenamex, higher);
  send_result_record(results_xx, spent_xx);

  iprocs[me] = me;
  for (auto& slot : block_size_m) slot = 0;
  const auto low_write = reported_window({Measurement::LowWrite, accesses, char_file}, start_0[me], end_0[me], spent_0[me], [&] {
    format_worker_file_name(filename_m, sizeof filename_m, me, host, true);
    position_m[me] = q;
    return write_chars(fout_temp1[me], filename_m, kCharPassLength, q, position_m[me]);
  });
  // Counts the intended accesses, 25165824 for rank 1, even when some of them failed.
  results_0[me] = per_second(double(worker_char_count(me)), spent_0[me]);
  warn(Measurement::LowWrite, filename_m, low_write);
  send_result_record(results_0, spent_0);

  const auto low_read = reported_window({Measurement::LowRead, accesses, char_file}, start1[me], end1[me], spent1[me], [&] {
    position_mx[me] = q;
    // The first pass makes one extra get to find the end of the file, which the rate below does
    // not count.
    return read_chars(fin_data1[me], filename_m, q, position_mx[me], std::cout);
  });
  results1[me] = per_second(double(worker_char_count(me)), spent1[me]);
  warn(Measurement::LowRead, filename_m, low_read);
  send_result_record(results1, spent1);

  const auto high_read = reported_window({Measurement::HighRead, bytes, char_file}, start0[me], end0[me], spent0[me], [&] {
    // The divisor must agree with worker_block_count, which counts size + size / (rank + 1) bytes;
    // changing one alone would falsify both block rates.
    BlockRead read = read_block(fin_data1h[me], filename_m, me + 1);
    block_size_m[me] = read.size;
    // The slot takes over the block. A file that could not be measured still gives an allocated
    // empty block, so the block write can run with size 0.
    buffer_m[me] = read.block;
    return read.outcome;
  });
  // Must come after the window, whose lambda fills the slot; the block write and both block rates
  // depend on it.
  const std::int64_t size = std::streamoff(block_size_m[me]);
  results0[me] = per_second(double(worker_block_count(size, me)), spent0[me]);
  warn(Measurement::HighRead, filename_m, high_read);
  send_result_record(results0, spent0);

  const auto high_write = reported_window({Measurement::HighWrite, bytes, block_file}, start2[me], end2[me], spent2[me], [&] {
    format_worker_file_name(filename_mh, sizeof filename_mh, me, host, false);
    // The name without ".tmp" keeps this write off the character file.
    return write_block(fout_data1[me], filename_mh, buffer_m[me], size, me + 1);
  });
  results2[me] = per_second(double(worker_block_count(size, me)), spent2[me]);
  warn(Measurement::HighWrite, filename_mh, high_write);
  send_result_record(results2, spent2);
}
