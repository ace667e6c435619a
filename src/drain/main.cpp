// drives-drain-slow-nodes: takes the nodes that a run of drives_mpi_ppc64_freebsd found
// slow out of Slurm's service, with a reason of its own; by an operator's hand, also
// returns to service the nodes it took out that a later run finds healthy. With --health
// (as slurmd's HealthCheckProgram) it runs drives_health's check on this node instead and
// drains or resumes this node on its status (health_mode.h).
//
// It reads the site's configuration, asks Slurm about the job and the nodes, reads each
// run through the reader (a job's output with the job user's rights, by
// drives-read-job-output), plans what to change (plan.h) and makes each change with
// scontrol, after asking Slurm for the node again (act.h). One deadline, --time-limit,
// covers all of it (deadline.h); the log is bounded (log.h). A job's output is written by
// the job's user, who chooses its path, content and name: see docs/clusters.md for what
// the program believes of it. Plain POSIX.
//
// Exit status: 0 done, 1 an input could not be read, Slurm could not be asked or refused a
// change, the time ran out, or a run named a host outside its job or unknown to Slurm
// (the log says which), 2 usage.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "drain/act.h"
#include "drain/check_run.h"
#include "drain/children.h"
#include "drain/config.h"
#include "drain/deadline.h"
#include "drain/health_mode.h"
#include "drain/job_names.h"
#include "drain/log.h"
#include "drain/mode_options.h"
#include "drain/options.h"
#include "drain/plan.h"
#include "owned/text.h"

