// drives_health's parts without a measurement: the baseline made of records, the rule's
// tolerance and verdicts (spreads, too-short slices, missing measurements), the JSON of
// both documents with every fault a site may hand it, the scratch directory's stale
// removal and the textfile for node_exporter.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "health/documents.h"
#include "health/rule.h"
#include "health/scratch.h"
#include "health/textfile.h"

namespace health {
namespace {

// Suite order: LowerFiles, HigherFiles, LowWrite, LowRead, HighRead, HighWrite.
constexpr int kLowWrite = 2;
constexpr int kHighRead = 4;

Rate rate(double per_second, double seconds = 0.3) { return Rate{true, per_second, seconds, 1}; }

Record record_of(std::vector<double> rates) {
  Record r;
  for (int k = 0; k < kCount; ++k)
    if (rates[k] >= 0) r.rates[k] = rate(rates[k]);
  return r;
}

// ---- The baseline

TEST(HealthBaseline, MedianSpreadAndCountPerMeasurement) {
  struct Case {
    const char* name;
    std::vector<double> values;  // one measurement's rate in each record; < 0: absent
    bool present;
    double median, spread;
    int count;
  } cases[] = {
      {"one record: its rate, no spread", {100}, true, 100, 0, 1},
      {"odd count: the middle one; MAD over the median", {90, 100, 130}, true, 100, 0.1, 3},
      {"even count: the mean of the middle two", {80, 100, 120, 200}, true, 110, 20.0 / 110, 4},
      {"a record without the measurement is not counted", {100, -1, 120}, true, 110, 10.0 / 110, 2},
      {"a zero rate counts as missing", {0, 100}, true, 100, 0, 1},
      {"no record has it", {-1, -1}, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<Record> records;
    for (double v : c.values) records.push_back(record_of({1, 1, v, 1, 1, 1}));
    const Baseline b = make_baseline(records);
    const Reference& ref = b.references[kLowWrite];
    EXPECT_EQ(b.records, int(c.values.size())) << c.name;
    EXPECT_EQ(ref.present, c.present) << c.name;
    EXPECT_DOUBLE_EQ(ref.median, c.median) << c.name;
    EXPECT_NEAR(ref.spread, c.spread, 1e-12) << c.name;
    EXPECT_EQ(ref.count, c.count) << c.name;
  }
}

// ---- The rule

TEST(HealthRule, ToleranceFromTheSpread) {
  const struct {
    double spread, tolerance;
  } cases[] = {{0, 0.5}, {0.1, 0.5}, {0.18, 0.54}, {0.2, 0.6}, {0.5, 0.6}, {NAN, 0.5}, {-1, 0.5}};
  for (const auto& c : cases) EXPECT_NEAR(tolerance(c.spread), c.tolerance, 1e-12) << "spread " << c.spread;
}

Baseline baseline_of(double median, double spread = 0) {
  Baseline b;
  b.records = 3;
  for (Reference& r : b.references) r = Reference{true, median, spread, 3};
  return b;
}

std::array<Rate, kCount> all(double per_second, double seconds = 0.3) {
  std::array<Rate, kCount> rates;
  rates.fill(rate(per_second, seconds));
  return rates;
}

TEST(HealthRule, Verdicts) {
  struct Case {
    const char* name;
    Baseline baseline;
    std::array<Rate, kCount> measured;
    Status status;
    std::string line;
  };
  std::vector<Case> cases;
  {
    Case c{"every measurement near the baseline", baseline_of(39000), all(39000), kHealthy, ""};
    c.measured[kHighRead] = rate(39000 * 0.62);
    c.line = "drives_health: ok: lowest HighRead at 0.62 of the baseline (limit 0.50)";
    cases.push_back(c);
  }
  {
    Case c{"one measurement at 0.31", baseline_of(39000), all(39000), kUnhealthy, ""};
    c.measured[kLowWrite] = rate(12100);
    c.line = "drives_health: slow: LowWrite at 0.31 of the baseline (12,100/s against 39,000/s)";
    cases.push_back(c);
  }
  {
    Case c{"two slow: the lower named, the other counted", baseline_of(1000), all(1000), kUnhealthy, ""};
    c.measured[kLowWrite] = rate(400);
    c.measured[kHighRead] = rate(300);
    c.line = "drives_health: slow: HighRead at 0.30 of the baseline (300/s against 1,000/s); 1 more below their limits";
    cases.push_back(c);
  }
  {
    Case c{"at 0.45: slow with a tight baseline", baseline_of(1000, 0.01), all(1000), kUnhealthy, ""};
    c.measured[kLowWrite] = rate(450);
    c.line = "drives_health: slow: LowWrite at 0.45 of the baseline (450/s against 1,000/s)";
    cases.push_back(c);
  }
  {
    Case c{"at 0.45: fine with a wide baseline (limit 0.40)", baseline_of(1000, 0.25), all(1000), kHealthy, ""};
    c.measured[kLowWrite] = rate(450);
    c.line = "drives_health: ok: lowest LowWrite at 0.45 of the baseline (limit 0.40)";
    cases.push_back(c);
  }
  {
    // 2 calls a second over 0.3 s: 0.6 calls expected, too few to judge; the others judge.
    Case c{"a slice too short for the block calls", baseline_of(1000), all(1000), kHealthy, ""};
    c.baseline.references[kHighRead].median = 2;
    c.measured[kHighRead] = rate(0.5);
    c.line = "drives_health: ok: lowest LowerFiles at 1.00 of the baseline (limit 0.50); too short to judge: HighRead "
             "(0.6 calls at the baseline's rate, 2 needed)";
    cases.push_back(c);
  }
  {
    Case c{"every slice too short: nothing judged", baseline_of(2), all(1), kUsage,
           "drives_health: cannot judge: no measurement could be judged against the baseline; too short to judge: "
           "LowerFiles (0.6 cycles at the baseline's rate, 2 needed), HigherFiles (0.6 cycles at the baseline's rate, 2 "
           "needed), LowWrite (0.6 accesses at the baseline's rate, 2 needed), LowRead (0.6 accesses at the baseline's "
           "rate, 2 needed), HighRead (0.6 calls at the baseline's rate, 2 needed), HighWrite (0.6 calls at the "
           "baseline's rate, 2 needed); give the check more --seconds"};
    cases.push_back(c);
  }
  {
    Case c{"a measurement missing from the baseline and one not measured", baseline_of(1000), all(900), kHealthy, ""};
    c.baseline.references[kLowWrite].present = false;
    c.measured[kHighRead].present = false;
    c.line = "drives_health: ok: lowest LowerFiles at 0.90 of the baseline (limit 0.50); not judged: LowWrite (not in "
             "the baseline), HighRead (not measured)";
    cases.push_back(c);
  }
  {
    Case c{"a slow measurement among unjudged ones", baseline_of(1000), all(1000), kUnhealthy, ""};
    c.baseline.references[kLowWrite].present = false;
    c.measured[kHighRead] = rate(0);
    c.line = "drives_health: slow: HighRead at 0.00 of the baseline (0/s against 1,000/s); not judged: LowWrite (not in "
             "the baseline)";
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    const Verdict v = judge(c.baseline, c.measured);
    EXPECT_EQ(v.status, c.status) << c.name;
    EXPECT_EQ(v.line, c.line) << c.name;
  }
}

TEST(HealthRule, RatesForPeople) {
  const struct {
    double value;
    const char* text;
  } cases[] = {{12100, "12,100"}, {12149, "12,100"}, {39000, "39,000"}, {2433330, "2,430,000"}, {999.6, "1,000"},
               {152.4, "152"},    {100, "100"},       {99.95, "100"},   {1.524, "1.52"},         {0.0871, "0.0871"},
               {0, "0"}};
  for (const auto& c : cases) EXPECT_EQ(rate_text(c.value), c.text) << c.value;
}

// ---- The documents

TEST(HealthDocuments, RecordAndBaselineReadBackAsWritten) {
  Record r = record_of({1.5e5, 1.2e5, 2.4e6, -1, 280.5, 36.25});
  r.host = "node7";
  const Record back = parse_record(record_json(r, 10));
  EXPECT_EQ(back.host, "node7");
  EXPECT_EQ(back.size_divisor, 1);
  for (int k = 0; k < kCount; ++k) {
    EXPECT_EQ(back.rates[k].present, r.rates[k].present) << k;
    EXPECT_DOUBLE_EQ(back.rates[k].per_second, r.rates[k].per_second) << k;
    EXPECT_DOUBLE_EQ(back.rates[k].seconds, r.rates[k].seconds) << k;
  }
  const Baseline b = make_baseline({r, record_of({1e5, 1e5, 2e6, 5, 200, 30})});
  const Baseline bb = parse_baseline(baseline_json(b));
  EXPECT_EQ(bb.records, 2);
  for (int k = 0; k < kCount; ++k) {
    EXPECT_EQ(bb.references[k].present, b.references[k].present) << k;
    EXPECT_DOUBLE_EQ(bb.references[k].median, b.references[k].median) << k;
    EXPECT_DOUBLE_EQ(bb.references[k].spread, b.references[k].spread) << k;
    EXPECT_EQ(bb.references[k].count, b.references[k].count) << k;
  }
}

TEST(HealthDocuments, FaultsOfABaselineAreNamed) {
  const std::string good_measurement = R"("LowWrite": {"unit": "accesses", "median": 100, "spread": 0.1, "count": 3})";
  const auto doc = [&](const std::string& head, const std::string& measurements) {
    return "{" + head + R"(, "records": 3, "size_divisor": 1, "measurements": {)" + measurements + "}}";
  };
  const std::string head = R"("drives_health": "baseline", "version": 1)";
  const struct {
    const char* name;
    std::string text;
    std::string message;  // what the error begins with
  } cases[] = {
      {"empty", "", "is not JSON ("},
      {"cut off", doc(head, good_measurement).substr(0, 40), "is not JSON ("},
      {"an array", "[1, 2]", "is not a JSON object"},
      {"no kind", R"({"version": 1})", "is no drives_health baseline (no \"drives_health\" member)"},
      {"a record", doc(R"("drives_health": "record", "version": 1)", good_measurement), "is a record, not a baseline"},
      {"another version", doc(R"("drives_health": "baseline", "version": 2)", good_measurement),
       "is version 2; this drives_health reads version 1"},
      {"no version", doc(R"("drives_health": "baseline")", good_measurement), "has no version"},
      {"a version as text", doc(R"("drives_health": "baseline", "version": "1")", good_measurement), "has no version"},
      {"no measurement", doc(head, ""), "has no measurement"},
      {"an unknown measurement", doc(head, R"("Fast": {})"), "names an unknown measurement \"Fast\""},
      {"a median of text", doc(head, R"("LowWrite": {"median": "100", "spread": 0, "count": 1})"),
       "measurements.LowWrite: \"median\" is not a number of 0 or more"},
      {"a median of 0", doc(head, R"("LowWrite": {"median": 0, "spread": 0, "count": 1})"),
       "measurements.LowWrite: \"median\" is not above 0"},
      {"a negative spread", doc(head, R"("LowWrite": {"median": 5, "spread": -1, "count": 1})"),
       "measurements.LowWrite: \"spread\" is not a number of 0 or more"},
      {"no count", doc(head, R"("LowWrite": {"median": 5, "spread": 0})"),
       "measurements.LowWrite: \"count\" is not a number of 0 or more"},
  };
  for (const auto& c : cases) {
    try {
      parse_baseline(c.text);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const DocumentError& e) {
      EXPECT_EQ(std::string(e.what()).substr(0, c.message.size()), c.message) << c.name << ": " << e.what();
    }
  }
  EXPECT_NO_THROW(parse_baseline(doc(head, good_measurement)));
}

// ---- The scratch directory

class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/health-scratch.XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override { ASSERT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0); }
  bool exists(const std::string& name) const {
    struct stat st;
    return lstat((dir_ + "/" + name).c_str(), &st) == 0;
  }
  void make(const std::string& name) const {
    ASSERT_EQ(mkdir((dir_ + "/" + name).c_str(), 0700), 0);
    std::ofstream((dir_ + "/" + name + "/data64-ppc-high.tmp")) << "x";
  }
  /// The names in the directory that a check of host n1 and this process made.
  std::vector<std::string> own_names() const {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir_.c_str())) {
      while (const dirent* e = readdir(d))
        if (scratch_pid(e->d_name, "n1") == long(getpid())) names.push_back(e->d_name);
      closedir(d);
    }
    return names;
  }
  std::string dir_;
};

