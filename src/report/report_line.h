// Report lines: pieces written to one sink, then a line feed and a flush of that sink.
#pragma once

#include <ostream>
#include <string>

/// The two sinks of a report: the console and the result file.
struct Sinks {
  std::ostream& console;
  std::ostream& file;
};

/// A text that reads differently on the console and in the result file on purpose.
struct TwoForms {
  const char* console;
  const char* file;
};

/// Writes a double as printf's %g (precision 6) does in the C locale, whatever
/// locale the sink or the process carries: 65536, 3.14159, 1.23457e+06, inf, nan.
void put_piece(std::ostream& sink, double value);
/// Writes an int in decimal, no grouping, whatever the locale.
void put_piece(std::ostream& sink, int value);
/// Writes a zero-terminated string up to its terminator.
void put_piece(std::ostream& sink, const char* text);
void put_piece(std::ostream& sink, const std::string& text);

/// Ends a line: one line feed, then a flush of that sink. The first time a sink is
/// seen failed, the system's reason (errno) is remembered for sink_failure_reason().
void end_line(std::ostream& sink);

/// Writes `pieces` in order, then ends the line. Format settings of the sink are
/// never read or changed.
template <class... Piece>
void report_line(std::ostream& sink, const Piece&... pieces) {
  (put_piece(sink, pieces), ...);
  end_line(sink);
}

/// errno recorded when `sink` was first seen failed by end_line (or by
/// note_sink_failure), or 0 when it has not been seen failed.
int sink_failure_reason(const std::ostream& sink);
/// Records `reason` for `sink` unless a reason is already recorded.
void note_sink_failure(const std::ostream& sink, int reason);
/// Forgets what was recorded for `sink` (a new file is opened on it).
void forget_sink_failure(const std::ostream& sink);