namespace {

using namespace drain;

const char* const kProgram = "drives-drain-slow-nodes";
constexpr std::size_t kMaxOutputBytes = std::size_t(64) << 20;  // a run's output, read up to
constexpr std::size_t kMaxReaderBytes = std::size_t(16) << 20;  // the reader's verdicts
constexpr std::size_t kMaxSlurmBytes = std::size_t(16) << 20;   // an answer of Slurm's

[[noreturn]] void usage_error(const std::string& text) {
  std::fprintf(stderr, "%s: %s\nRun %s --help for the usage.\n", kProgram, text.c_str(), kProgram);
  std::exit(2);
}

/// The directory this program lies in (its links resolved), or empty.
std::string program_dir(const char* argv0) {
  std::string path = argv0 ? argv0 : "";
  if (path.find('/') == std::string::npos) {
    const char* env = std::getenv("PATH");
    const std::string dirs = env ? env : "";
    std::string found;
    for (std::size_t at = 0; at <= dirs.size() && found.empty();) {
      const std::size_t end = std::min(dirs.find(':', at), dirs.size());
      const std::string candidate = (end > at ? dirs.substr(at, end - at) : ".") + "/" + path;
      if (access(candidate.c_str(), X_OK) == 0) found = candidate;
      at = end + 1;
    }
    path = found;
  }
  char real[PATH_MAX];
  if (path.empty() || !realpath(path.c_str(), real)) return {};
  std::string dir = real;
  return dir.substr(0, dir.rfind('/'));
}

/// `given`, else NAME beside this program or in ../libexec/drives, else NAME (on PATH).
std::string helper(const std::string& given, const std::string& dir, const std::string& name) {
  if (!given.empty()) return given;
  for (const std::string& candidate : {dir + "/" + name, dir + "/../libexec/drives/" + name}) {
    struct stat st;
    if (!dir.empty() && stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return name;
}

/// The names of `names` from `from` on, the first few of them, for "not read: ...".
std::string names_from(const std::vector<std::string>& names, std::size_t from) {
  std::string text;
  const std::size_t shown = 5;
  for (std::size_t i = from; i < names.size() && i < from + shown; ++i)
    text += (i > from ? ", " : "") + printable(names[i]);
  if (names.size() > from + shown) text += ", and " + std::to_string(names.size() - from - shown) + " more";
  return text;
}

struct Run {
  Options o;
  Log log;
  int time_limit = 60;
  std::vector<std::string> inputs;  // the files, as named
  std::size_t next_input = 0;       // the first not yet read
  std::vector<Change> pending;      // this input's changes not yet made

  /// The time ran out while `doing`: says so and what was not done, and ends with 1.
  [[noreturn]] void out_of_time(const std::string& doing) {
    std::string left;
    if (!pending.empty()) {
      left += "; not done:";
      for (std::size_t i = 0; i < pending.size() && i < 5; ++i)
        left += std::string(i ? "," : "") + " " + (pending[i].kind == Change::Drain ? "drain " : "resume ") +
                printable(pending[i].node);
      if (pending.size() > 5) left += ", and " + std::to_string(pending.size() - 5) + " more";
    }
    if (next_input < inputs.size()) left += "; not read: " + names_from(inputs, next_input);
    log.last_error("the time limit of " + std::to_string(time_limit) + " s ran out while " + doing +
                   "; stopped, nothing more changed" + left);
    finish();
  }
  [[noreturn]] void finish() {
    if (!o.apply) log.action("(dry run: nothing changed; --apply acts)");
    log.finish();
    std::exit(log.failed() ? 1 : 0);
  }
  [[noreturn]] void fail(const std::string& text) {
    log.error(text);
    finish();
  }
};

struct Job {
  std::string id;
  bool epilogue = false;
};

/// Slurm's answer to a client's question: its standard output, or false and the reason.
bool ask_slurm(Run& run, const std::vector<std::string>& command, const std::string& about, Clock::time_point deadline,
               std::string& answer, std::string& why) {
  const PipelineResult r = run_pipeline({command}, deadline, kMaxSlurmBytes);
  if (r.timed_out) run.out_of_time("asking Slurm about " + about);
  const Ended& e = r.ended[0];
  if (!e.exited || e.status != 0 || r.too_much) {
    std::string err(trimmed_end(e.err));
    why = "Slurm could not be asked about " + about + ": " + command[0] + " " + ended_how(e) +
          (r.too_much ? " (its answer too long)" : "") + (err.empty() ? "" : ": " + printable(err, 1000));
    return false;
  }
  answer = r.out;
  return true;
}

/// One field of the job: the epilogue's variable `env` when Slurm set it for this job,
/// else that field alone from squeue, so that no string of the job's (its name, comment
/// or paths) can pass for another field.
std::string job_field(Run& run, const Job& job, const char* env, std::vector<std::string> format,
                      Clock::time_point deadline) {
  const char* id = std::getenv("SLURM_JOB_ID");
  const char* value = std::getenv(env);
  if (job.epilogue && id && job.id == id && value) return value;
  std::vector<std::string> command{"squeue", "-h", "-t", "all", "-j", job.id};
  command.insert(command.end(), format.begin(), format.end());
  std::string answer, why;
  if (!ask_slurm(run, command, "job " + job.id, deadline, answer, why)) run.fail(why);
  if (!answer.empty() && answer.back() == '\n') answer.pop_back();
  return answer;
}

/// The health mode: the check on this node, then at most one change to it.
[[noreturn]] void health_mode(Run& run, const Budget& budget, const char* argv0) {
  const Options& o = run.o;
  Log& log = run.log;
  if (!o.job.empty()) usage_error("--health takes no --job");
  if (o.baseline.empty()) usage_error("--health needs --baseline FILE");
  if (o.files.size() != 1) usage_error("--health takes one directory to check");
  if (const std::string odd = odd_check_dir(o.files[0]); !odd.empty()) usage_error(odd);
  if (const std::string odd = odd_state_dir(o.state_dir); !odd.empty()) usage_error(odd);
  // The check ends where reading ends (deadline.h), its own budget 2 s before.
  const long long reading_ms =
      o.time_limit * 1000LL -
      std::chrono::duration_cast<std::chrono::milliseconds>(budget.for_acting() - budget.for_reading()).count();
  if (o.check_seconds * 1000LL + 2000 > reading_ms)
    usage_error("the check's --seconds " + std::to_string(o.check_seconds) + " does not fit in --time-limit " +
                std::to_string(o.time_limit) + " (it must end 2 s before the time kept for acting, " +
                std::to_string((o.time_limit * 1000LL - reading_ms) / 1000) + " s)");
  // This node's name: the option's, slurmd's, else the host's (and its first label).
  std::vector<std::string> names;
  if (!o.node.empty()) {
    names.push_back(o.node);
  } else if (const char* env = std::getenv("SLURMD_NODENAME"); env && *env) {
    if (!is_node_name(env)) usage_error("SLURMD_NODENAME is not a node name: '" + printable(env) + "'; give --node");
    names.push_back(env);
  } else {
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0 || !is_node_name(host))
      usage_error("this host's name is not a node name: '" + printable(host) + "'; give --node");
    names.push_back(host);
    const std::string first = names[0].substr(0, names[0].find('.'));
    if (first != names[0] && is_node_name(first)) names.push_back(first);
  }
  const std::string program = helper(o.health_program, program_dir(argv0), "drives_health");
  if (program.empty() || program[0] != '/')
    usage_error("drives_health is neither beside this program nor in ../libexec/drives; give --health-program PATH");

  // The count of passes, read before anything runs: a state directory that may not be
  // believed changes nothing.
  const uid_t owner = geteuid();
  HealthCounts counts;
  std::string why;
  if (!read_counts(o.state_dir, names[0], owner, counts, why)) run.fail(why + "; not used, nothing changed");
  std::uint32_t max_share = kHealthMaxShare;
  if (!o.max_share.empty()) parse_share(o.max_share, max_share);

  std::vector<std::string> check{program, "check", "--seconds", std::to_string(o.check_seconds), "--baseline",
                                 o.baseline};
  if (!o.peers.empty()) check.insert(check.end(), {"--peers", o.peers, "--node", names[0]});
  if (!o.as_user.empty()) check.insert(check.end(), {"--as-user", o.as_user});
  check.insert(check.end(), {"--", o.files[0]});
  // The check's budget and its margin for a call that hangs, then it is killed and
  // counts as hanging (check_run.h); its output is read until then, not until it closes.
  const int check_limit = o.check_seconds + kHangMarginSeconds;
  const PipelineResult r =
      run_pipeline({check}, std::min(budget.for_reading(), Clock::now() + std::chrono::seconds(check_limit)), 64 * 1024);
  const CheckResult c = judge_check(r, check_limit);
  if (c.kind == CheckResult::Broken)
    run.fail("the check " + printable(program) + " " + ended_how(r.ended[0]) + ": " + printable(c.line, 1000) +
             "; nothing changed");
  if (c.kind == CheckResult::CannotJudge) {
    log.error("the check cannot judge (status 2): " + printable(c.line, 1000) + "; nothing changed");
    log.finish();
    std::exit(2);
  }
  if (c.hung)
    log.finding("the check " + printable(program) + " did not end within " + std::to_string(check_limit) +
                " s (its budget and " + std::to_string(kHangMarginSeconds) +
                " s): killed with its process group, and taken for a check that hangs");
  const std::string& line = c.line;
  log.note("health check on " + printable(o.files[0]) + ": status " + std::to_string(c.status) + ": " + printable(line, 1000));

  // This node as Slurm shows it.
  std::string answer;
  NodeStates nodes;
  if (!ask_slurm(run, {"sinfo", "-h", "-N", "-o", "%N|%T|%E"}, "its nodes", budget.for_acting(), answer, why) ||
      !parse_node_states(answer, nodes, why))
    run.fail(why + "; nothing changed");
  std::string node;
  for (const std::string& name : names)
    if (node.empty() && nodes.count(name)) node = name;
  if (node.empty()) run.fail("Slurm knows no node " + printable(names[0]) + (names.size() > 1 ? " (nor " + printable(names[1]) + ")" : "") + "; nothing changed");
  if (node != names[0] && !read_counts(o.state_dir, node, owner, counts, why))
    run.fail(why + "; not used, nothing changed");
  const NodeState& seen = nodes[node];
  int drained_by_health = 0, total = 0;
  const bool capped = health_cap_reached(nodes, max_share, drained_by_health, total);
  const HealthDecision d = decide_health(c.status, seen, counts, o.fails, capped);
  const std::string is = "node " + printable(node) + " is " + printable(seen.state) + ", reason: " + printable(seen.reason);
  HealthCounts keep{d.passes, d.fails};
  switch (d.action) {
    case HealthDecision::Storage:
      log.action("  the storage's verdict, not the node's (status 4): node " + printable(node) +
                 " left in service, nothing changed");
      break;
    case HealthDecision::Count:
      log.action("  failed " + std::to_string(d.fails) + " of " + std::to_string(o.fails) +
                 " checks in a row needed to drain node " + printable(node) + "; left in service");
      break;
    case HealthDecision::Capped:
      log.action("  not drained: " + std::to_string(drained_by_health) + " of Slurm's " + std::to_string(total) +
                 " nodes are drained with a \"drives-health: \" reason (--max-share " +
                 (o.max_share.empty() ? std::string("0.1") : o.max_share) + "); node " + printable(node) +
                 " left in service");
      break;
    case HealthDecision::None:
      log.note("  nothing to change: " + is);
      break;
    case HealthDecision::Leave:
      log.action("  left: " + is + ", not this mode's (\"drives-health: \"); left as it is");
      break;
    case HealthDecision::Wait:
      log.action("  passed " + std::to_string(d.passes) + " of " + std::to_string(kPassesToResume) +
                 " checks in a row needed to resume node " + printable(node) + "; left drained");
      break;
    case HealthDecision::Drain:
    case HealthDecision::Resume: {
      const Change change{d.action == HealthDecision::Drain ? Change::Drain : Change::Resume, node,
                          d.action == HealthDecision::Drain ? health_reason(line) : std::string(), seen};
      run.pending.push_back(change);
      std::string doing;
      const Acted acted = make_change(change, o.apply, budget.for_acting(), real_runner(), log, doing);
      if (acted == Acted::OutOfTime) run.out_of_time(doing);
      run.pending.clear();
      if (acted == Acted::Done || acted == Acted::Left) keep = HealthCounts();
      break;
    }
  }
  if (o.apply && (keep.passes != counts.passes || keep.fails != counts.fails) &&
      !write_counts(o.state_dir, node, owner, keep, why))
    run.fail(why);
  run.finish();
}

}  // namespace

int main(int argc, char** argv) {
  const Clock::time_point start = Clock::now();
  Run run;
  Options& o = run.o;
  std::string why;
  if (!parse_options(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), o, why)) usage_error(why);
  if (o.help) {
    std::fputs(usage_text().c_str(), stdout);
    return 0;
  }
  if (const std::string misplaced = misplaced_options(o); !misplaced.empty()) usage_error(misplaced);
  // Slurm may run an epilogue without PATH; its clients are found where they are installed.
  if (!std::getenv("PATH")) setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
  run.time_limit = o.time_limit;
  const Budget budget(start, o.time_limit);
  const Clock::time_point reading = budget.for_reading();
  Log& log = run.log;
  if (o.health) health_mode(run, budget, argc > 0 ? argv[0] : nullptr);
  if (!o.baseline.empty() || !o.health_program.empty() || !o.node.empty())
    usage_error("--baseline, --health-program and --node are for --health");

