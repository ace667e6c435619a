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
  // mkdtemp replaces the six X's in place, so the pattern has to be a writable array and path_ is
  // filled only after the call. A failure throws before the object exists, so the destructor never
  // runs with an empty path.
  TempDir() {
    char pattern[] = "/tmp/archive_test.XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  // Runs on any return from the test, also the early return of a failed ASSERT. The forked
  // children below end with _exit, which skips destructors, so they do not delete the directory
  // their parent is still using.
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Reads a fixture in binary mode, so its bytes reach the parser unchanged. The digest is filled
// while parse_run reads the stream, which is why the record is made only afterwards. The fixed
// default time keeps the records the same from one test run to the next.
ArchivedRun fixture_record(const std::string& name, std::int64_t time = 1798000000) {
  const std::string path = std::string(RESULTS_FIXTURES) + "/" + name;
  std::ifstream in(path, std::ios::binary);
  InputDigest digest;
  const Run run = parse_run(in, path, &digest);
  return make_record(run, time, digest, "test");
}

/// The fixture's run again at another time: another run of the same machine, with a
/// figure of its own.
ArchivedRun at_time(ArchivedRun run, std::int64_t time) {
  // The content hash leaves the time out, so changing the time alone would give the same run again
  // and the archive would keep one of them. The first figure's seconds therefore change as well:
  // time 5 gives 1005.0. The hash has to be taken last, after both edits.
  run.time = time;
  run.figures.at(0).seconds = 1000.0 + static_cast<double>(time);
  run.run_hash = run_content_hash(run);
  return run;
}

// Puts all the runs in one transaction. The connection is closed on return, so the helpers below
// can open the file on their own. What add returns is dropped, so a run already in the archive
// passes silently here.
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
  // The statement goes first: sqlite3_close refuses to close a connection that still has an
  // unfinalized statement.
  sqlite3_finalize(s);
  sqlite3_close(db);
  return n;
}

// SQLite answers with the single row "ok" when it finds nothing wrong and with one row per problem
// otherwise; the rows are joined, so a failed comparison prints them all. The connection is
// read-write, which lets SQLite recover a write-ahead log left behind by a killed process.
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

// sqlite3_open creates a missing file, which the schema tests use to make databases from nothing.
// A failed ASSERT returns from this helper only, and the calling test goes on with its next
// statement.
void run_sql(const std::string& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_close(db);
}

// Tries a whole add, from opening to commit, so an error at any of these steps is caught and its
// text returned. An empty result means that the add went through and that the fixture's run is now
// in the archive. Exceptions other than ArchiveError pass on to the caller.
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

// Returns the first match, or null. The process count and rank 0's host are not compared, so it
// suits archives whose runs share both. Rank 0 and overall series are looked up with an empty
// host. The pointer leads into the caller's vector and lasts only as long as that does.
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
  // The text replaced is 13 characters long, quotes and colon included. The document stays
  // well-formed and keeps the hash made for 3 processes, so only the check of hash against content
  // can refuse it.
  forged.replace(forged.find("\"processes\":3"), 13, "\"processes\":4");
  EXPECT_THROW(from_document(forged), std::runtime_error);
}

TEST(ArchiveRecord, HostNamesNotUtf8KeptByteForByte) {
  TempDir dir;
  ArchivedRun r = fixture_record("np3_file.txt");
  // The byte 0xff occurs nowhere in UTF-8. The literal is split because a hex escape takes in
  // every hex digit that follows: written in one piece, the 2 would become part of the escape.
  for (ArchivedFigure& f : r.figures)
    if (f.rank == 2) f.host = "n\xff" "2";
  r.run_hash = run_content_hash(r);
  ArchivedRun twin = r;  // differs in that byte alone: another host, another run
  for (ArchivedFigure& f : twin.figures)
    if (f.rank == 2) f.host = "n\xfe" "2";
  twin.run_hash = run_content_hash(twin);
  EXPECT_NE(r.run_hash, twin.run_hash);
  const ArchivedRun back = from_document(to_document(r));
  EXPECT_EQ(back.figures.back().host, "n\xff" "2");
  ASSERT_TRUE(write_to_spool(dir.path(), r));
  Database db(dir / "a.sqlite");
  db.begin();
  EXPECT_EQ(ingest_spool(db, dir.path()).added, 1u);
  db.commit();
  // The filter's fields are the earliest time, the host and the measurement; nullopt, an empty
  // string and -1 leave each of them open. One worker host in six measurements gives the six
  // series expected.
  const auto all = load_series(dir / "a.sqlite", {std::nullopt, "n\xff" "2", -1});
  EXPECT_EQ(all.size(), 6u);
}

