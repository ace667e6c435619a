// The archive's SQLite database: its schema and the migrations to it from the first
// version on, the checks before it is trusted (an SQLite file of this reader, of a version
// it knows, on a local disk, writable), and the adding of runs, one transaction an add.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "results/archive/record.h"

struct sqlite3;
struct sqlite3_stmt;

namespace results::archive {

/// What went wrong with the archive, said for its user (names the file and what to do).
class ArchiveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The schema this reader writes, and the application_id its files carry ("DRVS").
constexpr int kSchemaVersion = 2;
constexpr std::int32_t kApplicationId = 0x44525653;

/// The SQL that takes a database from version `to_version` - 1 to `to_version` (1: the
/// first schema, from an empty file). Kept as released: a file of each version upgrades.
const char* migration_sql(int to_version);

struct OpenOptions {
  bool read_only = false;
  int busy_timeout_ms = 10000;    // how long to wait for another process's lock
  bool create_directories = false;  // make the database's directory where missing
};

/// A prepared statement, finalized with it.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql, const std::string& path);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* get() { return statement_; }
  /// Steps once: true while a row is there; a failure throws ArchiveError.
  bool step();
  void reset();

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
  std::string path_;
};

class Database {
 public:
  /// Opens (or, writable, creates) the archive at `path`; throws ArchiveError where it is
  /// not SQLite, another application's, of a newer schema, on a network file system, or
  /// cannot be written, and upgrades an older schema.
  Database(const std::string& path, const OpenOptions& options = {});
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const std::string& path() const { return path_; }
  /// The schema version of the file as opened (after any upgrade).
  int schema_version() const { return version_; }
  sqlite3* handle() { return db_; }

  /// One add: everything between begin() and commit() is kept together or not at all.
  void begin();
  void commit();
  void rollback() noexcept;
  /// Adds `run` unless a run of its hash is kept already; true where it was new.
  bool add(const ArchivedRun& run);
  /// A spool's file already ingested, by name; and one to note as ingested.
  bool spool_file_known(const std::string& name);
  void note_spool_file(const std::string& name, const std::string& run_hash);
  /// The number of runs kept.
  std::int64_t run_count();

  /// Throws the ArchiveError for SQLite's result `rc` of `what`, where it is a failure.
  void check(int rc, const char* what);

 private:
  void exec(const char* sql, const char* what);
  void turn_on_wal();
  void prepare_inserts();

  std::string path_;
  OpenOptions options_;
  sqlite3* db_ = nullptr;
  int version_ = 0;
  bool in_transaction_ = false;
  struct Inserts;
  Inserts* inserts_ = nullptr;
};

}  // namespace results::archive
