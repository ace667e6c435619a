/*
 * Opens an SQLite file as an archive of runs, brings its schema up to date and inserts runs into
 * it. Opening looks at the file system, the header and the permissions first, then at SQLite's own
 * marks, and changes the content only when these fit. fail() words SQLite's failures for the user;
 * Statement reaches it directly, Database through check() or, while opening, directly. An add
 * needs begin() before it and commit() after it, so that a run's row, figures and summaries are
 * kept together. The insert statements are made at the first add() and must be finalized before
 * the connection closes.
 */
#include "results/archive/database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>

#include "results/archive/location.h"

namespace results::archive {

namespace {

// Version 1: a run, its figures (rank 0 alone is rank 0) and its summaries. A NaN figure
// is kept as NULL with its bit in `nonfinite` (1 seconds, 2 rate, 4 millions; for a
// summary 1 overall, 2 overall_millions, 4 improvement, 8 average), since SQLite holds no
// NaN; an absent figure is NULL without its bit.
constexpr const char* kVersion1 = R"sql(
CREATE TABLE runs (
  id INTEGER PRIMARY KEY,
  run_hash TEXT NOT NULL UNIQUE,
  time INTEGER NOT NULL,
  rank0_host TEXT NOT NULL,
  processes INTEGER NOT NULL,
  complete INTEGER NOT NULL,
  origin TEXT NOT NULL,
  result_name TEXT NOT NULL,
  benchmark_version TEXT NOT NULL,
  reader_version TEXT NOT NULL,
  input_name TEXT NOT NULL,
  input_sha256 TEXT NOT NULL,
  input_bytes INTEGER NOT NULL,
  warnings INTEGER NOT NULL,
  added INTEGER NOT NULL
);
CREATE TABLE figures (
  run INTEGER NOT NULL REFERENCES runs(id),
  measurement INTEGER NOT NULL,
  rank INTEGER NOT NULL,
  host TEXT NOT NULL,
  seconds REAL,
  rate REAL,
  millions REAL,
  nonfinite INTEGER NOT NULL,
  warned INTEGER NOT NULL,
  PRIMARY KEY (run, measurement, rank)
) WITHOUT ROWID;
CREATE TABLE summaries (
  run INTEGER NOT NULL REFERENCES runs(id),
  measurement INTEGER NOT NULL,
  overall REAL,
  overall_millions REAL,
  improvement REAL,
  average REAL,
  nonfinite INTEGER NOT NULL,
  complete INTEGER NOT NULL,
  PRIMARY KEY (run, measurement)
) WITHOUT ROWID;
)sql";

// Version 2: the spool's files already ingested, so that an ingest reads only the new
// ones, and the runs in time order for the history.
constexpr const char* kVersion2 = R"sql(
CREATE TABLE spool_files (
  name TEXT PRIMARY KEY,
  run_hash TEXT NOT NULL,
  ingested INTEGER NOT NULL
) WITHOUT ROWID;
CREATE INDEX runs_by_time ON runs (time, id);
)sql";

// Entry i takes a database from version i to i + 1, so a new schema is appended and kSchemaVersion
// raised with it; the assertion stops a build where the two disagree.
constexpr const char* kMigrations[] = {kVersion1, kVersion2};
static_assert(sizeof kMigrations / sizeof kMigrations[0] == kSchemaVersion);

constexpr char kSqliteHeader[16] = "SQLite format 3";  // and its terminating zero

std::string quoted(const std::string& path) { return "\"" + path + "\""; }