TEST(ArchiveRecord, NonFiniteFiguresSurviveTheDatabaseAndTheSpool) {
  TempDir dir;
  const ArchivedRun r = fixture_record("inf_nan_file.txt");
  // SQLite stores a NaN as NULL, so the column alone cannot tell a nan from a missing value. The
  // query below therefore asks for the bit in nonfinite together with the NULL.
  add_all(dir / "a.sqlite", {r});
  EXPECT_EQ(from_document(to_document(r)).run_hash, r.run_hash);
  // A nan improvement is kept as such, not as absent.
  EXPECT_EQ(count_rows(dir / "a.sqlite", "SELECT count(*) FROM summaries WHERE improvement IS NULL AND nonfinite & 4"),
            1);
  // An infinity stays a floating-point value in SQLite, so a plain comparison finds it. The bound
  // lies just under the largest finite double, about 1.8e308.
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
  // The loop above gave run i the time 3000 - 1000 * i, so runs[2] has time 1000. Although it was
  // added last, its figures must be the ones at points[0].
  const ArchivedRun& oldest = runs[2];
  for (int m = 0; m < kMeasurementCount; ++m) {
    const Series* rank0 = find(all, m, Scope::Rank0);
    const Series* overall = find(all, m, Scope::Overall);
    ASSERT_TRUE(rank0 && overall);
    for (const ArchivedFigure& f : oldest.figures) {
      if (f.measurement != m) continue;
      // Each worker host has one rank in these runs, so the host's value is that rank's own rate
      // and can be compared directly. Hosts with several ranks are the subject of the next test.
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
    // Collects the three rates of host "a" for a measurement that none of the edits below touches.
    // Once sorted, rates[1] is their median, so the expected value comes from the fixture and not
    // from the code under test.
    if (f.measurement == kLowerFiles && f.rank >= 1 && f.rank <= 3) rates.push_back(*f.rate);
    if (f.measurement == kLowRead && f.rank == 2) f.warned = true;
    if (f.measurement == kHighRead && f.rank == 4) f.rate = 0.0;
    if (f.measurement == kLowWrite && f.rank == 1) f.rate.reset();
  }
  std::sort(rates.begin(), rates.end());
  // The hosts, a warning and two rates were changed above, so the hash has to be taken again to
  // match the content.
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
  // One bad rank is enough to spoil its host's point: rank 2's warning for "a", the zero rate of
  // rank 4 for "b". The warning also spoils the overall LowRead. The overall HighRead stays valid,
  // since the zero was put in a figure and the run's summaries were left alone. LowWrite is
  // missing for rank 1 only, so rank 0's own point is not affected.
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
  copy.time += 3600;                        // whose time came from the copy's modification
  EXPECT_EQ(run_content_hash(copy), r.run_hash);
  add_all(dir / "a.sqlite", {copy});
  EXPECT_EQ(count_rows(dir / "a.sqlite", "SELECT count(*) FROM runs"), 1);
  // Three ranks with six measurements make 18. A second copy that left its figures behind without
  // a new row in runs would show up here and not in the count above.
  EXPECT_EQ(count_rows(dir / "a.sqlite", "SELECT count(*) FROM figures"), 18);
}

// ---- The schema: what is refused, and the upgrade from version 1 ----

/// A file as the first schema wrote it: version 1, one run of three processes with a
/// figure and a summary.
void write_version_1(const std::string& path) {
  run_sql(path, std::string(migration_sql(1)) +
                    "PRAGMA application_id = " + std::to_string(kApplicationId) + "; PRAGMA user_version = 1;"
                    "INSERT INTO runs VALUES (7, 'feed', 1700000000, 'n0', 3, 1, 'file', 'r', '2022.02.11', '1.0', "
                    "'in.txt', 'ab', 10, 0, 1700000001);"
                    "INSERT INTO figures VALUES (7, 0, 0, '', 1.5, 3000.5, NULL, 0, 0);"
                    "INSERT INTO figures VALUES (7, 0, 1, 'n1', 1.5, 2900, NULL, 0, 0);"
                    "INSERT INTO summaries VALUES (7, 0, 5800, NULL, 1.9, 2900, 0, 1);");
}

TEST(ArchiveSchema, RefusesWhatIsNoArchiveOfThisReader) {
  TempDir dir;
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* said;
  };
  // Each case makes its own file and gives a part of the message expected. The application id is
  // shown in hexadecimal: 1234 is 0x000004d2. A database that has tables but no id reads as 0 and
  // is refused as well, unlike the empty file in the next test.
  const Case cases[] = {
      {"not SQLite", [](const std::string& p) { std::ofstream(p) << "Tarkelo :: a text file, not a database\n"; },
       "is not an SQLite database"},
      {"a fixture of bytes",
       [](const std::string& p) {
         std::ifstream in(std::string(RESULTS_FIXTURES) + "/garbage.bin", std::ios::binary);
         std::ofstream(p, std::ios::binary) << in.rdbuf();
       },
       "is not an SQLite database"},
      {"SQLite's header cut short", [](const std::string& p) { std::ofstream(p) << "SQLite format 3"; },
       "is not an SQLite database"},
      {"another application's", [](const std::string& p) { run_sql(p, "PRAGMA application_id = 1234; CREATE TABLE t (x);"); },
       "another application (application_id 0x000004d2)"},
      {"an application's without an id", [](const std::string& p) { run_sql(p, "CREATE TABLE runs (x);"); },
       "another application (application_id 0x00000000)"},
      {"a newer schema",
       [](const std::string& p) {
         // The application id is the right one, so the version is the only ground for refusing the
         // file. The expected message spells out versions 3 and 2 and has to be changed together
         // with kSchemaVersion.
         run_sql(p, "PRAGMA application_id = " + std::to_string(kApplicationId) + "; PRAGMA user_version = " +
                        std::to_string(kSchemaVersion + 1) + "; CREATE TABLE later (x);");
       },
       "has schema version 3, written by a newer drives_results; this one reads up to version 2"},
      {"a directory", [](const std::string& p) { mkdir(p.c_str(), 0755); }, "is a directory"},
  };
  int i = 0;
  for (const Case& c : cases) {
    const std::string path = dir / ("case" + std::to_string(i++));
    c.make(path);
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    EXPECT_NE(open_error(path).find(c.said), std::string::npos) << c.name << ": " << open_error(path);
    // Reading refuses it the same way, and neither touches it.
    try {
      load_series(path, {});
      ADD_FAILURE() << c.name << ": read";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.said), std::string::npos) << c.name << ": " << e.what();
    }
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(before.st_size, after.st_size) << c.name;
    EXPECT_EQ(before.st_mtime, after.st_mtime) << c.name;
  }
  EXPECT_NE(open_error(dir / "missing/a.sqlite").find("cannot write in"), std::string::npos);
  try {
    load_series(dir / "none.sqlite", {});
    ADD_FAILURE() << "no archive read";
  } catch (const ArchiveError& e) {
    EXPECT_NE(std::string(e.what()).find("no archive at"), std::string::npos) << e.what();
  }
}

