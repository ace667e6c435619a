/*
 * Renders outside text for log lines, checks names against fixed ASCII alphabets, and does the
 * arithmetic of shares in integers, so that no decimal is rounded in floating point. The functions
 * share no state: the quoting and the error messages build on printable, and the list splitter
 * judges its parts with is_user_name. A parser returns false at the first bad input; split_names
 * has by then appended the names before it, while parse_share has not touched its result.
 */
#include "owned/text.h"

#include <cstdio>

namespace drain {

namespace {

// Plain ranges instead of std::isalnum, whose answer depends on the locale and which is undefined
// for negative char values.
bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

std::string in_quotes(std::string_view text, std::size_t limit) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size() && i < limit; ++i) {
    const char c = text[i];
    if (c == '\\' || c == '"') out += '\\';
    // One byte at a time, so limit counts bytes of the text and not of the escapes. A backslash in
    // the text comes out doubled, a line feed as \x0a with a single one, so the two stay distinct.
    out += printable(text.substr(i, 1));
  }
  if (text.size() > limit) out += "...";
  return out + "\"";
}

std::string printable(std::string_view text, std::size_t limit) {
  std::string out;
  for (std::size_t i = 0; i < text.size() && i < limit; ++i) {
    // Unsigned, so that bytes from 0x80 up compare as large values and print as two hex digits.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c >= 0x7f) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (text.size() > limit) out += "...";
  return out;
}

bool is_node_name(std::string_view name) {
  if (name.empty() || name.size() > 255) return false;
  if (!alnum(name[0]) && name[0] != '_') return false;
  for (char c : name)
    if (!alnum(c) && c != '.' && c != '_' && c != '-') return false;
  return true;
}

bool is_user_name(std::string_view name) {
  if (name.empty() || name.size() > 255) return false;
  if (!alnum(name[0]) && name[0] != '.' && name[0] != '_') return false;
  for (char c : name)
    if (!alnum(c) && c != '.' && c != '_' && c != '@' && c != '-') return false;
  return true;
}

bool split_names(std::string_view list, std::vector<std::string>& names, std::string& why) {
  std::size_t at = 0;
  while (at < list.size()) {
    const std::size_t end = list.find_first_of(", \t\r\n", at);
    const std::string_view name = list.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    // Adjacent separators, as in "a, b", leave an empty piece between them, which is skipped.
    if (!name.empty()) {
      if (!is_user_name(name)) {
        why = "not a user or account name: '" + printable(name) + "'";
        return false;
      }
      names.emplace_back(name);
    }
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return true;
}

bool listed(const std::vector<std::string>& names, std::string_view name) {
  for (const std::string& n : names)
    if (n == name) return true;
  return false;
}

bool parse_share(std::string_view text, std::uint32_t& millionths) {
  std::size_t at = 0;
  std::uint32_t whole = 0;
  if (at < text.size() && (text[at] == '0' || text[at] == '1')) whole = static_cast<std::uint32_t>(text[at++] - '0');
  else if (text.empty() || text[0] != '.') return false;
  std::uint32_t fraction = 0, scale = 1000000;
  if (at < text.size()) {
    // A point needs a digit after it: "1." and "." are refused.
    if (text[at++] != '.' || at == text.size()) return false;
    for (; at < text.size(); ++at) {
      const char c = text[at];
      // After six decimals scale is 1, so a seventh digit is refused, even a zero. For ".25" the
      // digits add 2 * 100000 and 5 * 10000, which makes 250000.
      if (c < '0' || c > '9' || scale == 1) return false;
      scale /= 10;
      fraction += static_cast<std::uint32_t>(c - '0') * scale;
    }
  }
  if (whole == 1 && fraction != 0) return false;
  millionths = whole * 1000000 + fraction;
  return true;
}

std::size_t share_of(std::uint32_t millionths, std::size_t total) {
  // Multiplied before dividing, so only the final result is rounded down: 500000 millionths of 5
  // is 2.
  std::size_t allowed = static_cast<std::size_t>(static_cast<unsigned long long>(millionths) * total / 1000000);
  // A full share of 4 gives 3, and any share of 1 gives 0.
  if (total > 0 && allowed >= total) allowed = total - 1;
  return allowed;
}

std::string_view trimmed_end(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

bool holds_word(std::string_view text, std::string_view word) {
  // A hit inside a longer word does not end the search: for "node1" in "node10 node1" the hit at 0
  // is followed by a digit, and the one at 7 counts.
  for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    const bool open = at == 0 || (!alnum(text[at - 1]) && text[at - 1] != '_');
    const std::size_t end = at + word.size();
    const bool close = end == text.size() || (!alnum(text[end]) && text[end] != '_');
    if (open && close) return true;
  }
  return false;
}

}  // namespace drain
