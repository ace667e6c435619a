/*
 * Scales measured slice rates to full-size times, lays these out on the time line of a whole run,
 * and converts between seconds and Slurm's written durations. Each predicted time carries flags
 * telling an estimate from a lower bound, and add and later carry them through every combination.
 * run_sequence builds on both: drift_ends supplies the workers' arrival times where records go out
 * at once, otherwise they follow from when rank 0 took the record before. Nothing is kept between
 * calls.
 */
#include "preview/forecast.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "base/sizes.h"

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
  // Without a finished step there is no rate to divide by, so the slice's own length stands as the
  // bound. A count of 0 gives a plain zero that is no bound.
  if (slice.done <= 0) return {count > 0 ? std::max(0.0, slice.seconds) : 0, count > 0, count > 0};
  // 10 steps in 2 s make 1000 steps take 200 s.
  return {count * slice.seconds / slice.done, false, false};
}

namespace {

// A part that adds nothing leaves the other's kind.
bool counts(const Predicted& p) { return p.seconds > 0 || p.at_least; }

}  // namespace

Predicted add(Predicted a, Predicted b) {
  Predicted sum{a.seconds + b.seconds, false, a.bounded || b.bounded || a.at_least || b.at_least};
  // An empty Predicted can start a running sum without turning a bound into an estimate. Where
  // both parts count, an estimate of 5 s and a bound of 2 s give 7 s with at_least false and
  // bounded true.
  if (!counts(a)) sum.at_least = b.at_least;
  else if (!counts(b)) sum.at_least = a.at_least;
  else sum.at_least = a.at_least && b.at_least;
  return sum;
}

Predicted later(Predicted a, Predicted b) {
  // On a tie a is taken, and its at_least with it.
  const Predicted& last = a.seconds >= b.seconds ? a : b;
  return {last.seconds, last.at_least, a.bounded || b.bounded || a.at_least || b.at_least};
}

namespace {

// Each rank's end of each measurement where records go out at once, on the time line of
// who is at work: between two ends every rank at work advances at its rate for the others
// then at work, and the next end is the soonest.
std::vector<std::vector<Predicted>> drift_ends(const std::vector<std::vector<Predicted>>& together,
                                               const std::vector<std::vector<Predicted>>& apart) {
  const int ranks = int(together.size());
  const int workers = ranks - 1;
  std::vector<std::vector<Predicted>> ends(static_cast<std::size_t>(ranks), std::vector<Predicted>(kMeasurements));
  std::vector<int> at(std::size_t(ranks), 0);         // its measurement
  std::vector<double> left(std::size_t(ranks), 1.0);  // the share of it still to do
  std::vector<Predicted> kind(static_cast<std::size_t>(ranks));  // the kinds of its parts so far
  double now = 0;
  const auto duration = [&](int r, int active_workers, bool rank0_active) {
    const int k = at[r];
    const double both = together[r][k].seconds, alone = apart[r][k].seconds;
    // Rank 0's time slides between its two figures with the share of workers still busy: 10 s
    // alone and 20 s together, with 2 of 4 workers active, gives 15 s.
    if (r == 0) return workers == 0 ? both : alone + (both - alone) * double(active_workers) / double(workers);
    return rank0_active ? both : alone;
  };
  for (;;) {
    int active_workers = 0;
    for (int r = 1; r < ranks; ++r) active_workers += at[r] < kMeasurements;
    const bool rank0_active = at[0] < kMeasurements;
    if (!rank0_active && active_workers == 0) break;
    // The soonest end among the ranks at work.
    double step = -1;
    // Lengths are worked out afresh in each round, since who is at work may have changed; left
    // carries over as a share, so the new rate applies only to what remains.
    std::vector<double> length(std::size_t(ranks), 0);
    for (int r = 0; r < ranks; ++r) {
      if (at[r] >= kMeasurements) continue;
      length[r] = duration(r, active_workers, rank0_active);
      const double until = left[r] * length[r];
      if (step < 0 || until < step) step = until;
    }
    now += step;
    for (int r = 0; r < ranks; ++r) {
      if (at[r] >= kMeasurements) continue;
      // With a length of 10 s and a step of 4 s, a full share drops to 0.6. A zero length is
      // finished at once, which also avoids dividing by zero.
      left[r] = length[r] > 0 ? left[r] - step / length[r] : 0;
      // The tolerance absorbs rounding, so the rank that set the step counts as finished in this
      // round; the loop relies on that to move on.
      if (left[r] > 1e-9) continue;
      const int k = at[r];
      // Only the flags of this sum are used; the end itself is now. Both tables feed the flags, as
      // either rate may have shaped the time.
      kind[r] = add(kind[r], later(together[r][k], apart[r][k]));
      ends[r][k] = {now, kind[r].at_least, kind[r].bounded};
      ++at[r];
      left[r] = 1.0;
    }
  }
  return ends;
}

}  // namespace

