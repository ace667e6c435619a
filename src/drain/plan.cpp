/*
 * Turns the reader's verdicts and sinfo's node lines into containers, then weighs the one against
 * the other to settle what happens to each host. The caller keeps those containers and hands them
 * to the planning step, which asks Slurm nothing itself and only returns lines. Drains are held
 * back until the last verdict has been seen, because the share limit can still cancel them all.
 * The count of drains is carried by the caller from one input to the next.
 */
#include "drain/plan.h"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "owned/text.h"

namespace drain {

namespace {

// Gives -1 for anything else, so that the caller can tell a broken escape from a digit of value 0.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// A word of the slow-hosts form with its \xNN escapes undone.
std::string unescaped(std::string_view word) {
  std::string out;
  for (std::size_t i = 0; i < word.size(); ++i) {
    // The bound on i + 3 keeps both digits inside the word. "\x41" gives 4 * 16 + 1 = 65, an 'A';
    // a cut escape such as "\x4" is copied as it stands.
    if (word[i] == '\\' && i + 3 < word.size() && word[i + 1] == 'x' && hex_digit(word[i + 2]) >= 0 &&
        hex_digit(word[i + 3]) >= 0) {
      out += static_cast<char>(hex_digit(word[i + 2]) * 16 + hex_digit(word[i + 3]));
      i += 3;
    } else {
      out += word[i];
    }
  }
  return out;
}

// The words are views into `line` and live no longer than its text. Only a blank separates, and a
// run of blanks gives no empty word.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < line.size()) {
    // After the last word find() gives npos; min() makes that the line's end, so that `at` then
    // passes the end and the loop stops.
    const std::size_t end = std::min(line.find(' ', at), line.size());
    if (end > at) out.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// The match is exact, case included. A slow host with any other measurement name makes
// parse_verdicts refuse the text.
bool measurement_key(std::string_view word) {
  static const char* const keys[] = {"LowerFiles", "HigherFiles", "LowWrite", "LowRead", "HighRead", "HighWrite"};
  for (const char* k : keys)
    if (word == k) return true;
  return false;
}

// Looks at characters and length, not at the value: the ratio is only quoted in messages and drain
// reasons, never calculated with. "0.43" passes; "-0.4" and "1e-3" do not.
bool ratio_text(std::string_view word) {
  if (word.empty() || word.size() > 32) return false;
  for (char c : word)
    if ((c < '0' || c > '9') && c != '.') return false;
  return true;
}

/// Hosts summed up in one line: their number and the first few names.
struct Summary {
  static constexpr std::size_t kNamed = 3;
  std::size_t count = 0;
  std::string names;
  void add(const std::string& host) {
    if (count < kNamed) names += (count ? ", " : "") + shown_host(host);
    ++count;
  }
  // Five hosts a to e give "5 hosts (a, b, c, and 2 more)", so the line stays short whatever the
  // count.
  std::string text() const {
    return std::to_string(count) + (count == 1 ? " host (" : " hosts (") + names +
           (count > kNamed ? ", and " + std::to_string(count - kNamed) + " more)" : ")");
  }
};

}  // namespace

std::string shown_host(std::string_view host) { return printable(host, kShownHostBytes); }

bool parse_verdicts(std::string_view text, std::vector<Verdict>& verdicts, std::string& why, Deadline deadline) {
  std::size_t line_no = 0;
  std::unordered_map<std::string, std::size_t> index;
  // Hosts already in `verdicts` from an earlier call are indexed too, so a new verdict on one of
  // them replaces the old.
  for (std::size_t i = 0; i < verdicts.size(); ++i) index.emplace(verdicts[i].host, i);
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    ++line_no;
    // The clock is read once in 4096 lines to keep the check cheap; a text of fewer lines is read
    // to its end whatever the deadline.
    if (line_no % 4096 == 0 && std::chrono::steady_clock::now() >= deadline) {
      why = "the time ran out at the reader's line " + std::to_string(line_no);
      return false;
    }
    // Skipped only after line_no was raised, so that messages give the line's true number in the
    // text.
    if (line.empty()) continue;
    const std::vector<std::string_view> w = words(line);
    Verdict v;
    bool good = w.size() >= 2;
    if (good) {
      v.host = unescaped(w[0]);
      if (w[1] == "ok" && w.size() == 2) {
        v.status = Verdict::Ok;
      } else if (w[1] == "unjudged" && w.size() == 2) {
        // Each measurement takes four words, of which the first two are checked and kept. "n1 slow
        // LowRead 0.41 120 290" has six words, (6 - 2) % 4 is 0, and it gives one entry.
        v.status = Verdict::Unjudged;
      } else if (w[1] == "slow" && w.size() > 2 && (w.size() - 2) % 4 == 0) {
        v.status = Verdict::Slow;
        for (std::size_t k = 2; k < w.size(); k += 4) {
          good = good && measurement_key(w[k]) && ratio_text(w[k + 1]);
          v.slow.push_back({std::string(w[k]), std::string(w[k + 1])});
        }
      } else {
        good = false;
      }
    }
    // Verdicts of the lines before this one stay in `verdicts`; the caller has to go by the return
    // value.
    if (!good) {
      why = "the reader's line " + std::to_string(line_no) + " is not of the slow-hosts form: " + printable(line);
      return false;
    }
    // Found by name, so that a report of millions of hosts is read in a moment.
    const auto [same, added] = index.emplace(v.host, verdicts.size());
    // The index was given size() before the push, which is the new verdict's position. It holds
    // its own copy of the name, so `v` can be moved from.
    if (added)
      verdicts.push_back(std::move(v));
    else
      verdicts[same->second] = std::move(v);
  }
  return true;
}

