// The drain program's health mode: what it does on the check's status, the node's state
// and reason, and the passes counted so far; the reason it gives; its state file.
#include "drain/health_mode.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace drain {
namespace {

using A = HealthDecision::Action;

// One row of the decision table. The node state, the check's status and the passes counted before
// go into decide_health; the action and the new count come out. The first field only labels a
// failed expectation.
struct Case {
  const char* what;
  int status;  // the check's
  NodeState node;
  int passes;  // counted before
  A action;
  // Compared for each row, because a right action with a wrong count would go unnoticed until a
  // later run: a Leave row expects 0 even where the check was healthy and 5 passes had been
  // counted.
  int keep;  // the count after
};

// Starts with the prefix, blank included, by which the mode knows its own drains. The rows with
// "drives-health:x" and with the prefix in the middle of the text show that a near match is left
// alone.
const char* const kOurs = "drives-health: drives_health: slow: LowWrite at 0.31 of the baseline";

// On a node this mode drained, a healthy check adds one to the count and the second pass in a row
// resumes it: 0 gives Wait and 1, then 1 gives Resume and 2. A count below zero is taken as zero,
// so -5 gives 1, and 1000 stays 1000 instead of growing.
const Case kCases[] = {
    // Slow (1) or could not measure (3): a node in service is drained.
    {"slow, idle", 1, {"idle", "none"}, 0, A::Drain, 0},
    {"cannot measure, idle", 3, {"idle", "none"}, 0, A::Drain, 0},
    {"slow, mixed", 1, {"mixed", "none"}, 0, A::Drain, 0},
    {"slow, allocated", 1, {"allocated", "none"}, 0, A::Drain, 0},
    {"slow, idle, a count left from before", 1, {"idle", "none"}, 1, A::Drain, 0},
    // Already drained by this mode: nothing more, the count starts again.
    {"slow, drained by us", 1, {"drained", kOurs}, 0, A::None, 0},
    {"slow, drained by us after one pass", 1, {"drained", kOurs}, 1, A::None, 0},
    {"cannot measure, draining by us", 3, {"draining", kOurs}, 1, A::None, 0},
    // Out of service for another reason: never touched, whatever the check says.
    {"slow, drained by hand", 1, {"drained", "disk swap"}, 0, A::Leave, 0},
    {"healthy, drained by hand", 0, {"drained", "disk swap"}, 5, A::Leave, 0},
    {"healthy, drained by the run mode", 0, {"drained", "drives: slow in LowWrite, 0.31 of the median (job 7)"}, 1,
     A::Leave, 0},
    {"healthy, drained by NHC", 0, {"drained", "NHC: check_fs_mount: /scratch not mounted"}, 1, A::Leave, 0},
    {"slow, down", 1, {"down*", "Not responding"}, 0, A::Leave, 0},
    {"slow, down with our reason", 1, {"down*", kOurs}, 0, A::Leave, 0},
    {"healthy, down with our reason", 0, {"down*", kOurs}, 1, A::Leave, 0},
    {"slow, maintenance", 1, {"maint", "none"}, 0, A::Leave, 0},
    {"prefix without its blank", 0, {"drained", "drives-health:x"}, 1, A::Leave, 0},
    {"prefix not at the start", 0, {"drained", "by hand, drives-health: slow"}, 1, A::Leave, 0},
    // Healthy: a node in service stays; one this mode drained comes back on the second pass.
    {"healthy, idle", 0, {"idle", "none"}, 0, A::None, 0},
    {"healthy, idle, a stale count", 0, {"idle", "none"}, 3, A::None, 0},
    {"healthy, drained by us, first pass", 0, {"drained", kOurs}, 0, A::Wait, 1},
    {"healthy, drained by us, second pass", 0, {"drained", kOurs}, 1, A::Resume, 2},
    {"healthy, draining by us, second pass", 0, {"draining", kOurs}, 1, A::Resume, 2},
    {"healthy, drained* by us, second pass", 0, {"drained*", kOurs}, 1, A::Resume, 2},
    {"healthy, resume refused before", 0, {"drained", kOurs}, 2, A::Resume, 3},
    {"healthy, a negative count", 0, {"drained", kOurs}, -5, A::Wait, 1},
    {"healthy, the count at its cap", 0, {"drained", kOurs}, 1000, A::Resume, 1000},
};

// Calls decide_health with a bare pass count, and in that form a single failing check drains a
// node in service. The table further down passes HealthCounts and a limit, where the same check
// may only be counted.
TEST(HealthMode, DecisionTable) {
  for (const Case& c : kCases) {
    const HealthDecision d = decide_health(c.status, c.node, c.passes);
    EXPECT_EQ(d.action, c.action) << c.what;
    EXPECT_EQ(d.passes, c.keep) << c.what;
  }
}

// The failing checks in a row (--fails 2, the default), the cap and the storage's verdict.
struct CountedCase {
  const char* what;
  int status;
  NodeState node;
  // Passes first, then fails: {0, 1} is no pass and one failing check.
  HealthCounts before;
  // Whether the share of drained nodes is already reached. It changes the outcome only where a
  // fail would otherwise drain: {0, 1} gives Capped instead of Drain, while a first fail is still
  // Count and a resume still goes ahead.
  bool capped;
  A action;
  HealthCounts after;
};

// Status 1 or 3 on a node in service adds a fail, so {0, 1} becomes {0, 2} and drains at the limit
// of two. Status 4 blames the storage, not the node, and keeps the counts as they were, neither
// adding a fail nor ending the row. A node drained by hand loses both counts whatever the status.
const CountedCase kCountedCases[] = {
    {"first fail: counted, left in service", 1, {"idle", "none"}, {0, 0}, false, A::Count, {0, 1}},
    {"second fail in a row: drained", 1, {"idle", "none"}, {0, 1}, false, A::Drain, {0, 2}},
    {"cannot measure counts as a fail", 3, {"mixed", "none"}, {0, 1}, false, A::Drain, {0, 2}},
    {"a pass between: the fails start again", 0, {"idle", "none"}, {0, 1}, false, A::None, {0, 0}},
    {"fails beyond the count (a change refused before): drained", 1, {"idle", "none"}, {0, 5}, false, A::Drain,
     {0, 6}},
    {"a negative count: the first fail", 1, {"idle", "none"}, {0, -3}, false, A::Count, {0, 1}},
    {"second fail, the share drained reached: left in service", 1, {"idle", "none"}, {0, 1}, true, A::Capped,
     {0, 2}},
    {"first fail, capped: only counted", 1, {"idle", "none"}, {0, 0}, true, A::Count, {0, 1}},
    {"the storage slow (4): left, the fails kept", 4, {"idle", "none"}, {0, 1}, false, A::Storage, {0, 1}},
    {"the storage slow after no fail", 4, {"allocated", "none"}, {0, 0}, false, A::Storage, {0, 0}},
    {"the storage slow, drained by us: left drained, the passes kept", 4, {"drained", kOurs}, {1, 0}, false, A::None,
     {1, 0}},
    {"the storage slow, drained by hand: left", 4, {"drained", "disk swap"}, {0, 1}, false, A::Leave, {0, 0}},
    {"fail, drained by hand: left, no fail counted", 1, {"drained", "disk swap"}, {0, 1}, false, A::Leave, {0, 0}},
    {"drained by us, passing: the passes as before, capped or not", 0, {"drained", kOurs}, {1, 0}, true, A::Resume,
     {2, 0}},
    {"drained by us, failing: the passes start again", 1, {"drained", kOurs}, {1, 0}, true, A::None, {0, 0}},
};

TEST(HealthMode, FailsInARowTheCapAndTheStorage) {
  for (const CountedCase& c : kCountedCases) {
    const HealthDecision d = decide_health(c.status, c.node, c.before, kFailsToDrain, c.capped);
    EXPECT_EQ(d.action, c.action) << c.what;
    // Both counts are checked, since a pass must clear the fails and a fail must clear the passes.
    EXPECT_EQ(d.passes, c.after.passes) << c.what;
    EXPECT_EQ(d.fails, c.after.fails) << c.what;
  }
  // --fails 3: two are counted, the third drains.
  const NodeState idle{"idle", "none"};
  // The limit is compared with the count after this check: 1 + 1 = 2 is below 3 and only counts, 2
  // + 1 = 3 reaches it and drains.
  EXPECT_EQ(decide_health(1, idle, HealthCounts{0, 1}, 3, false).action, A::Count);
  EXPECT_EQ(decide_health(1, idle, HealthCounts{0, 2}, 3, false).action, A::Drain);
}

TEST(HealthMode, TheShareDrainedByThisMode) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, NodeState>> nodes;
    // An integer, so that a share such as 0.1 is the exact number 100000 and meeting the limit
    // does not hang on rounding.
    std::uint32_t max_share;  // millionths
    bool reached;
    int drained;
  };
  const NodeState idle{"idle", "none"}, ours{"drained", kOurs}, draining{"draining", kOurs},
      by_hand{"drained", "disk swap"}, run_mode{"drained", "drives: slow in LowWrite, 0.31 of the median (job 7)"},
      down{"down*", kOurs};
  // Ten nodes with distinct names, n0 to n9, the first `of_ours` of them drained by this mode and
  // the others idle.
  const auto ten = [&](int of_ours) {
    std::vector<std::pair<std::string, NodeState>> out;
    for (int i = 0; i < 10; ++i) out.push_back({"n" + std::to_string(i), i < of_ours ? ours : idle});
    return out;
  };
  // Reaching the limit is enough, it need not be passed: one of ten is 100000 millionths and meets
  // a limit of 100000, but not one of 200000. Nine of ten is 900000, below 1000000. A limit of 0
  // is met with nothing drained, whereas an empty list of nodes does not meet 100000.
  const Case cases[] = {
      {"none drained", ten(0), 100000, false, 0},
      {"one of ten drained by this mode: 0.1 reached", ten(1), 100000, true, 1},
      {"one of ten, --max-share 0.2", ten(1), 200000, false, 1},
      {"two of ten, --max-share 0.2", ten(2), 200000, true, 2},
      {"draining counts", {{"a", draining}, {"b", idle}, {"c", idle}}, 100000, true, 1},
      {"drained by hand or by the run mode: not this mode's", {{"a", by_hand}, {"b", run_mode}, {"c", idle}}, 100000,
       false, 0},
      {"down with this mode's reason: not drained by it", {{"a", down}, {"b", idle}}, 100000, false, 0},
      {"--max-share 0: never drains", ten(0), 0, true, 0},
      {"--max-share 1: nine of ten drained, not reached", ten(9), 1000000, false, 9},
      {"no nodes", {}, 100000, false, 0},
  };
  for (const Case& c : cases) {
    NodeStates nodes(c.nodes.begin(), c.nodes.end());
    // Neither value is a possible count, so a row that expects 0 also proves that the function
    // stored its results.
    int drained = -1, total = -1;
    EXPECT_EQ(health_cap_reached(nodes, c.max_share, drained, total), c.reached) << c.what;
    EXPECT_EQ(drained, c.drained) << c.what;
    EXPECT_EQ(total, int(c.nodes.size())) << c.what;
  }
}

