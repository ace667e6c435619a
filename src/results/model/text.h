// Text of the input as the reader shows it: in its messages and in its forms.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace results {

/// How printable() shows the bytes of the input that are not control bytes.
enum class Escape {
  /// For text in double quotes (a message, the table's names): every byte beyond ASCII as
  /// \xNN too, and a backslash before a backslash or a double quote.
  Quoted,
  /// For a line of the input on the terminal: bytes beyond ASCII (UTF-8) and quotes as
  /// they are.
  Terminal,
};

/// `text` made printable: control bytes and DEL as \xNN, the rest as `escape` says; at
/// most `limit` bytes of it, "..." after a text cut short.
std::string printable(std::string_view text, std::size_t limit = 100, Escape escape = Escape::Quoted);

/// `text` whole, each byte that `escaped` picks as \xNN and the rest as they are: a word
/// of a form whose reader splits on blanks or ends a field at a quote.
std::string hex_escaped(std::string_view text, bool (*escaped)(unsigned char));

}  // namespace results
