// The tidy CSV form: one row per figure of a rank.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "results/forms/output.h"

namespace results {

/// A field of a CSV row: as it is, or in double quotes (a quote doubled) where it holds a
/// comma, a quote or a line break, or begins or ends with a space.
std::string csv_field(const std::string& s);

/// The writer of the CSV form.
std::unique_ptr<ReportWriter> make_csv_writer(std::ostream& out);

/// A whole report in the CSV form.
void write_csv(std::ostream& out, const Report& report);

}  // namespace results
