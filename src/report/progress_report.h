// Reports on standard error while a measurement runs long or rank 0 waits long, so that a
// stalled file system or a frozen node never leaves a job silent until its time limit.
//
// Every line is one write(2), begins "drives: rank R @HOST: " (the writing process) and
// has one of two forms:
//
//   drives: rank 2 @node2: LowWrite running for 600 s, 41 % of the characters, file data64-ppc-2 @node2.tmp
//   drives: rank 0 @node0: waiting 600 s for rank 2 @node2 in LowWrite; 3 ranks have not reported it
//
// The progress is "N of M files" (LowerFiles, HigherFiles), "P % of the characters"
// (LowWrite, LowRead) or "P % of the bytes" (HighRead, HighWrite); the file is the rest of
// the line. Rank 0 names the waited-for rank's host where an earlier record told it. A
// process writes its first line once the measurement (or the wait) has lasted the
// interval, and again at twice, four times, ... the interval. Seconds are whole seconds,
// rounded down; numbers have no separators.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "workloads/progress.h"

/// The environment variable that sets the first interval in seconds; 0 turns reports off.
constexpr const char kProgressVariable[] = "DRIVES_PROGRESS_SECONDS";
/// The first interval when the variable is not set: longer than any measurement of a
/// healthy full-size run on a local disk.
constexpr double kDefaultProgressSeconds = 300;
/// The longest interval accepted, a year.
constexpr double kMaxProgressSeconds = 31536000;

/// The interval a value of the variable gives: a plain decimal number of seconds ("300",
/// "0.5"); 0 turns reports off. Empty when `text` is no such number or above a year.
std::optional<double> parse_progress_seconds(const char* text);

struct ProgressSetting {
  double seconds = kDefaultProgressSeconds;  // 0: no reports
  std::string complaint;                     // a line to write once when the value was bad
};

/// The setting from the variable's value (`text` null when it is unset).
ProgressSetting progress_setting(const char* text);

/// "drives: rank R @HOST: ", the start of every line of this process.
std::string progress_prefix(int rank, const char* host);

/// "P % of the characters" and the like, for `done` of `total` steps of `m`.
std::string progress_amount(Measurement m, std::uint64_t done, std::uint64_t total);

/// The line of a process about its own measurement, with its line feed.
std::string running_line(const std::string& prefix, Measurement m, double seconds, std::uint64_t done,
                         std::uint64_t total, const char* file);

/// Rank 0's line about the rank it waits for (`host` empty where unknown), with its
/// line feed; `missing` ranks (that one included) have not reported `m`.
std::string waiting_line(const std::string& prefix, double seconds, int rank, const std::string& host,
                         Measurement m, int missing);

/// Writes `line` to `fd` in one write where the system allows, retrying the rest and after
/// interruptions; gives up silently on errors (nothing else could say so).
void write_report(int fd, const std::string& line);

/// The reporting thread. It reads the progress state, never calls MPI and takes no lock
/// that a measurement takes. start() once, stop() before MPI shuts down; stop() also runs
/// on destruction. A line is written with no lock held, so that stop() is never held up
/// by a write; what the thread uses (its setting, the stop flag) it owns together with the
/// reporter, so that a thread left behind touches nothing that is destroyed before it ends.
class ProgressReporter {
 public:
  ProgressReporter() = default;
  ProgressReporter(const ProgressReporter&) = delete;
  ProgressReporter& operator=(const ProgressReporter&) = delete;
  ~ProgressReporter() { stop(); }

  /// Starts reporting: lines begin with `prefix` and go to `fd`; the first after
  /// `interval_seconds` (more than 0) of a measurement.
  void start(double interval_seconds, std::string prefix, int fd);

  /// Ends the thread. It waits for the thread's end 2 s at most: a thread stuck in a
  /// write to a standard error that nobody reads is left behind (detached) rather than
  /// holding the process, and dies with it.
  void stop();

  bool running() const { return thread_.joinable(); }

 private:
  /// What the reporter tells its thread; shared with the thread, which may outlive it.
  struct Control {
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
  };

  static void run(Control& control, double interval_seconds, const std::string& prefix, int fd);

  std::thread thread_;
  std::shared_ptr<Control> control_;
  std::future<void> ended_;
};
