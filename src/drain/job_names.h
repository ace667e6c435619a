// What Slurm says of a job, made into names: its node list in Slurm's host-list syntax and
// its output file's name from sbatch's patterns. Both are bounded, whatever the job's
// user chose.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace drain {

/// The most nodes a job's node list may name.
constexpr std::size_t kMaxJobNodes = 65536;

/// Slurm's host list ("node[01-04,07],gpu1", "rack[1-2]-n[1-3]") as one name per host, in
/// order, each once; a range's numbers are padded with zeros to the width of its first
/// number ("[08-10]": 08, 09, 10). False and `why` when the list is malformed, a name is no
/// node name, or it names more than `max_hosts` hosts.
bool expand_hostlist(std::string_view list, std::vector<std::string>& hosts, std::string& why,
                     std::size_t max_hosts = kMaxJobNodes);

/// The fields of a job that sbatch's output patterns name.
struct JobFields {
  std::string id;              // %j, %J
  std::string array_job_id;    // %A
  std::string array_task_id;   // %a
  std::string user;            // %u
  std::string name;            // %x
  std::string first_node;      // %N
};

/// The widest zero padding sbatch gives a number ("%4j"); wider asks get this many.
constexpr int kMaxPatternWidth = 10;

/// The job's output name from sbatch's --output pattern: %j %J %A %a %u %x %N, %n and %t
/// (0 in the batch step), %s ("batch") and %%; a number between % and the letter pads a
/// numeric value with zeros, to at most kMaxPatternWidth digits. A name holding a
/// backslash is taken as it is, without the backslashes, as sbatch does. False and `why`
/// when the name would be longer than PATH_MAX.
bool expand_output_name(std::string_view pattern, const JobFields& job, std::string& name, std::string& why);

/// Whether `pattern` uses the pattern letter `key` (so that its field is asked for only
/// when needed).
bool pattern_uses(std::string_view pattern, char key);

}  // namespace drain
