/*
 * Pure lookups and arithmetic behind the slices: the step each measurement counts, a rank's
 * second-pass divisor, and readable byte counts.
 */
#include "slices/units.h"

#include <cstdio>
#include <string>

SliceUnit slice_unit(Measurement m) {
  switch (m) {
    case Measurement::LowerFiles:
    case Measurement::HigherFiles: return SliceUnit::Cycles;
    case Measurement::LowWrite:
    case Measurement::LowRead: return SliceUnit::Accesses;
    default: return SliceUnit::Calls;
  }
}

// Rank 0 is set apart because rank + 1 would make its divisor 1; ranks 0 and 1 both get 2.
std::int64_t second_pass_divisor(int rank) { return rank == 0 ? 2 : std::int64_t(rank) + 1; }

std::string human_bytes(double bytes) {
  const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB"};
  int unit = 0;
  // Stopping at index 5 keeps larger counts in PiB; 1536 takes one division and prints "1.5 KiB".
  while (bytes >= 1024 && unit < 5) {
    bytes /= 1024;
    ++unit;
  }
  char text[48];
  std::snprintf(text, sizeof text, "%.4g %s", bytes, units[unit]);
  return text;
}
