// drives_health's parts without a measurement: the baseline made of records, the rule's
// tolerance and verdicts (spreads, too-short slices, missing measurements), the JSON of
// both documents with every fault a site may hand it, the scratch directory's stale
// removal and the textfile for node_exporter.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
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
// These two index the rates of a Record, the references of a Baseline and the measured arrays
// alike. If the suite order changes they have to follow, or a test disturbs one measurement and
// expects the name of another.
constexpr int kHighRead = 4;

// At the default 0.3 s, a baseline of 1000/s expects 300 calls, far above the 2 that judging
// needs. A case that wants a slice too short therefore lowers the baseline's rate instead.
Rate rate(double per_second, double seconds = 0.3) { return Rate{true, per_second, seconds, 1}; }

// Takes one rate for each measurement in suite order; a vector shorter than kCount would be read
// past its end. A negative rate leaves the measurement absent, while 0 goes in as present, which
// is how the zero-rate case reaches make_baseline.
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
    // The spread is the median distance from the median, divided by the median. For 80, 100, 120,
    // 200 the median is 110, the distances are 30, 10, 10 and 90, their median is 20, and the
    // spread is 20/110.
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
    // The values under test go into the LowWrite slot; the constant 1 in the others keeps each
    // record complete but for that one.
    for (double v : c.values) records.push_back(record_of({1, 1, v, 1, 1, 1}));
    const Baseline b = make_baseline(records);
    const Reference& ref = b.references[kLowWrite];
    // The baseline counts the records it was given, the reference those with a usable rate: 100,
    // -1, 120 gives 3 records but a count of 2.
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
    // The tolerance is three times the spread, held between 0.5 and 0.6: 0.1 gives 0.3, raised to
    // 0.5; 0.18 gives 0.54; 0.5 gives 1.5, cut to 0.6. A spread that is NaN or negative falls back
    // to 0.5. The limit in the verdicts is 1 minus this tolerance.
    double spread, tolerance;
  } cases[] = {{0, 0.5}, {0.1, 0.5}, {0.18, 0.54}, {0.2, 0.6}, {0.5, 0.6}, {NAN, 0.5}, {-1, 0.5}};
  for (const auto& c : cases) EXPECT_NEAR(tolerance(c.spread), c.tolerance, 1e-12) << "spread " << c.spread;
}

// Gives all measurements the same reference, so that a test changes just the one it is about and
// the rest stay unremarkable.
Baseline baseline_of(double median, double spread = 0) {
  Baseline b;
  b.records = 3;
  for (Reference& r : b.references) r = Reference{true, median, spread, 3};
  return b;
}

// The measured side of baseline_of: equal rates throughout, to be overwritten one by one.
std::array<Rate, kCount> all(double per_second, double seconds = 0.3) {
  std::array<Rate, kCount> rates;
  rates.fill(rate(per_second, seconds));
  return rates;
}

