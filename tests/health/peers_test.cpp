// The check beside its peers: the rule (no peers, too few, one slow among many, all slow,
// a peer without the measurement), a peer's file as read (foreign, cut, future, stale,
// the node's own) and the peers' directory on disk (links, others' files, the temporary
// name, a directory others may write) and the textfile's series.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "health/peer_files.h"
#include "health/peers.h"
#include "health/textfile.h"

namespace health {
namespace {

// The six workloads (reported), then the probes (judged): ColdRead the first of them.
constexpr int kColdRead = kWorkloads;
constexpr double kNow = 1800000000;

// Each reference gets the same median, so a rate's share of the baseline is the rate over it:
// against 200, a rate of 30 is 0.15.
Baseline baseline_of(double median) {
  Baseline b;
  b.records = 5;
  for (Reference& r : b.references) r = Reference{true, median, 0, 5};
  return b;
}

/// Rates of 100 a second but ColdRead's `cold_read` (negative: not measured).
std::array<Rate, kCount> rates(double cold_read) {
  std::array<Rate, kCount> out;
  // The other measurements stay at 100, which is 0.50 of a baseline of 200. ColdRead has to be
  // below that to be named as the lowest, hence 96 (0.48) for a healthy node.
  for (int k = 0; k < kCount; ++k) out[k] = Rate{true, 100, 0.3, 1};
  out[kColdRead] = cold_read < 0 ? Rate{} : Rate{true, cold_read, 0.3, 1};
  return out;
}

std::vector<PeerFigures> peers_of(std::vector<double> cold_reads) {
  std::vector<PeerFigures> out;
  for (std::size_t i = 0; i < cold_reads.size(); ++i)
    out.push_back(PeerFigures{"n" + std::to_string(i + 2), kNow - 60, 1, rates(cold_reads[i])});
  return out;
}

// Each case compares the whole line, so a change of wording or rounding in the verdict has to be
// made here as well.
TEST(HealthPeers, TheRuleBesidePeers) {
  struct Case {
    const char* what;
    double own;
    // A negative rate makes a peer that is fresh but did not measure ColdRead: three such and one
    // of 100 count as four peers, yet give a single figure, too few to judge by.
    std::vector<double> peers;  // their ColdRead rates, against a baseline of 200
    Status status;
    std::string line;
  };
  const std::string ok = "drives_health: ok: lowest ColdRead at ";
  const std::string slow30 = "drives_health: slow: ColdRead at 0.15 of the baseline (30/s against 200/s)";
  // The peers' median is the mean of the middle two for an even count: 35 and 40 give 37.5, and 30
  // over it is 0.80; 28, 32, 35 and 40 give 33.5, and 30 over it is 0.90. Whether most are slow is
  // asked of the peers alone: 30 and 100 are one slow of two, not most, though this node is slow
  // too. The count of nodes in the line does include this node, so two slow peers make 3 of 3.
  const Case cases[] = {
      {"no peers", 96, {}, kHealthy,
       ok + "0.48 of the baseline (limit 0.25); judged alone: 0 fresh peers in the last 10 min, 2 needed"},
      {"too few peers: a slow node is judged alone", 30, {100}, kUnhealthy,
       slow30 + "; judged alone: 1 fresh peer in the last 10 min, 2 needed"},
      {"two peers, both slow: the storage's", 30, {35, 40}, kStorageSlow,
       "drives_health: storage slow on 3 of 3 nodes checked in the last 10 min: here ColdRead at 0.15 of the "
       "baseline, 0.80 of its peers' median"},
      {"two peers, one slow: not most, the node judged beside them", 30, {30, 100}, kUnhealthy,
       slow30 + ", 0.46 of its peers' median; judged beside 2 peers in the last 10 min"},
      {"one slow among many", 30, {100, 98, 102, 100}, kUnhealthy,
       slow30 + ", 0.30 of its peers' median; judged beside 4 peers in the last 10 min"},
      {"half of the peers slow is not most: judged beside them", 30, {30, 30, 100, 100}, kUnhealthy,
       slow30 + ", 0.46 of its peers' median; judged beside 4 peers in the last 10 min"},
      {"all slow together: the storage's verdict", 30, {35, 32, 28, 40}, kStorageSlow,
       "drives_health: storage slow on 5 of 5 nodes checked in the last 10 min: here ColdRead at 0.15 of the "
       "baseline, 0.90 of its peers' median"},
      {"most slow, and this node far below them: its own", 5, {35, 32, 28, 100}, kUnhealthy,
       "drives_health: slow: ColdRead at 0.03 of the baseline (5/s against 200/s), 0.15 of its peers' median; the "
       "storage slow too, on 4 of 5 nodes; judged beside 4 peers in the last 10 min"},
      {"most slow, this node below 0.8 of them but above their limit: the storage's", 27, {35, 36, 100},
       kStorageSlow,
       "drives_health: storage slow on 3 of 4 nodes checked in the last 10 min: here ColdRead at 0.14 of the "
       "baseline, 0.75 of its peers' median"},
      {"below the baseline's limit, not below its peers' share", 45, {52, 55, 60}, kHealthy,
       "drives_health: ok beside its peers: ColdRead at 0.23 of the baseline (limit 0.25) but 0.82 of its peers' "
       "median (slow below 0.80); judged beside 3 peers in the last 10 min"},
      {"a healthy node beside slow peers stays healthy", 96, {30, 30, 30}, kHealthy,
       ok + "0.48 of the baseline (limit 0.25); judged beside 3 peers in the last 10 min"},
      {"too few peers measured it: the baseline alone decides it", 30, {-1, -1, -1, 100}, kUnhealthy,
       slow30 + ", too few peers measured it; judged beside 4 peers in the last 10 min"},
  };
  const Baseline b = baseline_of(200);
  for (const Case& c : cases) {
    const std::array<Rate, kCount> own = rates(c.own);
    const PeerVerdict v = judge_beside(b, own, judge(b, own), peers_of(c.peers), 600);
    EXPECT_EQ(v.verdict.status, c.status) << c.what;
    EXPECT_EQ(v.verdict.line, c.line) << c.what;
    // The flag goes with the storage's verdict alone. At 5/s beside 35, 32, 28 and 100 the line
    // calls the storage slow too, but the node is at 0.15 of the median, so the verdict is its own
    // and the flag stays false.
    EXPECT_EQ(v.storage_slow, c.status == kStorageSlow) << c.what;
  }
}

TEST(HealthPeers, AVerdictOtherThanSlowOrHealthyIsKept) {
  Baseline b = baseline_of(100);
  // With no reference present there is nothing to hold a rate against, so judge answers kUsage,
  // and three peers must not turn that into a verdict on speed.
  for (Reference& r : b.references) r.present = false;
  const std::array<Rate, kCount> own = rates(30);
  const Verdict alone = judge(b, own);
  ASSERT_EQ(alone.status, kUsage);
  const PeerVerdict v = judge_beside(b, own, alone, peers_of({30, 30, 30}), 600);
  EXPECT_EQ(v.verdict.status, kUsage);
  EXPECT_EQ(v.verdict.line, alone.line);
}

TEST(HealthPeers, APeersFileAsRead) {
  // 87.125 has an exact binary form, so it can be compared for equality after its way through the
  // text.
  PeerFigures n2{"n2", kNow - 60, 1, rates(87.125)};
  const std::string good = peer_text(n2);
  // Takes off the closing line, "end" and its newline. The rest stops at a whole line, so the
  // missing end alone shows the cut.
  std::string no_end = good.substr(0, good.size() - 4);
  struct Case {
    const char* what;
    std::string text, name;
    PeerFile expected;
  };
  // Writes the file anew with another time and nothing else changed. An age of 601 s is one past
  // the window; 30 s ahead passes as a difference of clocks, an hour ahead does not.
  const auto at = [&](double time) {
    PeerFigures f = n2;
    f.time = time;
    return peer_text(f);
  };
  // If the words are not in the text, find gives npos and replace throws std::out_of_range, so a
  // changed format fails the test and leaves no case running on unchanged text.
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string t = good;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  const Case cases[] = {
      {"fresh", good, "n2", PeerFile::Fresh},
      {"a clock a little ahead", at(kNow + 30), "n2", PeerFile::Fresh},
      {"from the future", at(kNow + 3600), "n2", PeerFile::Future},
      {"stale", at(kNow - 601), "n2", PeerFile::Stale},
      {"this node's own", replaced("node n2", "node n1"), "n1", PeerFile::Own},
      {"another version", replaced("peer 1", "peer 2"), "n2", PeerFile::Foreign},
      {"another format", "{\"node\": \"n2\"}\n", "n2", PeerFile::Foreign},
      {"empty", "", "n2", PeerFile::Foreign},
      {"cut after a line", no_end, "n2", PeerFile::Cut},
      {"cut in its last line", good.substr(0, good.size() - 1), "n2", PeerFile::Cut},
      {"cut in a rate", good.substr(0, good.find("rate ColdRead") + 10), "n2", PeerFile::Cut},
      {"another node's under this name", good, "n3", PeerFile::Foreign},
      {"another size divisor", replaced("size_divisor 1", "size_divisor 4"), "n2", PeerFile::Foreign},
      {"a rate not a number", replaced("rate ColdRead 87.125", "rate ColdRead nan"), "n2", PeerFile::Foreign},
      {"a rate of no measurement", replaced("rate ColdRead", "rate MidRead"), "n2", PeerFile::Foreign},
      {"a line after the end", good + "end\n", "n2", PeerFile::Foreign},
      {"a time twice", replaced("size_divisor", "time 1\nsize_divisor"), "n2", PeerFile::Foreign},
  };
  for (const Case& c : cases) {
    PeerFigures read;
    EXPECT_EQ(read_peer(c.text, c.name, "n1", 1, kNow, 600, read), c.expected) << c.what << "\n" << c.text;
  }
  PeerFigures read;
  ASSERT_EQ(read_peer(good, "n2", "n1", 1, kNow, 600, read), PeerFile::Fresh);
  EXPECT_EQ(read.time, n2.time);
  for (int k = 0; k < kCount; ++k) EXPECT_EQ(read.rates[k].per_second, n2.rates[k].per_second) << k;
  // The unit is the largest that fits evenly: 7200 s is 2 h and not 120 min, while 90 s is no
  // whole number of minutes.
  EXPECT_EQ(window_text(600), "10 min");
  EXPECT_EQ(window_text(90), "90 s");
  EXPECT_EQ(window_text(7200), "2 h");
}

// Gives each test a directory of its own on disk, removed afterwards, since the rules on modes and
// links cannot be seen in a text alone.
class PeerDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/drives-peers-test-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    ASSERT_EQ(chmod(name, 0755), 0);
    dir_ = name;
  }
  void TearDown() override { ASSERT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0); }
  std::string dir_;
};

