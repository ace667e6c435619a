// The drain program's log: standard output for what it read, found and did, standard
// error for what went wrong. A run writes at most kLogBytes of it; lines beyond are
// counted and the count said at the end. The last kReservedBytes are kept for the changes
// and the last words (what ran out, what was left out), so that what the program did is
// always in the log. Every line is printable ASCII: a byte outside it, wherever it came
// from, is shown as \xNN, and a line is cut at kMaxLineBytes.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace drain {

constexpr std::size_t kLogBytes = 64 * 1024;
constexpr std::size_t kReservedBytes = 8 * 1024;
constexpr std::size_t kMaxLineBytes = 2000;

class Log {
 public:
  /// Where a line goes: `to_error` for standard error. The default writes to stdout and
  /// stderr, each line flushed.
  using Sink = std::function<void(bool to_error, const std::string& line)>;
  explicit Log(Sink sink = {});

  /// What was read and found; dropped once the ordinary part of the log is full.
  void note(const std::string& text);
  /// A finding on standard error ("drives-drain-slow-nodes: ..."): the status stays.
  void finding(const std::string& text);
  /// A failure on standard error: the program's status becomes 1.
  void error(const std::string& text);
  /// A change made or that would be made, or why one was not: may use the reserve.
  void action(const std::string& text);
  /// A failure that may use the reserve (the time ran out, a change refused).
  void last_error(const std::string& text);
  /// Says how many lines were left out, if any (in the reserve).
  void finish();

  bool failed() const { return failed_; }
  std::size_t written() const { return written_; }
  std::size_t left_out() const { return left_out_; }

 private:
  void write(bool to_error, const std::string& text, bool reserved);
  Sink sink_;
  std::size_t written_ = 0, left_out_ = 0;
  bool failed_ = false;
};

}  // namespace drain
