#include "results/forms/numbers.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace results {

namespace {

/// The words of a value that is not finite; null for a finite one. printf would give
/// "-nan" for a NaN with its sign bit set (0/0 on most machines), which says nothing more.
const char* not_finite_text(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  return nullptr;
}

}  // namespace

std::string short_number(double value) {
  if (const char* words = not_finite_text(value)) return words;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", value);
  return buf;
}

std::string format_number(double value) {
  if (const char* words = not_finite_text(value)) return words;
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, ec == std::errc() ? end : buf);
}

}  // namespace results
