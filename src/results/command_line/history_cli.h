// drives_results history: the archived runs as series, each judged for a step and a drift,
// and the verdicts written in one of the history's forms.
#pragma once

namespace results {

/// The subcommand; argv[0] is "history". Returns the exit status: 0 no step or drift to
/// slower, 4 one or more, 3 where no series had enough history to be judged, 1 an archive
/// that cannot be read or output that cannot be written, 2 a usage error.
int history_main(int argc, char** argv);

}  // namespace results