// Each case starts from a uniform baseline and uniform rates, disturbs one or two entries if it
// needs to, and compares the whole line. A change in the wording, the rounding or the order of the
// clauses therefore fails here.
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
    // 0.62 lies above the limit of 0.50 (no spread, so a tolerance of 0.5). A healthy line still
    // names the measurement with the lowest ratio.
    c.measured[kHighRead] = rate(39000 * 0.62);
    c.line = "drives_health: ok: lowest HighRead at 0.62 of the baseline (limit 0.50)";
    cases.push_back(c);
  }
  {
    Case c{"one measurement at 0.31", baseline_of(39000), all(39000), kUnhealthy, ""};
    // 12,100 / 39,000 is 0.310, below the limit of 0.50.
    c.measured[kLowWrite] = rate(12100);
    c.line = "drives_health: slow: LowWrite at 0.31 of the baseline (12,100/s against 39,000/s)";
    cases.push_back(c);
  }
  {
    Case c{"two slow: the lower named, the other counted", baseline_of(1000), all(1000), kUnhealthy, ""};
    c.measured[kLowWrite] = rate(400);
    // Both are below 0.50. HighRead comes after LowWrite in suite order but has the lower ratio,
    // so the ratio and not the order picks the one named.
    c.measured[kHighRead] = rate(300);
    c.line = "drives_health: slow: HighRead at 0.30 of the baseline (300/s against 1,000/s); 1 more below their limits";
    cases.push_back(c);
  }
  {
    // Three times 0.01 is 0.03, which the floor raises to 0.5: the limit stays at 0.50 and 0.45 is
    // slow.
    Case c{"at 0.45: slow with a tight baseline", baseline_of(1000, 0.01), all(1000), kUnhealthy, ""};
    c.measured[kLowWrite] = rate(450);
    c.line = "drives_health: slow: LowWrite at 0.45 of the baseline (450/s against 1,000/s)";
    cases.push_back(c);
  }
  {
    // Three times 0.25 is 0.75, which the cap cuts to 0.6: the limit drops to 0.40 and the same
    // 0.45 passes.
    Case c{"at 0.45: fine with a wide baseline (limit 0.40)", baseline_of(1000, 0.25), all(1000), kHealthy, ""};
    c.measured[kLowWrite] = rate(450);
    c.line = "drives_health: ok: lowest LowWrite at 0.45 of the baseline (limit 0.40)";
    cases.push_back(c);
  }
  {
    // 2 calls a second over 0.3 s: 0.6 calls expected, too few to judge; the others judge.
    Case c{"a slice too short for the block calls", baseline_of(1000), all(1000), kHealthy, ""};
    c.baseline.references[kHighRead].median = 2;
    // 0.5 against 2 is a ratio of 0.25, which would be slow if it were judged; too few expected
    // calls must keep it out of the verdict. The remaining five tie at 1.00, and the first in
    // suite order is named.
    c.measured[kHighRead] = rate(0.5);
    c.line = "drives_health: ok: lowest LowerFiles at 1.00 of the baseline (limit 0.50); too short to judge: HighRead "
             "(0.6 calls at the baseline's rate, 2 needed)";
    cases.push_back(c);
  }
  {
    // The expected number comes from the baseline's rate, 2 x 0.3 s = 0.6, not from the measured
    // 1/s, which would give 0.3. With nothing left to judge the status is kUsage, neither healthy
    // nor slow.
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
    // The median of 1000 stays in place, so the flag alone has to take the measurement out of the
    // judging; the same holds for the measured rate below.
    c.baseline.references[kLowWrite].present = false;
    c.measured[kHighRead].present = false;
    c.line = "drives_health: ok: lowest LowerFiles at 0.90 of the baseline (limit 0.50); not judged: LowWrite (not in "
             "the baseline), HighRead (not measured)";
    cases.push_back(c);
  }
  {
    Case c{"a slow measurement among unjudged ones", baseline_of(1000), all(1000), kUnhealthy, ""};
    c.baseline.references[kLowWrite].present = false;
    // A measured rate of 0 is present and counts as slow, unlike a 0 in a baseline record, which
    // counts as missing. The unjudged LowWrite must not hide it.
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
  // Three significant digits, with commas between thousands. Rounding may carry into a new digit:
  // 999.6 becomes 1,000 and 99.95 becomes 100, without a decimal.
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
  // LowRead is absent, so the round trip also has to keep a missing measurement missing and not
  // turn it into a rate of 0.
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
  // The second record does have LowRead, so its reference has a count of 1 and the others 2; a
  // reader that took the count from the number of records would be caught.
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
  // Wraps a head (members without their braces) and the measurements into one document, so that a
  // case can spoil one part and leave the rest valid.
  const auto doc = [&](const std::string& head, const std::string& measurements) {
    return "{" + head + R"(, "records": 3, "size_divisor": 1, "measurements": {)" + measurements + "}}";
  };
  const std::string head = R"("drives_health": "baseline", "version": 1)";
  const struct {
    const char* name;
    std::string text;
    // The end is left open because some messages go on with details, such as those in the
    // parenthesis after "is not JSON".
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
      // Records the failure without leaving the loop, so the remaining cases still run. An
      // exception of another type is not caught here and fails the test.
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const DocumentError& e) {
      EXPECT_EQ(std::string(e.what()).substr(0, c.message.size()), c.message) << c.name << ": " << e.what();
    }
  }
  // The same pieces without a fault are accepted, which shows that the cases above were refused
  // for their fault and not for the frame around it.
  EXPECT_NO_THROW(parse_baseline(doc(head, good_measurement)));
}

// ---- The scratch directory

class Scratch : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the name it chose over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/health-scratch.XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override { ASSERT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0); }
  bool exists(const std::string& name) const {
    struct stat st;
    // lstat does not follow links, so a link counts as existing even when its target is gone.
    return lstat((dir_ + "/" + name).c_str(), &st) == 0;
  }
  void make(const std::string& name) const {
    ASSERT_EQ(mkdir((dir_ + "/" + name).c_str(), 0700), 0);
    // A file inside makes the directory one that a plain rmdir cannot remove; the stale removal
    // has to empty it first.
    std::ofstream((dir_ + "/" + name + "/data64-ppc-high.tmp")) << "x";
  }
  std::string dir_;
};