// The check's output ends up in the node's reason, so it has to stay one short printable line that
// the mode can recognise on a later run.
TEST(HealthMode, ReasonIsPrefixedEscapedAndCut) {
  EXPECT_EQ(health_reason("drives_health: slow: LowWrite at 0.31\n"),
            "drives-health: drives_health: slow: LowWrite at 0.31");
  EXPECT_EQ(health_reason("first\nsecond"), "drives-health: first");
  // The escape character and the bytes outside ASCII are written out one byte at a time as \xNN,
  // so they cannot act on the terminal that shows the reason.
  EXPECT_EQ(health_reason("a\x1b[2Jb\xe2\x80\xae"), "drives-health: a\\x1b[2Jb\\xe2\\x80\\xae");
  const std::string reason = health_reason(std::string(1000, 'x'));
  EXPECT_EQ(reason.substr(0, kHealthPrefix.size()), kHealthPrefix);
  EXPECT_LE(reason.size(), kHealthPrefix.size() + kHealthLineBytes + 3);
  // Cutting must not cost the prefix: without it the mode would take its own drain for someone
  // else's and never resume the node.
  EXPECT_TRUE(is_health_reason(reason));
  EXPECT_FALSE(is_health_reason("drives: slow"));
}

// The state file in a directory of the test's own (owner: this user).
class StateDir : public ::testing::Test {
 protected:
  // `dir` is only named here, not made, so that a test can see the code under test create it.
  // mkdtemp replaces the X's in place, which is why the template is a writable array.
  void SetUp() override {
    char name[] = "/tmp/drain-health-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    base = name;
    dir = base + "/state";
  }
  // Runs after a failed assertion too. rm removes symbolic links themselves and not what they
  // point to, which matters for the test that links to a system file.
  void TearDown() override { std::system(("rm -rf '" + base + "'").c_str()); }
  std::string base, dir;
  // The owner that the state functions are told to expect. It matches whatever the test creates,
  // so a refusal comes from the mode or the kind of file and not from its owner.
  const uid_t me = geteuid();
};