// The tests go from particular causes to the general last line, so their order decides the
// message. `busy_ms` only words the message for a lock; nothing is waited for here. A null `db` is
// allowed, and then the general text for the code is used.
[[noreturn]] void fail(sqlite3* db, int rc, const std::string& path, const char* what, int busy_ms) {
  // Extended codes carry the primary one in their low byte: SQLITE_BUSY_SNAPSHOT, 517, is 2 * 256
  // + 5, and the mask leaves 5, SQLITE_BUSY.
  const int code = rc & 0xff;
  const int system_error = db ? sqlite3_system_errno(db) : 0;
  const std::string detail = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  const std::string file = quoted(path);
  if (code == SQLITE_BUSY || code == SQLITE_LOCKED)
  {
    char waited[32];
    std::snprintf(waited, sizeof waited, "%g", busy_ms / 1000.0);
    throw ArchiveError("the archive " + file + " is locked by another process (" +
                       (busy_ms > 0 ? "waited " + std::string(waited) + " s while " : std::string("while ")) + what +
                       "): another archive add, or a program holding it open; try again when it is done");
  }
  if (code == SQLITE_FULL || system_error == ENOSPC || system_error == EDQUOT)
    throw ArchiveError("the disk of the archive " + file + " is full (" + what +
                       "): nothing of this add was kept; free space and add again");
  if (code == SQLITE_NOTADB)
    throw ArchiveError(file + " is not an SQLite database, so not an archive of drives_results; give another --db");
  if (code == SQLITE_READONLY || (code == SQLITE_CANTOPEN && (system_error == EACCES || system_error == EROFS)))
    throw ArchiveError("cannot write the archive " + file + " (" + what + "): " +
                       (system_error ? std::strerror(system_error) : detail) +
                       "; the file and its directory must be writable (SQLite keeps its journal beside it)");
  if (code == SQLITE_CORRUPT) throw ArchiveError("the archive " + file + " is damaged (" + detail + ")");
  throw ArchiveError("the archive " + file + ": " + what + ": " + detail +
                     (system_error ? std::string(" (") + std::strerror(system_error) + ")" : std::string()));
}

/// Makes `dir` and its missing parents.
void make_directories(const std::string& dir) {
  // For /a/b the loop sees an empty prefix, which is skipped, then /a, then /a/b. In the last
  // round `slash` is dir.size(), so `from` passes it and the loop ends.
  std::string at;
  std::size_t from = 0;
  while (from <= dir.size()) {
    std::size_t slash = dir.find('/', from);
    if (slash == std::string::npos) slash = dir.size();
    at = dir.substr(0, slash);
    from = slash + 1;
    if (at.empty()) continue;
    if (mkdir(at.c_str(), 0755) != 0 && errno != EEXIST)
      throw ArchiveError("cannot make the archive's directory " + quoted(at) + ": " + std::strerror(errno));
  }
}

// SQLite would store a NaN as NULL and so make it look absent; the bit keeps the two apart. With
// seconds 1.5, a NaN rate and no millions, the row gets 1.5, NULL, NULL and nonfinite 2.
// Infinities are bound as they are. Bits are only added here, so the caller starts each row with
// zero.
void bind_number(sqlite3_stmt* s, int index, const std::optional<double>& value, int bit, int& nonfinite) {
  if (!value || std::isnan(*value)) {
    if (value) nonfinite |= bit;
    sqlite3_bind_null(s, index);
  } else {
    sqlite3_bind_double(s, index, *value);
  }
}

// The length is passed, so bytes after an embedded zero are kept, and SQLITE_TRANSIENT makes
// SQLite copy the text, so the string need not outlive the call. An empty string is bound as empty
// text, not as NULL, which the NOT NULL columns would refuse.
void bind_text(sqlite3_stmt* s, int index, const std::string& text) {
  sqlite3_bind_text(s, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

}  // namespace

const char* migration_sql(int to_version) {
  if (to_version < 1 || to_version > kSchemaVersion) return nullptr;
  return kMigrations[to_version - 1];
}

// When preparing fails the destructor does not run, as the object was never complete, but SQLite
// has then left statement_ null and there is nothing to finalize.
Statement::Statement(sqlite3* db, const char* sql, const std::string& path) : db_(db), path_(path) {
  const int rc = sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr);
  if (rc != SQLITE_OK) fail(db, rc, path_, "preparing a statement", 0);
}

Statement::~Statement() { sqlite3_finalize(statement_); }

bool Statement::step() {
  const int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(db_, rc, path_, "reading or writing it", 0);
}

void Statement::reset() {
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
}

