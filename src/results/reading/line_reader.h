// The input's bytes as lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "results/reading/input_error.h"

namespace results::reading {

// No line of the report comes near this; a longer line is not text of a run.
inline constexpr std::size_t kMaxLineBytes = std::size_t(1) << 20;

/// Reads the input a line at a time in large blocks: a line's feed and a carriage return
/// before it are taken off. A line longer than kMaxLineBytes, or a failure of the stream
/// that is not its end, is an InputError; the bytes read are hashed on the way.
class LineReader {
 public:
  LineReader(std::istream& in, const std::string& source);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  /// The next line; false at the end of the input. `partial`: the input ends inside
  /// this line (no line feed after it).
  bool next(std::string& line, bool& partial, long number);

  /// The digest of the bytes read so far.
  InputDigest digest() const;

 private:
  bool fill(long number);

  static constexpr std::size_t kBlock = 1 << 16;
  std::istream& in_;
  const std::string& source_;
  std::vector<char> buffer_;
  std::size_t at_ = 0, end_ = 0;
  bool eof_ = false;
  struct Hash;
  std::unique_ptr<Hash> hash_;  // SHA-256 of the bytes read
  std::uint64_t bytes_ = 0;
};

}  // namespace results::reading
