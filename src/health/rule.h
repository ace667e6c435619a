// The health check's arithmetic: a baseline made of healthy nodes' records, and the rule
// that judges a node's measured rates against it. Nothing here touches a file, so that
// tables of cases test it whole.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "base/measurement.h"
#include "health/filesystem.h"
#include "health/probes.h"

namespace health {

/// The measurements of a record: the benchmark's six workloads in the suite's order
/// (reported: what a run will see), then the probes (two of them judged: what reaches the storage).
constexpr int kWorkloads = 6;
constexpr int kCount = kWorkloads + kProbes;

/// The version of the record's and the baseline's JSON; a document of another version is
/// refused, not guessed at. Version 2 added the probes and the file system, version 3
/// DirectWrite.
constexpr int kFormatVersion = 3;

/// What a slice counts, by measurement: "cycles" (a file created and removed),
/// "accesses" (a character written or read) or "calls" (a block transfer).
const char* unit_name(Measurement m);

/// Measurement `k`'s name ("LowWrite", "ColdRead") and unit ("accesses", "reads").
const char* name_of(int k);
const char* unit_of(int k);
/// ColdRead and DirectWrite are judged; the other probes and the workloads are reported.
inline bool judged_on(int k) { return k >= kWorkloads && probe_judged(kProbeOrder[k - kWorkloads]); }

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
  FileSystem file_system;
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
  FileSystem file_system;  // what every record's has in common
  std::array<Reference, kCount> references;
};

/// Fewer records than this make a baseline without a spread to speak of: `baseline` warns.
constexpr int kFewestRecords = 3;

double median(std::vector<double> values);

/// The baseline of `records`: per measurement, over the records that have it; the file
/// system's items that every record shares. `conflict` says which types differ, where they
/// do (the records are of different file systems: no baseline).
Baseline make_baseline(const std::vector<Record>& records, std::string* conflict = nullptr);

/// The rule's tolerance from a baseline's spread: three spreads, at least 0.75 and at most
/// 0.8. A probe is slow below (1 - tolerance) times the baseline's median, so between 0.2
/// and 0.25 of it: each call four to five times as long. A neighbour writing at full speed
/// or every core busy kept a probe's best slice above 0.3 on the bench; a device throttled to a
/// thousand requests a second, or a round trip of 0.1 ms added to each call, brings it
/// below 0.1.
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

/// A judged probe within this share above its limit is measured again, as one below it.
constexpr double kDoubtMargin = 1.5;

/// Whether a check measures `k` again: a judged probe below its limit, within kDoubtMargin
/// of it (a neighbour's burst in every slice so far), or not measured yet. The reported
/// probes and the workloads never: they would add time and writes and decide nothing.
bool in_doubt(int k, const Reference& reference, const Rate& best);

/// Judges `measured` against `baseline` on the probes: slow when any judged measurement is
/// slow (the line names the lowest), healthy otherwise; kUsage when no measurement could be
/// judged.
Verdict judge(const Baseline& baseline, const std::array<Rate, kCount>& measured);

/// Full before slow: a slow verdict on a file system with less free than twice what a
/// check needs (`needed_bytes`) becomes "could not measure: the directory DIR is full",
/// since a file system near full is slow to allocate and says nothing of the node.
void full_before_slow(Verdict& verdict, const FileSystem& fs, double needed_bytes, const std::string& dir);

/// A rate for people, three significant figures with thousands separators: "12,100",
/// "39,000", "152", "1.52", "0.0871".
std::string rate_text(double value);

}  // namespace health
