// What one run of the benchmark reported, as read back from its console output or its
// result file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace results {

/// The six measurements in the order every suite runs them.
enum Measurement : int { kLowerFiles, kHigherFiles, kLowWrite, kLowRead, kHighRead, kHighWrite };
constexpr int kMeasurementCount = 6;

/// The measurement's key as the benchmark's warnings name it ("LowerFiles", ...).
const char* measurement_key(int m);
/// True for the four transfer measurements, whose rates are given in MB/s and in millions
/// of accesses per second; false for the two file-handling ones (files/s).
constexpr bool is_transfer(int m) { return m >= kLowWrite; }
/// The unit of a measurement's rate: "files/s" or "MB/s".
const char* rate_unit(int m);

/// Where a run was read from: the benchmark writes its report in two forms, on the console
/// (read from a capture of it) and in the result file.
enum class Origin { Console, File };
/// Its key in the reader's JSON, CSV and table (their field "form"): "console" or "file".
const char* origin_key(Origin origin);

/// One process's figures of one measurement. A field the input does not carry (the run
/// stopped before its line) is empty; a figure printed as inf or nan is held as such.
struct Figure {
  int rank = 0;
  std::optional<double> seconds;
  std::optional<double> rate;      // files/s, or MB/s for a transfer
  std::optional<double> millions;  // transfer only: millions of accesses (or bytes) per second
  // A warning of standard error names this figure's measurement and rank: file operations
  // failed, and the figures do not describe the storage (see Run::mark_warned).
  bool warned = false;
};

/// True when `figure` describes the storage: its rate is present and finite and no
/// warning names its measurement and rank.
bool valid_rate(const Figure& figure);

/// The summary rank 0 prints after the workers' lines of a measurement.
struct Summary {
  std::optional<double> overall;           // the workers' rates summed: files/s or MB/s
  std::optional<double> overall_millions;  // transfer only, in millions per second
  std::optional<double> improvement;       // overall over rank 0's single-process rate
  std::optional<double> average;           // overall over the number of workers
  bool any() const { return overall || overall_millions || improvement || average; }
};

/// One measurement of a run: what each process reported of it and rank 0's summary.
struct RunMeasurement {
  std::optional<Figure> single;  // rank 0 alone
  std::vector<Figure> workers;   // ranks 1.., rank order
  Summary summary;
  bool complete = false;  // every line of it was read
  /// The run reached it: it has a figure or a summary figure.
  bool any() const { return single || !workers.empty() || summary.any(); }
};

/// A warning line of standard error: file operations of a measurement failed, so its
/// figures do not describe the storage.
struct Warning {
  int measurement = 0;
  int rank = 0;            // 0: rank 0's single-process measurement
  std::string host;        // as the warning names it; empty for rank 0
  std::uint64_t failed = 0;
  std::uint64_t operations = 0;
  std::string path;
  std::string reason;
  long line = 0;
};

/// A line of the input that is not one of the report's: one of the program's own messages
/// on standard error ("Unable to open file", "drives_mpi_ppc64_freebsd: ..."), or a line
/// of someone else's (the launcher, the batch system, the job script).
struct Message {
  enum class Kind { Program, Foreign };
  Kind kind = Kind::Program;
  long line = 0;  // 1-based line number in the input
  std::string text;
};

/// One of the benchmark's reports of a long measurement or a long wait, as a console
/// capture's standard error holds it (read by reading/progress_lines.h).
struct ProgressReport {
  enum class Kind { Running, Waiting };
  Kind kind = Kind::Running;
  long line = 0;         // line of the input (from 1)
  int rank = 0;          // the process that wrote it
  std::string host;
  int measurement = 0;   // the measurement run, or waited for
  long seconds = 0;      // how long it had run, or waited
  std::string progress;  // Running: "41 % of the characters", "52000 of 131072 files"
  std::string file;      // Running: the file it worked on
  int waited_rank = 0;   // Waiting: the rank waited for
  std::string waited_host;  // Waiting: its host; empty when rank 0 did not know it
  int not_reported = 0;     // Waiting: ranks that had not reported the measurement
};

/// A run keeps the first progress reports up to this many and this many bytes of their lines
/// (a capture of the largest job's reports over hours holds about that much), and counts the
/// rest (Run::progress_left_out).
inline constexpr std::size_t kMaxProgressReports = 100000;
inline constexpr std::size_t kMaxProgressBytes = std::size_t(10) << 20;

struct Run {
  std::string source;        // the path as given, or "-" for standard input
  Origin origin = Origin::File;
  // From the result file's name (the input's own name, or the console's closing line).
  std::string result_name;   // empty when unknown
  std::string zone, date_time, host;
  bool name_parsed = false;

  int processes = 0;
  std::array<RunMeasurement, kMeasurementCount> measurements;  // in the order of Measurement
  std::vector<std::string> hosts;  // hosts[r]: worker r's host as printed; hosts[0] empty

  bool complete = false;           // every line up to the end of the report was read
  bool result_saved = true;        // console form: the closing line says whether it was saved
  long lines = 0;                  // lines read
  std::vector<Warning> warnings;
  std::vector<Message> messages;   // lines that are not the report's, in input order
  std::uint64_t messages_left_out = 0;  // such lines not kept: past the reader's limit
  std::vector<ProgressReport> progress;  // the benchmark's reports of a long measurement or wait
  std::uint64_t progress_left_out = 0;   // such reports past the reader's limit (also in messages_left_out)
  // Why an incomplete run stops, where the input says: the first foreign line after the
  // last line of the report (a launcher's or batch system's message).
  std::optional<Message> stop_cause;

  /// True when a warning names measurement `m` and rank `rank`.
  bool has_warning(int m, int rank) const;
  /// Marks the figures that the warnings name (Figure::warned), once the warnings are all read.
  void mark_warned();
};

/// Rank 0's host: from the result file's name; for a console capture cut before its
/// closing line, the host of rank 0's own progress reports, else rank 1's, which the
/// launchers place beside rank 0 unless told otherwise. Empty where none is known.
std::string rank0_host_of(const Run& run);

}  // namespace results
