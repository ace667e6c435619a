// What the reading of an input can fail with, and what it tells of the bytes it read: the
// bottom of the reading, included by every other part of it.
#pragma once

#include <array>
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

/// What was read of an input: the SHA-256 of its bytes and their count, so that the same
/// content given twice is told from what was read, without opening the input again (a
/// pipe or a FIFO cannot be read twice).
struct InputDigest {
  std::array<unsigned char, 32> sha256{};
  std::uint64_t bytes = 0;
  bool operator==(const InputDigest& o) const { return sha256 == o.sha256 && bytes == o.bytes; }
};

}  // namespace results
