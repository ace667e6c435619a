/*
 * Escapes bytes of the input for display, through two functions that share append_hex():
 * printable() cuts the text and escapes by mode, hex_escaped() lets its caller pick the bytes.
 */
#include "results/model/text.h"

namespace results {

namespace {

void append_hex(std::string& out, unsigned char c) {
  static const char hex[] = "0123456789abcdef";
  out += "\\x";
  out += hex[c >> 4];
  out += hex[c & 15];
}

}  // namespace

std::string printable(std::string_view text, std::size_t limit, Escape escape) {
  const bool quoted = escape == Escape::Quoted;
  std::string out;
  for (std::size_t i = 0; i < text.size() && i < limit; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (quoted && (c == '\\' || c == '"')) {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f || (quoted && c >= 0x80)) {
      append_hex(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  // The limit counts input bytes, not output: with limit 3, four line feeds become \x0a three
  // times and then the dots.
  if (text.size() > limit) out += "...";
  return out;
}

std::string hex_escaped(std::string_view text, bool (*escaped)(unsigned char)) {
  std::string out;
  for (const char byte : text) {
    const unsigned char c = static_cast<unsigned char>(byte);
    if (escaped(c))
      append_hex(out, c);
    else
      out += byte;
  }
  return out;
}

}  // namespace results
