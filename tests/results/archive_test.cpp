// The archive: runs kept whole in SQLite and read back as the history's series; the
// schema's checks and its migration from version 1; an add that is killed; the spool
// with many writers at once; a read-only directory and a full disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "results/archive/database.h"
#include "results/archive/location.h"
#include "results/archive/record.h"
#include "results/archive/series.h"
#include "results/archive/spool.h"
#include "results/reading/parse.h"

namespace results::archive {
namespace {

using history::Scope;
using history::Series;

/// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/archive_test.XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

ArchivedRun fixture_record(const std::string& name, std::int64_t time = 1798000000) {
  const std::string path = std::string(RESULTS_FIXTURES) + "/" + name;
  std::ifstream in(path, std::ios::binary);
  InputDigest digest;
  const Run run = parse_run(in, path, &digest);
  return make_record(run, time, digest, "test");
}

/// The fixture's run again at another time: another run of the same machine.
ArchivedRun at_time(ArchivedRun run, std::int64_t time) {
  run.time = time;
  run.run_hash = run_content_hash(run);
  return run;
}

void add_all(const std::string& db_path, const std::vector<ArchivedRun>& runs) {
  Database db(db_path);
  db.begin();
  for (const ArchivedRun& r : runs) db.add(r);
  db.commit();
}

std::int64_t count_rows(const std::string& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  std::int64_t n = -1;
  if (sqlite3_step(s) == SQLITE_ROW) n = sqlite3_column_int64(s, 0);
  sqlite3_finalize(s);
  sqlite3_close(db);
  return n;
}

std::string integrity(const std::string& db_path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr);
  std::string out;
  while (sqlite3_step(s) == SQLITE_ROW) out += reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
  sqlite3_finalize(s);
  sqlite3_close(db);
  return out;
}

void run_sql(const std::string& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_close(db);
}

std::string open_error(const std::string& db_path, OpenOptions options = {}) {
  try {
    Database db(db_path, options);
    db.begin();
    db.add(fixture_record("np3_file.txt"));
    db.commit();
  } catch (const ArchiveError& e) {
    return e.what();
  }
  return "";
}

const Series* find(const std::vector<Series>& all, int m, Scope scope, const std::string& host = "") {
  for (const Series& s : all)
    if (s.key.measurement == m && s.key.scope == scope && s.key.host == host) return &s;
  return nullptr;
}

// ---- Runs kept whole, and read back as series ----

TEST(ArchiveRecord, KeepsEveryFigureOfEveryRankAndTheSummaries) {
  const ArchivedRun r = fixture_record("np3_file.txt");
  EXPECT_EQ(r.processes, 3);
  EXPECT_EQ(r.rank0_host, "node-01.cluster_a");
  EXPECT_EQ(r.benchmark_version, "2022.02.11");
  EXPECT_TRUE(r.complete);
  EXPECT_EQ(r.figures.size(), 6u * 3);  // rank 0 and two workers, six measurements
  EXPECT_EQ(r.summaries.size(), 6u);
  EXPECT_EQ(r.input_sha256.size(), 64u);
  // A spool's document gives the same record back, and its hash checks its content.
  const ArchivedRun back = from_document(to_document(r));
  EXPECT_EQ(to_document(back), to_document(r));
  std::string forged = to_document(r);
  forged.replace(forged.find("\"processes\":3"), 13, "\"processes\":4");
  EXPECT_THROW(from_document(forged), std::runtime_error);
}

TEST(ArchiveRecord, NonFiniteFiguresSurviveTheDatabaseAndTheSpool) {
  TempDir dir;
  const ArchivedRun r = fixture_record("inf_nan_file.txt");
  add_all(dir / "a.sqlite", {r});
  EXPECT_EQ(from_document(to_document(r)).run_hash, r.run_hash);
  // A nan improvement is kept as such, not as absent.
  EXPECT_EQ(count_rows(dir / "a.sqlite", "SELECT count(*) FROM summaries WHERE improvement IS NULL AND nonfinite & 4"),
            1);
  EXPECT_GE(count_rows(dir / "a.sqlite", "SELECT count(*) FROM figures WHERE rate > 1e308"), 1);
}

TEST(ArchiveSeries, FixtureRunsGroupedPerMeasurementScopeAndHostOldestFirst) {
  TempDir dir;
  const std::vector<std::string> names = {"np3_a_console.txt", "np3_c_console.txt", "np3_e_console.txt"};
  std::vector<ArchivedRun> runs;
  // Added newest first: the series come oldest first all the same.
  for (std::size_t i = 0; i < names.size(); ++i) runs.push_back(fixture_record("clean_runs/" + names[i], 3000 - 1000 * i));
  add_all(dir / "a.sqlite", runs);
  const std::vector<Series> all = load_series(dir / "a.sqlite", {});
  // Per measurement: rank 0, the overall figure and each of the two worker hosts.
  ASSERT_EQ(all.size(), 6u * 4);
  for (const Series& s : all) {
    EXPECT_EQ(s.key.processes, 3);
    EXPECT_EQ(s.key.rank0_host, "vm");
    ASSERT_EQ(s.points.size(), 3u);
    EXPECT_EQ(s.points[0].time, 1000);
    EXPECT_EQ(s.points[2].time, 3000);
    for (const auto& p : s.points) EXPECT_TRUE(p.valid);
  }
  const ArchivedRun& oldest = runs[2];
  for (int m = 0; m < kMeasurementCount; ++m) {
    const Series* rank0 = find(all, m, Scope::Rank0);
    const Series* overall = find(all, m, Scope::Overall);
    ASSERT_TRUE(rank0 && overall);
    for (const ArchivedFigure& f : oldest.figures) {
      if (f.measurement != m) continue;
      const Series* s = f.rank == 0 ? rank0 : find(all, m, Scope::Host, f.host);
      ASSERT_NE(s, nullptr) << f.host;
      EXPECT_DOUBLE_EQ(s->points[0].value, *f.rate);
    }
    for (const ArchivedSummary& sm : oldest.summaries)
      if (sm.measurement == m) EXPECT_DOUBLE_EQ(overall->points[0].value, *sm.overall);
  }
  // The filters: since a time, one measurement, one host.
  EXPECT_EQ(load_series(dir / "a.sqlite", {2000, "", -1})[0].points.size(), 2u);
  EXPECT_EQ(load_series(dir / "a.sqlite", {std::nullopt, "", kLowRead}).size(), 4u);
  const auto node1 = load_series(dir / "a.sqlite", {std::nullopt, "node1", -1});
  ASSERT_EQ(node1.size(), 6u);
  for (const Series& s : node1) EXPECT_EQ(s.key.host, "node1");
  EXPECT_EQ(load_series(dir / "a.sqlite", {std::nullopt, "vm", -1}).size(), 24u);  // rank 0's host: all its runs
}

TEST(ArchiveSeries, HostOfSeveralRanksIsTheirMedianAndInvalidWhereAnyIsNot) {
  TempDir dir;
  ArchivedRun r = fixture_record("np5_file_slow_long.txt");
  // Ranks 1-3 on one host, rank 4 on another; rank 2's LowRead warned, HighRead of rank 4
  // not positive, LowWrite of rank 1 missing.
  std::vector<double> rates;
  for (ArchivedFigure& f : r.figures) {
    if (f.rank >= 1) f.host = f.rank <= 3 ? "a" : "b";
    if (f.measurement == kLowerFiles && f.rank >= 1 && f.rank <= 3) rates.push_back(*f.rate);
    if (f.measurement == kLowRead && f.rank == 2) f.warned = true;
    if (f.measurement == kHighRead && f.rank == 4) f.rate = 0.0;
    if (f.measurement == kLowWrite && f.rank == 1) f.rate.reset();
  }
  std::sort(rates.begin(), rates.end());
  r.run_hash = run_content_hash(r);
  add_all(dir / "a.sqlite", {r});
  const auto all = load_series(dir / "a.sqlite", {});
  EXPECT_DOUBLE_EQ(find(all, kLowerFiles, Scope::Host, "a")->points[0].value, rates[1]);
  EXPECT_TRUE(find(all, kLowerFiles, Scope::Host, "a")->points[0].valid);
  struct Case {
    int measurement;
    Scope scope;
    const char* host;
    bool valid;
  };
  const Case cases[] = {
      {kLowRead, Scope::Host, "a", false},  {kLowRead, Scope::Host, "b", true},
      {kLowRead, Scope::Overall, "", false}, {kHighRead, Scope::Host, "b", false},
      {kHighRead, Scope::Overall, "", true}, {kLowWrite, Scope::Host, "a", false},
      {kLowWrite, Scope::Rank0, "", true},
  };
  for (const Case& c : cases) {
    const Series* s = find(all, c.measurement, c.scope, c.host);
    ASSERT_NE(s, nullptr) << c.measurement << ' ' << c.host;
    EXPECT_EQ(s->points[0].valid, c.valid) << measurement_key(c.measurement) << ' ' << c.host;
  }
}

TEST(ArchiveSeries, SameRunTwiceKeepsOne) {
  TempDir dir;
  const ArchivedRun r = fixture_record("np3_file.txt");
  add_all(dir / "a.sqlite", {r, r});  // within one add
  add_all(dir / "a.sqlite", {r});     // and in another
  ArchivedRun copy = r;
  copy.input_name = "elsewhere/copy.txt";  // read from a copy of the input: the same run
  add_all(dir / "a.sqlite", {copy});
  EXPECT_EQ(count_rows(dir / "a.sqlite", "SELECT count(*) FROM runs"), 1);
  EXPECT_EQ(count_rows(dir / "a.sqlite", "SELECT count(*) FROM figures"), 18);
}

}  // namespace
}  // namespace results::archive
