// Reads one run of the benchmark from its result file or from its captured console
// output, telling the two apart by their content.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "results/model/run.h"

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

/// Reads a run from `in`; `source` names it in the run and in errors. A run that stops
/// before its end is returned incomplete. In a console capture, lines that are not the
/// benchmark's are kept as the run's messages; a line that begins as one of the report's
/// lines but does not fit its place, a result file with lines that are not its own, input
/// with no title, a line longer than 1 MiB and a read error throw InputError. `digest`,
/// when given, receives the hash of the input read.
Run parse_run(std::istream& in, const std::string& source, InputDigest* digest = nullptr);

/// A number as the benchmark prints it (%g: 16, 3.14159, 1.23457e+06, inf, nan, -nan).
std::optional<double> parse_number(std::string_view text);

/// Fills the run's zone, date and time and host from a result file's name (the name
/// alone or a path ending in it); false when `name` is no such name.
bool parse_result_name(const std::string& name, Run& run);

}  // namespace results
