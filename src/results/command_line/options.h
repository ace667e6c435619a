// The options of drives_results and its exit statuses.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "results/command_line/format.h"
#include "results/statistics/analysis.h"

namespace CLI {
class Validator;
}

namespace results {

/// Refuses a value that is not a number (nan), which every range check lets through, as
/// it compares false with both limits. Adds nothing to the help.
const CLI::Validator& not_nan();

enum Exit { kOk = 0, kInputError = 1, kUsageError = 2, kSlowRank = 3 };

struct Options {
  std::vector<std::string> inputs;
  Format format = Format::Json;
  std::string output;  // empty or "-": standard output
  double slow_fraction = 0.8;
  double slow_deviations = kDefaultSlowDeviations;
  bool fail_on_slow = false;
  std::string charts;  // the charts' directory; empty: no charts
  std::string textfile_dir;  // the Prometheus form into a file per run set there; empty: none
  bool per_rank = false;     // the Prometheus form: a series per worker rank

  bool to_stdout() const { return output.empty() || output == "-"; }
};

/// Reads the command line into `options`. The exit status where the program ends here:
/// after --help or --version, or on a usage error (said on standard error).
std::optional<int> parse_options(int argc, char** argv, Options& options);

}  // namespace results
