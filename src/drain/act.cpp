/*
 * Carries one planned change through to Slurm. make_change asks sinfo for the node as it is now,
 * recheck compares the answer with what the plan saw, and only a Still verdict leads on to the
 * scontrol update. Both commands go through the same Runner and share one deadline, so time spent
 * on the question is lost to the change. A dry run logs the command and returns before either is
 * run.
 */
#include "drain/act.h"

#include "owned/text.h"

namespace drain {

namespace {

constexpr std::size_t kMaxAnswerBytes = 64 * 1024;  // sinfo's or scontrol's answer about a node

bool drained(const std::string& state) {
  return state.find("drain") != std::string::npos || state.find("drng") != std::string::npos;
}

std::string verb(Change::Kind kind) { return kind == Change::Drain ? "drain" : "resume"; }

}  // namespace

// The two kinds are judged differently: a drain looks at the state alone, while a resume also
// compares the reason with the plan's, to the letter. A node planned with reason A and now drained
// for B is therefore Changed, and make_change leaves it drained.
Recheck recheck(const Change& change, bool found, const NodeState& now) {
  if (!found) return {Recheck::Gone, "Slurm no longer knows node " + change.node};
  const std::string is = "now " + printable(now.state) + ", reason: " + printable(now.reason);
  if (change.kind == Change::Drain) {
    if (out_of_service(now.state)) return {Recheck::Changed, is};
    return {Recheck::Still, {}};
  }
  if (!drained(now.state) || now.reason != change.seen.reason) return {Recheck::Changed, is};
  return {Recheck::Still, {}};
}

// A pipeline of one command, so ended has exactly one entry; make_change relies on that when it
// reads ended.at(0).
Runner real_runner() {
  return [](const std::vector<std::string>& command, Clock::time_point deadline) {
    return run_pipeline({command}, deadline, kMaxAnswerBytes);
  };
}

// Each KEY=value pair is one argument, so spaces or quotes in the reason need no quoting here;
// shown_command adds quotes for the log only.
std::vector<std::string> scontrol_command(const Change& change) {
  std::vector<std::string> c{"scontrol", "update", "NodeName=" + change.node};
  if (change.kind == Change::Drain) {
    c.push_back("State=DRAIN");
    c.push_back("Reason=" + change.reason);
  } else {
    c.push_back("State=RESUME");
  }
  return c;
}

std::string shown_command(const Change& change) {
  std::string s = "scontrol update NodeName=" + printable(change.node);
  if (change.kind == Change::Drain)
    s += " State=DRAIN Reason=" + in_quotes(change.reason);
  else
    s += " State=RESUME";
  return s;
}

Acted make_change(const Change& change, bool apply, Clock::time_point deadline, const Runner& run, Log& log,
                  std::string& doing) {
  const std::string what = verb(change.kind) + " " + printable(change.node);
  if (!apply) {
    log.action("  would " + verb(change.kind) + ": " + shown_command(change));
    return Acted::Done;
  }
  const auto out_of_time = [&](const std::string& what_then) {
    doing = what_then;
    return Acted::OutOfTime;
  };
  // The node as it is now: one line "NODE|STATE|REASON" a partition, or none.
  const PipelineResult asked = run({"sinfo", "-h", "-N", "-n", change.node, "-o", "%N|%T|%E"}, deadline);
  // Tested before the exit status, since a command killed at the deadline would otherwise be
  // logged as a failure to ask.
  if (asked.timed_out) return out_of_time("asking Slurm about node " + printable(change.node));
  const Ended& a = asked.ended.at(0);
  NodeStates now;
  std::string why;
  if (!a.exited || a.status != 0 || asked.too_much || !parse_node_states(asked.out, now, why)) {
    log.last_error("Slurm could not be asked about node " + printable(change.node) + " again before the change: sinfo " +
                   ended_how(a) + (asked.too_much ? " (its answer too long)" : "") + ": " +
                   printable(trimmed_end(a.err)) + (why.empty() ? "" : why) + "; not done: " + what);
    return Acted::Failed;
  }
  const auto node = now.find(change.node);
  // The empty NodeState is a filler: with found false, recheck returns Gone before reading it.
  const Recheck r = recheck(change, node != now.end(), node == now.end() ? NodeState{} : node->second);
  if (r.result == Recheck::Gone) {
    log.last_error(r.why + "; not done: " + what);
    return Acted::Failed;
  }
  if (r.result == Recheck::Changed) {
    log.action("  left: node " + printable(change.node) + " changed since it was planned to " + verb(change.kind) +
               " (it was " + printable(change.seen.state) + ", reason: " + printable(change.seen.reason) + "; " +
               r.why + "); left as it now is");
    return Acted::Left;
  }
  const PipelineResult done = run(scontrol_command(change), deadline);
  if (done.timed_out) return out_of_time("asking Slurm to " + what);
  const Ended& d = done.ended.at(0);
  if (!d.exited || d.status != 0) {
    // Standard output stands in when standard error is empty; if both are, the message tells how
    // scontrol ended.
    const std::string err(trimmed_end(d.err.empty() ? done.out : d.err));
    log.last_error("Slurm refused to " + what + " (" + shown_command(change) + "): " +
                   (err.empty() ? "scontrol " + ended_how(d) : printable(err, 1000)));
    return Acted::Failed;
  }
  log.action(std::string(change.kind == Change::Drain ? "  drained: " : "  resumed: ") + shown_command(change));
  return Acted::Done;
}

}  // namespace drain
