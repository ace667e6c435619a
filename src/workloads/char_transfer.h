// Character-granular workloads: every character written is flushed to the system,
// and every character read comes from the system, one access at a time.
#pragma once

#include <cstdint>
#include <fstream>
#include <iostream>

#include "workloads/outcome.h"

/// The only character the transfer workloads write.
constexpr char kFillChar = 0x0B;

/// Writes `first_count` characters to `path` (created or truncated), each followed by a
/// flush, then moves to offset 0 and to `second_offset` and writes `second_count` more
/// the same way. `out` is closed on entry and on return.
FileOpOutcome write_chars(std::ofstream& out, const char* path, std::uint64_t first_count,
                          std::uint64_t second_offset, std::uint64_t second_count);

/// Reads `path` to its end one character at a time, re-synchronising the stream after
/// every character (N + 1 gets on a file of N bytes), then reads `second_count`
/// characters from `second_offset` the same way. When the file cannot be opened,
/// "Unable to open file" goes to `console`. `in` is closed on entry and on return.
FileOpOutcome read_chars(std::ifstream& in, const char* path, std::uint64_t second_offset,
                         std::uint64_t second_count, std::ostream& console = std::cout);