  Job job;
  job.id = o.job;
  const char* context = std::getenv("SLURM_SCRIPT_CONTEXT");
  job.epilogue = context && std::strcmp(context, "epilog_slurmctld") == 0;
  if (job.epilogue && job.id.empty() && o.files.empty()) {
    const char* id = std::getenv("SLURM_JOB_ID");
    job.id = id ? id : "";
    if (!is_job_id(job.id)) run.fail("not a job id: '" + printable(job.id) + "'");
  }
  if (job.id.empty() && o.files.empty()) usage_error("give result files or --job ID (or run as EpilogSlurmctld)");
  const std::string dir = program_dir(argc > 0 ? argv[0] : nullptr);
  const std::string reader_program = helper(o.reader, dir, "drives_results");
  const std::string output_reader = helper(o.output_reader, dir, "drives-read-job-output");

  // A job is a benchmark job when its name or comment holds the word "drives"; the
  // epilogue of any other job ends here, at once and without a word.
  if (!job.id.empty()) {
    const std::string name = job_field(run, job, "SLURM_JOB_NAME", {"-o", "%j"}, reading);
    const std::string job_comment = job_field(run, job, "SLURM_JOB_COMMENT", {"-o", "%k"}, reading);
    if (!holds_word(name, "drives") && !holds_word(job_comment, "drives")) {
      if (job.epilogue) return 0;
      run.fail("job " + job.id + " is not a benchmark job (neither its name nor its comment holds the word \"drives\")");
    }
  }

