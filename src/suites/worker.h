// The worker side of the multi-process suite: every rank but 0 runs the six
// measurements on files named after its rank and host, and sends a result record
// to rank 0 after each.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/sizes.h"
#include "cluster/identity.h"

constexpr std::size_t kFileNameCapacity = 4096;

// Per-rank results; a worker writes only its own slot, and the rate and elapsed
// tables travel whole in its result records.
extern double start_x[MAX_RANKS], end_x[MAX_RANKS], spent_x[MAX_RANKS], results_x[MAX_RANKS];      // stream churn
extern double start_xx[MAX_RANKS], end_xx[MAX_RANKS], spent_xx[MAX_RANKS], results_xx[MAX_RANKS];  // descriptor churn
extern double start_0[MAX_RANKS], end_0[MAX_RANKS], spent_0[MAX_RANKS], results_0[MAX_RANKS];      // character write
extern double start1[MAX_RANKS], end1[MAX_RANKS], spent1[MAX_RANKS], results1[MAX_RANKS];          // character read
extern double start0[MAX_RANKS], end0[MAX_RANKS], spent0[MAX_RANKS], results0[MAX_RANKS];          // block read
extern double start2[MAX_RANKS], end2[MAX_RANKS], spent2[MAX_RANKS], results2[MAX_RANKS];          // block write

extern int handle0[MAX_RANKS];  // descriptor of the latest descriptor-churn cycle

extern char filename[kFileNameCapacity];   // character-file name, formatted every stream-churn cycle
extern char filenamex[kFileNameCapacity];  // the same name, formatted every descriptor-churn cycle

/// Formats a worker's file name "data64-ppc-" rank " @" host, with ".tmp" for its
/// character file and without for its block file. `host` must already be file-safe.
/// Never writes past `capacity`.
void format_worker_file_name(char* out, std::size_t capacity, int rank, const char* host, bool character_file);

/// Second-pass length of rank `rank`'s transfers: 16777216 / (rank + 1), rounded down.
constexpr std::uint64_t worker_second_pass(int rank) { return kCharPassLength / std::uint64_t(rank + 1); }

/// Accesses counted by rank `rank`'s character write and read.
constexpr std::uint64_t worker_char_count(int rank) { return kCharPassLength + worker_second_pass(rank); }

static_assert(worker_second_pass(MAX_RANKS - 1) > 0 && kChurnCycles > 0,
              "every rank's share of the transfers is at least one character");

/// Bytes counted by rank `rank`'s block read and write of a block of `size` bytes.
constexpr std::int64_t worker_block_count(std::int64_t size, int rank) { return size + size / (rank + 1); }

/// Runs this worker's six measurements, each followed by its result record to rank 0.
/// Prints nothing but "Unable to open file" on standard output; warnings about failed
/// file operations go to standard error, each starting with the rank and host.
void run_worker();
