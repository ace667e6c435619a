// drives_results compare: reads a baseline and a candidate set of runs and writes their
// comparison.
#pragma once

#include <functional>
#include <ostream>
#include <string>

#include "results/model/run.h"
#include "results/reading/parse.h"

namespace results {

/// Reads one input (a path, or "-" for standard input) as the reader does everywhere;
/// `digest` receives the hash of its bytes.
using ReadInput = std::function<Run(const std::string&, InputDigest& digest)>;
/// Writes the output to a file by calling `write` on a stream; the file appears complete
/// or not at all, with mode 0644 where `for_collector` (node_exporter reads it as its own
/// user), else with the mode a new file gets.
using WriteOutput = std::function<void(const std::string& path, bool for_collector,
                                       const std::function<void(std::ostream&)>& write)>;

/// The subcommand; argv[0] is "compare". Returns the exit status.
int compare_main(int argc, char** argv, const ReadInput& read_input, const WriteOutput& write_output);

}  // namespace results