TEST(ArchiveSchema, NewFileIsMarkedAndInWriteAheadLogMode) {
  TempDir dir;
  add_all(dir / "a.sqlite", {fixture_record("np3_file.txt")});
  EXPECT_EQ(count_rows(dir / "a.sqlite", "PRAGMA user_version"), kSchemaVersion);
  EXPECT_EQ(count_rows(dir / "a.sqlite", "PRAGMA application_id"), kApplicationId);
  sqlite3* db = nullptr;
  // The write-ahead log mode is recorded in the database file itself, so a new plain connection
  // reports what the archive's own connection set.
  sqlite3_open(std::string(dir / "a.sqlite").c_str(), &db);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &s, nullptr);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "wal");
  sqlite3_finalize(s);
  sqlite3_close(db);
  // An empty file (made by touch) becomes an archive too.
  std::ofstream(dir / "empty.sqlite").close();
  EXPECT_EQ(open_error(dir / "empty.sqlite"), "");
}

TEST(ArchiveSchema, VersionOneIsReadAndUpgradedKeepingItsRuns) {
  TempDir dir;
  const std::string path = dir / "v1.sqlite";
  write_version_1(path);
  // Read as it is: version 1 holds what the series need.
  auto series = load_series(path, {});
  ASSERT_EQ(series.size(), 3u);  // rank 0, overall, host n1
  // Reading leaves the file at version 1; only the opening for writing below upgrades it.
  EXPECT_EQ(count_rows(path, "PRAGMA user_version"), 1);
  // Opened for writing: upgraded to the current version, its run kept, and new runs added.
  {
    Database db(path);
    EXPECT_EQ(db.schema_version(), kSchemaVersion);
    db.begin();
    EXPECT_TRUE(db.add(fixture_record("np3_file.txt")));
    db.note_spool_file("x.json", "feed");
    db.commit();
  }
  EXPECT_EQ(count_rows(path, "PRAGMA user_version"), kSchemaVersion);
  EXPECT_EQ(count_rows(path, "SELECT count(*) FROM runs"), 2);
  EXPECT_EQ(count_rows(path, "SELECT count(*) FROM spool_files"), 1);
  EXPECT_EQ(integrity(path), "ok");
  // The fixture's run has another rank 0 host, so filtering by n0 leaves just the old run's three
  // series, rank 0's first. Its id, time and rate must have come through the upgrade unchanged.
  series = load_series(path, {std::nullopt, "n0", -1});
  ASSERT_EQ(series.size(), 3u);
  EXPECT_DOUBLE_EQ(series[0].points[0].value, 3000.5);
  EXPECT_EQ(series[0].points[0].run, 7);
  EXPECT_EQ(series[0].points[0].time, 1700000000);
}

