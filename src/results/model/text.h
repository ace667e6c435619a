// Text of the input as the reader shows it: in its messages and in its forms.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace results {

/// `text` made printable for a message: control bytes and non-ASCII bytes as \xNN,
/// at most `limit` bytes of it.
std::string printable(std::string_view text, std::size_t limit = 100);

}  // namespace results
