#include "preview/forecast.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/sizes.h"

SliceUnit slice_unit(Measurement m) {
  switch (m) {
    case Measurement::LowerFiles:
    case Measurement::HigherFiles: return SliceUnit::Cycles;
    case Measurement::LowWrite:
    case Measurement::LowRead: return SliceUnit::Accesses;
    default: return SliceUnit::Calls;
  }
}

std::int64_t second_pass_divisor(int rank) { return rank == 0 ? 2 : std::int64_t(rank) + 1; }

std::uint64_t second_pass(int rank) { return kCharPassLength / std::uint64_t(second_pass_divisor(rank)); }

double full_count(Measurement m, int rank) {
  switch (m) {
    case Measurement::LowerFiles:
    case Measurement::HigherFiles: return double(kChurnCycles);
    case Measurement::LowWrite: return double(kCharPassLength + second_pass(rank));
    case Measurement::LowRead: return double(kCharPassLength + 1 + second_pass(rank));
    default: return 1;
  }
}

std::uint64_t scratch_bytes_per_rank() { return 2 * kCharPassLength; }

Predicted predict(double count, const SliceRate& slice) {
  if (slice.done <= 0) return {count * slice.seconds, true};
  return {count * slice.seconds / slice.done, false};
}

Predicted add(Predicted a, Predicted b) { return {a.seconds + b.seconds, a.at_least || b.at_least}; }

Predicted later(Predicted a, Predicted b) { return {std::max(a.seconds, b.seconds), a.at_least || b.at_least}; }

RunTimes run_sequence(const std::vector<std::vector<Predicted>>& times, int waiting_records, double per_record) {
  const int ranks = int(times.size());
  RunTimes run;
  for (int k = 0; k < kMeasurements; ++k) run.rank0_suite = add(run.rank0_suite, times[0][k]);
  run.worker_end.assign(std::size_t(ranks), Predicted{});
  // start[r]: when worker r begins its next measurement; arrival: when its record of the
  // current measurement is ready to go.
  std::vector<Predicted> start(std::size_t(ranks), Predicted{});
  Predicted clock = run.rank0_suite;  // rank 0's own time line
  for (int k = 0; k < kMeasurements; ++k) {
    for (int r = 1; r < ranks; ++r) {
      const Predicted arrival = add(start[r], times[r][k]);
      clock = add(later(clock, arrival), Predicted{per_record, false});
      // The worker's send returns when the record goes out, or, where records wait,
      // when rank 0 has received it.
      start[r] = k < waiting_records ? clock : arrival;
      run.worker_end[r] = start[r];
    }
  }
  run.whole = clock;
  return run;
}

double time_limit_seconds(double seconds) { return std::ceil((2 * seconds + 300) / 60) * 60; }

std::string slurm_time(double seconds) {
  const long long whole = (long long)std::ceil(std::max(0.0, seconds));
  const long long days = whole / 86400, hours = whole / 3600 % 24, minutes = whole / 60 % 60, secs = whole % 60;
  char text[48];
  if (days > 0)
    std::snprintf(text, sizeof text, "%lld-%02lld:%02lld:%02lld", days, hours, minutes, secs);
  else
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", hours, minutes, secs);
  return text;
}

std::string human_duration(double seconds) {
  char text[48];
  if (seconds < 90)
    std::snprintf(text, sizeof text, "%.3g s", seconds);
  else if (seconds < 5400)
    std::snprintf(text, sizeof text, "%.3g min", seconds / 60);
  else
    std::snprintf(text, sizeof text, "%.3g h", seconds / 3600);
  return text;
}

std::string human_bytes(double bytes) {
  const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB"};
  int unit = 0;
  while (bytes >= 1024 && unit < 5) {
    bytes /= 1024;
    ++unit;
  }
  char text[48];
  std::snprintf(text, sizeof text, "%.4g %s", bytes, units[unit]);
  return text;
}
