#include "drain/log.h"

#include <cstdio>

#include "owned/text.h"

namespace drain {

namespace {

const char* const kPrefix = "drives-drain-slow-nodes: ";

void to_streams(bool to_error, const std::string& line) {
  std::FILE* f = to_error ? stderr : stdout;
  if (to_error) std::fflush(stdout);
  std::fputs(line.c_str(), f);
  std::fputc('\n', f);
  std::fflush(f);
}

}  // namespace

Log::Log(Sink sink) : sink_(sink ? std::move(sink) : Sink(to_streams)) {}

void Log::write(bool to_error, const std::string& text, bool reserved) {
  const std::size_t room = reserved ? kLogBytes : kLogBytes - kReservedBytes;
  // A line that cannot fit as it is, before its escapes, is counted without more work.
  if (written_ + text.size() + 1 > room) {
    ++left_out_;
    return;
  }
  // printable() escapes a byte outside printable ASCII that a message let through.
  std::string line = printable(to_error ? kPrefix + text : text, kMaxLineBytes);
  const std::size_t bytes = line.size() + 1;
  if (written_ + bytes > room) {
    ++left_out_;
    return;
  }
  written_ += bytes;
  sink_(to_error, line);
}

void Log::note(const std::string& text) { write(false, text, false); }
void Log::finding(const std::string& text) { write(true, text, false); }
void Log::error(const std::string& text) {
  failed_ = true;
  write(true, text, false);
}
void Log::action(const std::string& text) { write(false, text, true); }
void Log::last_error(const std::string& text) {
  failed_ = true;
  write(true, text, true);
}

void Log::finish() {
  if (left_out_ == 0) return;
  const std::string text = std::to_string(left_out_) + " line(s) left out of this log, which holds at most " +
                           std::to_string(kLogBytes) + " bytes a run";
  // Said even when the reserve is full.
  written_ += text.size() + 1;
  sink_(false, text);
}

}  // namespace drain
