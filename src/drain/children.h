// Programs the drain program waits for (Slurm's clients, the helper that reads a job's
// output as the job's user, the reader), each ended by a deadline whatever it does: a
// program still running then, stopped (SIGSTOP) or not, is killed (SIGKILL, which also
// ends a stopped process) with its process group, and the program goes on at once.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace drain {

using Clock = std::chrono::steady_clock;

/// How one program of a pipeline ended.
struct Ended {
  bool started = false;
  bool exited = false;   // ended by exit: `status` is its exit status
  bool signalled = false;  // ended by a signal: `status` is the signal
  bool killed = false;   // killed by the deadline (or for writing too much)
  int status = 0;
  std::string err;       // its standard error, up to 16 KiB
};

struct PipelineResult {
  std::vector<Ended> ended;  // one per program
  std::string out;           // the last program's standard output
  bool timed_out = false;    // the deadline came first
  bool too_much = false;     // the output exceeded its limit
};

/// Runs `commands` (argument vectors; PATH is searched) as a pipeline, each one's standard
/// output into the next one's standard input, the first reading /dev/null; collects the
/// last one's standard output (at most `max_out` bytes) and each one's standard error.
PipelineResult run_pipeline(const std::vector<std::vector<std::string>>& commands, Clock::time_point deadline,
                            std::size_t max_out);

/// How a program ended, for a message: "ended with status 1", "was ended by signal 11
/// (status 139)".
std::string ended_how(const Ended& e);

}  // namespace drain
