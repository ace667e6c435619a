/*
 * Turns the argument list into an Options structure and produces the help text, both from one
 * table of options. parse_options splits the arguments into files, flags and options with values,
 * looks each option up in kOptions and passes it to set(), which checks the value and stores it.
 * The first error ends the parse with false and a message in `why`. What depends on several
 * options together, such as the mode or the time budget, is left to the caller, because options
 * may come in any order.
 */
#include "drain/options.h"

#include <algorithm>
#include <cstdint>

#include "owned/text.h"

namespace drain {

namespace {

/// One option: its names, the name of its value (none for a flag) and its help, each
/// line of which is shown in the usage's second column.
struct Option {
  // The long spelling with its dashes. set() compares against it, parse_options records it in
  // Options::given, and the mode tables in mode_options.cpp must spell it the same way.
  const char* name;
  const char* short_name;  // or nullptr
  // Besides being shown in the usage, this decides the parse: when it is not null, the option
  // takes the text after '=' or else the next argument.
  const char* value;       // nullptr: a flag, which takes no value
  // Lines are separated by '\n' without one at the end, since a trailing newline would print as an
  // extra blank line.
  const char* help;
};

// A new option needs an entry here and a branch in set(): with the entry alone it would be
// accepted without effect. If one mode alone reads it, it also belongs in a table of
// mode_options.cpp. The ranges and defaults quoted in the help are plain text and must be kept in
// step with the code by hand.
const Option kOptions[] = {
    {"--apply", nullptr, nullptr, "act; without it, print what would be done and change nothing"},
    {"--job", nullptr, "ID", "the job whose output is read (or whose nodes FILE may name)"},
    {"--min-measurements", nullptr, "N",
     "a host is slow when the reader finds it slow in at least N\n"
     "of the six measurements (1 to 6, default 2, as the reader's\n"
     "table names a slow host)"},
    {"--slow-fraction", nullptr, "F", "the reader's --slow-fraction (default: the reader's, 0.8)"},
    {"--max-share", nullptr, "F",
     "one run drains at most this share of the job's nodes (without\n"
     "--job: of the run's hosts that are Slurm nodes), and never all\n"
     "of them; a run that finds more slow points at the storage and\n"
     "is only reported (default 0.5); with --health: drains no node\n"
     "while this share of Slurm's nodes is drained with a\n"
     "\"drives-health: \" reason (default 0.1)"},
    {"--trusted-users", nullptr, "LIST",
     "users (comma-separated, exact names) whose jobs may drain from\n"
     "the epilogue, and whose job outputs may resume by hand"},
    {"--trusted-accounts", nullptr, "LIST", "accounts (comma-separated, exact names), the same"},
    {"--config", nullptr, "FILE",
     "the site's settings (default /etc/drives/drain-slow-nodes.conf;\n"
     "\"none\": no file); the file and each directory above it owned\n"
     "by root and writable by no one else, lines \"KEY = VALUE\" with\n"
     "the keys trusted-users, trusted-accounts, max-share"},
    {"--time-limit", nullptr, "S",
     "the program ends within S seconds (1 to 600, default 60):\n"
     "reading, asking Slurm, planning and acting, helpers included"},
    {"--reader", nullptr, "PATH", "drives_results (default: beside this program, else on PATH)"},
    {"--output-reader", nullptr, "PATH",
     "drives-read-job-output (default: beside this program, or in\n"
     "../libexec/drives, else on PATH)"},
    {"--health", nullptr, nullptr,
     "the health mode: run drives_health check on this node and act\n"
     "on it (see below); takes --baseline and one directory"},
    {"--baseline", nullptr, "FILE", "the check's baseline (drives_health baseline)"},
    {"--seconds", nullptr, "S",
     "the check's budget (5 to 600 seconds, default 10); it must\n"
     "end 2 s before the time kept for acting (--time-limit)"},
    {"--health-program", nullptr, "PATH",
     "drives_health, an absolute path (default: beside this program,\n"
     "or in ../libexec/drives)"},
    {"--node", nullptr, "NAME",
     "this node's Slurm name (default: SLURMD_NODENAME, which slurmd\n"
     "gives its HealthCheckProgram, else the host name)"},
    {"--peers", nullptr, "DIR",
     "the check's --peers: a directory the nodes share, where each\n"
     "check leaves its figures and judges the node beside the\n"
     "others' (the node's name given as the check's --node)"},
    {"--fails", nullptr, "N",
     "drain a node in service only on the Nth failing check in a\n"
     "row (1 to 100, default 2), counted in the state directory"},
    {"--state-dir", nullptr, "DIR",
     "where the count of passing checks is kept (default\n"
     "/var/lib/drives-health, created mode 0700); it and each\n"
     "directory above it owned by root and writable by no one else"},
    {"--as-user", nullptr, "NAME",
     "the check measures as this ordinary account (drives_health\n"
     "--as-user), not as root; DIR must be root's or that user's"},
    {"--help", "-h", nullptr, "this text, on standard output"},
};

// Reads a plain decimal without sign, space or leading zero, so "0" and "05" are refused whatever
// `min` is. `value` is written only on success, which leaves the default in place after a refusal.
bool small_number(const std::string& text, int min, int max, int& value) {
  // At most three digits keeps the sum below 1000, so it cannot overflow; "600" goes through 6 and
  // 60 to 600.
  if (text.empty() || text.size() > 3 || text[0] == '0') return false;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < min || v > max) return false;
  value = v;
  return true;
}

/// Sets the option `o` to `value` in `options`; false and `why` when the value is not one.
bool set(const Option& o, const std::string& value, Options& options, std::string& why) {
  const std::string name = o.name;
  // Fills `why` and returns false, so that a branch can refuse with a single return.
  const auto bad = [&](const std::string& takes) {
    why = name + " takes " + takes + ", not '" + printable(value) + "'";
    return false;
  };
  if (name == "--apply") {
    options.apply = true;
  } else if (name == "--help") {
    // Recorded like any flag and parsing goes on, so a bad argument elsewhere is still an error.
    // main looks at it before the check for misplaced options, so --help may stand beside options
    // of either mode.
    options.help = true;
  } else if (name == "--job") {
    // The id later becomes an argument of squeue; this check means it starts with a digit and
    // cannot pass for an option there.
    if (!is_job_id(value)) return bad("a job id");
    options.job = value;
  } else if (name == "--min-measurements") {
    if (!small_number(value, 1, 6, options.min_measurements)) return bad("1 to 6");
  } else if (name == "--slow-fraction") {
    // Kept as text and handed to the reader as its own option; main leaves it out when it is
    // empty, as if it had not been given.
    options.slow_fraction = value;
  } else if (name == "--max-share") {
    // The parsed number is dropped, as parsing here serves to refuse a bad value early. The text
    // is kept because main parses it again for the chosen mode, whose default differs, and quotes
    // it in the log as typed.
    std::uint32_t share;
    if (!parse_share(value, share)) return bad("a fraction from 0 to 1");
    options.max_share = value;
  } else if (name == "--trusted-users") {
    // split_names is given `why` itself, so its result is returned directly instead of through
    // bad().
    return split_names(value, options.trusted_users, why);
  } else if (name == "--trusted-accounts") {
    return split_names(value, options.trusted_accounts, why);
  } else if (name == "--config") {
    options.config = value;
    // Tells a file the operator named from the default one: main fails when a named file is
    // missing, but logs a finding and goes on when the default is.
    options.config_given = true;
  } else if (name == "--time-limit") {
    if (!small_number(value, 1, 600, options.time_limit)) return bad("1 to 600 seconds");
  } else if (name == "--reader") {
    options.reader = value;
  } else if (name == "--output-reader") {
    options.output_reader = value;
  } else if (name == "--health") {
    options.health = true;
  } else if (name == "--baseline") {
    if (value.empty()) return bad("a file");
    options.baseline = value;
  } else if (name == "--seconds") {
    // Only the range is checked here. Whether the check also fits in --time-limit is tested by
    // main, once both values are known.
    if (!small_number(value, 5, 600, options.check_seconds)) return bad("5 to 600 seconds");
  } else if (name == "--health-program") {
    if (value.empty() || value[0] != '/') return bad("an absolute path");
    options.health_program = value;
  } else if (name == "--node") {
    if (!is_node_name(value)) return bad("a node name");
    options.node = value;
  } else if (name == "--peers") {
    if (value.empty() || value[0] != '/') return bad("an absolute path");
    options.peers = value;
  } else if (name == "--fails") {
    if (!small_number(value, 1, 100, options.fails)) return bad("1 to 100");
  } else if (name == "--as-user") {
    if (!is_user_name(value)) return bad("a user name");
    options.as_user = value;
  } else if (name == "--state-dir") {
    if (value.empty() || value[0] != '/') return bad("an absolute path");
    options.state_dir = value;
  }
  return true;
}

}  // namespace

