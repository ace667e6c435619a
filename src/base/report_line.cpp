#include "base/report_line.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

void put_piece(std::ostream& sink, double value) {
  // A NaN prints without a sign: 0.0 / 0.0 yields one with the sign bit set on some
  // processors, and the report says "nan" whichever processor computed it.
  if (std::isnan(value)) {
    sink.write("nan", 3);
    return;
  }
  // to_chars in general form with a precision is printf's %.6g in the C locale.
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6).ptr;
  sink.write(text, end - text);
}

void put_piece(std::ostream& sink, int value) {
  char text[16];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  sink.write(text, end - text);
}

void put_piece(std::ostream& sink, const char* text) { sink.write(text, std::strlen(text)); }

void put_piece(std::ostream& sink, const std::string& text) { sink.write(text.data(), text.size()); }

std::string escape_controls(const char* text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char* c = text; *c != '\0'; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    switch (byte) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          out += "\\x";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xf];
        } else {
          out += *c;
        }
    }
  }
  return out;
}

namespace {

// The program has two sinks; a few more slots leave room for tests.
struct SinkFailure {
  const std::ostream* sink;
  int reason;
};
SinkFailure failures[8];

SinkFailure* slot_of(const std::ostream& sink) {
  for (auto& f : failures)
    if (f.sink == &sink) return &f;
  return nullptr;
}

}  // namespace

void note_sink_failure(const std::ostream& sink, int reason) {
  if (slot_of(sink) != nullptr) return;
  for (auto& f : failures)
    if (f.sink == nullptr) {
      f = {&sink, reason != 0 ? reason : EIO};
      return;
    }
}

void forget_sink_failure(const std::ostream& sink) {
  if (auto* f = slot_of(sink)) *f = {nullptr, 0};
}

int sink_failure_reason(const std::ostream& sink) {
  const auto* f = slot_of(sink);
  return f != nullptr ? f->reason : 0;
}

void write_line(std::ostream& sink, const std::string& line) {
  sink.write(line.data(), static_cast<std::streamsize>(line.size()));
  sink.flush();
  // Right after a failed write errno still holds its reason; a sink that failed
  // earlier keeps the reason recorded then.
  if (!sink.good()) note_sink_failure(sink, errno);
}
