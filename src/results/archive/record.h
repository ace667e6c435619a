// A run as the archive keeps it: every figure of every rank, the summaries, validity, the
// run's time in UTC, rank 0's host, the process count, the versions that wrote and read
// it, and the input it was read from. The same record is a row set of the database and
// one JSON document of a spool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "results/model/run.h"
#include "results/reading/input_error.h"

namespace results::archive {

/// One process's figures of one measurement: rank 0 alone (rank 0) or a worker.
struct ArchivedFigure {
  int measurement = 0;
  int rank = 0;
  std::string host;  // the worker's host as printed; empty for rank 0
  std::optional<double> seconds, rate, millions;  // absent where the run did not reach them
  bool warned = false;  // a warning of standard error names this measurement and rank
};

/// Rank 0's summary of a measurement, the workers' figures together.
struct ArchivedSummary {
  int measurement = 0;
  std::optional<double> overall, overall_millions, improvement, average;
  bool complete = false;  // every line of the measurement was read
};

struct ArchivedRun {
  std::string run_hash;         // hex SHA-256 of the run's content (run_content_hash)
  std::int64_t time = 0;        // when the run started, seconds since the epoch (UTC)
  std::string rank0_host;       // empty where the input names none
  int processes = 0;
  bool complete = false;        // the whole report was read (false: a cut run)
  std::string origin;           // "console" or "file"
  std::string result_name;      // the result file's name, where the input gives it
  std::string benchmark_version, reader_version;
  std::string input_name;       // the path as given, "-" for standard input
  std::string input_sha256;     // hex SHA-256 of the input's bytes
  std::uint64_t input_bytes = 0;
  std::uint64_t warnings = 0;   // warning lines of standard error in the input
  std::vector<ArchivedFigure> figures;     // by measurement, then rank
  std::vector<ArchivedSummary> summaries;  // measurements the run has a summary of
};

/// The benchmark's version, as its title line ends ("2022.02.11").
std::string benchmark_version();

/// The record of `run`, read from an input with `digest`, that started at `time`.
ArchivedRun make_record(const Run& run, std::int64_t time, const InputDigest& digest,
                        const std::string& reader_version);

/// The hash that tells one run from another: of what the run printed (rank 0's host, the
/// process count, completeness, the benchmark's version and every figure, warned or not),
/// not of its time (derived by the reader, for some inputs from the clock) nor of where it
/// was read from or who read it: the same run read twice, from a copy of its input or from
/// standard input, is one.
std::string run_content_hash(const ArchivedRun& run);

/// A figure that describes the storage: present, finite, positive and not warned.
bool valid_value(const std::optional<double>& value, bool warned);

/// The run as a spool's JSON document, and back. from_document throws std::runtime_error
/// naming what is wrong where the text is not such a document or its hash does not match
/// its content.
std::string to_document(const ArchivedRun& run);
ArchivedRun from_document(const std::string& text);

}  // namespace results::archive
