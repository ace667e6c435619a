// drives-drain-plan: the deciding half of drives-drain-slow-nodes. It reads what a run of
// the benchmark found (through the reader, on files or on a job's output read with the job
// user's rights), asks Slurm about the job and the nodes, and prints a plan that the shell
// half carries out with scontrol:
//
//   # TEXT               what was read and found, for the log
//   drain HOST REASON    take HOST out of service with REASON
//   resume HOST          return HOST, which this program took out, to service
//   leave HOST WHY       change nothing on HOST, for the reason WHY
//
// Errors and findings go to standard error. Everything it waits for ends by its deadline,
// a part of --time-limit that leaves the rest to the acting half. Plain POSIX.
//
// Exit status: 0 planned, 1 an input could not be read, Slurm could not be asked, the time
// ran out, or a run named a host outside its job or unknown to Slurm (the plan holds what
// could be decided), 2 usage.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "drain/children.h"
#include "drain/config.h"
#include "drain/job_names.h"
#include "drain/plan.h"
#include "drain/text.h"

namespace {

using namespace drain;

const char* const kProgram = "drives-drain-slow-nodes";
const char* const kDefaultConfig = "/etc/drives/drain-slow-nodes.conf";
constexpr std::size_t kMaxOutputBytes = std::size_t(64) << 20;  // a run's output, read up to
constexpr std::size_t kMaxReaderBytes = std::size_t(16) << 20;  // the reader's verdicts
constexpr std::size_t kMaxSlurmBytes = std::size_t(16) << 20;   // an answer of Slurm's

const char* const kUsage =
    "Usage: drives-drain-plan [OPTIONS] FILE...            plan from result files or console captures\n"
    "       drives-drain-plan [OPTIONS] --job ID [FILE...]  from job ID's output (or FILE, about its nodes)\n"
    "       drives-drain-plan [OPTIONS]                     as EpilogSlurmctld: the job that just ended\n"
    "The deciding half of drives-drain-slow-nodes, which takes the same options (but --apply and\n"
    "--planner) and carries the plan out; see drives-drain-slow-nodes(1). Standard output is the plan:\n"
    "  # TEXT               what was read and found\n"
    "  drain HOST REASON    take HOST out of service with REASON\n"
    "  resume HOST          return HOST, taken out by this program, to service\n"
    "  leave HOST WHY       change nothing on HOST, for the reason WHY\n"
    "Options: --job ID, --min-measurements N (1 to 6, default 2), --slow-fraction F, --max-share F,\n"
    "--trusted-users LIST, --trusted-accounts LIST, --config FILE|none, --time-limit S (1 to 600,\n"
    "default 60), --reader PATH (default drives_results), --output-reader PATH (default\n"
    "drives-read-job-output), -h/--help.\n"
    "Exit status: 0 planned, 1 something could not be read or decided (standard error says what;\n"
    "the plan holds what could be), 2 usage.\n";

bool failed = false;

void say(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}
void comment(const std::string& text) { say("# " + text); }
void to_stderr(const std::string& text) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s\n", kProgram, text.c_str());
  std::fflush(stderr);
}
void error(const std::string& text) {
  to_stderr(text);
  failed = true;
}

[[noreturn]] void usage_error(const std::string& text) {
  std::fprintf(stderr, "%s: %s\nRun %s --help for the usage.\n", kProgram, text.c_str(), kProgram);
  std::exit(2);
}

struct Options {
  std::string job, slow_fraction, max_share, config = kDefaultConfig;
  bool config_given = false;
  int min_measurements = 2;
  int time_limit = 60;
  std::string reader = "drives_results", output_reader = "drives-read-job-output";
  std::vector<std::string> trusted_users, trusted_accounts, files;
};

