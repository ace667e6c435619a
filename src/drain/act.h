// Changing a node in Slurm: asking for its state and reason again just before, so that a
// node changed since the plan saw it keeps what another (an operator, a health checker)
// gave it; then scontrol update with an argument vector (no shell), under the run's
// deadline, killed with its process group when the time runs out. Kept apart from the
// plan so that any mode of the program that drains or resumes nodes acts the same way.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "drain/children.h"
#include "drain/log.h"
#include "drain/plan.h"

namespace drain {

/// A change to make: drain a node with a reason, or resume it, as the plan saw it.
struct Change {
  enum Kind { Drain, Resume } kind;
  std::string node;    // a NodeName (is_node_name)
  std::string reason;  // for Drain
  NodeState seen;      // the node's state and reason when the change was planned
};

/// What the node is now, for a change planned on `seen`.
struct Recheck {
  enum Result {
    Still,    // as the plan saw it: the change may be made
    Changed,  // taken out of service, returned, or given another reason since
    Gone,     // Slurm no longer knows the node
  } result;
  std::string why;  // for Changed and Gone: what it is now
};

/// Whether the change still holds on the node's state now (`found` false: no such node).
/// A drain needs the node still in service; a resume needs it still drained or draining
/// with the very reason the plan saw, which is this program's.
Recheck recheck(const Change& change, bool found, const NodeState& now);

/// Runs one command (an argument vector) until `deadline`; stands in for run_pipeline in
/// tests.
using Runner = std::function<PipelineResult(const std::vector<std::string>& command, Clock::time_point deadline)>;
Runner real_runner();

/// The scontrol command of a change: {"scontrol", "update", "NodeName=N", "State=DRAIN",
/// "Reason=R"} or State=RESUME.
std::vector<std::string> scontrol_command(const Change& change);

enum class Acted {
  Done,       // made (or, in a dry run, said)
  Left,       // the node changed since the plan: left as it now is
  Failed,     // Slurm could not be asked, refused, or does not know the node
  OutOfTime,  // the deadline came first: the program stops
};

/// Makes `change` (or, without `apply`, says what would be made), after asking Slurm for
/// the node again; says what it did in `log`. On OutOfTime, `doing` says what it was
/// waiting for, and the caller says what was not done.
Acted make_change(const Change& change, bool apply, Clock::time_point deadline, const Runner& run, Log& log,
                  std::string& doing);

/// "scontrol update NodeName=N State=DRAIN Reason="R"", escaped, for the log.
std::string shown_command(const Change& change);

}  // namespace drain
