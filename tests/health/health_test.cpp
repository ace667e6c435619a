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
#include "health/filesystem.h"
#include "health/measure.h"
#include "health/rule.h"
#include "health/scratch.h"
#include "health/textfile.h"

namespace health {
namespace {

// Suite order: LowerFiles, HigherFiles, LowWrite, LowRead, HighRead, HighWrite; then the
// probes ColdRead, DirectWrite (judged), SyncWrite, SyncCreate (reported).
constexpr int kLowWrite = 2;
constexpr int kHighRead = 4;
// The probes follow the workloads in every array indexed by measurement, so the tests below reach
// them by running k from kWorkloads up to kCount. These offsets have to keep the order of the
// suite.
constexpr int kColdRead = kWorkloads;
constexpr int kDirectWrite = kWorkloads + 1;
constexpr int kSyncWrite = kWorkloads + 2;
constexpr int kSyncCreate = kWorkloads + 3;

// A present rate from one slice. The default of 0.3 s matters to the verdicts: the rule multiplies
// it by the baseline's rate to see whether enough calls could be expected.
Rate rate(double per_second, double seconds = 0.3) { return Rate{true, per_second, seconds, 1}; }

// Values are taken by position in suite order. A negative value leaves that measurement absent,
// and so does a list shorter than kCount, so six values give a record with no probe rates. Zero is
// not skipped: it makes a rate that is present and 0.
Record record_of(std::vector<double> rates) {
  Record r;
  for (int k = 0; k < kCount && k < int(rates.size()); ++k)
    if (rates[k] >= 0) r.rates[k] = rate(rates[k]);
  return r;
}

// ---- The baseline

TEST(HealthBaseline, MedianSpreadAndCountPerMeasurement) {
  // The spread is the median absolute deviation divided by the median. For 90, 100, 130 the median
  // is 100, the deviations are 10, 0, 30 with median 10, and the spread is 0.1. For 80, 100, 120,
  // 200 the median is 110, the deviations sort to 10, 10, 30, 90, their middle two average 20, and
  // the spread is 20/110.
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
    // The value under test stands third, at kLowWrite; the ones around it keep the other workloads
    // present, so a record without LowWrite is still a record with measurements.
    for (double v : c.values) records.push_back(record_of({1, 1, v, 1, 1, 1}));
    const Baseline b = make_baseline(records);
    const Reference& ref = b.references[kLowWrite];
    // The baseline counts every record it was given, while a reference counts those that held its
    // measurement: 100, absent, 120 gives 3 records but a count of 2.
    EXPECT_EQ(b.records, int(c.values.size())) << c.name;
    EXPECT_EQ(ref.present, c.present) << c.name;
    EXPECT_DOUBLE_EQ(ref.median, c.median) << c.name;
    EXPECT_NEAR(ref.spread, c.spread, 1e-12) << c.name;
    EXPECT_EQ(ref.count, c.count) << c.name;
  }
}

// ---- The rule

TEST(HealthRule, ToleranceFromTheSpread) {
  // The expected values fit three times the spread, held between 0.75 and 0.8: 0.26 gives 0.78,
  // 0.1 would give 0.3 and is raised to 0.75, 0.27 would give 0.81 and is cut to 0.8. A spread
  // that is NaN or negative falls back to 0.75. The limit in the verdicts is 1 minus this, so it
  // lies between 0.20 and 0.25.
  const struct {
    double spread, tolerance;
  } cases[] = {{0, 0.75}, {0.1, 0.75}, {0.26, 0.78}, {0.27, 0.8}, {0.5, 0.8}, {NAN, 0.75}, {-1, 0.75}};
  for (const auto& c : cases) EXPECT_NEAR(tolerance(c.spread), c.tolerance, 1e-12) << "spread " << c.spread;
}

// Every measurement gets the same reference, as if three records had agreed on it. A case then
// changes single references or rates, and whatever differs in its verdict comes from that change.
Baseline baseline_of(double median, double spread = 0) {
  Baseline b;
  b.records = 3;
  for (Reference& r : b.references) r = Reference{true, median, spread, 3};
  return b;
}

// The counterpart of baseline_of for the measured side: every workload and probe present at one
// rate, for a case to alter.
std::array<Rate, kCount> all(double per_second, double seconds = 0.3) {
  std::array<Rate, kCount> rates;
  rates.fill(rate(per_second, seconds));
  return rates;
}

TEST(HealthRule, WhatIsMeasuredAgain) {
  // With no spread the tolerance is 0.75 and the limit 0.25. Half as much again is 0.375, so 370/s
  // against 1,000/s is still in doubt and 380/s is not.
  const Reference tight{true, 1000, 0, 3};  // limit 0.25
  const struct {
    const char* name;
    int k;
    Rate best;
    bool again;
  } cases[] = {
      {"slow", kColdRead, rate(100), true},
      {"above its limit, within half of it", kDirectWrite, rate(370), true},
      {"above its limit by more than half of it", kDirectWrite, rate(380), false},
      {"fine", kColdRead, rate(900), false},
      {"not measured yet", kColdRead, Rate{}, true},
      {"a reported probe, slow", kSyncWrite, rate(10), false},
      {"a workload, slow", kLowWrite, rate(10), false},
  };
  // Doubt is a matter for the judged probes: a reported probe or a workload at 0.01 of its
  // baseline is not measured again, since its rate cannot change the verdict. A judged probe with
  // no rate yet counts as in doubt.
  for (const auto& c : cases) EXPECT_EQ(in_doubt(c.k, tight, c.best), c.again) << c.name;
}

// Each block starts from a baseline and a measurement that agree, changes what the case is about
// and states the whole line expected, so wording, rounding and order are checked along with the
// status.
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
    // ColdRead is the one rate moved away from the baseline, so it must be the one named as lowest
    // although it is well above the limit.
    c.measured[kColdRead] = rate(39000 * 0.62);
    c.line = "drives_health: ok: lowest ColdRead at 0.62 of the baseline (limit 0.25)";
    cases.push_back(c);
  }
  {
    Case c{"one measurement at 0.21", baseline_of(39000), all(39000), kUnhealthy, ""};
    // 8,190 / 39,000 = 0.21, below the limit of 0.25.
    c.measured[kDirectWrite] = rate(8190);
    c.line = "drives_health: slow: DirectWrite at 0.21 of the baseline (8,190/s against 39,000/s)";
    cases.push_back(c);
  }
  {
    Case c{"two slow: the lower named, the other counted", baseline_of(1000), all(1000), kUnhealthy, ""};
    // Set in the opposite order to their ratios: ColdRead at 0.10 must be named before DirectWrite
    // at 0.20, which is just counted in "1 more".
    c.measured[kDirectWrite] = rate(200);
    c.measured[kColdRead] = rate(100);
    c.line = "drives_health: slow: ColdRead at 0.10 of the baseline (100/s against 1,000/s); 1 more below their limits";
    cases.push_back(c);
  }
  {
    // The spread of 0.01 is too small to move the tolerance off 0.75, so the limit stays 0.25 and
    // 0.22 is slow. The next case has the same rates and a spread of 0.27, which lowers the limit
    // to 0.20 and turns the verdict round.
    Case c{"at 0.22: slow with a tight baseline", baseline_of(1000, 0.01), all(1000), kUnhealthy, ""};
    c.measured[kDirectWrite] = rate(220);
    c.line = "drives_health: slow: DirectWrite at 0.22 of the baseline (220/s against 1,000/s)";
    cases.push_back(c);
  }
  {
    Case c{"at 0.22: fine with a wide baseline (limit 0.20)", baseline_of(1000, 0.27), all(1000), kHealthy, ""};
    c.measured[kDirectWrite] = rate(220);
    c.line = "drives_health: ok: lowest DirectWrite at 0.22 of the baseline (limit 0.20)";
    cases.push_back(c);
  }
  {
    // 2 reads a second over 0.3 s: 0.6 reads expected, too few to judge; the others judge.
    Case c{"a slice too short for the slow reads", baseline_of(1000), all(1000), kHealthy, ""};
    c.baseline.references[kColdRead].median = 2;
    // 0.5 against 2 is a ratio of 0.25, lower than any other here, yet the line names DirectWrite
    // as lowest: a measurement too short to judge takes no part in that choice either.
    c.measured[kColdRead] = rate(0.5);
    c.line = "drives_health: ok: lowest DirectWrite at 1.00 of the baseline (limit 0.25); too short to judge: ColdRead "
             "(0.6 reads at the baseline's rate, 2 needed)";
    cases.push_back(c);
  }
  {
    // When nothing can be judged the answer is kUsage, neither healthy nor slow. 2 calls a second
    // over 0.3 s make 0.6 expected calls for both judged probes, and the line ends with the advice
    // that would help.
    Case c{"every slice too short: nothing judged", baseline_of(2), all(1), kUsage,
           "drives_health: cannot judge: no measurement could be judged against the baseline; too short to judge: "
           "ColdRead (0.6 reads at the baseline's rate, 2 needed), DirectWrite (0.6 writes at the baseline's rate, 2 "
           "needed); give the check more --seconds"};
    cases.push_back(c);
  }
  {
    Case c{"a measurement missing from the baseline, one not measured: nothing judged", baseline_of(1000), all(900),
           kUsage, ""};
    // The two ways of being unjudged carry different words: absent from the baseline here, absent
    // from the measurement on the next line. Both judged probes are taken out, so no verdict is
    // left to give.
    c.baseline.references[kDirectWrite].present = false;
    c.measured[kColdRead].present = false;
    c.line = "drives_health: cannot judge: no measurement could be judged against the baseline; not judged: ColdRead "
             "(not measured), DirectWrite (not in the baseline)";
    cases.push_back(c);
  }
  {
    Case c{"a slow measurement among unjudged ones", baseline_of(1000), all(1000), kUnhealthy, ""};
    c.baseline.references[kDirectWrite].present = false;
    // A measured rate of 0 is present and therefore judged, as the slowest possible. This differs
    // from making a baseline, where a zero rate counts as missing.
    c.measured[kColdRead] = rate(0);
    c.line = "drives_health: slow: ColdRead at 0.00 of the baseline (0/s against 1,000/s); not judged: DirectWrite "
             "(not in the baseline)";
    cases.push_back(c);
  }
  {
    // A neighbour's write-back slows every cache flush of the node as much as a throttled
    // device does: the durable probes are reported, the direct ones decide.
    Case c{"SyncWrite and SyncCreate reported, not judged", baseline_of(1000), all(1000), kHealthy,
           "drives_health: ok: lowest DirectWrite at 0.80 of the baseline (limit 0.25)"};
    // At 0.05 and 0.02 of the baseline both would be far below the limit of 0.25 if they were
    // judged. The line must not mention them even as the lowest.
    c.measured[kSyncWrite] = rate(50);
    c.measured[kSyncCreate] = rate(20);
    c.measured[kDirectWrite] = rate(800);
    cases.push_back(c);
  }
  {
    // A busy processor slows the workloads; the probes decide.
    Case c{"the workloads reported, not judged", baseline_of(1000), all(1000), kHealthy,
           "drives_health: ok: lowest ColdRead at 1.00 of the baseline (limit 0.25)"};
    c.measured[kLowWrite] = rate(10);
    // A workload that was not measured is not listed under "not judged" either, because that list
    // is about the judged probes. With both of those at 1.00 the tie goes to ColdRead, the first
    // in suite order.
    c.measured[kHighRead].present = false;
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    // The verdict is a function of the baseline and the rates alone, so no case needs a disk or a
    // clock.
    const Verdict v = judge(c.baseline, c.measured);
    EXPECT_EQ(v.status, c.status) << c.name;
    EXPECT_EQ(v.line, c.line) << c.name;
  }
}