TEST_F(StateDir, CountsAreKeptAcrossRunsAndTheDirectoryIsMade) {
  int passes = -1;
  std::string why;
  // Reading with no directory yet is a success with zero passes, and creates the directory.
  ASSERT_TRUE(read_passes(dir, "node2", me, passes, why)) << why;
  EXPECT_EQ(passes, 0);
  struct stat st {};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  // The mask takes in the set-id and sticky bits, so the mode must be exactly 0700.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_TRUE(write_passes(dir, "node2", me, 1, why)) << why;
  ASSERT_TRUE(read_passes(dir, "node2", me, passes, why)) << why;
  EXPECT_EQ(passes, 1);
  // Each node has a file of its own: the pass stored for node2 does not show up for node3.
  ASSERT_TRUE(read_passes(dir, "node3", me, passes, why)) << why;
  EXPECT_EQ(passes, 0);
  ASSERT_EQ(stat((dir + "/passes-node2").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(StateDir, WhatCannotBeBelievedIsRefused) {
  std::string why;
  int passes = 0;
  // Group-writable state directory.
  ASSERT_EQ(mkdir(dir.c_str(), 0770), 0);
  // mkdir's mode is reduced by the umask (0770 under 022 becomes 0750), so the group's write bit
  // has to be set again explicitly.
  chmod(dir.c_str(), 0770);
  EXPECT_FALSE(read_passes(dir, "node2", me, passes, why));
  EXPECT_NE(why.find("may be written by its group"), std::string::npos) << why;
  // A symbolic link for the directory.
  rmdir(dir.c_str());
  // The target would pass on its own, private and owned by this user, so only the link can be the
  // cause of the refusal.
  ASSERT_EQ(mkdir((base + "/real").c_str(), 0700), 0);
  ASSERT_EQ(symlink((base + "/real").c_str(), dir.c_str()), 0);
  EXPECT_FALSE(read_passes(dir, "node2", me, passes, why));
  EXPECT_NE(why.find("symbolic link"), std::string::npos) << why;
  EXPECT_FALSE(write_passes(dir, "node2", me, 2, why));
  // A symbolic link for the file.
  unlink(dir.c_str());
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(symlink("/etc/passwd", (dir + "/passes-node2").c_str()), 0);
  EXPECT_FALSE(read_passes(dir, "node2", me, passes, why));
  EXPECT_NE(why.find("symbolic link"), std::string::npos) << why;
  // A file others may write.
  unlink((dir + "/passes-node2").c_str());
  std::ofstream(dir + "/passes-node2") << "1\n";
  chmod((dir + "/passes-node2").c_str(), 0666);
  EXPECT_FALSE(read_passes(dir, "node2", me, passes, why));
  EXPECT_NE(why.find("may be written by anyone"), std::string::npos) << why;
  // A relative path.
  EXPECT_FALSE(read_passes("state", "node2", me, passes, why));
}

TEST_F(StateDir, FailsAndPassesShareTheFile) {
  std::string why;
  // Neither field starts at a value expected below, so a read that left one untouched would fail
  // the test.
  HealthCounts counts{7, 7};
  ASSERT_TRUE(write_counts(dir, "node2", me, HealthCounts{0, 2}, why)) << why;
  ASSERT_TRUE(read_counts(dir, "node2", me, counts, why)) << why;
  EXPECT_EQ(counts.fails, 2);
  EXPECT_EQ(counts.passes, 0);
  int passes = 7;
  ASSERT_TRUE(read_passes(dir, "node2", me, passes, why)) << why;
  EXPECT_EQ(passes, 0) << "fails are no passes";
  ASSERT_TRUE(write_counts(dir, "node2", me, HealthCounts{1, 0}, why)) << why;
  ASSERT_TRUE(read_counts(dir, "node2", me, counts, why)) << why;
  EXPECT_EQ(counts.passes, 1);
  EXPECT_EQ(counts.fails, 0);
  // In turn: no number, no digit, no final newline, another word, a negative number, and a line
  // too many. Each counts as zero, and the read itself still succeeds.
  for (const char* text : {"fails \n", "fails x\n", "fails 1", "fail 1\n", "fails -1\n", "fails 1\n\n"}) {
    std::ofstream(dir + "/passes-node2", std::ios::trunc) << text;
    ASSERT_TRUE(read_counts(dir, "node2", me, counts, why)) << why;
    EXPECT_EQ(counts.fails, 0) << text;
    EXPECT_EQ(counts.passes, 0) << text;
  }
}

TEST_F(StateDir, AnUnreadableCountCountsZero) {
  std::string why;
  int passes = 0;
  // This first read makes the directory, without which the streams below could not create the
  // file.
  ASSERT_TRUE(read_passes(dir, "node2", me, passes, why)) << why;
  // The long row has digits alone and a newline but does not fit an int; it must give zero, not a
  // wrapped or clamped count.
  for (const char* text : {"", "1", "x\n", "1x\n", "12345678901234567890\n", "-1\n"}) {
    std::ofstream(dir + "/passes-node2", std::ios::trunc) << text;
    // Set again in each round, so that the zero comes from this read and not from the one before.
    passes = 7;
    ASSERT_TRUE(read_passes(dir, "node2", me, passes, why)) << why;
    EXPECT_EQ(passes, 0) << text;
  }
}

}  // namespace
}  // namespace drain
