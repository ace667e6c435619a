// Reads one run of the benchmark from its result file or from its captured console
// output, telling the two apart by their content.
#pragma once

#include <istream>
#include <string>

#include "results/model/run.h"
#include "results/reading/input_error.h"

namespace results {

/// Reads a run from `in`; `source` names it in the run and in errors. A run that stops
/// before its end is returned incomplete. In a console capture, lines that are not the
/// benchmark's are kept as the run's messages; a line that begins as one of the report's
/// lines but does not fit its place, a result file with lines that are not its own, input
/// with no title, a line longer than 1 MiB and a read error throw InputError. `digest`,
/// when given, receives the hash of the input read.
Run parse_run(std::istream& in, const std::string& source, InputDigest* digest = nullptr);

}  // namespace results