bool job_id(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  if (i == 0 || i > 18) return false;
  if (i == text.size()) return true;
  if (text[i] != '_' || i + 1 == text.size() || text.size() - i > 19) return false;
  for (++i; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

bool small_number(const std::string& text, int min, int max, int& value) {
  if (text.empty() || text.size() > 3) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value >= min && value <= max && text[0] != '0';
}

Options parse_options(int argc, char** argv) {
  Options o;
  bool files_only = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i], value;
    if (files_only || arg.empty() || arg[0] != '-' || arg == "-") {
      o.files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      files_only = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    }
    bool has_value = false;
    if (const std::size_t eq = arg.find('='); arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      has_value = true;
    }
    static const char* const with_value[] = {"--job", "--min-measurements", "--slow-fraction", "--max-share",
                                             "--trusted-users", "--trusted-accounts", "--config", "--time-limit",
                                             "--reader", "--output-reader"};
    bool known = false;
    for (const char* name : with_value) known = known || arg == name;
    if (!known) usage_error("unknown option " + printable(arg));
    if (!has_value) {
      if (i + 1 >= argc) usage_error(arg + " needs a value");
      value = argv[++i];
    }
    std::string why;
    if (arg == "--job") {
      if (!job_id(value)) usage_error("--job takes a job id, not '" + printable(value) + "'");
      o.job = value;
    } else if (arg == "--min-measurements") {
      if (!small_number(value, 1, 6, o.min_measurements))
        usage_error("--min-measurements takes 1 to 6, not '" + printable(value) + "'");
    } else if (arg == "--slow-fraction") {
      o.slow_fraction = value;
    } else if (arg == "--max-share") {
      std::uint32_t share;
      if (!parse_share(value, share))
        usage_error("--max-share takes a fraction from 0 to 1, not '" + printable(value) + "'");
      o.max_share = value;
    } else if (arg == "--trusted-users") {
      if (!split_names(value, o.trusted_users, why)) usage_error(why);
    } else if (arg == "--trusted-accounts") {
      if (!split_names(value, o.trusted_accounts, why)) usage_error(why);
    } else if (arg == "--config") {
      o.config = value;
      o.config_given = true;
    } else if (arg == "--time-limit") {
      if (!small_number(value, 1, 600, o.time_limit))
        usage_error("--time-limit takes 1 to 600 seconds, not '" + printable(value) + "'");
    } else if (arg == "--reader") {
      o.reader = value;
    } else if (arg == "--output-reader") {
      o.output_reader = value;
    }
  }
  return o;
}

Clock::time_point deadline;
int time_limit = 60;

[[noreturn]] void out_of_time(const std::string& what) {
  error("the time limit of " + std::to_string(time_limit) + " s ran out while " + what +
        "; stopped, nothing more changed");
  std::exit(1);
}

/// Slurm's answer to a client's question: its standard output, or an exit with the reason.
bool ask_slurm(const std::vector<std::string>& command, const std::string& about, std::string& answer,
               std::string& why) {
  const PipelineResult r = run_pipeline({command}, deadline, kMaxSlurmBytes);
  if (r.timed_out) out_of_time("asking Slurm about " + about);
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

struct Job {
  std::string id;
  bool epilogue = false;
};

/// One field of the job: the epilogue's variable `env` when Slurm set it for this job,
/// else that field alone from squeue, so that no string of the job's (its name, comment
/// or paths) can pass for another field.
std::string job_field(const Job& job, const char* env, std::vector<std::string> format) {
  const char* id = std::getenv("SLURM_JOB_ID");
  const char* value = std::getenv(env);
  if (job.epilogue && id && job.id == id && value) return value;
  std::vector<std::string> command{"squeue", "-h", "-t", "all", "-j", job.id};
  command.insert(command.end(), format.begin(), format.end());
  std::string answer, why;
  if (!ask_slurm(command, "job " + job.id, answer, why)) {
    error(why);
    std::exit(1);
  }
  if (!answer.empty() && answer.back() == '\n') answer.pop_back();
  return answer;
}

}  // namespace