// Accepts digits, optionally followed by '_' and more digits, as in an array task's id: "123" and
// "123_4" pass, while "123_" and "_4" do not.
bool is_job_id(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  // Eighteen digits at most, a number that still fits a signed 64-bit integer.
  if (i == 0 || i > 18) return false;
  if (i == text.size()) return true;
  // `i` stands on the underscore, so the rest may be 19 characters long: the underscore and 18
  // digits. For "123_4" i is 3 and the rest is 2 characters.
  if (text[i] != '_' || i + 1 == text.size() || text.size() - i > 19) return false;
  for (++i; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

// On false, `options` may already hold what came before the bad argument, so the caller should not
// go on with it. When an option with a single value is repeated, the later value replaces the
// earlier one.
bool parse_options(const std::vector<std::string>& args, Options& options, std::string& why) {
  bool files_only = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    // A lone "-" and an empty argument count as files. Keeping the empty one lets a later check
    // name it, as odd_check_dir does, instead of it vanishing from the count of files.
    if (files_only || arg.empty() || arg[0] != '-' || arg == "-") {
      options.files.push_back(arg);
      continue;
    }
    // Only the first "--" is a separator; a second one is taken as a file name.
    if (arg == "--") {
      files_only = true;
      continue;
    }
    std::string value;
    bool has_value = false;
    // Splits at the first '=', so "--config=a=b" has the value "a=b". The form is for long
    // options: "-h=x" stays whole and is reported as unknown.
    if (const std::size_t eq = arg.find('='); arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
      // Needed apart from `value`, because "--peers=" does give a value, an empty one, and must
      // not take the next argument instead.
      has_value = true;
    }
    const Option* found = nullptr;
    for (const Option& o : kOptions)
      if (arg == o.name || (o.short_name && arg == o.short_name)) found = &o;
    if (!found) {
      why = "unknown option " + printable(arg);
      return false;
    }
    if (!found->value) {
      if (has_value) {
        why = std::string(found->name) + " takes no value, not '" + printable(value) + "'";
        return false;
      }
    } else if (!has_value) {
      if (i + 1 >= args.size()) {
        why = std::string(found->name) + " needs a value";
        return false;
      }
      // The next argument is taken whatever it looks like, even with a leading dash; stepping `i`
      // keeps it from being parsed again as an option or a file.
      value = args[++i];
    }
    if (!set(*found, value, options, why)) return false;
    // Recorded after the value was accepted and under the long name, so "-h" is noted as "--help".
    // misplaced_options relies on this list to know what was typed, which the stored values cannot
    // show when they equal a default.
    options.given.push_back(found->name);
  }
  return true;
}

std::string usage_text() {
  std::string text =
      "Usage: drives-drain-slow-nodes [OPTIONS] FILE...          result files or console captures\n"
      "       drives-drain-slow-nodes [OPTIONS] --job ID          the output of job ID (its StdOut)\n"
      "       drives-drain-slow-nodes [OPTIONS] --job ID FILE...  FILE, believed about job ID's nodes only\n"
      "       drives-drain-slow-nodes [OPTIONS]                   as EpilogSlurmctld: the job that just\n"
      "                                                           ended, when it is a benchmark job\n"
      "       drives-drain-slow-nodes --health --baseline FILE [OPTIONS] DIR\n"
      "                                                           as HealthCheckProgram: this node's\n"
      "                                                           check (drives_health) on DIR\n"
      "Takes the nodes that a run of drives_mpi_ppc64_freebsd found slow out of Slurm's service\n"
      "(scontrol update NodeName=HOST State=DRAIN Reason=\"drives: slow in M, R of the median (job J)\");\n"
      "by an operator's hand, also returns to service the nodes it took out that a later run finds\n"
      "healthy. Nodes down, drained or failing for a reason not starting with \"drives:\" are never\n"
      "touched; just before each change the node's state and reason are asked of Slurm again, and a\n"
      "node changed since is left as it now is.\n"
      "\n"
      "Options:\n";
  for (const Option& o : kOptions) {
    std::string head = "  ";
    if (o.short_name) head += std::string(o.short_name) + ", ";
    head += o.name;
    if (o.value) head += std::string(" ") + o.value;
    std::string help = o.help;
    std::size_t at = 0;
    bool first = true;
    // The `<=` lets the last line, which has no newline, end the loop: there `end` is the text's
    // size and `at` becomes one more. An empty help would still print the option's name.
    while (at <= help.size()) {
      const std::size_t end = std::min(help.find('\n', at), help.size());
      std::string left = first ? head : "";
      // Pads to 27 columns, or by one space when the head is too long for that. "  --job ID" has
      // 10 characters and gets 17 spaces; continuation lines have an empty head and get 27.
      left.resize(std::max<std::size_t>(left.size() + 1, 27), ' ');
      text += left + help.substr(at, end - at) + "\n";
      first = false;
      at = end + 1;
    }
  }
  text +=
      "\n"
      "As EpilogSlurmctld (SLURM_SCRIPT_CONTEXT=epilog_slurmctld) a job is a benchmark job when its\n"
      "name or comment holds the word \"drives\"; any other job ends the program at once with status\n"
      "0. A benchmark job of a user or account the site does not trust is logged and changes nothing\n"
      "(status 0). Slurm runs an epilogue without arguments, so a site's epilogue runs this program\n"
      "with --apply (and ends with status 0 itself: see the page's EXAMPLES).\n"
      "\n"
      "With --health (as slurmd's HealthCheckProgram, or from NHC, cron or a timer) the program runs\n"
      "drives_health check --seconds S --baseline FILE [--peers P --node NODE] -- DIR (by its\n"
      "absolute path, no shell) and "
      "acts on this node: on status 1 (slow) or 3 (could not measure) it drains a node in service\n"
      "with the reason \"drives-health: \" and the check's line (escaped, at most 200 bytes of it),\n"
      "once --fails checks in a row have failed and while fewer than --max-share of Slurm's nodes\n"
      "are drained with such a reason (else the log says so, the node left in service); on status\n"
      "4 (with --peers: the storage slow on most of the nodes checked) it drains nothing and logs\n"
      "the storage's verdict;\n"
      "a node drained with a reason starting \"drives-health: \" is resumed once the check has passed\n"
      "(status 0) on two runs in a row, counted in the file passes-NODE of --state-dir. A node out\n"
      "of service for any other reason is never touched. Status 2 of the check (usage, baseline)\n"
      "ends the program with status 2, nothing changed; a dry run (no --apply) keeps no count.\n"
      "\n"
      "Standard output: the log, at most 64 KiB a run, with the count of what was left out; a host,\n"
      "file or job name from a job is shown after a fixed prefix, escaped (\\xNN), at most 64 bytes\n"
      "of a host and 300 of other text. Standard error: what went wrong.\n"
      "Exit status: 0 done (also when nothing was to be done or nothing was trusted), 1 an input could\n"
      "not be read, Slurm could not be asked, the time limit ran out (the message says what was not\n"
      "done), a run named a host outside its job, or Slurm refused a change or does not know a host,\n"
      "2 usage error.\n";
  return text;
}

}  // namespace drain
