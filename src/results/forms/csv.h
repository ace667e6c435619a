// The tidy CSV form: one row per figure of a rank.
#pragma once

#include <memory>
#include <ostream>

#include "results/forms/output.h"

namespace results {

/// The writer of the CSV form.
std::unique_ptr<ReportWriter> make_csv_writer(std::ostream& out);

/// A whole report in the CSV form.
void write_csv(std::ostream& out, const Report& report);

}  // namespace results