/// A process number that no process has now: a child's, once reaped.
long gone_pid() {
  const pid_t child = fork();
  // _exit skips the exit handlers and the flushing of buffers copied from the parent, which would
  // otherwise print the test's pending output twice.
  if (child == 0) _exit(0);
  int status;
  // Until it is waited for, an ended child still occupies its process number and would look alive
  // to a check by signal.
  waitpid(child, &status, 0);
  return long(child);
}

TEST_F(Scratch, AKilledChecksDirectoryIsRemovedAndNoOtherIs) {
  const std::string gone = scratch_name("n1", gone_pid());
  // The parent serves as the living process because the test's own number is taken: make_scratch
  // names its new directory with it.
  const std::string living = scratch_name("n1", long(getppid()));
  // This number is gone as well, but a process number says nothing about another host, so the
  // directory must stay.
  const std::string other_host = scratch_name("n2", gone_pid());
  make(gone);
  make(living);
  make(other_host);
  // Has the prefix and the host of a stale directory, but "12x" is not a process number; matching
  // the start of the name is not enough to remove it.
  make("drives-health-n1-12x.tmp");
  std::string path;
  const Refusal refusal = make_scratch(dir_, "n1", 0, path);
  ASSERT_EQ(refusal.reason, "");
  EXPECT_EQ(path, dir_ + "/" + scratch_name("n1", long(getpid())));
  EXPECT_FALSE(exists(gone)) << "the scratch of a process that is gone";
  EXPECT_TRUE(exists(living)) << "the scratch of a process that runs";
  EXPECT_TRUE(exists(other_host)) << "another host's scratch";
  EXPECT_TRUE(exists("drives-health-n1-12x.tmp")) << "a name of no check";
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::string complaint;
  EXPECT_TRUE(remove_scratch_dir(path, complaint)) << complaint;
  EXPECT_FALSE(exists(scratch_name("n1", long(getpid()))));
}

TEST_F(Scratch, RefusalsNameTheReason) {
  std::string path;
  EXPECT_EQ(make_scratch(dir_ + "/none", "n1", 0, path).reason, "the directory " + dir_ + "/none does not exist");
  std::ofstream(dir_ + "/file") << "x";
  EXPECT_EQ(make_scratch(dir_ + "/file", "n1", 0, path).reason, dir_ + "/file is not a directory");
  // Asks for far more room than a file system here has free, to force the refusal for lack of
  // space.
  const Refusal full = make_scratch(dir_, "n1", 1e18, path);
  EXPECT_EQ(full.error, ENOSPC);
  // rfind from position 0 tests how the text begins; what follows the parenthesis depends on the
  // machine.
  EXPECT_EQ(full.reason.rfind("the directory " + dir_ + " is full (", 0), 0u) << full.reason;
  EXPECT_FALSE(exists(scratch_name("n1", long(getpid())))) << "the refused check's directory stays";
}

// ---- The textfile

TEST_F(Scratch, TextfileIsWholeWithItsModeAndNoTemporaryLeft) {
  const Baseline b = baseline_of(1000);
  std::array<Rate, kCount> measured = all(1000);
  measured[kLowWrite] = rate(300);
  const Verdict v = judge(b, measured);
  CheckFigures figures;
  figures.status = v.status;
  // The figures hold pointers to the baseline and the verdict, so both must live until the last
  // use of figures below.
  figures.baseline = &b;
  figures.verdict = &v;
  figures.rates = measured;
  figures.duration_seconds = 6.5;
  figures.end_time = 1700000000;
  // Under this mask a file created with 0644 would end up as 0600. The check for 0644 below thus
  // shows that the mode is set regardless of the caller's mask.
  const mode_t old_mask = umask(077);
  std::string complaint;
  const bool written = write_textfile(dir_, figures, complaint);
  // Restored before the assertion, which would leave the test on failure and hand the narrow mask
  // to the tests after it.
  umask(old_mask);
  ASSERT_TRUE(written) << complaint;
  struct stat st;
  ASSERT_EQ(stat((dir_ + "/drives_health.prom").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  std::ifstream in(dir_ + "/drives_health.prom");
  // The extra parentheses around the first argument keep this from being read as the declaration
  // of a function.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, textfile_text(figures));
  // 300 against 1000 gives the ratio 0.3, below the limit 0.5, hence slow 1 and status 1
  // (kUnhealthy); HighRead at its full rate has slow 0.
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
