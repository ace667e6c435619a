// Report lines: pieces written to one sink, then a line feed and a flush of that sink.
#pragma once

#include <ostream>
#include <sstream>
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

/// Returns `text` fit to stand inside a one-line message: a backslash and every control
/// byte written as a C escape (\\, \n, \t, \r, else \xHH), everything else as it is.
/// A file name that holds a line feed (the result file's does) then no longer breaks
/// the message in two.
std::string escape_controls(const char* text);

/// Writes `line` (its pieces and line feed) to `sink` in one write, then flushes that
/// sink. The first time a sink is seen failed, the system's reason (errno) is
/// remembered for sink_failure_reason().
void write_line(std::ostream& sink, const std::string& line);

/// Writes `pieces` in order and a line feed, then flushes the sink. The line is put
/// together first and reaches the sink whole: a rank's standard output may be
/// unbuffered (MPICH leaves it so), and the launcher, which merges the ranks' output,
/// could otherwise put another rank's line between two pieces. Format settings of
/// the sink are never read or changed.
template <class... Piece>
void report_line(std::ostream& sink, const Piece&... pieces) {
  std::ostringstream line;
  (put_piece(line, pieces), ...);
  line.put('\n');
  write_line(sink, line.str());
}

/// errno recorded when `sink` was first seen failed by write_line (or by
/// note_sink_failure), or 0 when it has not been seen failed.
int sink_failure_reason(const std::ostream& sink);
/// Records `reason` for `sink` unless a reason is already recorded.
void note_sink_failure(const std::ostream& sink, int reason);
/// Forgets what was recorded for `sink` (a new file is opened on it).
void forget_sink_failure(const std::ostream& sink);