  // The site's settings.
  Settings settings;
  if (o.config != "none") {
    const ConfigResult c = read_config(o.config, settings);
    if (c.status == ConfigStatus::Refused)
      run.fail("the configuration " + printable(o.config) +
               " is not a regular file owned by root and writable by root alone, in directories of the same kind: " +
               c.why + "; not used, nothing changed");
    if (c.status == ConfigStatus::Missing) {
      if (o.config_given) run.fail("the configuration " + printable(o.config) + " cannot be read: " + c.why +
                                   "; nothing changed");
      log.finding("no site configuration: " + c.why + "; no user or account is trusted but those of the options, "
                  "max-share is " + (o.max_share.empty() ? "0.5" : o.max_share) + " (--config none: no file wanted)");
    }
  }
  for (const std::string& u : o.trusted_users) settings.trusted_users.push_back(u);
  for (const std::string& a : o.trusted_accounts) settings.trusted_accounts.push_back(a);
  PlanContext plan_context;
  plan_context.min_measurements = o.min_measurements;
  if (!o.max_share.empty()) {
    parse_share(o.max_share, plan_context.max_share);
    plan_context.max_share_text = o.max_share;
  } else if (settings.has_max_share) {
    plan_context.max_share = settings.max_share;
    char text[16];
    std::snprintf(text, sizeof text, "%g", settings.max_share / 1e6);
    plan_context.max_share_text = text;
  }

