// The slow-hosts form, through the writer --format slow-hosts picks (make_slow_hosts_writer), on
// the five-process fixture whose node03 is slow and on variants of the fixtures made in
// place: a host with a slow and a healthy rank, a run with no judgement possible, one
// process.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "results/forms/output.h"
#include "results/forms/slow_hosts.h"
#include "results/reading/parse.h"
#include "results/statistics/analysis.h"

using namespace results;

namespace {

std::string slurp(const std::string& name) {
  std::ifstream in(std::string(RESULTS_FIXTURES) + "/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

/// The slow-hosts form of the runs in `texts`, in order.
std::string slow_hosts(const std::vector<std::pair<std::string, std::string>>& texts) {
  std::ostringstream out;
  const auto writer = make_slow_hosts_writer(out);
  writer->begin();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    std::istringstream in(texts[i].second);
    const Run run = parse_run(in, texts[i].first);
    writer->run(i, run, analyse(run, 0.8));
  }
  return out.str();
}

struct Case {
  const char* what;
  std::vector<std::pair<std::string, std::string>> inputs;
  const char* expected;
};

}  // namespace

TEST(SlowHostsOutput, OneLinePerWorkerHostWithItsSlowMeasurementsWorstFirst) {
  const std::string slow = slurp("np5_file_slow.txt");
  const std::string np3 = slurp("np3_file.txt");
  // Every measurement of rank 2 warned about: no measurement has two valid workers.
  std::string unjudged = slurp("np3_console_warnings.txt");
  for (const char* m : {"LowerFiles", "HigherFiles", "LowWrite", "LowRead", "HighRead", "HighWrite"})
    unjudged += std::string("rank 2 @n2: warning: ") + m +
                ": 1 of 3 file operations failed on \"x\" (first: read: unexpected end of file)\n";
  // node03 is judged against the other hosts' workers alone: in LowerFiles their median
  // is 30906.3 (of 31726.8, 30906.3 and 29386.3); where node01 holds the slow rank beside
  // its healthy one, node02's and node04's, (30906.3 + 29386.3) / 2. The block
  // measurements (under a tenth of a second) are too short to judge.
  const Case cases[] = {
      {"node03 slow in three measurements",
       {{"np5_file_slow.txt", slow}},
       "node01 ok\nnode02 ok\nnode03 slow LowerFiles 0.39 12050.9 30906.3\nnode04 ok\n"},
      {"a host whose first rank is healthy and whose other rank is slow is slow, in its first rank's place",
       {{"renamed", replace_all(slow, "@node03", "@node01")}},
       "node01 slow LowerFiles 0.40 12050.9 30146.3\nnode02 ok\nnode04 ok\n"},
      {"runs one after the other, a host once per run",
       {{"np3_file.txt", np3}, {"np5_file_slow.txt", slow}},
       "node-01.cluster_a ok\nn2 ok\nnode01 ok\nnode02 ok\nnode03 slow LowerFiles 0.39 12050.9 30906.3\nnode04 ok\n"},
      {"no measurement with two valid workers", {{"unjudged", unjudged}}, "node-01.cluster_a unjudged\nn2 unjudged\n"},
      {"every worker on one host: never judged against itself",
       {{"one host", replace_all(replace_all(replace_all(slow, "@node02", "@node01"), "@node03", "@node01"), "@node04",
                                 "@node01")}},
       "node01 unjudged\n"},
      {"one process: no worker host", {{"np1_file.txt", slurp("np1_file.txt")}}, ""},
      {"runs killed before any worker line: no host named, no line",
       {{"mpich_killed_console.txt", slurp("mpich_killed_console.txt")},
        {"ompi_killed_console.txt", slurp("ompi_killed_console.txt")},
        {"ompi_warning_block_console.txt", slurp("ompi_warning_block_console.txt")}},
       ""},
      {"a killed run beside a whole one: the whole one's hosts alone",
       {{"ompi_killed_console.txt", slurp("ompi_killed_console.txt")}, {"np3_file.txt", np3}},
       "node-01.cluster_a ok\nn2 ok\n"},
      {"a host name with a space and a backslash stays one word",
       {{"odd", replace_all(slow, "@node02", "@no de\\2")}},
       "node01 ok\nno\\x20de\\x5c2 ok\nnode03 slow LowerFiles 0.39 12050.9 30906.3\nnode04 ok\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(slow_hosts(c.inputs), c.expected) << c.what;
}
