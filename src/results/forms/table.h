// The table for the terminal: a run's measurements a line each, then what needs saying.
#pragma once

#include <memory>
#include <ostream>

#include "results/forms/output.h"

namespace results {

/// The writer of the table form.
std::unique_ptr<ReportWriter> make_table_writer(std::ostream& out);

/// A whole report as the table.
void write_table(std::ostream& out, const Report& report);

}  // namespace results