  std::string job_uid, job_gid;
  bool job_output = false;
  if (!job.id.empty()) {
    const std::string user = job_field(run, job, "SLURM_JOB_USER", {"-o", "%u"}, reading);
    const std::string account = job_field(run, job, "SLURM_JOB_ACCOUNT", {"-o", "%a"}, reading);
    job_uid = job_field(run, job, "SLURM_JOB_UID", {"-o", "%U"}, reading);
    job_gid = job_field(run, job, "SLURM_JOB_GID", {"-o", "%G"}, reading);
    plan_context.job_nodelist = job_field(run, job, "SLURM_JOB_NODELIST", {"-o", "%N"}, reading);
    const auto numeric = [](const std::string& s) {
      return !s.empty() && s.size() < 10 && s.find_first_not_of("0123456789") == std::string::npos;
    };
    if (!numeric(job_uid) || !numeric(job_gid))
      run.fail("job " + job.id + ": Slurm gives no numeric user and group (" + printable(job_uid) + ", " +
               printable(job_gid) + ")");
    const bool trusted = listed(settings.trusted_users, user) || listed(settings.trusted_accounts, account);
    const std::string who = "job " + job.id + " of user " + printable(user) + " (account " + printable(account) + ")";
    if (job.epilogue && !trusted) {
      log.note(who + " is a benchmark job, but neither the user nor the account is one the site trusts to drain "
                     "nodes (trusted-users, trusted-accounts); nothing changed");
      log.finish();
      return 0;
    }
    // The job's output is believed only about the job's own nodes.
    if (plan_context.job_nodelist.empty() || plan_context.job_nodelist == "(null)" ||
        !expand_hostlist(plan_context.job_nodelist, plan_context.job_nodes, why))
      run.fail("job " + job.id + ": its node list (" +
               (plan_context.job_nodelist.empty() ? std::string("none") : printable(plan_context.job_nodelist)) +
               ") cannot be read" + (why.empty() ? "" : ": " + why));
    plan_context.job = job.id;
    if (o.files.empty()) {
      std::string stdout_name(trimmed_end(job_field(run, job, "SLURM_JOB_STDOUT", {"-O", "STDOUT:4096"}, reading)));
      if (stdout_name.empty() || stdout_name == "(null)") run.fail("job " + job.id + " has no output file");
      JobFields fields;
      fields.id = job.id;
      fields.user = user;
      fields.first_node = plan_context.job_nodes.front();
      if (pattern_uses(stdout_name, 'x')) fields.name = job_field(run, job, "SLURM_JOB_NAME", {"-o", "%j"}, reading);
      if (pattern_uses(stdout_name, 'A'))
        fields.array_job_id = job_field(run, job, "SLURM_ARRAY_JOB_ID", {"-o", "%F"}, reading);
      if (pattern_uses(stdout_name, 'a'))
        fields.array_task_id = job_field(run, job, "SLURM_ARRAY_TASK_ID", {"-o", "%K"}, reading);
      std::string expanded;
      if (!expand_output_name(stdout_name, fields, expanded, why)) run.fail("job " + job.id + ": " + why);
      if (expanded[0] != '/')
        expanded = job_field(run, job, "SLURM_JOB_WORK_DIR", {"-o", "%Z"}, reading) + "/" + expanded;
      if (expanded.size() >= PATH_MAX)
        run.fail("job " + job.id + ": the output name in its directory would be longer than PATH_MAX");
      o.files.push_back(expanded);
      job_output = true;
    }
    // A healthy verdict returns a node to service only on the operator's own files or a
    // trusted job's report, and never from the epilogue.
    if (job_output && !trusted) {
      plan_context.may_resume = false;
      plan_context.no_resume = "the report of " + who + ", whom the site does not trust (trusted-users, "
                               "trusted-accounts), returns no node to service; left as it is";
    }
  }
  if (job.epilogue) {
    plan_context.may_resume = false;
    plan_context.no_resume = "the epilogue never returns a node to service; an operator may, by hand on a run they chose";
  }