// Prepared once and reused for each row; the numbers ?1 and on must match the indexes add() binds.
// OR IGNORE stands on the run alone: a known run_hash is skipped quietly, while a second figure
// with the same run, measurement and rank is an error.
struct Database::Inserts {
  Statement run, figure, summary;
  Inserts(sqlite3* db, const std::string& path)
      : run(db,
            "INSERT OR IGNORE INTO runs (run_hash, time, rank0_host, processes, complete, origin, result_name, "
            "benchmark_version, reader_version, input_name, input_sha256, input_bytes, warnings, added) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)",
            path),
        figure(db,
               "INSERT INTO figures (run, measurement, rank, host, seconds, rate, millions, nonfinite, warned) "
               "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
               path),
        summary(db,
                "INSERT INTO summaries (run, measurement, overall, overall_millions, improvement, average, "
                "nonfinite, complete) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                path) {}
};

// The directory is made first, because a file not there yet is judged by the file system of its
// directory. An empty file passes the header test and is taken as a new database. A constructor
// that throws gets no destructor call, so the connection is closed by hand on the failing ways
// out. An older schema is upgraded only when writable; opened read-only, a version 1 file stays at
// version 1.
Database::Database(const std::string& path, const OpenOptions& options) : path_(path), options_(options) {
  if (path.empty())
    throw ArchiveError("no archive named: give --db FILE or set DRIVES_DB (HOME is not set either)");
  const std::string dir = directory_of(path);
  if (!options.read_only && options.create_directories) make_directories(dir);
  struct stat st;
  const bool exists = stat(path.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) throw ArchiveError("the archive " + quoted(path) + " is a directory; give a file");
  if (!exists && options.read_only)
    throw ArchiveError("no archive at " + quoted(path) + ": add runs to it with drives_results archive add");
  if (const auto network = network_file_system(exists ? path : dir))
    throw ArchiveError("the archive " + quoted(path) + " lies on a network file system (" + *network +
                       "), where SQLite's locking is not safe: keep the database on a local disk, and let jobs "
                       "on many nodes write to a spool there instead (drives_results archive spool DIR INPUT..., "
                       "then drives_results archive add --db FILE --spool DIR on the machine of the database)");
  if (exists && st.st_size > 0) {
    char header[16] = {};
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) throw ArchiveError("cannot open the archive " + quoted(path) + ": " + std::strerror(errno));
    const ssize_t got = read(fd, header, sizeof header);
    // Closed before SQLite opens the file, because closing a descriptor drops the process's POSIX
    // locks on that file.
    close(fd);
    if (got != static_cast<ssize_t>(sizeof header) || std::memcmp(header, kSqliteHeader, sizeof header) != 0)
      throw ArchiveError(quoted(path) + " is not an SQLite database, so not an archive of drives_results; give another --db");
  }
  if (!options.read_only) {
    if (access(dir.c_str(), W_OK | X_OK) != 0)
      throw ArchiveError("cannot write in " + quoted(dir) + ", the directory of the archive: " + std::strerror(errno) +
                         " (SQLite keeps its journal beside the database)");
    if (exists && access(path.c_str(), W_OK) != 0)
      throw ArchiveError("cannot write the archive " + quoted(path) + ": " + std::strerror(errno));
  }
  const int flags = options.read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still leaves a handle, which fail() reads for its message and which
    // must then be closed; hence throwing first and closing in the handler.
    try {
      fail(db_, rc, path_, "opening it", 0);
    } catch (...) {
      sqlite3_close(db_);
      db_ = nullptr;
      throw;
    }
  }
  try {
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, options.busy_timeout_ms);
    const auto pragma_int = [&](const char* sql) {
      Statement s(db_, sql, path_);
      return s.step() ? sqlite3_column_int64(s.get(), 0) : 0;
    };
    // The three read at once, in one snapshot: another process may be making the file an
    // archive meanwhile.
    std::int64_t application = 0, objects = 0;
    {
      Statement marks(db_,
                      "SELECT (SELECT application_id FROM pragma_application_id), "
                      "(SELECT user_version FROM pragma_user_version), (SELECT count(*) FROM sqlite_master)",
                      path_);
      if (marks.step()) {
        application = sqlite3_column_int64(marks.get(), 0);
        version_ = sqlite3_column_int(marks.get(), 1);
        objects = sqlite3_column_int64(marks.get(), 2);
      }
    }
    // A new file has id 0, version 0 and no objects, and goes on to become an archive. An id of 0
    // with tables or a version belongs to a program that set no id, and must not get this schema
    // added to it.
    if (application != kApplicationId && (application != 0 || objects > 0 || version_ != 0)) {
      char id[16];
      std::snprintf(id, sizeof id, "0x%08x", static_cast<unsigned>(application));
      throw ArchiveError(quoted(path) + " is an SQLite database of another application (application_id " + id +
                         "), not an archive of drives_results; give another --db");
    }
    if (version_ > kSchemaVersion)
      throw ArchiveError("the archive " + quoted(path) + " has schema version " + std::to_string(version_) +
                         ", written by a newer drives_results; this one reads up to version " +
                         std::to_string(kSchemaVersion) + ": use the newer drives_results");
    if (!options.read_only) {
      turn_on_wal();
      // Unlike the WAL mode this is not kept in the file, so each connection sets it. In WAL mode
      // FULL syncs the log at each commit, so that committed runs outlive a power loss.
      exec("PRAGMA synchronous = FULL", "setting it to sync");
      if (version_ < kSchemaVersion) {
        // The write lock is taken before the version is read again: of two processes that both saw
        // version 0, the second waits, then reads 2, and its loop runs nothing. Tables,
        // application_id and user_version change in one transaction, so a failure leaves the file
        // at its old version.
        exec("BEGIN IMMEDIATE", "locking it to upgrade its schema");
        try {
          version_ = static_cast<int>(pragma_int("PRAGMA user_version"));  // another process may have upgraded it
          for (int v = version_ + 1; v <= kSchemaVersion; ++v) exec(migration_sql(v), "upgrading its schema");
          exec(("PRAGMA application_id = " + std::to_string(kApplicationId)).c_str(), "marking it");
          exec(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str(), "upgrading its schema");
          exec("COMMIT", "upgrading its schema");
        } catch (...) {
          sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
          throw;
        }
        version_ = kSchemaVersion;
      }
    } else if (version_ == 0) {
      throw ArchiveError("the archive " + quoted(path) + " holds no runs yet (an empty file)");
    }
  } catch (...) {
    // Unwinding has destroyed the block's Statements before this handler runs, so none of them
    // keeps the connection from closing.
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
}

