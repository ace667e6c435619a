// The drain plan: from the reader's verdicts on the hosts of one input, the nodes' states
// in Slurm and what is believed of the input, which nodes to drain, which to resume and
// which to leave as they are, and why.
//
// A host is slow when the reader found one of its ranks slow (below the slow fraction of
// the other hosts' median) in at least `min_measurements` measurements; by default two,
// the number from which the reader's table names a slow host, so that the plan drains the
// hosts the table names. One input never drains more than its share of the nodes.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace drain {

/// A host as the log shows it: escaped, at most kShownHostBytes of it.
/// A host is always shown after a fixed text, never at the start of a log line.
constexpr std::size_t kShownHostBytes = 64;
std::string shown_host(std::string_view host);

/// A host's line of the reader's slow-hosts form.
struct Verdict {
  enum Status { Ok, Slow, Unjudged };
  struct SlowIn {
    std::string measurement, ratio;  // worst first
  };
  std::string host;  // the reader's \xNN escapes undone
  Status status = Ok;
  std::vector<SlowIn> slow;
};

using Deadline = std::chrono::steady_clock::time_point;

/// The slow-hosts form, a host a line ("HOST ok", "HOST unjudged", "HOST slow M R RATE
/// MEDIAN ..."). A host named again (another run of the same input) takes its later
/// verdict, in the place of its first. False and `why` on a line that is not of the form,
/// or when `deadline` comes first (`why` says so).
bool parse_verdicts(std::string_view text, std::vector<Verdict>& verdicts, std::string& why,
                    Deadline deadline = Deadline::max());

/// A node as sinfo shows it: its long state (idle, drained, down*, ...) and reason.
struct NodeState {
  std::string state, reason;
};
using NodeStates = std::map<std::string, NodeState>;

/// sinfo's "NODE|STATE|REASON" lines (a node once per partition) into `nodes`.
bool parse_node_states(std::string_view text, NodeStates& nodes, std::string& why);

/// Drained, draining, down, failing, in maintenance...: out of service for some reason.
bool out_of_service(std::string_view state);

/// The prefix of the reasons this program gives; nodes drained with another reason are
/// never touched.
constexpr std::string_view kReasonPrefix = "drives:";

/// What is known and believed when one input is planned.
struct PlanContext {
  int min_measurements = 2;
  std::uint32_t max_share = 500000;  // millionths
  std::string max_share_text = "0.5";
  std::string job;                     // the job the input speaks for; empty without --job
  std::vector<std::string> job_nodes;  // its nodes, each once (with a job)
  std::string job_nodelist;            // as Slurm gave it, for messages
  const NodeStates* nodes = nullptr;   // Slurm's nodes; null when Slurm could not be asked
  bool may_resume = true;              // whether a healthy verdict may return a node
  std::string no_resume;               // why not, said for each node that is not resumed
  Deadline deadline = Deadline::max();  // planning stops here, the plan cut short and
                                        // changing nothing (the caller sees the time)
};

/// One line of the plan and of its log.
struct PlanLine {
  enum Kind {
    Comment,  // "# TEXT": what was read and found
    Drain,    // "drain HOST REASON"
    Resume,   // "resume HOST"
    Leave,    // "leave HOST WHY"
    Error,    // a failure, on standard error; the program's status becomes 1
    Finding,  // a finding that changes nothing, on standard error; the status stays
  };
  Kind kind;
  std::string host, text;
};

/// The plan for one input's verdicts. `taken` counts the nodes planned to drain so far by
/// the same job's inputs, which share one allowance; it grows by this input's.
std::vector<PlanLine> plan_input(const std::vector<Verdict>& verdicts, const PlanContext& context, std::size_t& taken);

/// The line as the plan shows it ("drain node03 drives: slow in ...", "# node03: ...");
/// errors and findings as their text.
std::string shown(const PlanLine& line);

}  // namespace drain