int main(int argc, char** argv) {
  const Clock::time_point start = Clock::now();
  Options o = parse_options(argc, argv);
  time_limit = o.time_limit;
  // The acting half gets a quarter of the time, at most 5 s, for its scontrol commands.
  const long long limit_ms = o.time_limit * 1000LL;
  deadline = start + std::chrono::milliseconds(limit_ms - std::min(5000LL, limit_ms / 4));

  Job job;
  job.id = o.job;
  const char* context = std::getenv("SLURM_SCRIPT_CONTEXT");
  job.epilogue = context && std::strcmp(context, "epilog_slurmctld") == 0;
  if (job.epilogue && job.id.empty() && o.files.empty()) {
    const char* id = std::getenv("SLURM_JOB_ID");
    job.id = id ? id : "";
    if (!job_id(job.id)) {
      error("not a job id: '" + printable(job.id) + "'");
      return 1;
    }
  }
  if (job.id.empty() && o.files.empty()) usage_error("give result files or --job ID (or run as EpilogSlurmctld)");

  // A job is a benchmark job when its name or comment holds the word "drives"; the
  // epilogue of any other job ends here, at once and without a word.
  if (!job.id.empty()) {
    const std::string name = job_field(job, "SLURM_JOB_NAME", {"-o", "%j"});
    const std::string job_comment = job_field(job, "SLURM_JOB_COMMENT", {"-o", "%k"});
    if (!holds_word(name, "drives") && !holds_word(job_comment, "drives")) {
      if (job.epilogue) return 0;
      error("job " + job.id + " is not a benchmark job (neither its name nor its comment holds the word \"drives\")");
      return 1;
    }
  }

  // The site's settings.
  Settings settings;
  if (o.config != "none") {
    const ConfigResult c = read_config(o.config, settings);
    if (c.status == ConfigStatus::Refused) {
      error("the configuration " + printable(o.config) +
            " is not a regular file owned by root and writable by root alone, in directories of the same kind: " +
            c.why + "; not used, nothing changed");
      return 1;
    }
    if (c.status == ConfigStatus::Missing) {
      if (o.config_given) {
        error("the configuration " + printable(o.config) + " cannot be read: " + c.why + "; nothing changed");
        return 1;
      }
      to_stderr("no site configuration: " + c.why + "; no user or account is trusted but those of the options, "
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

  std::string user, account;
  std::string job_uid, job_gid;
  bool job_output = false;
  bool trusted = false;
  if (!job.id.empty()) {
    user = job_field(job, "SLURM_JOB_USER", {"-o", "%u"});
    account = job_field(job, "SLURM_JOB_ACCOUNT", {"-o", "%a"});
    job_uid = job_field(job, "SLURM_JOB_UID", {"-o", "%U"});
    job_gid = job_field(job, "SLURM_JOB_GID", {"-o", "%G"});
    plan_context.job_nodelist = job_field(job, "SLURM_JOB_NODELIST", {"-o", "%N"});
    const auto numeric = [](const std::string& s) {
      return !s.empty() && s.size() < 10 && s.find_first_not_of("0123456789") == std::string::npos;
    };
    if (!numeric(job_uid) || !numeric(job_gid)) {
      error("job " + job.id + ": Slurm gives no numeric user and group (" + printable(job_uid) + ", " +
            printable(job_gid) + ")");
      return 1;
    }
    trusted = listed(settings.trusted_users, user) || listed(settings.trusted_accounts, account);
    const std::string who = "job " + job.id + " of user " + printable(user) + " (account " + printable(account) + ")";
    if (job.epilogue && !trusted) {
      comment(who + " is a benchmark job, but neither the user nor the account is one the site trusts to drain "
                    "nodes (trusted-users, trusted-accounts); nothing changed");
      return 0;
    }
    // The job's output is believed only about the job's own nodes.
    std::string why;
    if (plan_context.job_nodelist.empty() || plan_context.job_nodelist == "(null)" ||
        !expand_hostlist(plan_context.job_nodelist, plan_context.job_nodes, why)) {
      error("job " + job.id + ": its node list (" +
            (plan_context.job_nodelist.empty() ? std::string("none") : printable(plan_context.job_nodelist)) +
            ") cannot be read" + (why.empty() ? "" : ": " + why));
      return 1;
    }
    plan_context.job = job.id;
    if (o.files.empty()) {
      std::string stdout_name(trimmed_end(job_field(job, "SLURM_JOB_STDOUT", {"-O", "STDOUT:4096"})));
      if (stdout_name.empty() || stdout_name == "(null)") {
        error("job " + job.id + " has no output file");
        return 1;
      }
      JobFields fields;
      fields.id = job.id;
      fields.user = user;
      fields.first_node = plan_context.job_nodes.front();
      if (pattern_uses(stdout_name, 'x')) fields.name = job_field(job, "SLURM_JOB_NAME", {"-o", "%j"});
      if (pattern_uses(stdout_name, 'A')) fields.array_job_id = job_field(job, "SLURM_ARRAY_JOB_ID", {"-o", "%F"});
      if (pattern_uses(stdout_name, 'a')) fields.array_task_id = job_field(job, "SLURM_ARRAY_TASK_ID", {"-o", "%K"});
      std::string expanded;
      if (!expand_output_name(stdout_name, fields, expanded, why)) {
        error("job " + job.id + ": " + why);
        return 1;
      }
      if (expanded[0] != '/') expanded = job_field(job, "SLURM_JOB_WORK_DIR", {"-o", "%Z"}) + "/" + expanded;
      if (expanded.size() >= PATH_MAX) {
        error("job " + job.id + ": the output name in its directory would be longer than PATH_MAX");
        return 1;
      }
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

  bool asked = false;
  NodeStates nodes;
  std::size_t taken = 0;
  for (const std::string& file : o.files) {
    const std::string name = printable(file);
    // The job's own output is read with the job user's rights and must be that user's
    // regular file; a file the operator names is read as the operator.
    const long long left_ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left_ms <= 0) out_of_time("reading " + name);
    std::vector<std::string> helper{o.output_reader, "--max-bytes", std::to_string(kMaxOutputBytes), "--seconds",
                                    std::to_string((left_ms + 999) / 1000)};
    if (job_output) helper.insert(helper.end(), {"--uid", job_uid, "--gid", job_gid});
    helper.insert(helper.end(), {"--", file});
    std::vector<std::string> reader{o.reader, "--format", "slow-hosts"};
    if (!o.slow_fraction.empty()) reader.insert(reader.end(), {"--slow-fraction", o.slow_fraction});
    reader.push_back("-");
    const PipelineResult r = run_pipeline({helper, reader}, deadline, kMaxReaderBytes);
    const Ended &h = r.ended[0], &rd = r.ended[1];
    const std::string h_err = printable(trimmed_end(h.err), 2000), r_err = printable(trimmed_end(rd.err), 2000);
    if (r.timed_out) out_of_time("reading " + name);
    if (r.too_much) {
      error("cannot read " + name + ": the reader's verdicts exceed " + std::to_string(kMaxReaderBytes) + " bytes");
      continue;
    }
    if (h.exited && h.status == 1) {
      error(name + " not read: " + h_err);
      continue;
    }
    if (rd.signalled) {
      error("cannot read " + name + ": the reader " + printable(o.reader) + " " + ended_how(rd) + ": " + r_err);
      continue;
    }
    if (!h.exited || h.status != 0) {
      error(name + " not read: drives-read-job-output " + ended_how(h) + ": " + h_err);
      continue;
    }
    if (!rd.exited || rd.status != 0) {
      error("cannot read " + name + ": " + r_err);
      continue;
    }
    std::vector<Verdict> verdicts;
    std::string why;
    if (!parse_verdicts(r.out, verdicts, why)) {
      error("cannot read " + name + ": " + why);
      continue;
    }
    // Slurm's nodes, asked once: their states, and which hosts are nodes at all.
    if (!asked) {
      asked = true;
      std::string answer;
      if (!ask_slurm({"sinfo", "-h", "-N", "-o", "%N|%T|%E"}, "its nodes", answer, why) ||
          !parse_node_states(answer, nodes, why)) {
        error(why + "; no node is changed");
        nodes.clear();
        plan_context.nodes = nullptr;
      } else {
        plan_context.nodes = &nodes;
      }
    }
    comment(name + (job.id.empty() ? "" : " (job " + job.id + ")") + ":");
    for (const PlanLine& line : plan_input(verdicts, plan_context, taken)) {
      if (line.kind == PlanLine::Error)
        error(line.text);
      else if (line.kind == PlanLine::Finding)
        to_stderr(line.text);
      else
        say(shown(line));
      // A later input is judged against the states this plan leaves, so that the later
      // run wins, as when each input's changes are made before the next is read.
      if (plan_context.nodes && line.kind == PlanLine::Drain) nodes[line.host] = {"drained (planned)", line.text};
      if (plan_context.nodes && line.kind == PlanLine::Resume) nodes[line.host] = {"idle (planned)", "none"};
    }
  }
  return failed ? 1 : 0;
}
