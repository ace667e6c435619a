// Reads one run of the benchmark from its result file or from its captured console
// output, telling the two apart by their content.
#pragma once

#include <istream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "results/run.h"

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

/// Reads a run from `in`; `source` names it in the run and in errors. A run that stops
/// before its end is returned incomplete; anything else that does not fit throws
/// InputError.
Run parse_run(std::istream& in, const std::string& source);

/// A number as the benchmark prints it (%g: 16, 3.14159, 1.23457e+06, inf, nan, -nan).
std::optional<double> parse_number(std::string_view text);

/// Fills the run's zone, date and time and host from a result file's name (the name
/// alone or a path ending in it); false when `name` is no such name.
bool parse_result_name(const std::string& name, Run& run);

/// `text` made printable for a message: control bytes and non-ASCII bytes as \xNN,
/// at most `limit` bytes of it.
std::string printable(std::string_view text, std::size_t limit = 100);

}  // namespace results
