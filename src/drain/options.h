// The drain program's command line: one table of options, read into Options, the usage
// made from the same table.
#pragma once

#include <string>
#include <vector>

namespace drain {

struct Options {
  bool apply = false;
  bool help = false;
  std::string job;  // empty: none given
  int min_measurements = 2;
  std::string slow_fraction;  // empty: the reader's own
  std::string max_share;      // empty: the configuration's, else 0.5
  std::vector<std::string> trusted_users, trusted_accounts;
  std::string config = "/etc/drives/drain-slow-nodes.conf";
  bool config_given = false;
  int time_limit = 60;  // seconds
  std::string reader, output_reader;  // empty: found beside the program
  // The health mode (--health): the check on this node, acted on.
  bool health = false;
  std::string baseline;        // the check's --baseline
  std::string health_program;  // empty: drives_health beside the program
  std::string node;            // empty: SLURMD_NODENAME, else the host name
  std::string state_dir = "/var/lib/drives-health";
  std::string as_user;         // the check's --as-user; empty: it measures as root
  int check_seconds = 10;  // the check's --seconds
  std::string peers;       // the check's --peers; empty: none
  int fails = 2;           // failing checks in a row that drain (--fails)
  std::vector<std::string> files;
  std::vector<std::string> given;  // the options given, by their long names
};

/// Reads `args` (without the program's name). False and `why` on a usage error: an
/// unknown option, a value missing, malformed or out of range, or a value given to an
/// option that takes none ("--apply=no").
bool parse_options(const std::vector<std::string>& args, Options& options, std::string& why);

/// The whole usage, for --help.
std::string usage_text();

/// A job id: digits, or an array task's "digits_digits".
bool is_job_id(const std::string& text);

}  // namespace drain
