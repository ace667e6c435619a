// The drain program's decisions, case by case: the site's configuration file (owners,
// modes, the directories above it, symbolic links), the trusted names, Slurm's host lists,
// sbatch's output names with widths, the reader's verdicts, the per-host rule and the
// share cap. As root the cases of another owner are made with chown; as another user they
// are skipped and the user's own files stand for root's.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "drain/config.h"
#include "drain/job_names.h"
#include "drain/plan.h"
#include "owned/text.h"

namespace drain {
namespace {

// ---- The site's configuration file

/// A directory of the test's under /tmp (root's, sticky), removed at the end.
class ConfigFiles : public ::testing::Test {
 protected:
  // Runs before each test of the fixture. ASSERT_ ends SetUp at the first failure, so dir_ is set
  // only once the directory exists.
  void SetUp() override {
    // An array, not a pointer to the literal, because mkdtemp writes the final name over the six
    // X's.
    char name[] = "/tmp/drain-config.XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
    // mkdtemp makes the directory 0700; 0755 is the plain mode the cases start from.
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  }
  void TearDown() override {
    // The whole tree goes at once: the cases leave links, a FIFO and nested directories behind,
    // and as root some of them belong to another user.
    const std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  std::string dir_;
};

// Writes a file and gives it exactly `mode`, then returns its path so that a case can end with
// `return write(...)`. The stream is a temporary, closed at the end of its own statement, so the
// text is on disk before the chmod. The mode is set afterwards because the one given at creation
// is cut by the umask: with 022, a wanted 0664 would come out as 0644 and the case would test
// nothing.
std::string write(const std::string& path, const std::string& text, mode_t mode = 0644) {
  std::ofstream(path) << text;
  chmod(path.c_str(), mode);
  return path;
}

struct ConfigCase {
  const char* name;
  // Only root may give a file away with chown, so without root the loop prints the case's name and
  // goes on to the next.
  bool needs_root;  // makes files of another owner
  // Makes the case in the directory; returns the path to read.
  std::function<std::string(const std::string& dir)> make;
  ConfigStatus status;
  // Looked for anywhere in the reason. Cases that expect Read leave it empty, which every reason
  // contains.
  const char* why;  // a part of the reason, for Missing and Refused
};

// The Read cases check these very values: the two names in this order, and 0.25 as 250000
// millionths. Change them together with the expectations at the end of the loop.
const char* const kGood = "# who may drain\ntrusted-users = hpcops, benchbot\nmax-share = 0.25\n";

// Each case builds its files in a directory of its own, then read_config is asked for the path the
// case returned. The tests differ from a good file in one respect at a time, so that a refusal can
// have only the cause the case names. The parents /tmp and dir_ are on every path too, and must
// pass for the Read cases to hold.
TEST_F(ConfigFiles, BelievedOnlyWhenRootAloneCanChangeItAndTheDirectoriesAboveIt) {
  const bool root = geteuid() == 0;
  const ConfigCase cases[] = {
      {"root's file, 0644, in a directory of root's 0755", false,
       [](const std::string& d) { return write(d + "/drain.conf", kGood); }, ConfigStatus::Read, ""},
      {"the file writable by its group", false,
       [](const std::string& d) { return write(d + "/drain.conf", kGood, 0664); }, ConfigStatus::Refused,
       "(mode 0664) may be written by its group"},
      {"the file writable by anyone", false,
       [](const std::string& d) { return write(d + "/drain.conf", kGood, 0646); }, ConfigStatus::Refused,
       "may be written by anyone"},
      {"the file another user's", true,
       [](const std::string& d) {
         const std::string p = write(d + "/drain.conf", kGood);
         // EXPECT_ rather than ASSERT_, here and in the other cases: a failed ASSERT_ returns
         // without a value, which a function returning a string cannot do.
         EXPECT_EQ(chown(p.c_str(), 65534, 65534), 0);
         return p;
       },
       ConfigStatus::Refused, "belongs to user 65534, not to root"},
      {"a directory root:users 0775 (a group may swap or delete the file)", true,
       [](const std::string& d) {
         mkdir((d + "/etc").c_str(), 0775);
         EXPECT_EQ(chown((d + "/etc").c_str(), 0, 100), 0);
         // mkdir's mode is cut by the umask, so 0775 may have become 0755. Setting it again, after
         // the change of group, makes sure the group can write, which is the whole point of the
         // case.
         chmod((d + "/etc").c_str(), 0775);
         return write(d + "/etc/drain.conf", kGood);
       },
       ConfigStatus::Refused, "etc (mode 0775) may be written by its group 100"},
      {"a directory writable by anyone, not sticky", false,
       [](const std::string& d) {
         mkdir((d + "/open").c_str(), 0777);
         // Without this a umask of 022 would leave 0755, a directory that passes, and the expected
         // refusal would not come.
         chmod((d + "/open").c_str(), 0777);
         return write(d + "/open/drain.conf", kGood);
       },
       ConfigStatus::Refused, "open (mode 0777) may be written by anyone"},
      {"a sticky directory writable by anyone: others cannot rename or remove the file", false,
       [](const std::string& d) {
         mkdir((d + "/sticky").c_str(), 0777);
         // Differs from the case before only in the sticky bit, so the two together show that the
         // bit alone turns the refusal into a Read.
         chmod((d + "/sticky").c_str(), 01777);
         return write(d + "/sticky/drain.conf", kGood);
       },
       ConfigStatus::Read, ""},
      {"a directory above of another user's", true,
       [](const std::string& d) {
         mkdir((d + "/theirs").c_str(), 0755);
         mkdir((d + "/theirs/etc").c_str(), 0755);
         // Only the upper directory changes hands; etc and the file in it stay root's. The case
         // therefore fails if the check stops at the file's own directory.
         EXPECT_EQ(chown((d + "/theirs").c_str(), 65534, 65534), 0);
         return write(d + "/theirs/etc/drain.conf", kGood);
       },
       ConfigStatus::Refused, "theirs belongs to user 65534"},
      {"the file a symbolic link to a good file", false,
       [](const std::string& d) {
         write(d + "/real.conf", kGood);
         // The link's target would be read if named directly, so the refusal comes from the link
         // itself.
         EXPECT_EQ(symlink((d + "/real.conf").c_str(), (d + "/drain.conf").c_str()), 0);
         return d + "/drain.conf";
       },
       ConfigStatus::Refused, "drain.conf is a symbolic link; not followed"},
      {"a directory on the way a symbolic link", false,
       [](const std::string& d) {
         mkdir((d + "/real").c_str(), 0755);
         write(d + "/real/drain.conf", kGood);
         EXPECT_EQ(symlink((d + "/real").c_str(), (d + "/link").c_str()), 0);
         return d + "/link/drain.conf";
       },
       ConfigStatus::Refused, "link is a symbolic link or not a directory; not followed"},
      {"a FIFO: refused at once, not waited on", false,
       [](const std::string& d) {
         // Opening a FIFO for reading normally blocks until a writer comes, and none comes here: a
         // reader that waited would hang the test instead of failing it.
         EXPECT_EQ(mkfifo((d + "/drain.conf").c_str(), 0644), 0);
         return d + "/drain.conf";
       },
       ConfigStatus::Refused, "drain.conf is not a regular file"},
      {"missing, in safe directories: said as missing", false,
       [](const std::string& d) { return d + "/drain.conf"; }, ConfigStatus::Missing, "drain.conf does not exist"},
      {"missing with its directory", false, [](const std::string& d) { return d + "/none/drain.conf"; },
       ConfigStatus::Missing, "none/drain.conf does not exist (no directory "},
      {"missing from a directory others may write: refused, since one of them may have deleted it", false,
       [](const std::string& d) {
         mkdir((d + "/open").c_str(), 0777);
         chmod((d + "/open").c_str(), 0777);
         return d + "/open/drain.conf";
       },
       ConfigStatus::Refused, "open (mode 0777) may be written by anyone"},
      {"a path that goes up a directory", false,
       [](const std::string& d) {
         write(d + "/drain.conf", kGood);
         mkdir((d + "/sub").c_str(), 0755);
         // The path leads to an existing good file, and sub exists as well, so nothing but the
         // step up can be the reason for refusing.
         return d + "/sub/../drain.conf";
       },
       ConfigStatus::Refused, "goes up a directory"},
      {"larger than 64 KiB", false,
       [](const std::string& d) { return write(d + "/drain.conf", std::string(70000, '#')); }, ConfigStatus::Refused,
       "holds more than 65536 bytes"},
      {"a line the program does not know: refused with its number", false,
       [](const std::string& d) { return write(d + "/drain.conf", "trusted-users = a\ncolour = red\n"); },
       ConfigStatus::Refused, "drain.conf:2: unknown key colour"},
  };
  for (const ConfigCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !root) {
      std::printf("not checked without root: %s\n", c.name);
      continue;
    }
    // The case's index names its directory, since the case names hold spaces and slashes. `c` must
    // stay a reference into the array: of a copy, the subtraction would mean nothing.
    const std::string sub = dir_ + "/" + std::to_string(&c - cases);
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    const std::string path = c.make(sub);
    Settings settings;
    // The last argument is the owner to be believed: root's 0 as root, otherwise the user running
    // the test, so that files made here count as the right owner's.
    const ConfigResult r = read_config(path, settings, root ? 0 : geteuid());
    // Compared as integers so that a failure prints plain numbers, with the reader's reason beside
    // them.
    EXPECT_EQ(static_cast<int>(r.status), static_cast<int>(c.status)) << r.why;
    EXPECT_NE(r.why.find(c.why), std::string::npos) << r.why;
    if (c.status == ConfigStatus::Read) {
      EXPECT_EQ(settings.trusted_users, (std::vector<std::string>{"hpcops", "benchbot"}));
      EXPECT_EQ(settings.max_share, 250000u);
    }
  }
}

// parse_config works on text alone, so these cases need no file and no owner. A name with pattern
// or shell characters makes the whole text fail rather than being skipped, and the reason gives
// the line number and the value, with bytes outside ASCII escaped.
TEST(ConfigLines, ListsAreExactNamesAndNoPatternIsOne) {
  struct Case {
    const char* text;
    bool ok;
    std::vector<std::string> users, accounts;
    const char* why;
  };
  // Names may be parted by commas, blanks or tabs, a comment may follow a value, and empty lines
  // are passed over yet still count towards the line numbers.
  const Case cases[] = {
      {"trusted-users = a, b\ttrusted-c\n", true, {"a", "b", "trusted-c"}, {}, ""},
      {"  trusted-accounts=bench # the benchmark account\n\n# nothing\n", true, {}, {"bench"}, ""},
      {"trusted-users = *\n", false, {}, {}, "1: not a user or account name: '*'"},
      {"trusted-users = nob?dy\n", false, {}, {}, "not a user or account name: 'nob?dy'"},
      {"trusted-users = [a-z]*\n", false, {}, {}, "not a user or account name: '[a-z]*'"},
      {"trusted-users = $(id)\n", false, {}, {}, "not a user or account name: '$(id)'"},
      {"trusted-users = ok\ntrusted-accounts = caf\xc3\xa9\n", false, {}, {}, "2: not a user or account name: 'caf\\xc3\\xa9'"},
      {"max-share = 2\n", false, {}, {}, "max-share takes a fraction from 0 to 1"},
      {"trusted-users\n", false, {}, {}, "1: expected KEY = VALUE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // New for each case, so that names from one text cannot show up in the next one's lists.
    Settings s;
    std::string why;
    EXPECT_EQ(parse_config(c.text, s, why), c.ok);
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    if (c.ok) {
      EXPECT_EQ(s.trusted_users, c.users);
      EXPECT_EQ(s.trusted_accounts, c.accounts);
    }
  }
  // The dot is there for hpcXops below, which would match if names were taken as regular
  // expressions.
  const std::vector<std::string> trusted{"nobody", "hpc.ops"};
  EXPECT_TRUE(listed(trusted, "nobody"));
  // A longer name, another case, a shorter name, another separator, a would-be pattern and the
  // empty name: none is equal to an entry, so none is listed.
  for (const char* other : {"nobody2", "Nobody", "nobod", "hpc-ops", "hpcXops", "*", ""}) EXPECT_FALSE(listed(trusted, other)) << other;
}

TEST(Shares, FractionsAndTheNodesTheyAllow) {
  struct Case {
    const char* text;
    bool ok;
    std::uint32_t millionths;
  };
  // Shares are whole millionths, so 0.123456 becomes exactly 123456, while a seventh digit is
  // refused rather than rounded. A leading point is accepted, but a point with nothing after it is
  // not, nor are signs and exponents.
  const Case cases[] = {{"0.5", true, 500000}, {"1", true, 1000000}, {".25", true, 250000}, {"0", true, 0},
                        {"1.000", true, 1000000}, {"0.123456", true, 123456}, {"0.1234567", false, 0},
                        {"1.5", false, 0}, {"2", false, 0}, {"-0.5", false, 0}, {"", false, 0}, {"0.", false, 0},
                        {"5e-1", false, 0}};
  for (const Case& c : cases) {
    std::uint32_t m = 0;
    EXPECT_EQ(parse_share(c.text, m), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(m, c.millionths) << c.text;
    }
  }
  EXPECT_EQ(share_of(500000, 4), 2u);
  // Rounded down: half of 5 is 2.5, so 2 nodes.
  EXPECT_EQ(share_of(500000, 5), 2u);
  EXPECT_EQ(share_of(1000000, 4), 3u);  // never all
  // Half of one node rounds down to none, so a single node is not taken out at this share.
  EXPECT_EQ(share_of(500000, 1), 0u);
  EXPECT_EQ(share_of(250000, 0), 0u);
}

// Escapes are written byte by byte as \x and two lower-case hex digits. A multi-byte UTF-8
// character therefore becomes several escapes, and bytes that are not valid UTF-8 need no special
// treatment.
TEST(Text, EveryByteOutsidePrintableAsciiIsEscaped) {
  EXPECT_EQ(printable("node01 ok"), "node01 ok");
  // Escape and carriage return could clear the screen or overwrite the line on a terminal; in the
  // result only their escaped text is left.
  EXPECT_EQ(printable("a\x1b[2J\rb"), "a\\x1b[2J\\x0db");
  EXPECT_EQ(printable("c1 \xc2\x9b and rlo \xe2\x80\xae end"), "c1 \\xc2\\x9b and rlo \\xe2\\x80\\xae end");
  EXPECT_EQ(printable("\x7f\x9b"), "\\x7f\\x9b");
  // The second argument limits how much of the text is kept: three characters here, then three
  // dots to show the cut.
  EXPECT_EQ(printable("abcdef", 3), "abc...");
  EXPECT_TRUE(holds_word("drives", "drives"));
  // A hyphen or a blank ends a word; a letter before it or an underscore after it, as in the two
  // lines below, makes it part of a longer one.
  EXPECT_TRUE(holds_word("run drives-2", "drives"));
  EXPECT_FALSE(holds_word("mydrives", "drives"));
  EXPECT_FALSE(holds_word("drives_x", "drives"));
}

// ---- Slurm's host lists

TEST(Hostlists, ExpandedEachOnceAndBounded) {
  struct Case {
    const char* list;
    std::vector<std::string> hosts;
    const char* why;  // empty when it expands
  };
  // A leading zero fixes the width, so [08-10] gives 08, 09, 10 where [1-3] gives plain numbers.
  // Several brackets combine with the last running fastest. A host named again keeps its first
  // place: gpu1,node[1-2],gpu1,node1 gives three hosts. The limit holds for the product as well:
  // 1000 times 1000 names is far above 65536, though each range alone is below it.
  const Case cases[] = {
      {"node[01-04,07]", {"node01", "node02", "node03", "node04", "node07"}, ""},
      {"node[08-10]", {"node08", "node09", "node10"}, ""},
      {"n[1-3]", {"n1", "n2", "n3"}, ""},
      {"gpu1,node[1-2],gpu1,node1", {"gpu1", "node1", "node2"}, ""},
      {"r[1-2]-n[1-2]", {"r1-n1", "r1-n2", "r2-n1", "r2-n2"}, ""},
      {"node03", {"node03"}, ""},
      {"node[1-", {}, "unbalanced brackets"},
      {"node]1", {}, "unbalanced brackets"},
      {"node[3-1]", {}, "from a number to one no smaller"},
      {"node[[1-2]]", {}, "nested brackets"},
      {"node[a-b]", {}, "numbers of 1 to 9 digits"},
      {"node[1-2x]", {}, "unexpected 'x' in a range"},
      {"node[0-999999999]", {}, "names more than 65536 hosts"},
      {"a[0-999]b[0-999]", {}, "names more than 65536 hosts"},
      {"node[1-2],,node3", {}, "an empty name"},
      {"bad name", {}, "is no node name"},
      {"-x", {}, "is no node name"},
      {"", {}, "an empty name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    std::vector<std::string> hosts;
    std::string why;
    const bool ok = expand_hostlist(c.list, hosts, why);
    // Success is expected just where the case gives no reason.
    EXPECT_EQ(ok, *c.why == '\0') << why;
    if (ok)
      EXPECT_EQ(hosts, c.hosts);
    else
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
  std::vector<std::string> hosts;
  std::string why;
  // The last argument replaces the usual limit: five hosts do not fit in four.
  EXPECT_FALSE(expand_hostlist("n[1-5]", hosts, why, 4));
  // Five names but four different hosts, which fit: the limit is on hosts after repeats are
  // dropped. The vector is emptied first, so nothing from the refused call is left in it.
  EXPECT_TRUE(expand_hostlist("n[1-4],n1", (hosts = {}), why, 4)) << why;
}

// ---- sbatch's output names

TEST(OutputNames, PatternsWithWidthsCappedAndTheNameBounded) {
  // The job's own id differs from the array's, so that a mix-up of %j (59) with %A (58) would show
  // in the names.
  JobFields job;
  job.id = "59";
  job.array_job_id = "58";
  job.array_task_id = "3";
  job.user = "alice";
  job.name = "batch";
  job.first_node = "node01";
  struct Case {
    std::string pattern;
    const char* name;  // null: refused
  };
  // A width pads with zeros on the left: %4j of 59 is 0059, and %3a of 3 is 003. An unknown letter
  // is kept as written, width included, as is a % with no letter after it. A backslash anywhere
  // switches expansion off and is itself dropped, so %j stays in the name.
  const Case cases[] = {
      {"out-%x-%4j.txt", "out-batch-0059.txt"},
      {"drives-%j.txt", "drives-59.txt"},
      {"%A_%a.%u", "58_3.alice"},
      {"%3a-%N-%4N", "003-node01-node01"},  // a width pads numbers only
      {"%n%t%s", "00batch"},
      {"100%%-%J", "100%-59"},
      {"out-%99999999j.txt", "out-0000000059.txt"},  // widths stop at 10, as sbatch's do
      {"out-%11j", "out-0000000059"},
      {"%q and %5q", "%q and %5q"},
      {"ends in %", "ends in %"},
      {"ends in %12", "ends in %12"},
      {"no\\%j\\expansion", "no%jexpansion"},
      {std::string(300, 'x') + "%10j", nullptr},  // fine: below PATH_MAX
      {[] {
         std::string p;
         // The pattern is 2000 characters, within the limit; its expansion is 500 times 10, or
         // 5000, beyond Linux's PATH_MAX of 4096. So it is the expanded name that must be
         // measured.
         for (int i = 0; i < 500; ++i) p += "%10j";
         return p;
       }(),
       nullptr},
  };
  for (const Case& c : cases) {
    // Cut short, as two of the patterns run to hundreds of characters.
    SCOPED_TRACE(c.pattern.substr(0, 60));
    std::string name, why;
    const bool ok = expand_output_name(c.pattern, job, name, why);
    // Where no name is given, the pattern's length decides what is expected: the one of 304
    // characters must expand and is checked by its size, the one of 2000 must be refused.
    if (c.name) {
      EXPECT_TRUE(ok) << why;
      EXPECT_EQ(name, c.name);
    } else if (c.pattern.size() < 1000) {
      EXPECT_TRUE(ok) << why;
      // The 300 letters and the id padded to 10 digits.
      EXPECT_EQ(name.size(), 310u);
    } else {
      EXPECT_FALSE(ok);
      EXPECT_NE(why.find("longer than PATH_MAX"), std::string::npos) << why;
    }
  }
  // A job name of the user's, long, repeated: bounded as well.
  job.name = std::string(3000, 'n');
  std::string name, why;
  // One such name would fit; two make 6000 characters, so the length must be checked across fields
  // and not for each alone.
  EXPECT_FALSE(expand_output_name("%x%x", job, name, why));
  // The letter is found behind a width. In the next two, %% is a plain percent sign and a
  // backslash turns expansion off, so the x is ordinary text.
  EXPECT_TRUE(pattern_uses("a-%4x", 'x'));
  EXPECT_FALSE(pattern_uses("a-%%x", 'x'));
  EXPECT_FALSE(pattern_uses("a\\%x", 'x'));
}

// ---- The reader's verdicts and the plan

TEST(Verdicts, TheSlowHostsFormRead) {
  std::vector<Verdict> v;
  std::string why;
  // After "slow" the words come in fours: a measurement, its ratio and two more numbers. Escapes
  // in a host name are undone, so a name may hold a blank although blanks part the words.
  ASSERT_TRUE(parse_verdicts("node01 ok\nnode03 slow LowRead 0.29 0.03 0.11 HigherFiles 0.30 1 2\n"
                             "a\\x20b\\x1b unjudged\nnode01 slow LowWrite 0.5 1 2\n",
                             v, why))
      << why;
  // Four lines but three hosts, as node01 is named twice.
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0].host, "node01");  // named again: the later run's verdict, in its first place
  EXPECT_EQ(v[0].status, Verdict::Slow);
  EXPECT_EQ(v[0].slow.size(), 1u);
  EXPECT_EQ(v[1].slow[1].measurement, "HigherFiles");
  // Kept as the text that was read; the plan quotes it in the drain reason.
  EXPECT_EQ(v[1].slow[0].ratio, "0.29");
  EXPECT_EQ(v[2].host, "a b\x1b");
  EXPECT_EQ(v[2].status, Verdict::Unjudged);
  // In turn: an unknown status, a measurement without its two numbers, no status, an unknown
  // measurement, a ratio with something after the number, and a word too many after "ok".
  for (const char* bad : {"node01 fine\n", "node01 slow LowRead 0.2\n", "node01\n", "node01 slow Other 0.2 1 2\n",
                          "node01 slow LowRead 0.2;x 1 2\n", "node01 ok extra\n"}) {
    std::vector<Verdict> w;
    EXPECT_FALSE(parse_verdicts(bad, w, why)) << bad;
  }
}

/// The plan of `verdicts` on `nodes` as its lines (comments left out), errors as "error:
/// ..." and findings as "finding: ...".
std::vector<std::string> plan_of(const std::string& verdicts, const NodeStates* nodes, PlanContext c,
                                  std::size_t* taken_in = nullptr) {
  std::vector<Verdict> v;
  std::string why;
  EXPECT_TRUE(parse_verdicts(verdicts, v, why)) << why;
  // Null stands for a Slurm that could not be asked, which differs from an empty map or one
  // without the host.
  c.nodes = nodes;
  // plan_input is handed this count and updates it. A caller that passes its own counter gets it
  // back below, so that successive plans share one allowance; the others start from zero.
  std::size_t taken = taken_in ? *taken_in : 0;
  std::vector<std::string> out;
  for (const PlanLine& l : plan_input(v, c, taken)) {
    if (l.kind == PlanLine::Comment) continue;
    if (l.kind == PlanLine::Error)
      out.push_back("error: " + l.text);
    else if (l.kind == PlanLine::Finding)
      out.push_back("finding: " + l.text.substr(0, l.text.find(':')));
    else
      out.push_back(shown(l));
  }
  if (taken_in) *taken_in = taken;
  return out;
}

const char* const kSlow4 = "node03 slow LowRead 0.29 1 2 HigherFiles 0.30 1 2 LowWrite 0.32 1 2 LowerFiles 0.32 1 2\n";
// The reason's "drives:" start is also what later marks a node as taken out by this program.
const std::string kReason = "drives: slow in LowRead, 0.29 of the median";

NodeStates idle(std::initializer_list<const char*> names) {
  NodeStates n;
  for (const char* name : names) n[name] = {"idle", "none"};
  return n;
}

/// node01, node02 and node04 healthy beside node03's `line`: its plan, node03's line last.
std::vector<std::string> beside_three(const std::string& line, const NodeStates& nodes, const PlanContext& c) {
  // With node03 this makes four nodes, so a single slow host stays within the default share and
  // the per-host rule alone decides its line.
  return plan_of("node01 ok\nnode02 ok\nnode04 ok\n" + line, &nodes, c);
}
std::vector<std::string> three_healthy(const std::string& node03) {
  return {"leave node01 healthy", "leave node02 healthy", "leave node04 healthy", node03};
}

TEST(Plan, PerHostRuleFromTheReadersVerdicts) {
  const NodeStates nodes = idle({"node01", "node02", "node03", "node04"});
  struct Case {
    const char* name;
    std::string verdict;
    int min;
    std::string node03;  // its plan line
  };
  // The same four slow measurements drain at a minimum of 2 and not at 5. The reason quotes one
  // measurement only, in these cases the one named first, which also has the lowest ratio.
  const Case cases[] = {
      {"slow in four, at least two asked: drained", kSlow4, 2, "drain node03 " + kReason},
      {"slow in one: healthy, as the table names no slow host", "node03 slow LowerFiles 0.39 1 2\n", 2,
       "leave node03 healthy"},
      {"slow in two: drained, as the table names it", "node03 slow LowerFiles 0.29 1 2 LowRead 0.39 1 2\n", 2,
       "drain node03 drives: slow in LowerFiles, 0.29 of the median"},
      {"slow in four, five asked: healthy", kSlow4, 5, "leave node03 healthy"},
      {"unjudged: left", "node03 unjudged\n", 2, "leave node03 not judged"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    PlanContext c;
    c.min_measurements = k.min;
    EXPECT_EQ(beside_three(k.verdict, nodes, c), three_healthy(k.node03));
  }
}

TEST(Plan, StatesReasonsAndWhoMayResume) {
  struct Case {
    const char* name;
    const char* state;
    const char* reason;
    std::string verdict;
    bool may_resume;
    std::string node03;
  };
  // Ownership goes by how the reason starts: "drives: old" is this program's, "ops: see drives:
  // later" is not. A node out of service for another reason is left alone whether slow or healthy,
  // and one already taken out by this program is not drained again.
  const Case cases[] = {
      {"slow and idle: drained", "idle", "none", kSlow4, true, "drain node03 " + kReason},
      {"slow, drained by an operator: left", "drained", "disk swap (ops)", kSlow4, true,
       "leave node03 drained for a reason not this program's"},
      {"slow, down: left", "down*", "Not responding", kSlow4, true, "leave node03 down* for a reason not this program's"},
      {"slow, drained by this program: left", "draining", "drives: old", kSlow4, true,
       "leave node03 already taken out by this program"},
      {"healthy, drained by this program: resumed", "drained", "drives: old", "node03 ok\n", true, "resume node03"},
      {"healthy, drained by this program, resuming not allowed: left", "drained", "drives: old", "node03 ok\n", false,
       "leave node03 not now"},
      {"healthy, drained by an operator: left", "drained", "fan (ops)", "node03 ok\n", true,
       "leave node03 drained for a reason not this program's"},
      {"healthy, a reason that only holds the prefix later: left", "drained", "ops: see drives: later", "node03 ok\n",
       true, "leave node03 drained for a reason not this program's"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    NodeStates nodes = idle({"node01", "node02", "node04"});
    nodes["node03"] = {k.state, k.reason};
    PlanContext c;
    c.may_resume = k.may_resume;
    // Set in every case, but it shows up only where resuming is not allowed: it is then the text
    // of the leave line.
    c.no_resume = "not now";
    EXPECT_EQ(beside_three(k.verdict, nodes, c), three_healthy(k.node03));
  }
}

TEST(Plan, NamesTheJobDoesNotHoldOrSlurmDoesNotKnow) {
  const NodeStates nodes = idle({"node01", "node02", "node03", "node04"});
  PlanContext c;
  c.job = "58";
  // The nodes that hosts are checked against; the list in its short form below is what the error
  // quotes.
  c.job_nodes = {"node01", "node02"};
  c.job_nodelist = "node0[1-2]";
  EXPECT_EQ(plan_of(std::string("node01 ok\nnode02 ok\n") + kSlow4, &nodes, c),
            (std::vector<std::string>{"leave node01 healthy", "leave node02 healthy",
                                      "leave node03 not one of job 58's nodes",
                                      "error: the output of job 58 names 1 host (node03) that is not among the job's "
                                      "nodes (node0[1-2]), judged or not; left as it is"}));
  // Judged or not, healthy or slow, each outside host is refused the same way, all in one
  // line however many there are.
  std::string many = "node01 unjudged\nnode05 unjudged\nnode06 ok\n" + std::string(kSlow4);
  // With node05, node06 and node03 this makes 1003 outside hosts; node01 is the job's and is not
  // counted. The error names the first three in input order and counts the rest, so its length
  // stays bounded.
  for (int i = 0; i < 1000; ++i) many += "fake" + std::to_string(i) + " unjudged\n";
  std::vector<std::string> plan = plan_of(many, &nodes, c);
  EXPECT_EQ(std::count_if(plan.begin(), plan.end(), [](const std::string& l) { return l.rfind("error: ", 0) == 0; }), 1);
  EXPECT_EQ(plan.back(), "error: the output of job 58 names 1003 hosts (node05, node06, node03, and 1000 more) that "
                         "are not among the job's nodes (node0[1-2]), judged or not; left as they are");
  // node03 is slow, idle and known to Slurm, so only its not being the job's keeps it from being
  // drained.
  EXPECT_EQ(std::count_if(plan.begin(), plan.end(), [](const std::string& l) { return l.rfind("drain ", 0) == 0; }), 0);
  // Without a job there is no list of nodes to hold hosts against, so the checks on the name
  // itself and on Slurm's knowledge decide.
  c = {};
  EXPECT_EQ(plan_of("n;2 ok\nnode\xe2\x80\xae slow LowRead 0.1 1 2 LowWrite 0.2 1 2\n", &nodes, c),
            (std::vector<std::string>{"error: host n;2 cannot be a Slurm node name; left as it is",
                                      "leave n;2 cannot be a Slurm node name",
                                      "error: host node\\xe2\\x80\\xae cannot be a Slurm node name; left as it is",
                                      "leave node\\xe2\\x80\\xae cannot be a Slurm node name"}));
  const NodeStates three = idle({"node01", "node02", "node04"});
  // An unknown host that is slow is an error, since a drain that was due cannot be made; the
  // healthy one below is merely left.
  EXPECT_EQ(plan_of(kSlow4, &three, c),
            (std::vector<std::string>{"error: host node03 is slow in 4 measurements, but Slurm knows no node node03 (the "
                                      "benchmark names hosts by their host names; they must be the NodeNames)",
                                      "leave node03 slow, but Slurm knows no such node"}));
  EXPECT_EQ(plan_of("n2 ok\n", &three, c), (std::vector<std::string>{"leave n2 not a Slurm node"}));
  // Slurm could not be asked: nothing changes, and no host is called unknown to it.
  EXPECT_EQ(plan_of(std::string("node01 ok\n") + kSlow4, nullptr, c),
            (std::vector<std::string>{"leave node01 Slurm could not be asked about it",
                                      "leave node03 Slurm could not be asked about it"}));
}

TEST(Plan, TheShareCountsOnlyNodesSlurmKnowsEachOnce) {
  const NodeStates nodes = idle({"node01", "node02", "node03", "node04"});
  // Each slow host has two slow measurements, enough for the default minimum, as the three drains
  // among eight nodes below confirm.
  const std::string slow3 = "node01 slow LowRead 0.2 1 2 LowWrite 0.2 1 2\nnode02 slow LowRead 0.2 1 2 LowWrite 0.2 1 2\n"
                            "node03 slow LowRead 0.2 1 2 LowWrite 0.2 1 2\nnode04 ok\n";
  const std::string drains3_finding = "finding: 3 of the 4 nodes of this run found slow, more than it may take out (2";
  PlanContext c;
  struct Case {
    const char* name;
    std::string verdicts;
    std::vector<std::string> job_nodes;
    bool too_many;
  };
  // The padded inputs each hold eight lines. Were lines or invented names counted, half of eight
  // would be 4 and the three drains would pass; counting only the four known nodes, the allowance
  // is 2 and three are too many.
  const Case cases[] = {
      {"three slow of four: too many", slow3, {}, true},
      {"padded with invented hosts fake05 to fake08: still too many", slow3 + "fake05 ok\nfake06 ok\nfake07 ok\nfake08 ok\n",
       {}, true},
      {"padded with node04 named again and again: still too many", slow3 + "node04 ok\nnode04 ok\nnode04 ok\nnode04 ok\n",
       {}, true},
      {"under a job of four nodes, listed twice over: too many", slow3, {"node01", "node02", "node03", "node04"}, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    c.job_nodes = k.job_nodes;
    c.job = k.job_nodes.empty() ? "" : "7";
    const std::vector<std::string> plan = plan_of(k.verdicts, &nodes, c);
    int drains = 0;
    bool finding = false;
    for (const std::string& l : plan) {
      // rfind from position 0 asks whether the line starts with the text; the result adds 0 or 1.
      drains += l.rfind("drain ", 0) == 0;
      finding = finding || l.rfind("finding: 3 of the 4 nodes", 0) == 0;
    }
    // Above the share nothing is drained at all, not even the two that would fit.
    EXPECT_EQ(drains, 0);
    EXPECT_TRUE(finding) << drains3_finding;
  }
  // Eight real nodes: three slow is within half of them.
  const NodeStates eight = idle({"node01", "node02", "node03", "node04", "node05", "node06", "node07", "node08"});
  c = {};
  int drains = 0;
  for (const std::string& l : plan_of(slow3 + "node05 ok\nnode06 ok\nnode07 ok\nnode08 ok\n", &eight, c))
    drains += l.rfind("drain ", 0) == 0;
  EXPECT_EQ(drains, 3);
  // A job's inputs share one allowance: 1 of 4 at a quarter, then none.
  c.job = "72";
  c.job_nodes = {"node01", "node02", "node03", "node04"};
  // A quarter of the job's four nodes is one node. The share is taken of job_nodes, although each
  // input below names a single host.
  c.max_share = 250000;
  std::size_t taken = 0;
  EXPECT_EQ(plan_of(kSlow4, &nodes, c, &taken).back().rfind("drain node03", 0), 0u);
  EXPECT_EQ(taken, 1u);
  // The counter still holds 1 from the first input, so 1 less 1 leaves an allowance of 0 and
  // node02 stays, though it is slow enough.
  EXPECT_EQ(plan_of("node02 slow LowRead 0.2 1 2 LowWrite 0.2 1 2\n", &nodes, c, &taken),
            (std::vector<std::string>{"finding: 1 of the 4 nodes of this run found slow, more than it may take out (0",
                                      "leave node02 one of more slow nodes than the run may take out"}));
}

TEST(Plan, NodeStatesFromSinfo) {
  NodeStates nodes;
  std::string why;
  // A repeated node is one entry, and only the first two bars part the fields, so the reason keeps
  // its own.
  ASSERT_TRUE(parse_node_states("node01|idle|none\nnode02|drained|ops: a|b\nnode01|idle|none\n", nodes, why));
  EXPECT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes["node02"].reason, "ops: a|b");
  EXPECT_FALSE(parse_node_states("node01 idle\n", nodes, why));
  // The star that Slurm adds to a state, for a node that does not respond, must not hide the state
  // before it.
  for (const char* s : {"drained", "draining", "down*", "fail", "maint", "drained*"}) EXPECT_TRUE(out_of_service(s)) << s;
  for (const char* s : {"idle", "mixed", "allocated", "completing"}) EXPECT_FALSE(out_of_service(s)) << s;
}

}  // namespace
}  // namespace drain