/// A process number that no process has now: a child's, once reaped.
long gone_pid() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status;
  waitpid(child, &status, 0);
  return long(child);
}

TEST(ScratchNames, PidOfEachFormAndOfNoOther) {
  struct Case {
    const char* name;
    long pid;
  } cases[] = {
      {"drives-health-n1-42-abc123def456.tmp", 42},
      {"drives-health-n1-42.tmp", 42},  // the older form, of checks made before
      {"drives-health-n2-42-abc123def456.tmp", 0},
      {"drives-health-n1-42-ABC.tmp", 0},
      {"drives-health-n1-42-.tmp", 0},
      {"drives-health-n1--abc.tmp", 0},
      {"drives-health-n1-12x.tmp", 0},
      {"drives-health-n1-1234567890.tmp", 0},
      {"drives-health-n1-42-abc.tmpx", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(scratch_pid(c.name, "n1"), c.pid) << c.name;
  EXPECT_EQ(scratch_pid(scratch_name("n1", 7, "x0"), "n1"), 7);
}

TEST(ScratchDecisions, WhoMayWriteDirAndWhichLeftoversGo) {
  struct Dir {
    uid_t owner;
    mode_t mode;
    uid_t uid;
    const char* refusal;  // its start; "" for none
  } dirs[] = {
      {0, 01777, 0, ""},                           // /scratch/local, as most clusters have it
      {0, 0755, 0, ""},
      {1000, 0700, 1000, ""},                      // the check's user's own
      {0, 0775, 1000, "may be written by its group and is not sticky"},
      {0, 0777, 0, "may be written by anyone and is not sticky"},
      {1000, 0755, 0, "is owned by user 1000, who could swap"},  // a user's, root's check
      {1000, 01777, 0, "is owned by user 1000"},
  };
  for (const Dir& d : dirs) {
    const std::string why = unsafe_for_scratch(d.owner, d.mode, d.uid);
    EXPECT_EQ(why.substr(0, std::strlen(d.refusal)), d.refusal) << d.owner << " " << std::oct << d.mode;
    EXPECT_EQ(why.empty(), *d.refusal == '\0') << why;
  }
  struct Leftover {
    uid_t owner;
    bool gone;
    double age;
    bool removed;
  } leftovers[] = {
      {0, true, 10, true},
      {0, false, 10, false},                      // its check may still run
      {0, false, kLeftoverSeconds + 1, true},     // its number reused long after
      {1000, true, 10, false},                    // another user's, whatever its name
      {1000, false, kLeftoverSeconds + 1, false},
  };
  for (const Leftover& l : leftovers)
    EXPECT_EQ(stale_leftover(l.owner, 0, l.gone, l.age), l.removed) << l.owner << " " << l.gone << " " << l.age;
  EXPECT_NE(odd_dir_argument(""), "");
  EXPECT_NE(odd_dir_argument("/scratch/\nlocal"), "");
  EXPECT_EQ(odd_dir_argument("scratch"), "");
}

TEST_F(ScratchDir, AKilledChecksDirectoryIsRemovedAndNoOtherIs) {
  const std::string gone = scratch_name("n1", gone_pid(), "abc");
  const std::string gone_old = "drives-health-n1-" + std::to_string(gone_pid()) + ".tmp";
  const std::string living = scratch_name("n1", long(getppid()), "abc");
  const std::string other_host = scratch_name("n2", gone_pid(), "abc");
  make(gone);
  make(gone_old);
  make(living);
  make(other_host);
  make("drives-health-n1-12x.tmp");
  // A link under a leftover's name, to a directory with a file of its own: neither goes.
  make("victim");
  const std::string link = scratch_name("n1", gone_pid(), "lnk");
  ASSERT_EQ(symlink((dir_ + "/victim").c_str(), (dir_ + "/" + link).c_str()), 0);
  health::Scratch scratch;
  const Refusal refusal = make_scratch(dir_, "n1", 0, scratch);
  ASSERT_EQ(refusal.reason, "");
  EXPECT_FALSE(exists(gone)) << "the scratch of a process that is gone";
  EXPECT_FALSE(exists(gone_old)) << "the older form's scratch of a process that is gone";
  EXPECT_TRUE(exists(living)) << "the scratch of a process that runs";
  EXPECT_TRUE(exists(other_host)) << "another host's scratch";
  EXPECT_TRUE(exists("drives-health-n1-12x.tmp")) << "a name of no check";
  EXPECT_TRUE(exists(link) && exists("victim/data64-ppc-high.tmp")) << "a link and what it points at";
  const std::vector<std::string> own = own_names();
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(scratch.shown(), dir_ + "/" + own[0]);
  struct stat st;
  ASSERT_EQ(fstat(scratch.fd(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::string complaint;
  EXPECT_TRUE(scratch.remove(complaint)) << complaint;
  EXPECT_TRUE(own_names().empty());
}

TEST_F(ScratchDir, EachCheckMakesANewNameAndTheNameSwappedForALinkIsLeft) {
  health::Scratch first, second;
  ASSERT_EQ(make_scratch(dir_, "n1", 0, first).reason, "");
  ASSERT_EQ(make_scratch(dir_, "n1", 0, second).reason, "");
  EXPECT_NE(first.shown(), second.shown());
  // The first's directory moved away and a link to another directory put in its place:
  // the files go through the descriptor, what the link points at stays, and so does the
  // name.
  make("victim");
  const int file = openat(first.fd(), "data64-ppc-low.tmp", O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  close(file);
  ASSERT_EQ(rename(first.shown().c_str(), (dir_ + "/moved").c_str()), 0);
  ASSERT_EQ(symlink((dir_ + "/victim").c_str(), first.shown().c_str()), 0);
  std::string complaint;
  EXPECT_FALSE(first.remove(complaint));
  EXPECT_NE(complaint.find("no longer names the check's directory"), std::string::npos) << complaint;
  EXPECT_TRUE(exists("victim/data64-ppc-high.tmp"));
  EXPECT_FALSE(exists("moved/data64-ppc-low.tmp"));
  struct stat st;
  EXPECT_EQ(lstat(first.shown().c_str(), &st) == 0 && S_ISLNK(st.st_mode), true);
  EXPECT_TRUE(second.remove(complaint)) << complaint;
}

TEST_F(ScratchDir, RefusalsNameTheReason) {
  health::Scratch scratch;
  EXPECT_EQ(make_scratch(dir_ + "/none", "n1", 0, scratch).reason, "the directory " + dir_ + "/none does not exist");
  std::ofstream(dir_ + "/file") << "x";
  EXPECT_EQ(make_scratch(dir_ + "/file", "n1", 0, scratch).reason, dir_ + "/file is not a directory");
  health::Scratch group;
  ASSERT_EQ(mkdir((dir_ + "/group").c_str(), 0700), 0);
  ASSERT_EQ(chmod((dir_ + "/group").c_str(), 0770), 0);
  const Refusal shared = make_scratch(dir_ + "/group", "n1", 0, group);
  EXPECT_TRUE(shared.usage);
  EXPECT_EQ(shared.reason, "the directory " + dir_ + "/group may be written by its group and is not sticky (mode 1777 is fine)");
  health::Scratch full;
  const Refusal refusal = make_scratch(dir_, "n1", 1e18, full);
  EXPECT_EQ(refusal.error, ENOSPC);
  EXPECT_EQ(refusal.reason.rfind("the directory " + dir_ + " is full (", 0), 0u) << refusal.reason;
  EXPECT_TRUE(own_names().empty()) << "the refused check's directory stays";
}

// ---- The textfile

TEST_F(ScratchDir, TextfileIsWholeWithItsModeAndNoTemporaryLeft) {
  const Baseline b = baseline_of(1000);
  std::array<Rate, kCount> measured = all(1000);
  measured[kLowWrite] = rate(300);
  const Verdict v = judge(b, measured);
  CheckFigures figures;
  figures.status = v.status;
  figures.baseline = &b;
  figures.verdict = &v;
  figures.rates = measured;
  figures.duration_seconds = 6.5;
  figures.end_time = 1700000000;
  const mode_t old_mask = umask(077);
  std::string complaint;
  const bool written = write_textfile(dir_, figures, complaint);
  umask(old_mask);
  ASSERT_TRUE(written) << complaint;
  struct stat st;
  ASSERT_EQ(stat((dir_ + "/drives_health.prom").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  std::ifstream in(dir_ + "/drives_health.prom");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, textfile_text(figures));
  for (const char* line : {"drives_health_status 1\n", "drives_health_timestamp_seconds 1700000000\n",
                           "drives_health_ratio{measurement=\"LowWrite\",unit=\"accesses\"} 0.3\n",
                           "drives_health_slow{measurement=\"LowWrite\",unit=\"accesses\"} 1\n",
                           "drives_health_slow{measurement=\"HighRead\",unit=\"calls\"} 0\n",
                           "drives_health_limit_ratio{measurement=\"LowWrite\",unit=\"accesses\"} 0.5\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  // Nothing but the file: the temporary name went with the rename.
  EXPECT_EQ(std::system(("test \"$(ls -A '" + dir_ + "')\" = drives_health.prom").c_str()), 0);

  // A baseline that could not be read: the status alone, no figures of a verdict.
  CheckFigures refused;
  refused.status = kUsage;
  const std::string text2 = textfile_text(refused);
  EXPECT_NE(text2.find("drives_health_status 2\n"), std::string::npos);
  EXPECT_EQ(text2.find("drives_health_ratio"), std::string::npos);
  EXPECT_FALSE(write_textfile(dir_ + "/none", refused, complaint));
  EXPECT_EQ(complaint.rfind("cannot create a file in " + dir_ + "/none (", 0), 0u) << complaint;
}

}  // namespace
}  // namespace health
