/*
 * Judges a command line that is already parsed: the names recorded in Options::given are matched
 * against the table of the mode not chosen, and two directory arguments are tested as text,
 * without a look at the file system. Results are messages, so an empty string means accepted, and
 * main turns anything else into a usage error.
 */
#include "drain/mode_options.h"

#include <algorithm>

#include "owned/text.h"

namespace drain {

namespace {

// The options only one mode reads; the others (--apply, --time-limit, --max-share,
// --help) serve both.
const char* const kHealthOnly[] = {"--baseline", "--health-program", "--node", "--seconds", "--state-dir",
                                   "--fails",    "--peers",          "--as-user"};
const char* const kRunsOnly[] = {"--job",        "--min-measurements", "--slow-fraction", "--trusted-users",
                                 "--trusted-accounts", "--config", "--reader", "--output-reader"};

// The cast matters where char is signed: a byte of 0x80 or more, as in UTF-8, would otherwise be
// negative and count as a control character.
bool has_control(const std::string& text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

}  // namespace

std::string misplaced_options(const Options& options) {
  // Walks the options in command-line order, so the message names the misplaced option that came
  // first.
  const auto first_given = [&](const auto& names) -> std::string {
    for (const std::string& given : options.given)
      for (const char* name : names)
        if (given == name) return given;
    return {};
  };
  if (options.health) {
    if (const std::string o = first_given(kRunsOnly); !o.empty())
      return o + " is not used with --health (the check's mode); refused";
  } else if (const std::string o = first_given(kHealthOnly); !o.empty()) {
    return o + " is used only with --health; refused";
  }
  return {};
}

std::string odd_check_dir(const std::string& dir) {
  if (dir.empty()) return "the directory to check is empty (\"\"); give an absolute path";
  if (dir[0] != '/') return "the directory to check, '" + printable(dir) + "', is not an absolute path";
  if (has_control(dir)) return "the directory to check, '" + printable(dir) + "', holds a control character";
  return {};
}

std::string odd_state_dir(const std::string& dir) {
  if (dir.empty() || dir[0] != '/') return "--state-dir takes an absolute path, not '" + printable(dir) + "'";
  if (has_control(dir)) return "--state-dir '" + printable(dir) + "' holds a control character";
  // Refuses a path made of nothing but slashes and dots, such as "/" or "/../.".
  if (dir.find_first_not_of("/.") == std::string::npos)
    return "--state-dir must be a directory of its own, not '" + printable(dir) + "' (/)";
  return {};
}

}  // namespace drain
