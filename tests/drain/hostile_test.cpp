// The drain program against careless command lines and hostile neighbours: options the
// chosen mode does not use, odd directories, the check that does not end, a reason that
// holds quotes, and the descriptors a child starts with.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "drain/check_run.h"
#include "drain/children.h"
#include "drain/descriptors.h"
#include "drain/mode_options.h"
#include "drain/options.h"
#include "owned/text.h"

namespace drain {
namespace {

// parse_options accepts each of these command lines; the refusal comes from misplaced_options,
// which looks at the finished options and so can judge an option against the mode wherever either
// stands on the line.
TEST(ModeOptions, OptionsTheModeDoesNotUseAreRefused) {
  struct Case {
    std::vector<std::string> args;
    const char* refusal;  // "" for none
  } cases[] = {
      {{"--health", "--baseline", "b", "/scratch"}, ""},
      {{"--health", "--baseline", "b", "--max-share", "0.1", "--time-limit", "40", "--apply", "/scratch"}, ""},
      {{"--health", "--baseline", "b", "--config", "none", "/scratch"}, "--config is not used with --health"},
      {{"--health", "--baseline", "b", "--trusted-users", "ops", "/s"}, "--trusted-users is not used with --health"},
      {{"--health", "--baseline", "b", "--reader", "/r", "/s"}, "--reader is not used with --health"},
      {{"--health", "--baseline", "b", "--output-reader", "/r", "/s"}, "--output-reader is not used with --health"},
      {{"--health", "--baseline", "b", "--job", "7", "/s"}, "--job is not used with --health"},
      {{"--health", "--baseline", "b", "--min-measurements", "3", "/s"}, "--min-measurements is not used"},
      {{"--job", "7", "--max-share", "0.2", "--config", "none", "--reader", "/r"}, ""},
      {{"--seconds", "5", "run.txt"}, "--seconds is used only with --health"},
      {{"--state-dir", "/var/lib/x", "run.txt"}, "--state-dir is used only with --health"},
      {{"--baseline", "b", "run.txt"}, "--baseline is used only with --health"},
      {{"run.txt", "--node", "n1"}, "--node is used only with --health"},
      {{"run.txt", "--as-user", "nobody"}, "--as-user is used only with --health"},
      {{"--health", "--baseline", "b", "--as-user", "nobody", "/s"}, ""},
  };
  for (const Case& c : cases) {
    Options o;
    std::string why;
    ASSERT_TRUE(parse_options(c.args, o, why)) << why;
    const std::string got = misplaced_options(o);
    // Only the start of the message is compared, over the length of the expected text, so a row
    // may give a shortened refusal.
    EXPECT_EQ(got.substr(0, std::string(c.refusal).size()), c.refusal) << c.args[0] << " " << c.args[1];
    // Needed for the rows that expect no refusal: their expected text is empty, so the comparison
    // above holds for whatever message came back.
    EXPECT_EQ(got.empty(), *c.refusal == '\0') << got;
  }
}

// Both functions return the objection as text, empty when the directory will do. The root may be
// checked but may not hold the state, and "//" and "/./" are in the table because they name the
// root without being equal to "/".
TEST(ModeOptions, OddDirectoriesAreRefused) {
  struct Case {
    const char* dir;
    bool check_ok, state_ok;
  } cases[] = {
      {"/scratch/local", true, true},
      {"/var/lib/drives-health/", true, true},
      {"", false, false},
      {"/", true, false},
      {"//", true, false},
      {"/./", true, false},
      {"scratch", false, false},
      {"/scratch/\nlocal", false, false},
  };
  for (const Case& c : cases) {
    // The directory is shown through printable because one row holds a newline, which would break
    // up the failure message.
    EXPECT_EQ(odd_check_dir(c.dir).empty(), c.check_ok) << '"' << printable(c.dir) << "\": " << odd_check_dir(c.dir);
    EXPECT_EQ(odd_state_dir(c.dir).empty(), c.state_ok) << '"' << printable(c.dir) << "\": " << odd_state_dir(c.dir);
  }
}

TEST(CheckRun, ACheckThatDoesNotEndIsAFailedCheck) {
  // Builds the result of a pipeline with one child, without starting a process. A child that did
  // not exit was ended by a signal, and `status` then holds the signal's number, as 11 in the
  // table.
  const auto ended = [](bool exited, int status, const char* out, const char* err) {
    PipelineResult r;
    r.ended.resize(1);
    r.ended[0].started = true;
    r.ended[0].exited = exited;
    r.ended[0].signalled = !exited;
    r.ended[0].status = status;
    r.ended[0].err = err;
    r.out = out;
    return r;
  };
  // Status 0 together with a timeout: the child itself ended well, yet the timeout must win. The
  // row below expects status 1, which decide_health treats as a slow node.
  PipelineResult hung = ended(true, 0, "drives_health: hangs: LowWrite: a call\n", "");
  hung.timed_out = true;  // a child of the check held its output open
  struct Case {
    const char* what;
    PipelineResult r;
    // Statuses 0, 1 and 3 are verdicts on the node. Status 2, a usage error, says nothing about
    // it, and an unknown status or a signal means that the check itself broke.
    CheckResult::Kind kind;
    int status;
    // The first line of what the check printed, taken from standard error in the rows where
    // standard output is empty.
    std::string line;
    bool hung;
  } cases[] = {
      {"healthy", ended(true, 0, "drives_health: ok: x\nmore\n", ""), CheckResult::Judged, 0, "drives_health: ok: x", false},
      {"slow", ended(true, 1, "drives_health: slow: y\n", ""), CheckResult::Judged, 1, "drives_health: slow: y", false},
      {"cannot measure, on standard error", ended(true, 3, "", "drives_health: cannot measure: z\n"),
       CheckResult::Judged, 3, "drives_health: cannot measure: z", false},
      {"usage", ended(true, 2, "", "drives_health: baseline b cut\n"), CheckResult::CannotJudge, 2,
       "drives_health: baseline b cut", false},
      {"another status", ended(true, 7, "", "boom\n"), CheckResult::Broken, 7, "boom", false},
      {"a signal", ended(false, 11, "", ""), CheckResult::Broken, 11, "", false},
      {"did not end: its line is not believed", hung, CheckResult::Judged, 1,
       "the check did not end within 12 s (hangs)", true},
  };
  for (const Case& c : cases) {
    // The 12 is the limit in seconds, which judge_check puts into the line of the hung row.
    const CheckResult got = judge_check(c.r, 12);
    EXPECT_EQ(got.kind, c.kind) << c.what;
    EXPECT_EQ(got.status, c.status) << c.what;
    EXPECT_EQ(got.line, c.line) << c.what;
    EXPECT_EQ(got.hung, c.hung) << c.what;
  }
}

// Quotes and backslashes both get a backslash. Without the first, the State=RESUME row would close
// the quotes and leave the rest outside them as a setting. Without the second, a text holding the
// four characters \x1b would look the same as a real escape byte, which is written in that form.
TEST(InQuotes, NoReasonCanEndTheQuotesOrForgeAnEscape) {
  const std::pair<std::string, std::string> cases[] = {
      {"drives-health: slow", "\"drives-health: slow\""},
      {"a \"b\" c", "\"a \\\"b\\\" c\""},
      {"x\\x1b", "\"x\\\\x1b\""},
      {"x\x1b[2J", "\"x\\x1b[2J\""},
      {"\" State=RESUME \"", "\"\\\" State=RESUME \\\"\""},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(in_quotes(text), shown) << printable(text);
}

TEST(Descriptors, AChildStartsWithZeroOneAndTwoAlone) {
  // A descriptor the program inherited, without close-on-exec: the child cannot use it.
  const int inherited = open("/dev/null", O_WRONLY);
  // Also catches a failed open, which gives -1. A number below 3 would prove nothing, since the
  // child has those descriptors anyway.
  ASSERT_GE(inherited, 3);
  const std::string n = std::to_string(inherited);
  // The shell's redirection fails when the number is not open in the child, and then "closed" is
  // printed. Were it open, the x would go to /dev/null and the output would be "open".
  const PipelineResult r = run_pipeline({{"sh", "-c", "echo x >&" + n + " && echo open || echo closed"}},
                                        Clock::now() + std::chrono::seconds(20), 1024);
  EXPECT_EQ(r.out, "closed\n") << r.ended[0].err;
  // The counterpart: descriptor 1 still works, so the result above does not come from a child left
  // without output.
  const PipelineResult own = run_pipeline({{"sh", "-c", "echo x >&1 && echo open"}},
                                          Clock::now() + std::chrono::seconds(20), 1024);
  EXPECT_EQ(own.out, "x\nopen\n");
  // Closed only now, because the descriptor has to be open in this process while the children
  // start.
  close(inherited);
}

}  // namespace
}  // namespace drain
