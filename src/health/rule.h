// The health check's arithmetic: a baseline made of healthy nodes' records, and the rule
// that judges a node's measured rates against it. Nothing here touches a file, so that
// tables of cases test it whole.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "base/measurement.h"

namespace health {

constexpr int kCount = 6;

/// The version of the record's and the baseline's JSON; a document of another version is
/// refused, not guessed at.
constexpr int kFormatVersion = 1;

/// What a slice counts, by measurement: "cycles" (a file created and removed),
/// "accesses" (a character written or read) or "calls" (a block transfer).
const char* unit_name(Measurement m);

/// One measurement of one node: the best of its slices.
struct Rate {
  bool present = false;    // at least one slice counted a step
  double per_second = 0;   // steps a second, in the measurement's unit
  double seconds = 0;      // the best slice's time in calls
  int slices = 0;          // how many slices ran (those without a step included)
};

/// A node's record: its rates, from `record` or `check`.
struct Record {
  std::string host;
  long size_divisor = 1;
  std::array<Rate, kCount> rates;
};

/// One measurement of the baseline: the median of the records' rates and their spread,
/// the median absolute deviation over the median (0 for one record).
struct Reference {
  bool present = false;
  double median = 0;
  double spread = 0;
  int count = 0;
};

struct Baseline {
  int records = 0;
  long size_divisor = 1;
  std::array<Reference, kCount> references;
};

double median(std::vector<double> values);

/// The baseline of `records`: per measurement, over the records that have it.
Baseline make_baseline(const std::vector<Record>& records);

/// The rule's tolerance from a baseline's spread: three spreads, at least one half and at
/// most 0.6. A measurement is slow below (1 - tolerance) times the baseline's median, so
/// between 0.4 and 0.5 of it: a busy node keeps above that, a node at a third falls below.
double tolerance(double spread);

/// A measurement is too short to judge when its best slice would have counted fewer than
/// this many steps at the baseline's rate (a block call takes long on slow storage).
constexpr double kMinExpectedSteps = 2;

enum class Judgement { Fine, Slow, TooShort, NotInBaseline, NotMeasured };

struct Judged {
  Judgement judgement = Judgement::NotMeasured;
  double ratio = 0;     // best rate over the baseline's median
  double limit = 0;     // the ratio below which it is slow
  double expected = 0;  // steps of the best slice at the baseline's rate
};

/// The statuses of `check`.
enum Status { kHealthy = 0, kUnhealthy = 1, kUsage = 2, kCannotMeasure = 3 };

struct Verdict {
  Status status = kHealthy;
  std::array<Judged, kCount> each;
  std::string line;  // the one line a health checker shows, "drives_health: ..."
};

/// Judges one measurement: its best rate against its reference.
Judged judge_measurement(const Reference& reference, const Rate& rate);

/// Judges `measured` against `baseline`: slow when any judged measurement is slow (the
/// line names the lowest), healthy otherwise; kUsage when no measurement could be judged.
Verdict judge(const Baseline& baseline, const std::array<Rate, kCount>& measured);

/// A rate for people, three significant figures with thousands separators: "12,100",
/// "39,000", "152", "1.52", "0.0871".
std::string rate_text(double value);

}  // namespace health
