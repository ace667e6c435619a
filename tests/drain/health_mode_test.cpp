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

namespace drain {
namespace {

using A = HealthDecision::Action;

struct Case {
  const char* what;
  int status;  // the check's
  NodeState node;
  int passes;  // counted before
  A action;
  int keep;  // the count after
};

const char* const kOurs = "drives-health: drives_health: slow: LowWrite at 0.31 of the baseline";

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

TEST(HealthMode, DecisionTable) {
  for (const Case& c : kCases) {
    const HealthDecision d = decide_health(c.status, c.node, c.passes);
    EXPECT_EQ(d.action, c.action) << c.what;
    EXPECT_EQ(d.passes, c.keep) << c.what;
  }
}

TEST(HealthMode, ReasonIsPrefixedEscapedAndCut) {
  EXPECT_EQ(health_reason("drives_health: slow: LowWrite at 0.31\n"),
            "drives-health: drives_health: slow: LowWrite at 0.31");
  EXPECT_EQ(health_reason("first\nsecond"), "drives-health: first");
  EXPECT_EQ(health_reason("a\x1b[2Jb\xe2\x80\xae"), "drives-health: a\\x1b[2Jb\\xe2\\x80\\xae");
  const std::string reason = health_reason(std::string(1000, 'x'));
  EXPECT_EQ(reason.substr(0, kHealthPrefix.size()), kHealthPrefix);
  EXPECT_LE(reason.size(), kHealthPrefix.size() + kHealthLineBytes + 3);
  EXPECT_TRUE(is_health_reason(reason));
  EXPECT_FALSE(is_health_reason("drives: slow"));
}

// The state file in a directory of the test's own (owner: this user).
class StateDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/drain-health-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    base = name;
    dir = base + "/state";
  }
  void TearDown() override { std::system(("rm -rf '" + base + "'").c_str()); }
  std::string base, dir;
  const uid_t me = geteuid();
};

TEST_F(StateDir, CountsAreKeptAcrossRunsAndTheDirectoryIsMade) {
  int passes = -1;
  std::string why;
  ASSERT_TRUE(read_passes(dir, "node2", me, passes, why)) << why;
  EXPECT_EQ(passes, 0);
  struct stat st {};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_TRUE(write_passes(dir, "node2", me, 1, why)) << why;
  ASSERT_TRUE(read_passes(dir, "node2", me, passes, why)) << why;
  EXPECT_EQ(passes, 1);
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
  chmod(dir.c_str(), 0770);
  EXPECT_FALSE(read_passes(dir, "node2", me, passes, why));
  EXPECT_NE(why.find("may be written by its group"), std::string::npos) << why;
  // A symbolic link for the directory.
  rmdir(dir.c_str());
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

TEST_F(StateDir, AnUnreadableCountCountsZero) {
  std::string why;
  int passes = 0;
  ASSERT_TRUE(read_passes(dir, "node2", me, passes, why)) << why;
  for (const char* text : {"", "1", "x\n", "1x\n", "12345678901234567890\n", "-1\n"}) {
    std::ofstream(dir + "/passes-node2", std::ios::trunc) << text;
    passes = 7;
    ASSERT_TRUE(read_passes(dir, "node2", me, passes, why)) << why;
    EXPECT_EQ(passes, 0) << text;
  }
}

}  // namespace
}  // namespace drain