// Three significant digits, with commas between thousands. Rounding may carry into a new digit:
// 999.6 becomes 1,000 and 99.95 becomes 100. Small rates keep their three digits after the zeros,
// as 0.0871 does.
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
  // The fourth value is negative, so LowRead is absent, as are the probes. The round trip must
  // keep an absent measurement absent and not turn it into a rate of 0.
  Record r = record_of({1.5e5, 1.2e5, 2.4e6, -1, 280.5, 36.25});
  r.host = "node7";
  const Record back = parse_record(record_json(r, 10));
  EXPECT_EQ(back.host, "node7");
  EXPECT_EQ(back.size_divisor, 1);
  for (int k = 0; k < kCount; ++k) {
    EXPECT_EQ(back.rates[k].present, r.rates[k].present) << k;
    // EXPECT_DOUBLE_EQ allows a few units in the last place, so the JSON has to carry the numbers
    // at practically full precision; one written with six digits would not do for every value.
    EXPECT_DOUBLE_EQ(back.rates[k].per_second, r.rates[k].per_second) << k;
    EXPECT_DOUBLE_EQ(back.rates[k].seconds, r.rates[k].seconds) << k;
  }
  // The second record does have LowRead, so its reference comes from one record while the other
  // workloads' come from two. The counts checked below therefore differ between measurements.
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
  // The head goes in first and unchecked, so a case can change the kind or the version, leave one
  // out, or append a member such as "file_system", while the rest of the document stays valid.
  const auto doc = [&](const std::string& head, const std::string& measurements) {
    return "{" + head + R"(, "records": 3, "size_divisor": 1, "measurements": {)" + measurements + "}}";
  };
  const std::string head = R"("drives_health": "baseline", "version": 3)";
  // The messages are prefixes. For text that is not JSON the part after the parenthesis is left
  // open, so the test does not depend on the detail given there.
  const struct {
    const char* name;
    std::string text;
    std::string message;  // what the error begins with
  } cases[] = {
      {"empty", "", "is not JSON ("},
      {"cut off", doc(head, good_measurement).substr(0, 40), "is not JSON ("},
      {"an array", "[1, 2]", "is not a JSON object"},
      {"no kind", R"({"version": 3})", "is no drives_health baseline (no \"drives_health\" member)"},
      {"a record", doc(R"("drives_health": "record", "version": 3)", good_measurement), "is a record, not a baseline"},
      {"another version", doc(R"("drives_health": "baseline", "version": 4)", good_measurement),
       "is version 4; this drives_health reads version 3"},
      {"an older version, of other probes", doc(R"("drives_health": "baseline", "version": 2)", good_measurement),
       "is version 2, of an older drives_health that judged other probes; this drives_health reads version 3: "
       "record the healthy nodes again and make a new baseline"},
      {"an older version, of the workloads", doc(R"("drives_health": "baseline", "version": 1)", good_measurement),
       "is version 1, of an older drives_health that judged the workloads and not the probes; this drives_health "
       "reads version 3: record the healthy nodes again and make a new baseline"},
      {"a file system of text", doc(head + R"(, "file_system": "ext4")", good_measurement),
       "has a \"file_system\" that is not an object"},
      {"a file system's type of a number", doc(head + R"(, "file_system": {"type": 61267})", good_measurement),
       "file_system: \"type\" is not text"},
      {"no version", doc(R"("drives_health": "baseline")", good_measurement), "has no version"},
      {"a version as text", doc(R"("drives_health": "baseline", "version": "2")", good_measurement), "has no version"},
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
      // A DocumentError is the sole exception caught here. Any other type leaves the test body and
      // is reported by GoogleTest as a failure, so an error of the JSON library must not escape
      // from parse_baseline as it is.
      parse_baseline(c.text);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const DocumentError& e) {
      EXPECT_EQ(std::string(e.what()).substr(0, c.message.size()), c.message) << c.name << ": " << e.what();
    }
  }
  // The control for the table: the same head and measurement without a fault are accepted, so a
  // refusal above comes from the fault its case names. It also shows that one measurement is
  // enough for a baseline.
  EXPECT_NO_THROW(parse_baseline(doc(head, good_measurement)));
}

