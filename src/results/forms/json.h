// The JSON form: every rank's figures, the summaries and their checks, slow ranks and
// hosts, what the input says besides the report, and statistics over runs.
#pragma once

#include <memory>
#include <ostream>

#include "results/forms/output.h"

namespace results {

/// The writer of the JSON form; the slow-rank settings go into it as they were used.
std::unique_ptr<ReportWriter> make_json_writer(std::ostream& out, double slow_fraction, double slow_deviations);

/// A whole report in the JSON form.
void write_json(std::ostream& out, const Report& report);

}  // namespace results