  run.inputs = o.files;
  bool asked = false;
  NodeStates nodes;
  std::size_t taken = 0;
  const Runner runner = real_runner();
  for (const std::string& file : o.files) {
    const std::string name = printable(file);
    // The job's own output is read with the job user's rights and must be that user's
    // regular file; a file the operator names is read as the operator.
    const long long left_ms = std::chrono::duration_cast<std::chrono::milliseconds>(reading - Clock::now()).count();
    if (left_ms <= 0) run.out_of_time("reading " + name);
    ++run.next_input;
    std::vector<std::string> read_output{output_reader, "--max-bytes", std::to_string(kMaxOutputBytes), "--seconds",
                                         std::to_string((left_ms + 999) / 1000)};
    if (job_output) read_output.insert(read_output.end(), {"--uid", job_uid, "--gid", job_gid});
    read_output.insert(read_output.end(), {"--", file});
    std::vector<std::string> reader{reader_program, "--format", "slow-hosts"};
    if (!o.slow_fraction.empty()) reader.insert(reader.end(), {"--slow-fraction", o.slow_fraction});
    reader.push_back("-");
    const PipelineResult r = run_pipeline({read_output, reader}, reading, kMaxReaderBytes);
    const Ended &h = r.ended[0], &rd = r.ended[1];
    const std::string h_err = printable(trimmed_end(h.err), 2000), r_err = printable(trimmed_end(rd.err), 2000);
    if (r.timed_out) {
      --run.next_input;
      run.out_of_time("reading " + name);
    }
    if (r.too_much) {
      log.error("cannot read " + name + ": the reader's verdicts exceed " + std::to_string(kMaxReaderBytes) + " bytes");
      continue;
    }
    if (h.exited && h.status == 1) {
      log.error(name + " not read: " + h_err);
      continue;
    }
    if (rd.signalled) {
      log.error("cannot read " + name + ": the reader " + printable(reader_program) + " " + ended_how(rd) + ": " + r_err);
      continue;
    }
    // A reader that gives up ends the helper's writing with SIGPIPE: the reader says why.
    const bool helper_cut_off = h.signalled && h.status == SIGPIPE;
    if ((!h.exited || h.status != 0) && !helper_cut_off) {
      log.error(name + " not read: drives-read-job-output " + ended_how(h) + ": " + h_err);
      continue;
    }
    if (!rd.exited || rd.status != 0 || helper_cut_off) {
      log.error("cannot read " + name + ": " + (rd.exited && rd.status == 0 ? "drives-read-job-output " + ended_how(h) : r_err));
      continue;
    }
    std::vector<Verdict> verdicts;
    if (!parse_verdicts(r.out, verdicts, why, reading)) {
      if (Clock::now() >= reading) run.out_of_time("reading " + name + " (" + why + ")");
      log.error("cannot read " + name + ": " + why);
      continue;
    }
    // Slurm's nodes, asked once: their states, and which hosts are nodes at all.
    if (!asked) {
      asked = true;
      std::string answer;
      if (!ask_slurm(run, {"sinfo", "-h", "-N", "-o", "%N|%T|%E"}, "its nodes", reading, answer, why) ||
          !parse_node_states(answer, nodes, why)) {
        log.error(why + "; no node is changed");
        nodes.clear();
        plan_context.nodes = nullptr;
      } else {
        plan_context.nodes = &nodes;
      }
    }
    log.note("input " + name + (job.id.empty() ? "" : " (job " + job.id + ")") + ":");
    plan_context.deadline = budget.for_acting();
    const std::vector<PlanLine> plan = plan_input(verdicts, plan_context, taken);
    if (Clock::now() >= budget.for_acting()) run.out_of_time("planning " + name);
    for (const PlanLine& line : plan) {
      if (line.kind == PlanLine::Error)
        log.error(line.text);
      else if (line.kind == PlanLine::Finding)
        log.finding(line.text);
      else if (line.kind == PlanLine::Comment)
        log.note(line.text);
      else if (line.kind == PlanLine::Drain || line.kind == PlanLine::Resume)
        run.pending.push_back({line.kind == PlanLine::Drain ? Change::Drain : Change::Resume, line.host, line.text,
                               nodes[line.host]});
    }
    // This input's changes, each on the node as it is now, before the next input is
    // read; the next is judged against the states they leave, so that the later run wins.
    while (!run.pending.empty()) {
      const Change change = run.pending.front();
      if (Clock::now() >= budget.for_acting())
        run.out_of_time((change.kind == Change::Drain ? "about to drain " : "about to resume ") +
                        printable(change.node));
      std::string doing;
      const Acted acted = make_change(change, o.apply, budget.for_acting(), runner, log, doing);
      if (acted == Acted::OutOfTime) run.out_of_time(doing);
      run.pending.erase(run.pending.begin());
      if (acted == Acted::Done)
        nodes[change.node] = change.kind == Change::Drain ? NodeState{"drained", change.reason} : NodeState{"idle", "none"};
    }
  }
  run.finish();
}
