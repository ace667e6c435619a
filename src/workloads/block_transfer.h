// Block workloads: a whole file in one transfer, then a part of it again from an offset.
#pragma once

#include <cstdint>
#include <fstream>

#include "workloads/outcome.h"

struct BlockRead {
  std::int64_t size = 0;    // length of the file; 0 when it could not be measured
  char* block = nullptr;    // new heap block of `size` bytes, owned by the caller
  FileOpOutcome outcome;
};

/// Measures the length of `path`, allocates a block of that size, reads the whole file
/// into it, then reads size / divisor bytes from offset size / divisor into its start.
/// A file that cannot be opened or measured gives size 0, an empty block and no read.
/// `in` is closed on entry and on return.
BlockRead read_block(std::ifstream& in, const char* path, std::int64_t divisor);

/// Writes `size` bytes of `buffer` to `path` (created or truncated), flushes, then
/// writes size / divisor bytes from the start of `buffer` at offset size / divisor
/// and flushes. `out` is closed on entry and on return.
FileOpOutcome write_block(std::ofstream& out, const char* path, const char* buffer, std::int64_t size,
                          std::int64_t divisor);
