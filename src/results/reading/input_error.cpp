/*
 * Puts the input's place before the error's text, while source() still returns the name as given.
 */
#include "results/reading/input_error.h"

#include "results/model/text.h"

namespace results {

namespace {

std::string position(const std::string& source, long line) {
  return (source == "-" ? std::string("standard input") : printable(source, 400)) + ":" + std::to_string(line);
}

}  // namespace

InputError::InputError(const std::string& source, long line, const std::string& what)
    : std::runtime_error(position(source, line) + ": " + what), source_(source), line_(line) {}

}  // namespace results