TEST(ArchiveSchema, LockedDatabaseWaitsThenSaysSo) {
  TempDir dir;
  const std::string path = dir / "a.sqlite";
  add_all(path, {fixture_record("np3_file.txt")});
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &holder), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock at once, where a plain BEGIN would take none before its
  // first statement. The add below therefore meets a held lock from the start.
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  OpenOptions options;
  // Short, to keep the test quick, and also visible in the message: 200 ms is reported as 0.2 s.
  options.busy_timeout_ms = 200;
  const std::string said = open_error(path, options);
  EXPECT_NE(said.find("is locked by another process (waited 0.2 s"), std::string::npos) << said;
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  EXPECT_EQ(open_error(path, options), "");  // free again: the add goes through
}

TEST(ArchiveSchema, KilledAddLeavesTheArchiveAsItWas) {
  TempDir dir;
  const std::string path = dir / "a.sqlite";
  const ArchivedRun base = fixture_record("np5_file_slow_long.txt");
  add_all(path, {base});
  const std::int64_t figures = count_rows(path, "SELECT count(*) FROM figures");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  // add_all has already closed its connection, and the child opens one of its own. An SQLite
  // connection must not be carried across a fork.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Adds runs without end, and says so once the first thousand are written.
    try {
      Database db(path);
      db.begin();
      // The loop has no end and commits nothing, so the transaction is certain to be open when the
      // kill arrives. The byte sent at the thousandth run tells the parent that there is real work
      // to lose.
      for (std::int64_t i = 1;; ++i) {
        db.add(at_time(base, i));
        if (i == 1000 && write(ready[1], "x", 1) != 1) _exit(3);
      }
    } catch (...) {
      _exit(2);
    }
  }
  // The child now holds the only write end. If it dies before sending its byte, read returns 0 and
  // the test fails instead of waiting for ever.
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1) << "the child's add did not get under way";
  close(ready[0]);
  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(integrity(path), "ok");
  EXPECT_EQ(count_rows(path, "SELECT count(*) FROM runs"), 1);
  EXPECT_EQ(count_rows(path, "SELECT count(*) FROM figures"), figures);
  // And the next add goes on from there.
  add_all(path, {at_time(base, 5)});
  EXPECT_EQ(count_rows(path, "SELECT count(*) FROM runs"), 2);
}

TEST(ArchiveSchema, AddsAtOnceToANewArchiveAllKept) {
  TempDir dir;
  const std::string path = dir / "new.sqlite";
  const ArchivedRun base = fixture_record("np3_file.txt");
  constexpr int kAdders = 8, kEach = 5;
  std::vector<pid_t> children;
  for (int a = 0; a < kAdders; ++a) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      try {
        Database db(path);
        db.begin();
        // a * kEach + i gives each adder times of its own: adder 2 with i = 3 gets 13, and all
        // eight together cover 0 to 39. No two runs are duplicates, so all 40 must be there at the
        // end, whichever process came first to create the schema.
        for (int i = 0; i < kEach; ++i) db.add(at_time(base, a * kEach + i));
        db.commit();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "adder %d: %s\n", a, e.what());
        _exit(1);
      }
      _exit(0);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(count_rows(path, "SELECT count(*) FROM runs"), kAdders * kEach);
  EXPECT_EQ(count_rows(path, "PRAGMA user_version"), kSchemaVersion);
  EXPECT_EQ(integrity(path), "ok");
}

// ---- Bad places for the database ----