RunTimes run_sequence(const std::vector<std::vector<Predicted>>& times, int waiting_records, double per_record,
                      const std::vector<std::vector<Predicted>>& apart_given) {
  // times needs a row for rank 0, and each row kMeasurements entries; a given apart table needs
  // the same shape.
  const int ranks = int(times.size());
  const std::vector<std::vector<Predicted>>& apart = apart_given.empty() ? times : apart_given;
  RunTimes run;
  std::vector<std::vector<Predicted>> ends;
  if (waiting_records == 0) {
    ends = drift_ends(times, apart);
    run.rank0_suite = ends[0][kMeasurements - 1];
  } else {
    // While records wait, the workers do not enter into rank 0's suite, so its end is a plain sum.
    for (int k = 0; k < kMeasurements; ++k) run.rank0_suite = add(run.rank0_suite, times[0][k]);
  }
  run.worker_end.assign(std::size_t(ranks), Predicted{});
  // start[r]: when worker r begins its next measurement; arrival: when its record of the
  // current measurement is ready to go.
  std::vector<Predicted> start(std::size_t(ranks), Predicted{});
  // Collection starts only when rank 0's suite is over, however early the records are ready.
  Predicted clock = run.rank0_suite;  // rank 0's own time line
  for (int k = 0; k < kMeasurements; ++k) {
    for (int r = 1; r < ranks; ++r) {
      const Predicted arrival = waiting_records == 0 ? ends[r][k] : add(start[r], times[r][k]);
      // Rank 0 takes records in a fixed order, so a late one holds up those behind it. With the
      // clock at 100, an arrival at 90 and 1 s per record, the clock moves to 101; the worker goes
      // on from 101 if the record waited, else from 90.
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

// 100 s gives 600 s, already a whole number of minutes; 101 s gives 603 s, rounded up to 660.
double time_limit_seconds(double seconds) { return std::ceil((kLimitFactor * seconds + kLimitSlack) / 60) * 60; }

double slurm_seconds(const std::string& text) {
  if (text == "UNLIMITED" || text == "INFINITE") return -1;
  long days = 0;
  std::string rest = text;
  const std::size_t dash = text.find('-');
  if (dash != std::string::npos) {
    // Only digits may stand before the dash, and at most six of them, which keeps std::stol from
    // throwing.
    if (dash == 0 || dash > 6 || text.find_first_not_of("0123456789") != dash) return -2;
    days = std::stol(text.substr(0, dash));
    rest = text.substr(dash + 1);
  }
  std::vector<long> parts;
  std::size_t from = 0;
  for (;;) {
    const std::size_t colon = rest.find(':', from);
    const std::string part = rest.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
    // Refuses empty fields, as in "1:" or "1-", and a second dash, which is not a digit.
    if (part.empty() || part.size() > 6 || part.find_first_not_of("0123456789") != std::string::npos) return -2;
    parts.push_back(std::stol(part));
    if (colon == std::string::npos) break;
    from = colon + 1;
  }
  if (parts.size() > 3) return -2;
  long h = 0, m = 0, sec = 0;
  if (dash != std::string::npos) {  // D-HH, D-HH:MM, D-HH:MM:SS
    h = parts[0];
    if (parts.size() > 1) m = parts[1];
    if (parts.size() > 2) sec = parts[2];
  } else if (parts.size() == 1) {  // MM
    // A lone number is minutes without a day part but hours with one: "90" is 5400 s, "1-12" is
    // 129600 s.
    m = parts[0];
  } else if (parts.size() == 2) {  // MM:SS
    m = parts[0];
    sec = parts[1];
  } else {
    h = parts[0];
    m = parts[1];
    sec = parts[2];
  }
  return double(((days * 24 + h) * 60 + m) * 60 + sec);
}

double partition_max_time(const std::string& output, const std::string& name) {
  // One record per partition, each starting with "PartitionName=": as one line (-o) or
  // as several.
  std::size_t at = 0;
  for (;;) {
    at = output.find("PartitionName=", at);
    if (at == std::string::npos) return -2;
    // The search starts one past the current match so that it finds the next record; the text up
    // to there belongs to this one, which keeps a later partition's MaxTime from being read as its
    // own.
    std::size_t next = output.find("PartitionName=", at + 1);
    const std::string record = output.substr(at, next == std::string::npos ? std::string::npos : next - at);
    // 14 is the length of "PartitionName=", as 8 below is that of "MaxTime=".
    const std::size_t name_end = record.find_first_of(" \t\n", 14);
    const std::string partition = record.substr(14, name_end == std::string::npos ? std::string::npos : name_end - 14);
    const bool chosen = name.empty() ? record.find("Default=YES") != std::string::npos : partition == name;
    if (chosen) {
      const std::size_t key = record.find("MaxTime=");
      if (key == std::string::npos) return -2;
      const std::size_t value_end = record.find_first_of(" \t\n", key + 8);
      return slurm_seconds(record.substr(key + 8, value_end == std::string::npos ? std::string::npos : value_end - key - 8));
    }
    if (next == std::string::npos) return -2;
    at = next;
  }
}

std::string slurm_time(double seconds) {
  // Rounded up before it is split, so that a carry reaches the larger units: 59.2 s becomes
  // 00:01:00. A negative time counts as 0.
  const long long whole = (long long)std::ceil(std::max(0.0, seconds));
  // 90061 s splits into 1 day, 1 hour, 1 minute and 1 second.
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
  // Each unit is kept up to 90 of it, so 90 s reads "1.5 min" and 5400 s "1.5 h".
  if (seconds < 90)
    std::snprintf(text, sizeof text, "%.3g s", seconds);
  else if (seconds < 5400)
    std::snprintf(text, sizeof text, "%.3g min", seconds / 60);
  else
    std::snprintf(text, sizeof text, "%.3g h", seconds / 3600);
  return text;
}