// ---- The scratch directory

class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be an array that can be changed,
    // not a pointer to a literal. The directory gets mode 0700 and belongs to the user of the
    // test, which make_scratch's check of owner and mode accepts.
    char name[] = "/tmp/health-scratch.XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  // rm -rf removes a symbolic link itself and does not follow it, so the links some tests leave
  // behind are cleared without reaching through them.
  void TearDown() override { ASSERT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0); }
  bool exists(const std::string& name) const {
    struct stat st;
    // lstat looks at the name itself. With stat, a link would be reported by what it points at,
    // and a link left in place could not be told from its target.
    return lstat((dir_ + "/" + name).c_str(), &st) == 0;
  }
  // The directory gets a file because an empty one could be removed by a plain rmdir; a leftover
  // that holds data shows whether its contents are cleared too.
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
  // _exit, not exit: the child is a copy of the test process, and exit would run its exit handlers
  // and flush its copied output buffers a second time.
  if (child == 0) _exit(0);
  int status;
  // Until it is reaped, a finished child is a zombie that still holds its number and would look
  // alive to a check such as kill(pid, 0). The number is free after this call; the tests count on
  // it not being handed out again while they run.
  waitpid(child, &status, 0);
  return long(child);
}

TEST(ScratchNames, PidOfEachFormAndOfNoOther) {
  // A pid of 0 stands for "not a scratch directory of this host". The refusals cover another host,
  // capitals or nothing in the last part, a missing number, a number with a letter, a number of
  // ten digits and text after ".tmp".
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
  // The names that are made must be the names that are recognised; if the two functions drift
  // apart, leftovers are no longer found.
  EXPECT_EQ(scratch_pid(scratch_name("n1", 7, "x0"), "n1"), 7);
}