// The order matters: an add left open by an exception is undone first, then the insert statements
// are finalized, since sqlite3_close refuses while one remains, and the connection goes last.
Database::~Database() {
  if (in_transaction_) rollback();
  delete inserts_;
  sqlite3_close(db_);
}

void Database::check(int rc, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) fail(db_, rc, path_, what, options_.busy_timeout_ms);
}

void Database::exec(const char* sql, const char* what) {
  check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), what);
}

void Database::turn_on_wal() {
  // Kept in the file once set. Setting it needs the file alone, and SQLite answers busy at
  // once, without its busy handler, while another process makes the same new file: so
  // tried again until the busy timeout has passed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.busy_timeout_ms);
  // (Where it cannot be set the pragma may also answer with the mode in force.)
  for (;;) {
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(db_, "PRAGMA journal_mode = WAL", -1, &s, nullptr);
    bool wal = false;
    if (rc == SQLITE_OK) {
      rc = sqlite3_step(s);
      if (rc == SQLITE_ROW) {
        const auto* mode = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        wal = mode && std::strcmp(mode, "wal") == 0;
        rc = SQLITE_OK;
      }
    }
    sqlite3_finalize(s);
    if (wal) return;
    // SQLITE_OK here means a row that named another mode; it is tried again like a lock and
    // reported as one when time runs out. With 10000 ms and pauses of 20 ms that is at most about
    // 500 tries, with a timeout of 0 a single one.
    const bool busy = (rc & 0xff) == SQLITE_BUSY || rc == SQLITE_OK;
    if (!busy || std::chrono::steady_clock::now() >= deadline) {
      check(rc == SQLITE_OK ? SQLITE_BUSY : rc, "turning on its write-ahead log");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// IMMEDIATE takes the write lock now, before any work is done; a plain BEGIN would ask for it only
// at the first insert. The flag is set after success, so a failed begin() leaves nothing to roll
// back.
void Database::begin() {
  exec("BEGIN IMMEDIATE", "locking it to add");
  in_transaction_ = true;
}

// If COMMIT fails the flag stays set, and rollback() or the destructor undoes the add.
void Database::commit() {
  exec("COMMIT", "keeping the runs added");
  in_transaction_ = false;
}

void Database::rollback() noexcept {
  sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  in_transaction_ = false;
}

void Database::prepare_inserts() {
  if (!inserts_) inserts_ = new Inserts(db_, path_);
}

// Starts no transaction itself. Outside begin() and commit() each insert would be kept alone, and
// a failure at a figure would leave a partial run whose hash then blocks adding it again.
bool Database::add(const ArchivedRun& r) {
  prepare_inserts();
  Statement& run = inserts_->run;
  run.reset();
  sqlite3_stmt* s = run.get();
  bind_text(s, 1, r.run_hash);
  sqlite3_bind_int64(s, 2, r.time);
  bind_text(s, 3, r.rank0_host);
  sqlite3_bind_int(s, 4, r.processes);
  sqlite3_bind_int(s, 5, r.complete);
  bind_text(s, 6, r.origin);
  bind_text(s, 7, r.result_name);
  bind_text(s, 8, r.benchmark_version);
  bind_text(s, 9, r.reader_version);
  bind_text(s, 10, r.input_name);
  bind_text(s, 11, r.input_sha256);
  sqlite3_bind_int64(s, 12, static_cast<sqlite3_int64>(r.input_bytes));
  sqlite3_bind_int64(s, 13, static_cast<sqlite3_int64>(r.warnings));
  sqlite3_bind_int64(s, 14, static_cast<sqlite3_int64>(std::time(nullptr)));
  run.step();
  // Zero changes means OR IGNORE met a run_hash already kept. It is asked before the next insert,
  // which would replace the count.
  if (sqlite3_changes(db_) == 0) return false;
  const sqlite3_int64 id = sqlite3_last_insert_rowid(db_);
  Statement& figure = inserts_->figure;
  for (const ArchivedFigure& f : r.figures) {
    figure.reset();
    sqlite3_stmt* fs = figure.get();
    int nonfinite = 0;
    sqlite3_bind_int64(fs, 1, id);
    sqlite3_bind_int(fs, 2, f.measurement);
    sqlite3_bind_int(fs, 3, f.rank);
    bind_text(fs, 4, f.host);
    bind_number(fs, 5, f.seconds, 1, nonfinite);
    bind_number(fs, 6, f.rate, 2, nonfinite);
    bind_number(fs, 7, f.millions, 4, nonfinite);
    sqlite3_bind_int(fs, 8, nonfinite);
    sqlite3_bind_int(fs, 9, f.warned);
    figure.step();
  }
  Statement& summary = inserts_->summary;
  for (const ArchivedSummary& m : r.summaries) {
    summary.reset();
    sqlite3_stmt* ss = summary.get();
    // A summary uses bits 1, 2, 4 and 8: with overall and average both NaN, nonfinite becomes 1 +
    // 8 = 9.
    int nonfinite = 0;
    sqlite3_bind_int64(ss, 1, id);
    sqlite3_bind_int(ss, 2, m.measurement);
    bind_number(ss, 3, m.overall, 1, nonfinite);
    bind_number(ss, 4, m.overall_millions, 2, nonfinite);
    bind_number(ss, 5, m.improvement, 4, nonfinite);
    bind_number(ss, 6, m.average, 8, nonfinite);
    sqlite3_bind_int(ss, 7, nonfinite);
    sqlite3_bind_int(ss, 8, m.complete);
    summary.step();
  }
  return true;
}

// Goes by name alone: a file whose content changed under the same name still counts as ingested.
bool Database::spool_file_known(const std::string& name) {
  Statement s(db_, "SELECT 1 FROM spool_files WHERE name = ?1", path_);
  bind_text(s.get(), 1, name);
  return s.step();
}

// Called in the same transaction as the file's add(), the note is kept or undone with the run.
// Noting a name twice keeps the first row.
void Database::note_spool_file(const std::string& name, const std::string& run_hash) {
  Statement s(db_, "INSERT OR IGNORE INTO spool_files (name, run_hash, ingested) VALUES (?1, ?2, ?3)", path_);
  bind_text(s.get(), 1, name);
  bind_text(s.get(), 2, run_hash);
  sqlite3_bind_int64(s.get(), 3, static_cast<sqlite3_int64>(std::time(nullptr)));
  s.step();
}

std::int64_t Database::run_count() {
  Statement s(db_, "SELECT count(*) FROM runs", path_);
  return s.step() ? sqlite3_column_int64(s.get(), 0) : 0;
}

}  // namespace results::archive
