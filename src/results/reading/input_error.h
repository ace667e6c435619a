// What the reading of an input can fail with, and what it tells of the bytes it read: the
// bottom of the reading, included by every other part of it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace results {

/// Input that is not a run of the benchmark: names the input, the line and what was
/// expected there.
class InputError : public std::runtime_error {
 public:
  InputError(const std::string& source, long line, const std::string& what);
  const std::string& source() const { return source_; }
  long line() const { return line_; }

 private:
  std::string source_;
  long line_;
};

/// What was read of an input: a hash of its bytes (64-bit FNV-1a) and their count, so
/// that the same content given twice can be told.
struct InputDigest {
  std::uint64_t hash = 0;
  std::uint64_t bytes = 0;
  bool operator==(const InputDigest& o) const { return hash == o.hash && bytes == o.bytes; }
};

}  // namespace results
