// The input's lines as the reader of the report takes them: the benchmark's own lines on
// standard error kept in the run and passed over, lines of someone else kept as the run's
// messages.
#pragma once

#include <cstddef>
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "results/model/run.h"
#include "results/reading/grammar.h"
#include "results/reading/line_reader.h"
#include "results/reading/input_error.h"

namespace results::reading {

// A run keeps at most this many lines that are not the report's, and at most this much of
// their text, and counts the rest, so that any input is read in bounded memory (a job's
// output may be a huge log or endless noise). Warnings beyond what a job of kMaxProcesses
// ranks could print make the input no run.
inline constexpr std::size_t kMaxMessages = 1000;
inline constexpr std::size_t kMaxMessageBytes = std::size_t(4) << 20;
inline constexpr std::size_t kMaxWarnings = 6 * static_cast<std::size_t>(kMaxProcesses);
inline constexpr std::size_t kMaxWarningBytes = std::size_t(16) << 20;

/// The lines of one input, read into `run`: its count of lines, the benchmark's warnings,
/// progress reports and messages on standard error, and the lines of someone else.
class InputLines {
 public:
  InputLines(std::istream& in, const std::string& source, Run& run) : lines_(in, source), source_(source), run_(run) {}

  /// The line read last, its number (from 1) and whether the input ends inside it (no
  /// line feed after it).
  const std::string& line() const { return line_; }
  long number() const { return number_; }
  bool partial() const { return partial_; }
  InputDigest digest() const { return lines_.digest(); }

  /// Reads the next line; in a console capture, the benchmark's warnings and messages on
  /// standard error are kept and passed over. False at the end of the input.
  bool next();
  /// Reads the next line, whatever it is. False at the end of the input.
  bool next_raw();
  /// The line read last is to be read again.
  void hold() { held_ = true; }
  /// Takes a UTF-8 byte order mark off the line, as a Windows editor begins a file.
  void drop_byte_order_mark();

  /// Keeps the line when it is one of the benchmark's own on standard error.
  bool keep_stderr_line();
  /// A line of someone else's: kept with its line number when it says something.
  void foreign();

  /// The job's process count has been read: the progress reports read before it that no
  /// rank of the job can have written become lines of someone else's.
  void job_size_known();

  /// A line of the report was read: no line of someone else's follows the report yet.
  void report_goes_on() { after_report_.reset(); }
  /// The first line of someone else's after the last line of the report read, if any.
  std::optional<Message> take_after_report() { return std::move(after_report_); }

  InputError error(const std::string& what) const { return InputError(source_, number_, what); }

 private:
  /// Keeps the line as a message while the run's limits allow; counts it otherwise.
  void keep_message(Message::Kind kind);

  LineReader lines_;
  const std::string& source_;
  Run& run_;
  std::string line_;
  long number_ = 0;
  bool partial_ = false;
  bool held_ = false;                    // line_ is to be read again
  // The line as read, which may hold several glued together (two processes writing to one
  // terminal): the pieces from raw_at_ on are still to be read, under the same number; npos
  // once it has been read.
  std::string raw_;
  std::size_t raw_at_ = std::string::npos;
  bool raw_partial_ = false;
  std::optional<Message> after_report_;  // the first foreign line after the report, kept or not
  std::size_t message_bytes_ = 0;        // text of the messages kept
  std::size_t warning_bytes_ = 0;        // text of the warnings kept
  std::size_t progress_bytes_ = 0;       // lines of the progress reports kept
  // The text of each progress report read before the process count, so that one the job
  // cannot have written is kept as the line it is; "" past kMaxMessageBytes of them.
  std::vector<std::string> early_progress_;
  std::size_t early_progress_bytes_ = 0;
};

}  // namespace results::reading
