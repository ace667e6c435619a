// The fixed sizes that every per-rank table and processor-name buffer shares.
#pragma once

/// Slots of every per-rank table; a job may have at most this many processes.
constexpr int MAX_RANKS = 4096;

/// Capacity of the processor-name buffers, terminator included (cluster/identity.h
/// checks that it holds any name MPI reports).
constexpr int kProcNameCapacity = 256;

/// Copies `name` into `out` (capacity `capacity`, always terminated) with every '/'
/// replaced by '_', so that a processor name can stand in a file name without
/// naming another directory.
void file_safe_name(const char* name, char* out, int capacity);
