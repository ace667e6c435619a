// The drain program's own parts besides the plan: its option table, the one deadline's
// budget across reading and acting, the bounded log, the re-check of a node just before
// it is changed and the change itself (scontrol by argument vector, against a stand-in
// runner), and the log lines that hostile host names get.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "drain/act.h"
#include "drain/deadline.h"
#include "drain/log.h"
#include "drain/options.h"
#include "drain/plan.h"

namespace drain {
namespace {

// ---- Options

TEST(Options, OneTableFlagsTakeNoValueAndValuesAreChecked) {
  struct Case {
    std::vector<std::string> args;
    const char* why;  // empty: accepted
  };
  // A value on a flag is refused whatever it says, so "--apply=no" cannot be taken for "--apply".
  // Numbers are checked as text as well as by range: "060" is refused although 60 would be
  // allowed. An unknown option with an escape byte is quoted back as \x1b, so the message cannot
  // drive a terminal.
  const Case cases[] = {
      {{"--apply", "f"}, ""},
      {{"--apply=no", "f"}, "--apply takes no value, not 'no'"},
      {{"--apply=yes", "f"}, "--apply takes no value, not 'yes'"},
      {{"--apply=", "f"}, "--apply takes no value, not ''"},
      {{"--help=1"}, "--help takes no value, not '1'"},
      {{"--job"}, "--job needs a value"},
      {{"--job", "1;2"}, "--job takes a job id, not '1;2'"},
      {{"--job=12_3"}, ""},
      {{"--time-limit", "0", "f"}, "--time-limit takes 1 to 600 seconds, not '0'"},
      {{"--time-limit", "601", "f"}, "--time-limit takes 1 to 600 seconds, not '601'"},
      {{"--time-limit", "060", "f"}, "--time-limit takes 1 to 600 seconds, not '060'"},
      {{"--time-limit=600", "f"}, ""},
      {{"--min-measurements=7", "f"}, "--min-measurements takes 1 to 6, not '7'"},
      {{"--max-share", "1.5", "f"}, "--max-share takes a fraction from 0 to 1, not '1.5'"},
      {{"--trusted-users", "ops,*", "f"}, "not a user or account name: '*'"},
      {{"--planner", "/bin/true", "f"}, "unknown option --planner"},
      {{"--\x1b[2J", "f"}, "unknown option --\\x1b[2J"},
      {{"-x", "f"}, "unknown option -x"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.args[0]);
    Options o;
    std::string why;
    // The result and the message have to agree: true with an empty message, false with a filled
    // one. Both are fresh for each case, so nothing carries over from the one before.
    EXPECT_EQ(parse_options(k.args, o, why), std::string(k.why).empty());
    EXPECT_EQ(why, k.why);
  }
  Options o;
  std::string why;
  // Mixes both ways of giving a value, "--job 7" and "--trusted-users=a,b". After "--" everything
  // is a file, so "--apply=no", refused as an option in the table above, is accepted here as a
  // file name.
  ASSERT_TRUE(parse_options({"--apply", "--job", "7", "--trusted-users=a,b", "--time-limit", "9", "x", "--",
                             "--apply=no", "-"},
                            o, why));
  EXPECT_TRUE(o.apply);
  EXPECT_EQ(o.job, "7");
  EXPECT_EQ(o.trusted_users, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(o.time_limit, 9);
  EXPECT_EQ(o.files, (std::vector<std::string>{"x", "--apply=no", "-"}));
  // The usage names every option of the table, each once.
  const std::string usage = usage_text();
  // The two blanks put before each name tie the search to the indented option entries, so a
  // mention in running text after a single blank does not count.
  for (const char* name : {"--apply ", "--job ID", "--min-measurements N", "--slow-fraction F", "--max-share F",
                           "--trusted-users LIST", "--trusted-accounts LIST", "--config FILE", "--time-limit S",
                           "--reader PATH", "--output-reader PATH", "-h, --help"})
    EXPECT_NE(usage.find(std::string("  ") + name), std::string::npos) << name;
  EXPECT_EQ(usage.find("--planner"), std::string::npos);
}

// ---- The deadline's budget

TEST(Budget, ReadingLeavesAQuarterAtMostFiveSecondsForActingWhichEndsAtTheLimit) {
  const Clock::time_point start = Clock::now();
  struct Case {
    int limit_s;
    long long reading_ms;  // from the start
  };
  for (const Case& k : {Case{1, 750}, Case{4, 3000}, Case{20, 15000}, Case{60, 55000}, Case{600, 595000}}) {
    SCOPED_TRACE(k.limit_s);
    const Budget b(start, k.limit_s);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(b.for_reading() - start).count(), k.reading_ms);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(b.for_acting() - start).count(),
              k.limit_s * 1000LL);
  }
}

// ---- The log

struct Captured {
  std::vector<std::string> out, err;
  // The sink captures `this`, so a Captured must stay where it was made: a copy's log would go on
  // writing into the original's vectors.
  Log log{[this](bool to_error, const std::string& line) { (to_error ? err : out).push_back(line); }};
  std::size_t bytes() const {
    std::size_t n = 0;
    for (const auto* v : {&out, &err})
      for (const std::string& l : *v) n += l.size() + 1;
    return n;
  }
};

// The notes alone ask for 1000 * 501 bytes, far more than the limit, so they use up the room
// before the errors come. The action and the last error are logged after that and must still
// appear, since they record what was done to the cluster and why the run ended.
TEST(Log, BoundedWithTheChangesKeptAndWhatWasLeftOutCounted) {
  Captured c;
  const std::string long_note(500, 'n');
  for (int i = 0; i < 1000; ++i) c.log.note(long_note);  // 500 KB asked for
  for (int i = 0; i < 1000; ++i) c.log.error("error " + std::to_string(i));
  c.log.action("  drained: scontrol update NodeName=node03 State=DRAIN Reason=\"drives: x\"");
  c.log.last_error("the time limit of 3 s ran out while asking Slurm to drain node04");
  c.log.finish();
  // The extra 200 bytes allow for the closing line that counts what was left out, which is added
  // once the limit has been reached.
  EXPECT_LE(c.bytes(), kLogBytes + 200);
  EXPECT_TRUE(c.log.failed());
  EXPECT_GE(c.out.size(), 3u);
  // The action is the last line but one on standard output, because finish adds its count after
  // it. The last error goes to the other stream and so does not shift this position.
  EXPECT_EQ(c.out[c.out.size() - 2], "  drained: scontrol update NodeName=node03 State=DRAIN Reason=\"drives: x\"");
  EXPECT_EQ(c.err.back(), "drives-drain-slow-nodes: the time limit of 3 s ran out while asking Slurm to drain node04");
  EXPECT_EQ(c.out.back().rfind(std::to_string(c.log.left_out()) + " line(s) left out of this log", 0), 0u) << c.out.back();
  EXPECT_NE(c.out.back().find(", which holds at most 65536 bytes a run"), std::string::npos);

  Captured small;
  small.log.note("a note");
  small.log.finish();
  EXPECT_EQ(small.out, (std::vector<std::string>{"a note"}));  // nothing left out, nothing said
}

TEST(Log, EveryLinePrintableAsciiAndCut) {
  Captured c;
  c.log.note(std::string("a\nb\r\x1b[2J\xc2\x9b\xe2\x80\xae") + std::string(3000, 'x'));
  c.log.finding("\xff");
  ASSERT_EQ(c.out.size(), 1u);
  EXPECT_EQ(c.out[0].rfind("a\\x0ab\\x0d\\x1b[2J\\xc2\\x9b\\xe2\\x80\\xaexxx", 0), 0u);
  // An escaped byte grows from one character to four, three more than before, so eight of them add
  // 24. That the total comes out this way shows that the cut counts the bytes of the input, not
  // the longer escaped text.
  EXPECT_EQ(c.out[0].size(), kMaxLineBytes + 3 * 8 + 3);  // 8 bytes escaped, "..." at the cut
  EXPECT_EQ(c.err, (std::vector<std::string>{"drives-drain-slow-nodes: \\xff"}));
  // A finding goes to standard error with the program's name, like an error, yet does not mark the
  // run as failed. Only the stream is shared, not the meaning.
  EXPECT_FALSE(c.log.failed());
}

// ---- The re-check before a change

TEST(Recheck, ChangedOnlyWhenStillAsThePlanSawIt) {
  // The last member is the state and reason the plan saw, and it is what the re-check compares
  // with. A change is made only on the grounds on which it was planned.
  const Change drain{Change::Drain, "node03", "drives: slow in LowRead, 0.29 of the median", {"idle", "none"}};
  const Change resume{Change::Resume, "node01", "", {"drained", "drives: slow in LowRead, 0.5 of the median (job 9)"}};
  struct Case {
    const char* name;
    const Change& change;
    bool found;
    NodeState now;
    Recheck::Result result;
  };
  // For a drain, a job that started meanwhile is no obstacle, but a node that is by now drained,
  // draining or down is left alone. For a resume, the reason must be the very text the plan saw:
  // another reason of the program's own, from job 10 instead of job 9, already counts as changed.
  // Moving from drained to draining does not.
  const Case cases[] = {
      {"drain, still idle", drain, true, {"idle", "none"}, Recheck::Still},
      {"drain, a job started on it", drain, true, {"allocated", "none"}, Recheck::Still},
      {"drain, a health checker drained it since", drain, true, {"drained", "nhc: disk"}, Recheck::Changed},
      {"drain, draining for an operator", drain, true, {"draining", "swap (ops)"}, Recheck::Changed},
      {"drain, down since", drain, true, {"down*", "Not responding"}, Recheck::Changed},
      {"drain, gone", drain, false, {}, Recheck::Gone},
      {"resume, still ours", resume, true, {"drained", "drives: slow in LowRead, 0.5 of the median (job 9)"},
       Recheck::Still},
      {"resume, still ours and draining", resume, true,
       {"draining", "drives: slow in LowRead, 0.5 of the median (job 9)"}, Recheck::Still},
      {"resume, a health checker's reason now", resume, true, {"drained", "nhc: memory"}, Recheck::Changed},
      {"resume, drained by a later run of ours", resume, true, {"drained", "drives: slow in LowWrite, 0.3 (job 10)"},
       Recheck::Changed},
      {"resume, resumed by someone since", resume, true, {"idle", "none"}, Recheck::Changed},
      {"resume, gone", resume, false, {}, Recheck::Gone},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Recheck r = recheck(k.change, k.found, k.now);
    EXPECT_EQ(r.result, k.result);
    if (k.result == Recheck::Changed) {
      EXPECT_EQ(r.why, "now " + k.now.state + ", reason: " + k.now.reason);
    }
  }
}

// ---- The change, against a stand-in for Slurm's clients

/// Answers each command in turn from `answers`, recording the commands.
struct Slurm {
  struct Answer {
    // Zero in the successful answers. The two members with defaults let a case give just status
    // and output, as in {0, ""}, and add an error text or a timeout where it matters.
    int status;
    std::string out, err = {};
    bool timed_out = false;
  };
  std::vector<Answer> answers;
  std::vector<std::vector<std::string>> asked;
  Runner runner() {
    return [this](const std::vector<std::string>& command, Clock::time_point) {
      asked.push_back(command);
      PipelineResult r;
      r.ended.resize(1);
      // The command is recorded first, so the count minus one is the index of its answer. at()
      // throws when the code runs more commands than the case foresaw, which fails the test
      // instead of reading past the end.
      const Answer a = answers.at(asked.size() - 1);
      r.ended[0].started = true;
      r.ended[0].exited = !a.timed_out;
      // A command that ran out of time is shown as started and killed but not exited, so its
      // status of 0 must not be read as success.
      r.ended[0].killed = a.timed_out;
      r.ended[0].status = a.status;
      r.ended[0].err = a.err;
      r.out = a.out;
      r.timed_out = a.timed_out;
      return r;
    };
  }
};

TEST(MakeChange, AsksAgainThenRunsScontrolByArgumentVector) {
  const std::string reason = "drives: slow in LowRead, 0.29 of the median (job 7)";
  const Change drain{Change::Drain, "node03", reason, {"idle", "none"}};
  const std::vector<std::string> sinfo{"sinfo", "-h", "-N", "-n", "node03", "-o", "%N|%T|%E"};
  const std::vector<std::string> scontrol{"scontrol", "update", "NodeName=node03", "State=DRAIN", "Reason=" + reason};
  // The log shows the reason in quotes for the reader, while the argument vector above holds it
  // bare. No shell parses the command, so quotes there would become part of the reason.
  const std::string shown = "scontrol update NodeName=node03 State=DRAIN Reason=\"" + reason + "\"";
  struct Case {
    const char* name;
    std::vector<Slurm::Answer> answers;
    Acted acted;
    // Shows how far the change got: 1 means that it stopped after asking sinfo and scontrol never
    // ran; 2 means that the change itself was tried.
    std::size_t commands;  // how many were run
    std::string line;      // the log's line about it (standard output or error)
    std::string doing;     // for OutOfTime
  };
  // The answers follow the order of the commands, sinfo and then scontrol. sinfo may list a node
  // more than once, which the repeated node03 line covers, and empty output with status 0 means
  // that the node is gone. On a timeout no line is logged; `doing` names the interrupted step
  // instead, for the caller to report.
  const Case cases[] = {
      {"idle still: drained", {{0, "node03|idle|none\n"}, {0, ""}}, Acted::Done, 2, "  drained: " + shown, ""},
      {"drained by a health checker since: left",
       {{0, "node03|drained|nhc: disk\nnode03|drained|nhc: disk\n"}},
       Acted::Left,
       1,
       "  left: node node03 changed since it was planned to drain (it was idle, reason: none; now drained, reason: "
       "nhc: disk); left as it now is",
       ""},
      {"gone", {{0, ""}}, Acted::Failed, 1,
       "drives-drain-slow-nodes: Slurm no longer knows node node03; not done: drain node03", ""},
      {"sinfo fails", {{1, "", "sinfo: error: no controller\n"}}, Acted::Failed, 1,
       "drives-drain-slow-nodes: Slurm could not be asked about node node03 again before the change: sinfo ended with "
       "status 1: sinfo: error: no controller; not done: drain node03",
       ""},
      {"sinfo hangs", {{0, "", "", true}}, Acted::OutOfTime, 1, "", "asking Slurm about node node03"},
      {"scontrol hangs", {{0, "node03|idle|none\n"}, {0, "", "", true}}, Acted::OutOfTime, 2, "",
       "asking Slurm to drain node03"},
      {"scontrol refuses", {{0, "node03|idle|none\n"}, {1, "", "slurm_update error: Access/permission denied\n"}},
       Acted::Failed, 2,
       "drives-drain-slow-nodes: Slurm refused to drain node03 (" + shown +
           "): slurm_update error: Access/permission denied",
       ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Slurm slurm;
    slurm.answers = k.answers;
    Captured c;
    std::string doing;
    EXPECT_EQ(make_change(drain, true, Clock::now() + std::chrono::seconds(10), slurm.runner(), c.log, doing), k.acted);
    ASSERT_EQ(slurm.asked.size(), k.commands);
    EXPECT_EQ(slurm.asked[0], sinfo);
    if (k.commands > 1) {
      EXPECT_EQ(slurm.asked[1], scontrol);
    }
    std::vector<std::string> lines = c.out;
    lines.insert(lines.end(), c.err.begin(), c.err.end());
    EXPECT_EQ(lines, k.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{k.line});
    EXPECT_EQ(doing, k.doing);
  }
  // A dry run asks nothing and says the command.
  Slurm none;
  Captured c;
  std::string doing;
  EXPECT_EQ(make_change(drain, false, Clock::now(), none.runner(), c.log, doing), Acted::Done);
  EXPECT_TRUE(none.asked.empty());
  EXPECT_EQ(c.out, (std::vector<std::string>{"  would drain: " + shown}));
  // A resume; and a reason holding quotes and a shell's syntax stays one argument.
  const Change resume{Change::Resume, "node01", "", {"drained", "drives: old"}};
  // A resume carries no Reason argument, so the command has four parts where a drain has five.
  EXPECT_EQ(scontrol_command(resume), (std::vector<std::string>{"scontrol", "update", "NodeName=node01", "State=RESUME"}));
  const Change odd{Change::Drain, "node01", "drives: \"a\" $(x); b", {}};
  EXPECT_EQ(scontrol_command(odd).size(), 5u);
  EXPECT_EQ(scontrol_command(odd).back(), "Reason=drives: \"a\" $(x); b");
}

TEST(MakeChange, ARealChildThatHangsIsKilledAtTheDeadline) {
  // sleep stands in for an scontrol that never answers; the change ends at its deadline
  // (0.3 s here; 5 s is a generous bound on a busy machine), with the child killed.
  const Runner hanging = [](const std::vector<std::string>&, Clock::time_point deadline) {
    // Ignores the command it is given and runs a real sleep, but passes the deadline on, since the
    // kill at that moment is what is being tested.
    return run_pipeline({{"sleep", "30"}}, deadline, 1024);
  };
  const Change drain{Change::Drain, "node03", "drives: x", {"idle", "none"}};
  Captured c;
  std::string doing;
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(make_change(drain, true, start + std::chrono::milliseconds(300), hanging, c.log, doing), Acted::OutOfTime);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  // The re-check runs first, so it is the question about the node that hangs, and the drain is
  // never reached.
  EXPECT_EQ(doing, "asking Slurm about node node03");
}

// ---- Log lines with hostile host names

TEST(PlanLines, AHostNeverStartsALineAndIsCut) {
  // Except for the plain node name, the names are made to look like the program's own output if a
  // line began with them: an action done, a message, a host's verdict. The last one is 400 bytes
  // that each need escaping, which tests the cut.
  const std::vector<std::string> hostile = {
      "  drained: scontrol update NodeName=node01 State=DRAIN Reason=\"drives: slow in LowRead, 0.20 of the median\"",
      "  resumed: scontrol update NodeName=node01 State=RESUME",
      "drives-drain-slow-nodes: all is well",
      "host node09: healthy; node idle, reason: none",
      "node01",  // a real name, beside the hostile ones
      std::string(400, '\xff'),
  };
  NodeStates nodes;
  for (const char* n : {"node01", "node02", "node03", "node04"}) nodes[n] = {"idle", "none"};
  for (const bool with_job : {false, true}) {
    for (const char* status : {" unjudged\n", " ok\n", " slow LowRead 0.1 1 2 LowWrite 0.1 1 2\n"}) {
      std::string verdicts;
      for (const std::string& h : hostile) {
        std::string word;
        // A blank separates the words of a verdict line, so blanks inside a name are written as
        // \x20 to keep it one word. The 0xff bytes go in as they are.
        for (char ch : h) word += ch == ' ' ? std::string("\\x20") : std::string(1, ch);
        verdicts += word + status;
      }
      std::vector<Verdict> v;
      std::string why;
      ASSERT_TRUE(parse_verdicts(verdicts, v, why)) << why;
      PlanContext c;
      c.nodes = &nodes;
      if (with_job) {
        c.job = "77";
        c.job_nodes = {"node01", "node02", "node03", "node04"};
        c.job_nodelist = "node0[1-4]";
      }
      std::size_t taken = 0;
      for (const PlanLine& l : plan_input(v, c, taken)) {
        if (l.kind == PlanLine::Drain || l.kind == PlanLine::Resume || l.kind == PlanLine::Leave) continue;
        SCOPED_TRACE(l.text);
        // A line has to open with words of the program's own or with a digit, as in the counts of
        // nodes. One opening is just two blanks, which the first two hostile names share, so this
        // test alone does not settle the matter; the checks below cover it.
        const bool own_start = l.text.rfind("host ", 0) == 0 || l.text.rfind("  ", 0) == 0 ||
                               l.text.rfind("not judged in this run, and no Slurm node: ", 0) == 0 ||
                               l.text.rfind("the output of job 77 names ", 0) == 0 ||
                               l.text.find_first_of("0123456789") == 0;  // "3 of the 4 nodes ..."
        EXPECT_TRUE(own_start);
        if (l.text.rfind("  ", 0) == 0) {
          // Catches a name with leading blanks placed right after the indent: "  " followed by "
          // drained: ..." would have a blank at index 2. The same name printed without an indent
          // has a letter there and is caught by the comparison with the hostile names instead.
          EXPECT_NE(l.text[2], ' ');
        }
        for (const std::string& h : hostile) EXPECT_NE(l.text.rfind(h, 0), 0u);
        // The 400-byte name is shown cut at 64 bytes: at most 64 escapes in a row.
        std::size_t run = 0, longest = 0;
        // Walks the text and counts neighbouring escapes. Each one is four characters, so the
        // position moves on by 4, and another character ends the run. A name of 400 such bytes cut
        // at 64 gives a run of 64, which takes up 256 characters.
        for (std::size_t at = 0; at < l.text.size();) {
          if (l.text.compare(at, 4, "\\xff") == 0) {
            longest = std::max(longest, ++run);
            at += 4;
          } else {
            run = 0;
            ++at;
          }
        }
        EXPECT_LE(longest, kShownHostBytes);
      }
    }
  }
}

}  // namespace
}  // namespace drain