TEST_F(PeerDirTest, FilesWrittenWholeAndOnlyBelievedOnesRead) {
  {
    PeerDir peers;
    std::string why;
    ASSERT_TRUE(peers.open(dir_, geteuid(), why)) << why;
    for (const char* node : {"n1", "n2", "n3"})
      ASSERT_TRUE(peers.write(PeerFigures{node, kNow - 10, 1, rates(90)}, why)) << why;
  }
  // Another user's may-be-written file, a link to a good one, a temporary one, a stale one.
  std::ofstream(dir_ + "/n4.peer") << peer_text(PeerFigures{"n4", kNow - 10, 1, rates(90)});
  // Set by hand, because the umask takes bits off the mode with which the stream creates the file.
  ASSERT_EQ(chmod((dir_ + "/n4.peer").c_str(), 0666), 0);
  ASSERT_EQ(symlink((dir_ + "/n2.peer").c_str(), (dir_ + "/n5.peer").c_str()), 0);
  // Whole and fresh but for its name: it must not be read as a peer, and none of the counts below
  // includes it.
  std::ofstream(dir_ + "/.n6.peer.99.tmp") << peer_text(PeerFigures{"n6", kNow - 10, 1, rates(90)});
  std::ofstream(dir_ + "/n7.peer") << peer_text(PeerFigures{"n7", kNow - 3600, 1, rates(90)});
  PeerDir peers;
  std::string why;
  ASSERT_TRUE(peers.open(dir_, geteuid(), why)) << why;
  const PeerRead read = peers.read("n1", 1, kNow, 600);
  std::vector<std::string> fresh;
  for (const PeerFigures& f : read.fresh) fresh.push_back(f.node);
  std::sort(fresh.begin(), fresh.end());
  EXPECT_EQ(fresh, (std::vector<std::string>{"n2", "n3"}));
  EXPECT_EQ(read.own, 1);
  EXPECT_EQ(read.foreign, 2) << "the file others may write and the link";
  EXPECT_EQ(read.stale, 1);
  struct stat st;
  ASSERT_EQ(stat((dir_ + "/n1.peer").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_NE(lstat((dir_ + "/.n1.peer." + std::to_string(getpid()) + ".tmp").c_str(), &st), 0)
      << "no temporary file left";
}

TEST_F(PeerDirTest, ADirectoryOthersMayWriteIsRefused) {
  // The sticky bit, as on /tmp, stops others from removing files but not from adding them, and an
  // added file could pass for a peer's.
  ASSERT_EQ(chmod(dir_.c_str(), 01777), 0);
  PeerDir peers;
  std::string why;
  EXPECT_FALSE(peers.open(dir_, geteuid(), why));
  EXPECT_EQ(why, "the directory " + dir_ + " (mode 1777) may be written by anyone");
  PeerDir relative;
  EXPECT_FALSE(relative.open("peers", geteuid(), why));
}

TEST(HealthPeers, TheTextfileSaysTheStoragesVerdict) {
  const Baseline b = baseline_of(200);
  const std::array<Rate, kCount> own = rates(30);
  // With the three peers at 30 as well the storage is blamed: 3 peers, but 4 slow nodes, as this
  // one is counted.
  const PeerVerdict v = judge_beside(b, own, judge(b, own), peers_of({30, 30, 30}), 600);
  CheckFigures figures;
  figures.status = v.verdict.status;
  // The figures hold pointers to the baseline and the verdicts, so these must live until
  // textfile_text has returned.
  figures.baseline = &b;
  figures.verdict = &v.verdict;
  figures.peers = &v;
  figures.rates = own;
  const std::string text = textfile_text(figures);
  for (const char* line : {"drives_health_status 4\n", "drives_health_peers 3\n", "drives_health_storage_slow 1\n",
                           "drives_health_storage_slow_nodes 4\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  const PeerVerdict alone = judge_beside(b, own, judge(b, own), peers_of({30}), 600);
  ASSERT_FALSE(alone.beside);
  figures.peers = &alone;
  // The search is for the start of a name, so it rules out the series of slow nodes as well.
  EXPECT_EQ(textfile_text(figures).find("drives_health_storage_slow"), std::string::npos)
      << "no storage's verdict where too few peers were read";
}

}  // namespace
}  // namespace health
