// Fuzz target: the runs of an input (between "%%%%" lines) as the two sides of
// drives_results compare, the first, third, ... on the baseline side and the others on
// the candidate's, in every form the comparison is written in, through the subcommand's
// own code with the inputs read from memory. A status other than the subcommand's own
// (0 compared, 1 an input that is not a run, 4 slower), a sanitizer's report or JSON
// that does not parse is a finding.
#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "results/command_line/compare_cli.h"
#include "results/command_line/format.h"

using namespace results;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_standard_error();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> texts = fuzz::runs_of(data, size);
  // Names no file has, so that the subcommand's checks on files find none.
  std::map<std::string, std::string> inputs;
  std::vector<std::string> sides[2];
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string name = "\x01fuzz-input-" + std::to_string(i);
    inputs[name] = texts[i];
    sides[i % 2].push_back(name);
  }
  if (sides[1].empty()) sides[1] = sides[0];  // one run: compared with itself
  const ReadInput read = [&](const std::string& name, InputDigest& digest) {
    std::istringstream in(inputs.at(name));
    return parse_run(in, name, &digest);
  };
  for (const std::string& format : compare_format_names()) {
    std::string written;
    const WriteOutput write = [&](const std::string&, bool, const std::function<void(std::ostream&)>& to) {
      std::ostringstream out;
      to(out);
      written = out.str();
    };
    std::vector<std::string> args = {"compare", "--format", format, "-o", "\x01fuzz-output", "--baseline"};
    args.insert(args.end(), sides[0].begin(), sides[0].end());
    args.push_back("--candidate");
    args.insert(args.end(), sides[1].begin(), sides[1].end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    const int status = compare_main(static_cast<int>(argv.size()), argv.data(), read, write);
    if (status != 0 && status != 1 && status != 4)
      fuzz::finding("compare --format " + format + " ended with status " + std::to_string(status));
    if (status != 1 && format == "json" && !nlohmann::json::accept(written))
      fuzz::finding("the comparison's JSON does not parse");
  }
  return 0;
}
