/*
 * Takes the shortest digits of a double from std::to_chars in scientific form and places the
 * decimal point itself, depending on the exponent.
 */
#include "results/forms/json_stream.h"

#include <cstdlib>

namespace results {

void append_json_double(std::string& out, double value) {
  char sci[40];
  const auto [end, ec] = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  (void)ec;  // a double's shortest scientific form always fits
  const char* p = sci;
  if (*p == '-') out += *p++;
  char digits[24];
  int k = 0;
  for (; p < end && *p != 'e'; ++p)
    if (*p != '.') digits[k++] = *p;
  int exponent = 0;
  // from_chars accepts a minus sign but no plus, so a plus is stepped over.
  std::from_chars(p + 1 + (p[1] == '+'), end, exponent);
  const int n = exponent + 1;  // the value is 0.d1d2...dk times 10^n
  // Whole numbers are filled up with zeros: 1500 has digits "15" and n = 4, giving "1500.0".
  if (k <= n && n <= 15) {
    out.append(digits, k);
    out.append(n - k, '0');
    out += ".0";
  } else if (0 < n && n <= 15) {
    out.append(digits, n);
    out += '.';
    out.append(digits + n, k - n);
  } else if (-4 < n && n <= 0) {
    out += "0.";
    out.append(-n, '0');
    out.append(digits, k);
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out.append(digits + 1, k - 1);
    }
    const int e = n - 1;
    out += e < 0 ? "e-" : "e+";
    const int a = std::abs(e);
    if (a < 10) out += '0';
    out += std::to_string(a);
  }
}

}  // namespace results
