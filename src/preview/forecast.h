// The arithmetic of a preview: what each rank of a full run does, how long that takes at
// the rates a short slice measured, and how the ranks' times add up in the run's own
// sequence. Nothing here touches a file or MPI, so that tables of cases test it whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/measurement.h"

constexpr int kMeasurements = 6;

/// The measurements in the order every suite runs them.
constexpr Measurement kSuiteOrder[kMeasurements] = {Measurement::LowerFiles, Measurement::HigherFiles,
                                                    Measurement::LowWrite,   Measurement::LowRead,
                                                    Measurement::HighRead,   Measurement::HighWrite};

/// What a slice counts: file cycles, character accesses, or whole block calls (a block
/// measurement is one call that the slice repeats exactly as the run makes it).
enum class SliceUnit { Cycles, Accesses, Calls };
SliceUnit slice_unit(Measurement m);

/// Divisor of rank `rank`'s second pass and of its block's second transfer: rank 0 takes
/// one half, worker r one (r + 1)th.
std::int64_t second_pass_divisor(int rank);

/// Second-pass length of rank `rank`'s character transfers.
std::uint64_t second_pass(int rank);

/// What rank `rank` does in measurement `m` of a full run, in the slice's unit: cycles of
/// a file-handling measurement, character accesses (the read takes one get more than the
/// file has characters), and 1 for a block call.
double full_count(Measurement m, int rank);

/// Bytes of scratch space one rank's run leaves: its character file and its block file.
std::uint64_t scratch_bytes_per_rank();

/// What one rank's slice of one measurement found.
struct SliceRate {
  double done = 0;     // steps finished in the slice (cycles, accesses or calls)
  double seconds = 0;  // the slice's length
  bool failed = false; // a file operation failed; the slice says nothing of the storage
};

/// A predicted time: seconds, or a lower bound when the slice did not finish one step.
struct Predicted {
  double seconds = 0;
  bool at_least = false;  // "more than `seconds`"
};

/// The time of `count` steps at the slice's rate. A slice that finished no step bounds
/// the time from below by `count` steps of at least the slice's length each.
Predicted predict(double count, const SliceRate& slice);

/// The sum of predicted times; a lower bound as soon as one part is.
Predicted add(Predicted a, Predicted b);
Predicted later(Predicted a, Predicted b);

/// Whole-run sequence: rank 0's suite, then its collection measurement by measurement and
/// rank by rank. A worker's record either goes out at once (the worker runs on) or waits in
/// the send until rank 0 receives it: then the worker's next measurement starts only once
/// rank 0, after its own suite, has it. `waiting_records` says how many of a worker's
/// records, from the first, wait: none; the first alone (a transport that connects a
/// worker to rank 0 only once rank 0 calls MPI, as TCP does); or all six (records larger
/// than MPI's eager limit).
struct RunTimes {
  Predicted rank0_suite;                  // end of rank 0's single-process suite
  std::vector<Predicted> worker_end;      // per rank (slot 0 unused): its last record sent
  Predicted whole;                        // rank 0 has collected everything
};

/// `times[r][k]` is rank r's predicted time of measurement k (suite order);
/// `per_record` is rank 0's cost of taking in one record and printing its lines.
RunTimes run_sequence(const std::vector<std::vector<Predicted>>& times, int waiting_records, double per_record);

/// A batch time limit for a run predicted to take `seconds`: twice the time plus five
/// minutes, rounded up to a whole minute.
double time_limit_seconds(double seconds);

/// Slurm's form of a duration, rounded up to whole seconds: "HH:MM:SS", or
/// "D-HH:MM:SS" from one day on.
std::string slurm_time(double seconds);

/// A duration for people: "45 s", "12.5 min", "3.2 h".
std::string human_duration(double seconds);

/// A byte count for people: "64 KiB", "32 MiB", "1.5 GiB".
std::string human_bytes(double bytes);
