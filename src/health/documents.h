// The JSON of a record and of a baseline, versioned: written, and read back with every
// fault named.
#pragma once

#include <stdexcept>
#include <string>

#include "health/rule.h"

namespace health {

/// A document that cannot be used, with why: "is not JSON (...)", "is version 2; ...".
struct DocumentError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string record_json(const Record& record, double budget_seconds);
std::string baseline_json(const Baseline& baseline);

/// Parse the text of a record or a baseline; throws DocumentError.
Record parse_record(const std::string& text);
Baseline parse_baseline(const std::string& text);

/// The whole of file `path`; throws DocumentError ("cannot be read (No such file or
/// directory)").
std::string read_document(const std::string& path);

}  // namespace health