TEST(ArchivePlace, ReadOnlyDirectoryRefusedAsAnOrdinaryUserMeetsIt) {
  TempDir dir;
  // An ordinary user's view: the child drops to nobody where it runs as root.
  const std::string ro = dir / "ro";
  ASSERT_EQ(mkdir(ro.c_str(), 0755), 0);
  add_all(ro + "/a.sqlite", {fixture_record("np3_file.txt")});
  // mkdtemp makes its directory for the owner alone, so it has to be opened before another user
  // can reach anything inside. With the database file itself writable by all, only the permissions
  // of the directory "ro" are left to stop the child.
  chmod((ro + "/a.sqlite").c_str(), 0666);
  chmod(dir.path().c_str(), 0755);
  int said[2];
  ASSERT_EQ(pipe(said), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(said[0]);
    // The group has to be changed first, because after setuid the process no longer has the right
    // to do so. Exit code 77 tells the parent to skip the test.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(77);
    if (geteuid() == 0) _exit(77);
    std::string text = open_error(ro + "/a.sqlite") + "\n" + open_error(ro + "/new.sqlite");
    if (write(said[1], text.data(), text.size()) < 0) _exit(3);
    _exit(0);
  }
  close(said[1]);
  std::string text;
  char buffer[4096];
  // Reads until the pipe ends, which happens only because the parent closed its own write end
  // above. Waiting for the child comes after the reading, so the child can never hang on a full
  // pipe.
  for (ssize_t n; (n = read(said[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(said[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot become an ordinary user";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string expected = "cannot write in \"" + ro + "\", the directory of the archive: Permission denied";
  EXPECT_EQ(text, expected + " (SQLite keeps its journal beside the database)\n" + expected +
                      " (SQLite keeps its journal beside the database)");
  EXPECT_EQ(integrity(ro + "/a.sqlite"), "ok");
}

TEST(ArchivePlace, FullDiskFailsTheAddWholeAndSaysSo) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  TempDir dir;
  const std::string mnt = dir / "small";
  ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
  if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=512k") != 0) GTEST_SKIP() << "cannot mount a tmpfs: " << strerror(errno);
  // Declared after dir and so destroyed before it: the small disk is unmounted before the
  // directory around it is removed. MNT_DETACH works even while something still uses the mount.
  struct Unmount {
    std::string at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{mnt};
  const std::string path = mnt + "/a.sqlite";
  const ArchivedRun base = fixture_record("np5_file_slow_long.txt");
  add_all(path, {base});
  std::string said;
  try {
    Database db(path);
    db.begin();
    // The bound only makes sure the loop ends; 512 KiB are full long before it. The error may come
    // from an add or from the commit, and both lie inside the try. Its exit also closes the
    // connection before the file is examined.
    for (std::int64_t i = 1; i < 100000; ++i) db.add(at_time(base, i));
    db.commit();
  } catch (const ArchiveError& e) {
    said = e.what();
  }
  EXPECT_NE(said.find("the disk of the archive \"" + path + "\" is full"), std::string::npos) << said;
  EXPECT_NE(said.find("nothing of this add was kept"), std::string::npos) << said;
  EXPECT_EQ(integrity(path), "ok");
  EXPECT_EQ(count_rows(path, "SELECT count(*) FROM runs"), 1);
}

TEST(ArchivePlace, DefaultLocationFollowsTheEnvironment) {
  struct Case {
    const char* drives_db;
    const char* xdg;
    const char* home;
    std::string expected;
  };
  const Case cases[] = {
      {"/x/db.sqlite", "/data", "/home/u", "/x/db.sqlite"},
      {nullptr, "/data", "/home/u", "/data/drives/archive.sqlite"},
      {nullptr, "relative", "/home/u", "/home/u/.local/share/drives/archive.sqlite"},
      {nullptr, nullptr, "/home/u", "/home/u/.local/share/drives/archive.sqlite"},
  };
  // A null value removes the variable, so a case sees neither what the case before it set nor what
  // the surrounding environment holds.
  const auto set = [](const char* name, const char* value) { value ? setenv(name, value, 1) : unsetenv(name); };
  for (const Case& c : cases) {
    set("DRIVES_DB", c.drives_db);
    set("XDG_DATA_HOME", c.xdg);
    set("HOME", c.home);
    EXPECT_EQ(default_database_path(), c.expected);
  }
  EXPECT_FALSE(network_file_system("/tmp"));
}

// ---- The spool ----

TEST(ArchiveSpool, SixtyFourWritersAtOnceLoseAndDoubleNothing) {
  TempDir dir;
  const std::string spool = dir / "spool";
  ASSERT_EQ(mkdir(spool.c_str(), 0755), 0);
  const ArchivedRun base = fixture_record("np3_file.txt");
  constexpr int kWriters = 64, kOwn = 4, kShared = 3;
  // Each writer spools its own runs and the same shared ones as all the others, at once.
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Each child has to close its copy of the write end. read returns 0 only once every copy is
      // closed, so a child that kept its own would wait for itself for ever.
      close(go[1]);
      char c;
      if (read(go[0], &c, 1) != 0) _exit(3);  // all start when the pipe closes
      try {
        for (int i = 0; i < kShared + kOwn; ++i) {
          // The shared runs have times 0 to 2 in every writer. Its own use i from 3 to 6: writer 0
          // gets 1003 to 1006, writer 1 gets 1007 to 1010, and the last ends at 1258, with no
          // overlap.
          const std::int64_t time = i < kShared ? i : 1000 + w * kOwn + i;
          write_to_spool(spool, at_time(base, time));
        }
      } catch (...) {
        _exit(2);
      }
      _exit(0);
    }
    children.push_back(child);
  }
  close(go[0]);
  close(go[1]);
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const auto names = spool_documents(spool);
  // Three shared documents and 64 times 4 own ones make 259. A lost document would lower the
  // number, and a shared one stored under two names would raise it.
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kShared + kWriters * kOwn));
  std::set<std::int64_t> times;
  for (const std::string& name : names) times.insert(from_document(read_spool_document(spool, name)).time);
  EXPECT_EQ(times.size(), names.size());
  // No writer's temporary file is left.
  EXPECT_EQ(std::system(("test -z \"$(ls -A '" + spool + "' | grep -v '\\.json$')\"").c_str()), 0);

  // Ingested: every run once; again: nothing new, nothing read again.
  for (int pass = 0; pass < 2; ++pass) {
    // Opened anew for each pass, so the second can know the documents already taken only from what
    // the first left in the archive.
    Database db(dir / "a.sqlite");
    db.begin();
    const SpoolIngest ingest = ingest_spool(db, spool);
    db.commit();
    EXPECT_EQ(ingest.added, pass == 0 ? names.size() : 0u);
    EXPECT_EQ(ingest.seen, pass == 0 ? 0u : names.size());
    EXPECT_TRUE(ingest.bad.empty());
  }
  EXPECT_EQ(count_rows(dir / "a.sqlite", "SELECT count(*) FROM runs"), static_cast<std::int64_t>(names.size()));
}

TEST(ArchiveSpool, ExistingDocumentLeftAsItIsAndBadOnesLeftOut) {
  TempDir dir;
  const ArchivedRun r = fixture_record("np3_file.txt");
  EXPECT_TRUE(write_to_spool(dir.path(), r));
  struct stat before;
  ASSERT_EQ(stat((dir / (r.run_hash + ".json")).c_str(), &before), 0);
  EXPECT_FALSE(write_to_spool(dir.path(), r));
  struct stat after;
  ASSERT_EQ(stat((dir / (r.run_hash + ".json")).c_str(), &after), 0);
  // The same inode means that the file was not replaced, not even by one with equal content.
  EXPECT_EQ(before.st_ino, after.st_ino);
  // A document of another run under this name, and one cut short: left out, named.
  const ArchivedRun other = at_time(r, 5);
  // The names have the length of a real hash and end in .json, so both documents are picked up and
  // must be refused for what they hold. Their first letters fix the order in which they are
  // expected in bad.
  std::ofstream(dir / (std::string(64, 'a') + ".json")) << to_document(other);
  std::ofstream(dir / (std::string(64, 'b') + ".json")) << to_document(other).substr(0, 100);
  // Stands for a writer still at work. It must be passed over without a word, which is why two bad
  // documents are expected below and not three.
  std::ofstream(dir / ".tmp-of-a-writer.tmp") << "half";
  Database db(dir / "a.sqlite");
  db.begin();
  const SpoolIngest ingest = ingest_spool(db, dir.path());
  db.commit();
  EXPECT_EQ(ingest.added, 1u);
  ASSERT_EQ(ingest.bad.size(), 2u);
  EXPECT_NE(ingest.bad[0].find("its name is not its run's hash"), std::string::npos) << ingest.bad[0];
  EXPECT_NE(ingest.bad[1].find("not JSON"), std::string::npos) << ingest.bad[1];
}

}  // namespace
}  // namespace results::archive