bool parse_node_states(std::string_view text, NodeStates& nodes, std::string& why) {
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    const std::size_t bar1 = line.find('|');
    // A missing first bar passes its npos on, so that the one test below catches either bar
    // missing.
    const std::size_t bar2 = bar1 == std::string_view::npos ? bar1 : line.find('|', bar1 + 1);
    if (bar2 == std::string_view::npos) {
      why = "sinfo gave a line that is not NODE|STATE|REASON: " + printable(line);
      return false;
    }
    // A node listed again overwrites its earlier entry. The reason is everything after the second
    // bar, further bars included.
    nodes[std::string(line.substr(0, bar1))] = {std::string(line.substr(bar1 + 1, bar2 - bar1 - 1)),
                                                std::string(line.substr(bar2 + 1))};
  }
  return true;
}

// Searches for parts of the state, in lower case, so that "down" also matches "down*" and "drain"
// both "drained" and "draining".
bool out_of_service(std::string_view state) {
  static const char* const words_[] = {"drain", "drng", "down", "fail", "maint", "reboot",
                                       "power", "future", "inval", "unknown"};
  for (const char* w : words_)
    if (state.find(w) != std::string_view::npos) return true;
  return false;
}

// Unless the deadline cuts the plan short, each verdict ends as exactly one Leave, Drain or Resume
// line, with comments and errors beside them. The order of the tests matters: later ones rely on a
// host having passed the earlier.
std::vector<PlanLine> plan_input(const std::vector<Verdict>& verdicts, const PlanContext& c, std::size_t& taken) {
  std::vector<PlanLine> lines, resumes;
  struct Candidate {
    std::string host, reason;
  };
  std::vector<Candidate> drains;
  const auto comment = [&](std::string text) { lines.push_back({PlanLine::Comment, {}, std::move(text)}); };
  const auto leave = [&](const std::string& host, std::string why) {
    std::string word;  // one word of the plan: a blank shown as \x20 too
    // The line is read as "leave HOST WHY", so a blank left inside the host would shift part of it
    // into the reason.
    for (char ch : printable(host)) word += ch == ' ' ? std::string("\\x20") : std::string(1, ch);
    lines.push_back({PlanLine::Leave, word, std::move(why)});
  };
  const auto error = [&](std::string text) { lines.push_back({PlanLine::Error, {}, std::move(text)}); };
  const std::set<std::string> job_nodes(c.job_nodes.begin(), c.job_nodes.end());
  // The share counts the job's nodes, or without a job the nodes of Slurm's among the
  // input's hosts: each once, and never a host that Slurm does not know.
  std::size_t total = job_nodes.size();
  if (c.job.empty()) {
    total = 0;
    if (c.nodes)
      for (const Verdict& v : verdicts) total += c.nodes->count(v.host);
  }
  if (verdicts.empty()) comment("  no worker host in this run");

  // Hosts outside the job's nodes, judged or not, and (without a job) hosts not judged
  // that are no Slurm nodes: each kind summed up in one line, whatever their number.
  Summary outsiders, unjudged_others;
  std::size_t seen = 0;
  for (const Verdict& v : verdicts) {
    if (++seen % 4096 == 0 && std::chrono::steady_clock::now() >= c.deadline) {
      lines.push_back({PlanLine::Error, {}, "the time ran out while planning, at host " + std::to_string(seen) +
                                                " of " + std::to_string(verdicts.size()) + "; nothing planned"});
      // Drains and resumes wait in their own lists until the loop is over, so returning here drops
      // them, and `taken` has not changed.
      lines.erase(std::remove_if(lines.begin(), lines.end(),
                                 [](const PlanLine& l) { return l.kind == PlanLine::Drain || l.kind == PlanLine::Resume; }),
                  lines.end());
      return lines;
    }
    const std::string host = "host " + shown_host(v.host);
    // Tested before all else, so that a job's input can neither drain nor resume a node outside
    // the job.
    if (!c.job.empty() && job_nodes.count(v.host) == 0) {
      outsiders.add(v.host);
      leave(v.host, "not one of job " + c.job + "'s nodes");
      continue;
    }
    if (v.status == Verdict::Unjudged) {
      if (c.job.empty() && (!is_node_name(v.host) || (c.nodes && c.nodes->count(v.host) == 0))) {
        unjudged_others.add(v.host);
      } else {
        comment(host + ": not judged in this run (no valid rate beside another worker's); left as it is");
      }
      leave(v.host, "not judged");
      continue;
    }
    if (!is_node_name(v.host)) {
      error(host + " cannot be a Slurm node name; left as it is");
      leave(v.host, "cannot be a Slurm node name");
      continue;
    }
    // With a minimum of 2, a host slow in one measurement counts as healthy below, and may even be
    // resumed.
    const std::size_t count = v.status == Verdict::Slow ? v.slow.size() : 0;
    const bool slow = count >= static_cast<std::size_t>(c.min_measurements);
    if (!c.nodes) {
      comment(host + ": " + (slow ? "slow" : "healthy") + "; Slurm could not be asked about it (above); left as it is");
      leave(v.host, "Slurm could not be asked about it");
      continue;
    }
    const auto node = c.nodes->find(v.host);
    if (slow) {
      // front() needs an entry: `slow` guarantees one as long as min_measurements is at least 1.
      const Verdict::SlowIn& worst = v.slow.front();
      if (node == c.nodes->end()) {
        error(host + " is slow in " + std::to_string(count) + " measurements, but Slurm knows no node " +
              shown_host(v.host) + " (the benchmark names hosts by their host names; they must be the NodeNames)");
        leave(v.host, "slow, but Slurm knows no such node");
        continue;
      }
      const NodeState& s = node->second;
      comment(host + ": slow in " + std::to_string(count) + " measurements, worst " + worst.measurement + " at " +
              worst.ratio + " of the median; node " + printable(s.state) + ", reason: " + printable(s.reason));
      // A node already out of service is not a candidate, so it uses up none of the allowance.
      if (out_of_service(s.state)) {
        const bool ours = s.reason.compare(0, kReasonPrefix.size(), kReasonPrefix) == 0;
        const std::string why = ours ? "already taken out by this program"
                                     : printable(s.state) + " for a reason not this program's";
        comment("  " + why + "; left as it is");
        leave(v.host, why);
        continue;
      }
      // The reason must begin with kReasonPrefix: a later run knows its own drains by that alone,
      // here and when it resumes.
      drains.push_back({v.host, std::string(kReasonPrefix) + " slow in " + worst.measurement + ", " + worst.ratio +
                                    " of the median" + (c.job.empty() ? "" : " (job " + c.job + ")")});
      continue;
    }
    std::string what = "healthy";
    if (count > 0)
      what += " (slow in " + std::to_string(count) + " measurement(s), fewer than " +
              std::to_string(c.min_measurements) + ")";
    if (node == c.nodes->end()) {
      comment(host + ": " + what + "; not a Slurm node, nothing to do");
      leave(v.host, "not a Slurm node");
      continue;
    }
    const NodeState& s = node->second;
    comment(host + ": " + what + "; node " + printable(s.state) + ", reason: " + printable(s.reason));
    // Narrower than out_of_service: only a drain is undone, so a node that is merely down is not
    // resumed, even with this program's prefix.
    const bool drained = s.state.find("drain") != std::string::npos || s.state.find("drng") != std::string::npos;
    if (drained && s.reason.compare(0, kReasonPrefix.size(), kReasonPrefix) == 0) {
      if (c.may_resume) {
        resumes.push_back({PlanLine::Resume, v.host, {}});
      } else {
        comment("  " + c.no_resume);
        leave(v.host, c.no_resume);
      }
    } else if (out_of_service(s.state)) {
      comment("  " + printable(s.state) + " for a reason not this program's; left as it is");
      leave(v.host, printable(s.state) + " for a reason not this program's");
    } else {
      leave(v.host, "healthy");
    }
  }

  if (outsiders.count > 0)
    error("the output of job " + c.job + " names " + outsiders.text() + " that " +
          (outsiders.count == 1 ? "is" : "are") + " not among the job's nodes (" + printable(c.job_nodelist) +
          "), judged or not; left as " + (outsiders.count == 1 ? "it is" : "they are"));
  if (unjudged_others.count > 0)
    comment("not judged in this run, and no Slurm node: " + unjudged_others.text() + "; nothing to do");

  // A run that finds more of its nodes slow than its share points at the storage or the
  // run, not at the nodes: none is drained. A job's inputs share one allowance.
  std::size_t allowed = share_of(c.max_share, total);
  // The sizes are unsigned, so the subtraction is guarded against wrapping. With a share of 5
  // nodes and 3 taken, 2 remain; with 5 or more taken, none.
  if (!c.job.empty()) allowed = allowed > taken ? allowed - taken : 0;
  // All or nothing: three candidates with two allowed drain no node, rather than two picked by
  // their order.
  if (drains.size() > allowed) {
    lines.push_back({PlanLine::Finding, {},
                     std::to_string(drains.size()) + " of the " + std::to_string(total) +
                         " nodes of this run found slow, more than it may take out (" + std::to_string(allowed) +
                         ": at most " + c.max_share_text + " of them, never all" +
                         (c.job.empty() ? ", counting only the nodes Slurm knows" : "") +
                         "): that points at the storage or the run rather than at the nodes; none drained"});
    for (const Candidate& d : drains) leave(d.host, "one of more slow nodes than the run may take out");
    // Emptied before `taken` is raised, so that refused drains use up nothing of the job's
    // allowance.
    drains.clear();
  }
  // Resumes are not bound by the share, and stand in the plan even when the drains were refused.
  lines.insert(lines.end(), resumes.begin(), resumes.end());
  taken += drains.size();
  for (const Candidate& d : drains) lines.push_back({PlanLine::Drain, d.host, d.reason});
  return lines;
}

std::string shown(const PlanLine& line) {
  switch (line.kind) {
    case PlanLine::Comment: return "# " + line.text;
    case PlanLine::Drain: return "drain " + line.host + " " + line.text;
    case PlanLine::Resume: return "resume " + line.host;
    case PlanLine::Leave: return "leave " + line.host + " " + line.text;
    case PlanLine::Error:
    case PlanLine::Finding: return line.text;
  }
  // Each kind has returned above; this covers a value outside the enumerators, which the language
  // allows.
  return line.text;
}

}  // namespace drain
