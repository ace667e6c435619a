// JSON written as it is produced, for a report of any size.
#pragma once

#include <charconv>
#include <cmath>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace results {

/// Appends `value` (finite) in the shortest form that reads back to it, laid out as JSON
/// libraries commonly write doubles: plain notation from 1e-5 up to 1e15 ("0.0001",
/// "1000000.0", always with a point), exponent notation beyond ("1e-05", "1.5e+16").
void append_json_double(std::string& out, double value);

/// JSON written as it is produced, through a buffer of its own: no document tree and no
/// second copy of the text. Objects and arrays take one member a line, indented by two
/// spaces a level, except those opened inline, which take one line with all they hold
/// (a rank's figures, a check, a message).
class JsonStream {
 public:
  // What is not flushed when it goes is dropped: a document cut short by an error is not
  // written any further.
  explicit JsonStream(std::ostream& out) : out_(out) { buf_.reserve(kFlushAt + 4096); }
  JsonStream(const JsonStream&) = delete;
  JsonStream& operator=(const JsonStream&) = delete;

  /// Ends the document with a line feed and hands everything to the stream.
  void finish() {
    buf_ += '\n';
    flush();
  }
  void flush() {
    out_.write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
    buf_.clear();
  }
  void begin_object(bool one_line = false) { open('{', one_line); }
  void begin_array(bool one_line = false) { open('[', one_line); }
  void end() {
    const Frame f = frames_.back();
    frames_.pop_back();
    if (!f.first && !f.one_line) newline();
    buf_ += f.close;
  }
  JsonStream& key(std::string_view name) {
    separate();
    buf_ += '"';
    buf_ += name;  // our own keys: nothing to escape
    buf_ += "\": ";
    after_key_ = true;
    return *this;
  }
  void number(double value) {
    separate();
    if (std::isfinite(value))
      append_json_double(buf_, value);
    else
      buf_ += "null";  // JSON has no inf or nan
  }
  void number(const std::optional<double>& value) {
    if (value)
      number(*value);
    else
      null();
  }
  void integer(long long value) {
    separate();
    char text[24];
    buf_.append(text, std::to_chars(text, text + sizeof text, value).ptr);
  }
  void unsigned_integer(unsigned long long value) {
    separate();
    char text[24];
    buf_.append(text, std::to_chars(text, text + sizeof text, value).ptr);
  }
  void boolean(bool value) {
    separate();
    buf_ += value ? "true" : "false";
  }
  void null() {
    separate();
    buf_ += "null";
  }
  /// A string as UTF-8; a byte that is not valid UTF-8 becomes U+FFFD.
  void string(std::string_view text) {
    separate();
    bool plain = true;
    for (const char c : text) {
      const unsigned char u = static_cast<unsigned char>(c);
      if (u < 0x20 || u >= 0x7f || c == '"' || c == '\\') {
        plain = false;
        break;
      }
    }
    if (plain) {
      buf_ += '"';
      buf_ += text;
      buf_ += '"';
    } else {
      buf_ += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
  }

 private:
  static constexpr std::size_t kFlushAt = 1 << 16;
  struct Frame {
    char close;
    bool one_line;
    bool first;
  };
  void open(char c, bool one_line) {
    separate();
    buf_ += c;
    frames_.push_back({c == '{' ? '}' : ']', one_line || (!frames_.empty() && frames_.back().one_line), true});
  }
  void newline() {
    buf_ += '\n';
    buf_.append(2 * frames_.size(), ' ');
  }
  // Before a member or an element: the comma after the one before, and its line.
  void separate() {
    if (buf_.size() >= kFlushAt) flush();
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (frames_.empty()) return;
    Frame& f = frames_.back();
    if (!f.first) buf_ += ',';
    if (!f.one_line)
      newline();
    else if (!f.first)
      buf_ += ' ';
    f.first = false;
  }

  std::ostream& out_;
  std::string buf_;
  std::vector<Frame> frames_;
  bool after_key_ = false;
};

}  // namespace results
