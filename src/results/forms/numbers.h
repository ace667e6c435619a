// The figures as the forms print them: one place for the digits and for inf and nan.
#pragma once

#include <string>

namespace results {

/// A figure for the eye, as the benchmark prints it: six significant digits (%g, the
/// classic locale); "inf", "-inf", and "nan" whatever a NaN's sign bit.
std::string short_number(double value);

/// A figure for a program: the shortest form that reads back to the same double; "inf",
/// "-inf" and "nan" as short_number gives them.
std::string format_number(double value);

}  // namespace results
