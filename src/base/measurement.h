// The six measurements and the arithmetic of their figures.
#pragma once

/// The measurements, in the order in which every suite runs them.
enum class Measurement { LowerFiles, HigherFiles, LowWrite, LowRead, HighRead, HighWrite };

constexpr const char* measurement_name(Measurement m) {
  constexpr const char* kNames[] = {"LowerFiles", "HigherFiles", "LowWrite", "LowRead", "HighRead", "HighWrite"};
  return kNames[static_cast<int>(m)];
}

/// Count per elapsed second. A zero elapsed time gives infinity, printed as such.
constexpr double per_second(double count, double elapsed) { return count / elapsed; }
/// A rate in millions.
constexpr double in_millions(double rate) { return rate / 1000000; }
/// A rate in MB (2^20) per second, as two multiplications by 1/1024.
constexpr double in_megabytes(double rate) { return rate * (1.0 / 1024) * (1.0 / 1024); }
