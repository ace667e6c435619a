// A spool: a directory, on shared storage if need be, that jobs on many nodes write runs
// into at once, each run one immutable JSON document named by its hash, for one process
// on the database's own disk to ingest.
#pragma once

#include <string>
#include <vector>

#include "results/archive/database.h"
#include "results/archive/record.h"

namespace results::archive {

/// Writes `run` into `dir` as <run_hash>.json: into a temporary name beside it, synced, then
/// linked to its name (renamed where the file system has no hard links), so a reader sees
/// a document whole or not at all. A document already there is left as it is: false.
/// Throws std::runtime_error naming the directory where it cannot be written.
bool write_to_spool(const std::string& dir, const ArchivedRun& run);

/// The names of the run documents in `dir` (<64 hex digits>.json), sorted; temporary files
/// of writers still at work are not among them.
std::vector<std::string> spool_documents(const std::string& dir);

/// The text of document `name` of `dir`.
std::string read_spool_document(const std::string& dir, const std::string& name);

/// What an ingest of a spool did.
struct SpoolIngest {
  std::size_t added = 0;       // runs new to the archive
  std::size_t kept = 0;        // documents of runs the archive held already
  std::size_t seen = 0;        // documents ingested before, not read again
  std::vector<std::string> bad;  // documents left out, each with what is wrong with it
};

/// Adds the runs of the documents of `dir` not ingested before into `db`, within the
/// transaction the caller began, and notes each as ingested. A document that is not a
/// run's (or whose content does not match its name) is left out and named in `bad`.
SpoolIngest ingest_spool(Database& db, const std::string& dir);

}  // namespace results::archive