TEST(ScratchDecisions, WhoMayWriteDirAndWhichLeftoversGo) {
  // What counts is who could swap the check's directory for another. Where a directory is writable
  // by others, the sticky bit stops them renaming entries they do not own. It does not bind the
  // directory's own owner, so a directory of user 1000 is refused to root's check even with mode
  // 1777.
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
    // An empty prefix matches every text, so the comparison above proves nothing for the accepted
    // rows. This one does: a row without a refusal must give an empty answer, and the other rows
    // must not.
    EXPECT_EQ(why.empty(), *d.refusal == '\0') << why;
  }
  // The owner decides first: another user's directory stays whether its process is gone or its age
  // is past the limit. For the check's own user, either a process that is gone or an age above
  // kLeftoverSeconds is enough.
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
  // A non-empty answer is the objection to the argument. An empty path and one with a line break
  // are objected to; a relative path is not.
  EXPECT_NE(odd_dir_argument(""), "");
  EXPECT_NE(odd_dir_argument("/scratch/\nlocal"), "");
  EXPECT_EQ(odd_dir_argument("scratch"), "");
}

TEST_F(ScratchDir, AKilledChecksDirectoryIsRemovedAndNoOtherIs) {
  // gone_pid runs a new child at each call. These directories are new as well, so their age cannot
  // explain a removal: it has to follow from the process being gone.
  const std::string gone = scratch_name("n1", gone_pid(), "abc");
  const std::string gone_old = "drives-health-n1-" + std::to_string(gone_pid()) + ".tmp";
  // The parent serves as a process that is running. This process's own number would not do,
  // because own_names would then find two directories below where exactly one is expected.
  const std::string living = scratch_name("n1", long(getppid()), "abc");
  // A process number means something just on its own host. In a directory shared by several hosts,
  // a number that is free here may belong to a check running on n2.
  const std::string other_host = scratch_name("n2", gone_pid(), "abc");
  make(gone);
  make(gone_old);
  make(living);
  make(other_host);
  make("drives-health-n1-12x.tmp");
  // A link under a leftover's name, to a directory with a file of its own: neither goes.
  make("victim");
  const std::string link = scratch_name("n1", gone_pid(), "lnk");
  // The link has the name of a leftover whose process is gone, so the name alone would qualify it.
  // Both the link and the file behind it must survive, which rules out a removal that goes by name
  // and follows links.
  ASSERT_EQ(symlink((dir_ + "/victim").c_str(), (dir_ + "/" + link).c_str()), 0);
  health::Scratch scratch;
  // The leftovers are removed in the course of making the new directory; no separate call cleans
  // up. The 0 is the space asked for, so free space plays no part here.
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
  // One directory with this process's number exists, and shown() gives its full path. The lookup
  // goes through scratch_pid, so the new name is also one that a later check would recognise.
  EXPECT_EQ(scratch.shown(), dir_ + "/" + own[0]);
  struct stat st;
  // The mode is read through the descriptor that Scratch holds, which shows that it is open on the
  // directory. 0700 keeps other users out of the check's files.
  ASSERT_EQ(fstat(scratch.fd(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::string complaint;
  EXPECT_TRUE(scratch.remove(complaint)) << complaint;
  EXPECT_TRUE(own_names().empty());
}

TEST_F(ScratchDir, EachCheckMakesANewNameAndTheNameSwappedForALinkIsLeft) {
  health::Scratch first, second;
  ASSERT_EQ(make_scratch(dir_, "n1", 0, first).reason, "");
  // Host and process number are the same for both, so the last part of the name has to tell them
  // apart. Making the second must also leave the first alone, since its process is still running.
  ASSERT_EQ(make_scratch(dir_, "n1", 0, second).reason, "");
  EXPECT_NE(first.shown(), second.shown());
  // The first's directory moved away and a link to another directory put in its place:
  // the files go through the descriptor, what the link points at stays, and so does the
  // name.
  make("victim");
  // Created relative to the descriptor, so the file belongs to the directory itself and moves with
  // it when the name is changed below.
  const int file = openat(first.fd(), "data64-ppc-low.tmp", O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  close(file);
  // After this rename and the link that follows, the path from shown() leads to "victim" while the
  // descriptor still leads to the directory now called "moved".
  ASSERT_EQ(rename(first.shown().c_str(), (dir_ + "/moved").c_str()), 0);
  ASSERT_EQ(symlink((dir_ + "/victim").c_str(), first.shown().c_str()), 0);
  std::string complaint;
  // False means that the name is still there, and the complaint says why. The contents are cleared
  // all the same: the file in "moved" is gone, while the one in "victim", which a removal by path
  // would have reached, stays.
  EXPECT_FALSE(first.remove(complaint));
  EXPECT_NE(complaint.find("no longer names the check's directory"), std::string::npos) << complaint;
  EXPECT_TRUE(exists("victim/data64-ppc-high.tmp"));
  EXPECT_FALSE(exists("moved/data64-ppc-low.tmp"));
  struct stat st;
  // The link must still be in place under the old name: the name no longer stands for the check's
  // directory, so it is not the check's to remove.
  EXPECT_EQ(lstat(first.shown().c_str(), &st) == 0 && S_ISLNK(st.st_mode), true);
  // The trouble with the first directory does not touch the second; each Scratch removes its own.
  EXPECT_TRUE(second.remove(complaint)) << complaint;
}

TEST_F(ScratchDir, RefusalsNameTheReason) {
  health::Scratch scratch;
  EXPECT_EQ(make_scratch(dir_ + "/none", "n1", 0, scratch).reason, "the directory " + dir_ + "/none does not exist");
  std::ofstream(dir_ + "/file") << "x";
  EXPECT_EQ(make_scratch(dir_ + "/file", "n1", 0, scratch).reason, dir_ + "/file is not a directory");
  health::Scratch group;
  ASSERT_EQ(mkdir((dir_ + "/group").c_str(), 0700), 0);
  // The mode passed to mkdir is reduced by the umask, which commonly takes away the group's write
  // permission. chmod is not, so the directory surely has the 0770 that the case needs.
  ASSERT_EQ(chmod((dir_ + "/group").c_str(), 0770), 0);
  const Refusal shared = make_scratch(dir_ + "/group", "n1", 0, group);
  // The usage flag sets apart a refusal that lies in the directory chosen by the caller. The
  // reason also names a mode that would be accepted.
  EXPECT_TRUE(shared.usage);
  EXPECT_EQ(shared.reason, "the directory " + dir_ + "/group may be written by its group and is not sticky (mode 1777 is fine)");
  health::Scratch full;
  // 1e18 bytes is more than the file system under test can be expected to have free, so the
  // refusal for lack of space comes without filling anything.
  const Refusal refusal = make_scratch(dir_, "n1", 1e18, full);
  EXPECT_EQ(refusal.error, ENOSPC);
  // rfind with position 0 can match at the start alone, so this asks whether the reason begins so.
  // The rest depends on the space free on the machine.
  EXPECT_EQ(refusal.reason.rfind("the directory " + dir_ + " is full (", 0), 0u) << refusal.reason;
  EXPECT_TRUE(own_names().empty()) << "the refused check's directory stays";
}

// ---- The textfile

TEST_F(ScratchDir, TextfileIsWholeWithItsModeAndNoTemporaryLeft) {
  const Baseline b = baseline_of(1000);
  std::array<Rate, kCount> measured = all(1000);
  // 200 / 1,000 = 0.2, below the limit of 0.25: one probe slow, the other fine. This gives the
  // status 1 and both values of drives_health_slow that are looked for below.
  measured[kDirectWrite] = rate(200);
  const Verdict v = judge(b, measured);
  CheckFigures figures;
  figures.status = v.status;
  // The figures hold pointers to the baseline and the verdict, so both must outlive them. Left
  // unset, as in the second part of this test, they stand for a check that came to no verdict.
  figures.baseline = &b;
  figures.verdict = &v;
  figures.rates = measured;
  figures.duration_seconds = 6.5;
  figures.end_time = 1700000000;
  // Under this mask a newly created file gets no permissions for group or others, so the 0644
  // expected below is reached only if write_textfile sets the mode itself. node_exporter often
  // runs as another user and has to read the file.
  const mode_t old_mask = umask(077);
  std::string complaint;
  const bool written = write_textfile(dir_, figures, complaint);
  // The mask belongs to the whole process. It is put back before the first assertion, so that a
  // failure which leaves the test early does not carry it into later tests.
  umask(old_mask);
  ASSERT_TRUE(written) << complaint;
  struct stat st;
  ASSERT_EQ(stat((dir_ + "/drives_health.prom").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  std::ifstream in(dir_ + "/drives_health.prom");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, textfile_text(figures));
  for (const char* line : {"drives_health_status 1\n", "drives_health_timestamp_seconds 1700000000\n",
                           "drives_health_ratio{measurement=\"DirectWrite\",unit=\"writes\"} 0.2\n",
                           "drives_health_slow{measurement=\"DirectWrite\",unit=\"writes\"} 1\n",
                           "drives_health_slow{measurement=\"ColdRead\",unit=\"reads\"} 0\n",
                           "drives_health_limit_ratio{measurement=\"DirectWrite\",unit=\"writes\"} 0.25\n",
                           "drives_health_per_second{measurement=\"LowWrite\",unit=\"accesses\"} 1000\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  // The workloads are reported, not judged: no ratio of theirs.
  EXPECT_EQ(text.find("drives_health_ratio{measurement=\"LowWrite\""), std::string::npos);
  // Nothing but the file: the temporary name went with the rename.
  EXPECT_EQ(std::system(("test \"$(ls -A '" + dir_ + "')\" = drives_health.prom").c_str()), 0);

  // A baseline that could not be read: the status alone, no figures of a verdict.
  CheckFigures refused;
  // With neither baseline nor verdict the text must still be produced: the status 2 is there, and
  // no ratio is, so a failed check does not show up as a measurement of 0.
  refused.status = kUsage;
  const std::string text2 = textfile_text(refused);
  EXPECT_NE(text2.find("drives_health_status 2\n"), std::string::npos);
  EXPECT_EQ(text2.find("drives_health_ratio"), std::string::npos);
  // A directory that does not exist gives false and a complaint, not an exception; it is not
  // created either.
  EXPECT_FALSE(write_textfile(dir_ + "/none", refused, complaint));
  EXPECT_EQ(complaint.rfind("cannot create a file in " + dir_ + "/none (", 0), 0u) << complaint;
}

// ---- The baseline's file system

FileSystem fs_of(const char* type, const char* device, const char* options = "rw,relatime") {
  // Sets what a mount table tells; the remaining members keep their defaults.
  FileSystem fs;
  fs.type = type;
  fs.device = device;
  fs.options = options;
  return fs;
}

TEST(HealthFileSystem, ABaselineOfAnotherFileSystemIsRefused) {
  // Type and device are compared, the type first, and each only when both sides know it. Options
  // may differ without a refusal. An empty text on either side means unknown, so a baseline
  // without these facts judges every directory.
  const struct {
    const char* name;
    FileSystem baseline, here;
    std::string why;  // empty: the baseline judges this directory
  } cases[] = {
      {"the same", fs_of("ext4", "/dev/sda2"), fs_of("ext4", "/dev/sda2"), ""},
      {"other options: the same storage", fs_of("ext4", "/dev/sda2"), fs_of("ext4", "/dev/sda2", "rw,noatime"), ""},
      {"another type", fs_of("tmpfs", "tmpfs"), fs_of("ext4", "/dev/sda2"),
       "was made on a file system of type tmpfs; the directory's is ext4"},
      {"another device", fs_of("nfs4", "fs1:/export"), fs_of("nfs4", "fs2:/export"),
       "was made on fs1:/export; the directory's file system is fs2:/export"},
      {"the baseline's type missing: the device decides", fs_of("", "/dev/sda2"), fs_of("xfs", "/dev/sdb1"),
       "was made on /dev/sda2; the directory's file system is /dev/sdb1"},
      {"the directory's device unread (no mount table)", fs_of("ext4", "/dev/sda2"), fs_of("ext4", ""), ""},
      {"nothing recorded", FileSystem{}, fs_of("ext4", "/dev/sda2"), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(file_system_mismatch(c.baseline, c.here), c.why) << c.name;
}

TEST(HealthFileSystem, TheBaselineKeepsWhatEveryRecordShares) {
  const auto record_on = [](FileSystem fs) {
    // Nine values reach beyond the six workloads, so these records also hold the first three
    // probes. The rates are all equal: the file systems are what the test is about.
    Record r = record_of({1, 1, 1, 1, 1, 1, 1, 1, 1});
    r.file_system = fs;
    return r;
  };
  std::string conflict;
  // A conflict is handed back through the pointer and stays empty when there is none. An NFS
  // device names the server and its export, so it is the same on every node and is kept for
  // comparison.
  Baseline b = make_baseline({record_on(fs_of("nfs4", "fs1:/export")), record_on(fs_of("nfs4", "fs1:/export"))},
                             &conflict);
  EXPECT_EQ(conflict, "");
  EXPECT_EQ(b.file_system.type, "nfs4");
  EXPECT_EQ(b.file_system.device, "fs1:/export");
  // Local disks of different names: the type stays, the device is not compared.
  b = make_baseline({record_on(fs_of("ext4", "/dev/sda2")), record_on(fs_of("ext4", "/dev/nvme0n1p2", "rw"))},
                    &conflict);
  EXPECT_EQ(conflict, "");
  EXPECT_EQ(b.file_system.type, "ext4");
  // An empty device is what file_system_mismatch passes over. Keeping one record's device here
  // would refuse the baseline on the nodes whose disk has another name.
  EXPECT_EQ(b.file_system.device, "");
  EXPECT_EQ(b.file_system.options, "");
  b = make_baseline({record_on(fs_of("ext4", "/dev/sda2")), record_on(fs_of("tmpfs", "tmpfs"))}, &conflict);
  // Different types cannot be settled by dropping the field as for devices: ext4 and tmpfs are
  // different kinds of storage, so both are named for the caller to decide.
  EXPECT_EQ(conflict, "ext4 and tmpfs");
  // Back from the JSON as written, and from a document without the member.
  const Baseline back = parse_baseline(baseline_json(make_baseline({record_on(fs_of("xfs", "/dev/md0"))})));
  EXPECT_EQ(back.file_system.type, "xfs");
  EXPECT_EQ(back.file_system.device, "/dev/md0");
  EXPECT_EQ(back.file_system.options, "rw,relatime");
  // A baseline without the "file_system" member is valid and is not refused anywhere: nothing
  // recorded means nothing to compare.
  const Baseline bare = parse_baseline(
      R"({"drives_health": "baseline", "version": 3, "records": 3, "size_divisor": 1, "measurements": )"
      R"({"SyncWrite": {"median": 100, "spread": 0.1, "count": 3}}})");
  EXPECT_EQ(file_system_mismatch(bare.file_system, fs_of("ext4", "/dev/sda2")), "");
}

TEST(HealthFileSystem, TheMountOfADirectoryFromMountinfo) {
  // Fields before the lone "-" describe the mount, those after it the file system's type, source
  // and own options. The tags before the "-", such as "shared:1", may be absent, as on the line
  // with id 42, so the "-" has to be searched for. A space in a mount point is written as \040.
  const std::string mountinfo =
      "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw,errors=remount-ro\n"
      "30 22 0:25 / /tmp rw,nosuid,nodev shared:5 - tmpfs tmpfs rw,size=1024k\n"
      "41 22 7:0 / /scratch/local rw,relatime shared:9 - ext4 /dev/loop0 rw,noauto_da_alloc\n"
      "42 41 7:0 /sub /scratch/local/a\\040b rw,noatime - ext4 /dev/loop0 rw\n"
      "50 22 0:45 / /home rw,relatime - fuse.sshfs user@host:/home rw,user_id=0\n";
  // The options expected are the mount's and the file system's, joined by ";". Under
  // "/scratch/local/a b" two lines of device 7:0 match and the longer mount point wins.
  // "/scratch/localx" begins with the text of a mount point but is not below it, so a match must
  // end at a whole path component.
  const struct {
    const char* name;
    std::string device, path;
    bool found;
    std::string type, source, options;
  } cases[] = {
      {"the root", "8:2", "/etc", true, "ext4", "/dev/sda2", "rw,relatime;rw,errors=remount-ro"},
      {"a mount below: the longest mount point", "7:0", "/scratch/local/x", true, "ext4", "/dev/loop0",
       "rw,relatime;rw,noauto_da_alloc"},
      {"a bind mount of the same device, its name escaped", "7:0", "/scratch/local/a b/c", true, "ext4",
       "/dev/loop0", "rw,noatime;rw"},
      {"a FUSE file system", "0:45", "/home/u", true, "fuse.sshfs", "user@host:/home", "rw,relatime;rw,user_id=0"},
      {"no line of the device", "9:9", "/scratch/local", false, "", "", ""},
      {"a path of a prefix that is no mount point", "7:0", "/scratch/localx", false, "", "", ""},
  };
  for (const auto& c : cases) {
    FileSystem fs;
    // When no line fits, the answer is false and the FileSystem stays empty, which the comparison
    // of baselines reads as unknown.
    EXPECT_EQ(mount_from_mountinfo(mountinfo, c.device, c.path, fs), c.found) << c.name;
    EXPECT_EQ(fs.type, c.type) << c.name;
    EXPECT_EQ(fs.device, c.source) << c.name;
    EXPECT_EQ(fs.options, c.options) << c.name;
  }
  // This machine's own: a type for the directory of the tests.
  EXPECT_NE(file_system_of("/tmp").type, "");
}

TEST(HealthRule, FullIsSaidBeforeSlow) {
  const Baseline b = baseline_of(1000);
  std::array<Rate, kCount> slow_one = all(1000);
  slow_one[kDirectWrite] = rate(150);
  // 66 MiB in bytes. A slow result needs twice that free to stand, 132 MiB, so 70 MiB is enough to
  // measure and too little to blame the device.
  const double needed = 66.0 * 1048576;
  const auto free_of = [](double bytes) {
    FileSystem fs = fs_of("ext4", "/dev/sda2");
    // A negative number stands for free space that could not be read. The case with -1 shows that
    // it must not be taken for a full disk.
    fs.free_bytes = bytes;
    return fs;
  };
  const struct {
    const char* name;
    std::array<Rate, kCount> measured;
    FileSystem fs;
    Status status;
    std::string line;
  } cases[] = {
      {"slow at 70 MiB free: full", slow_one, free_of(70.0 * 1048576), kCannotMeasure,
       "drives_health: cannot measure: the directory /scratch is full (70 MiB free; a check needs 66 MiB, twice that "
       "to be judged)"},
      {"slow with room: slow", slow_one, free_of(1e12), kUnhealthy,
       "drives_health: slow: DirectWrite at 0.15 of the baseline (150/s against 1,000/s)"},
      {"healthy at 70 MiB free: healthy", all(1000), free_of(70.0 * 1048576), kHealthy,
       "drives_health: ok: lowest ColdRead at 1.00 of the baseline (limit 0.25)"},
      {"slow, the free space unknown: slow", slow_one, free_of(-1), kUnhealthy,
       "drives_health: slow: DirectWrite at 0.15 of the baseline (150/s against 1,000/s)"},
  };
  for (const auto& c : cases) {
    Verdict v = judge(b, c.measured);
    // Called after judge, because it rewrites a verdict and does not make one. It changes slow to
    // kCannotMeasure when space is short and leaves a healthy verdict alone, whatever the free
    // space.
    full_before_slow(v, c.fs, needed, "/scratch");
    EXPECT_EQ(v.status, c.status) << c.name;
    EXPECT_EQ(v.line, c.line) << c.name;
  }
}

// ---- The slices within the budget

// The slices on a clock of the test's own: a probe's slice takes its length and finds
// 1,000 calls a second; a workload's finds 100 steps a second. `stall_at` (a probe slice's
// number, from 0) is descheduled for `stall` seconds: its time passes, its calls find
// next to nothing, and the process's scheduling gap says so.
struct FakeSlices {
  // Seconds passed since origin. Every hook that takes time adds to it, so the tests wait for
  // nothing and come out the same on a busy machine.
  double t = 0;
  int probe_slices = 0;
  int pauses = 0;
  int stall_at = -1;
  double stall = 0;
  bool every_slice_stalls = false;
  double prepare = 0;  // the time to write the probes' files
  // What the last slice lost to descheduling, kept until measure asks for it through the
  // descheduled hook.
  double gap = 0;
  // The real clock is read once, to have a valid time point to count from; the budget and every
  // later time are distances from it.
  Clock::time_point origin = Clock::now();

  Clock::time_point at(double seconds) const {
    // A count of seconds in a double does not convert to the clock's own ticks by itself, hence
    // the cast.
    return origin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  }
  // The hooks capture this object by its address, so it has to stay where it is and outlive the
  // call to measure that uses them.
  SliceHooks hooks() {
    SliceHooks h;
    h.now = [this] { return at(t); };
    h.prepare_probes = [this] {
      t += prepare;
      return ProbeSlice{};
    };
    h.probe = [this](Probe, double seconds) {
      ProbeSlice s;
      // Compared before the count goes up, so stall_at counts from 0. A slice measured again takes
      // the next number and therefore does not stall a second time.
      const bool stalled = every_slice_stalls || probe_slices == stall_at;
      ++probe_slices;
      t += seconds + (stalled ? stall : 0);
      gap = stalled ? stall : 0.01;
      // A slice of 0.2 s makes 200 calls, 1,000 a second. Stalled for 2.5 s, it makes 1 call in
      // 2.7 s, about 0.37 a second, which would stand out at once if it were let into a rate.
      s.calls = stalled ? 1 : int(seconds * 1000);
      s.seconds = stalled ? seconds + stall : seconds;
      // The seconds for one call: 0.2 / 200 is 1 ms. It agrees with the calls per second, so a
      // normal slice gives the same rate by either figure.
      s.median = s.seconds / s.calls;
      return s;
    };
    h.workload = [this](int, double seconds, double) {
      SliceReport r;
      t += seconds;
      gap = 0.01;
      r.rate = SliceRate{100 * seconds, seconds, false};
      return r;
    };
    h.descheduled = [this] {
      // Reading the gap clears it, so that one stall is charged to one slice and the next slice
      // starts with none.
      const double g = gap;
      gap = 0;
      return g;
    };
    h.remove_workload_files = [] { return true; };
    // The pause passes on the test's clock and is counted, without any real sleep.
    h.pause = [this](double seconds) {
      t += seconds;
      ++pauses;
    };
    return h;
  }
};

TEST(HealthMeasure, AStalledSliceIsMeasuredAgainAndWidensNoLaterSlice) {
  // A stall of 0.4 s is past the limit and 0.1 s is not, so kDescheduledSeconds lies between them.
  // The stalls hit different slices, the very first among them, when no earlier slice is there to
  // compare with.
  const struct {
    const char* name;
    int stall_at;
    double stall;
    int measured_again;
  } cases[] = {
      {"no stall", -1, 0, 0},
      {"the second slice stopped for 2.5 s", 1, 2.5, 1},
      {"the first slice stopped for 0.4 s", 0, 0.4, 1},
      {"a gap shorter than the limit counts", 2, 0.1, 0},
  };
  for (const auto& c : cases) {
    FakeSlices fake;
    fake.stall_at = c.stall_at;
    fake.stall = c.stall;
    // 9.5 s: 6.5 s for the slices after the reserve. After a stall of 2.5 s a slice
    // widened by it would fit no more.
    const Measured m = measure(fake.hooks(), fake.at(9.5), 0.2, [](int, const Rate&) { return false; });
    // A repeated slice is counted here and not as a round: the rounds checked next stay at
    // kFullRounds, and so do the slices behind each probe's rate.
    EXPECT_EQ(m.measured_again, c.measured_again) << c.name;
    EXPECT_EQ(m.rounds, kFullRounds) << c.name;
    for (int k = kWorkloads; k < kCount; ++k) {
      EXPECT_TRUE(m.rates[k].present) << c.name << " " << name_of(k);
      EXPECT_EQ(m.rates[k].slices, kFullRounds) << c.name << " " << name_of(k);
      // The stalled slice's figure is not among them; a short gap's slice counts as it is.
      if (c.stall >= kDescheduledSeconds || c.stall_at < 0)
        EXPECT_NEAR(m.rates[k].per_second, 1000, 1e-6) << c.name << " " << name_of(k);
    }
    // The workloads still ran after the probes: every later slice kept its length.
    EXPECT_TRUE(m.rates[kLowWrite].present) << c.name;
    // One stall that was made good by measuring again must leave no mark on the result as a whole.
    EXPECT_FALSE(m.stalled || m.failed) << c.name;
  }
}

TEST(HealthMeasure, RoundsInDoubtComeAfterAPauseWhereThereIsRoom) {
  // Three rounds are full; up to three more measure what is still in doubt. With 3.55 s the full
  // rounds use 2.4 s, which leaves 1.15 s for those further rounds and their pauses.
  const struct {
    const char* name;
    double budget;
    int rounds, pauses;
  } cases[] = {
      {"room for every pause", 20, kMostRounds, kMostRounds - kFullRounds},
      // 3.55 s for the slices: the full rounds take 3 x 4 x 0.2 s, the next two a pause and
      // a slice each; the last finds no room for its pause and runs at once.
      {"room for some", 6.55, kMostRounds, 2},
  };
  for (const auto& c : cases) {
    // A new fake for each case: its time and counters run on from call to call.
    FakeSlices fake;
    const Measured m = measure(fake.hooks(), fake.at(c.budget), 0.2,
                               [](int k, const Rate&) { return k == kColdRead; });
    EXPECT_EQ(m.rounds, c.rounds) << c.name;
    EXPECT_EQ(fake.pauses, c.pauses) << c.name;
    // ColdRead is declared in doubt whatever its rate, so it gets a slice in every round.
    // DirectWrite is not, so it stops at the full rounds and leaves the remaining time to
    // ColdRead.
    EXPECT_EQ(m.rates[kColdRead].slices, c.rounds) << c.name;
    EXPECT_EQ(m.rates[kDirectWrite].slices, kFullRounds) << c.name;
  }
  // A record (nothing in doubt) never pauses.
  FakeSlices record;
  // Called without a function for doubt, as for making a record. The budget of 20 s has room for
  // the pauses, so their absence is not for want of time.
  measure(record.hooks(), record.at(20), 0.2);
  EXPECT_EQ(record.pauses, 0);
}

TEST(HealthMeasure, ProbesFilesThatTakeTheBudgetAreSaid) {
  // The budget of 8 s is not all for slices, since a reserve is held back at its end. That is why
  // 4.8 s of preparation already leaves no room, although it is well short of 8; 9 s overruns the
  // whole budget.
  const struct {
    double prepare;
    bool no_room;
  } cases[] = {{0.5, false}, {4.8, true}, {9, true}};
  for (const auto& c : cases) {
    FakeSlices fake;
    fake.prepare = c.prepare;
    const Measured m = measure(fake.hooks(), fake.at(8), 0.2);
    EXPECT_EQ(m.no_room, c.no_room) << c.prepare;
    // The time spent is reported in the failing cases too, so that the message can say what used
    // up the budget.
    EXPECT_NEAR(m.prepare_seconds, c.prepare, 1e-9);
    EXPECT_EQ(m.rates[kColdRead].present, !c.no_room) << c.prepare;
    // With no room, no probe slice is even begun: a few slices squeezed in would give a rate from
    // less than the rounds call for.
    EXPECT_EQ(fake.probe_slices > 0, !c.no_room) << c.prepare;
  }
}

TEST(HealthMeasure, AProcessStalledThroughoutEndsWithinItsBudget) {
  FakeSlices fake;
  // Each repeat stalls as well, so measuring again can never succeed and the budget is what has to
  // end it.
  fake.every_slice_stalls = true;
  fake.stall = 0.5;
  const Measured m = measure(fake.hooks(), fake.at(8), 0.2);
  // The slices must stop before the time kept for grace and removal, not just before the deadline.
  // The small addition allows for rounding in the sums of doubles.
  EXPECT_LE(fake.t, 8 - kGraceSeconds - kRemovalSeconds + 1e-9);
  EXPECT_GT(m.measured_again, 0);
  // No stalled slice is used for want of a better one: a probe without a single good slice has no
  // rate, which the rule treats as not measured and not as slow.
  for (int k = kWorkloads; k < kCount; ++k) EXPECT_FALSE(m.rates[k].present) << name_of(k);
}

}  // namespace
}  // namespace health
