// The arithmetic of a preview: what each rank of a full run does, how long that takes at
// the rates a short slice measured, and how the ranks' times add up in the run's own
// sequence. Nothing here touches a file or MPI, so that tables of cases test it whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/measurement.h"
#include "slices/units.h"

/// Second-pass length of rank `rank`'s character transfers.
std::uint64_t second_pass(int rank);

/// What rank `rank` does in measurement `m` of a full run, in the slice's unit: cycles of
/// a file-handling measurement, character accesses (the read takes one get more than the
/// file has characters), and 1 for a block call.
double full_count(Measurement m, int rank);

/// Bytes of scratch space one rank's run leaves: its character file and its block file.
std::uint64_t scratch_bytes_per_rank();

/// A predicted time. An estimate from a rate; or, where a slice finished no step, a lower
/// bound; a sum or a later end of both kinds is neither, and says that a part of it is
/// known only from below (`bounded`): it may be short by more than the forecast's margin.
struct Predicted {
  double seconds = 0;
  bool at_least = false;  // every part is a lower bound: "more than `seconds`"
  bool bounded = false;   // some part is a lower bound only (true where at_least is)
};

/// The time of `count` steps at the slice's rate. A slice that finished no step tells
/// only that one step takes longer than its calls ran: the run, which makes at least one
/// such step, takes more than that (a bound of `slice.seconds`, 0 where nothing was
/// measured). It does not tell that every step is as slow: one slow open makes no
/// character slow.
Predicted predict(double count, const SliceRate& slice);

/// The sum of predicted times: a lower bound only where every part that counts is one.
Predicted add(Predicted a, Predicted b);
/// The later of two ends: of the kind of the later one, and bounded where either is.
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

/// `times[r][k]` is rank r's predicted time of measurement k (suite order) with every rank
/// at work at once; `per_record` is rank 0's cost of taking in one record and printing
/// its lines. Where records go out at once the ranks drift apart: a rank that ends its
/// suite early leaves the storage to the others. `apart[r][k]`, where given, is the time
/// without the other side: rank 0's with no worker at work, a worker's with rank 0 idle.
/// The time line then follows who is still at work: rank 0's measurement runs at a rate
/// between its alone and its together rate by the share of workers still at work, a
/// worker's at its together rate while rank 0 works and its apart rate after.
RunTimes run_sequence(const std::vector<std::vector<Predicted>>& times, int waiting_records, double per_record,
                      const std::vector<std::vector<Predicted>>& apart = {});

/// How far the forecast of a whole run has missed the run in the preview's bench, either
/// way (docs/clusters.md): the widest miss was a forecast 2.95 times the run (GlusterFS,
/// six ranks); the shortest one 0.82 of it. A limit of this many times the forecast plus
/// five minutes covers every case measured, had its miss gone the other way.
constexpr double kLimitFactor = 3;
constexpr double kLimitSlack = 300;

/// A batch time limit for a run predicted to take `seconds`: kLimitFactor times the time
/// plus five minutes, rounded up to a whole minute.
double time_limit_seconds(double seconds);

/// A duration in Slurm's forms ("MM", "MM:SS", "HH:MM:SS", "D-HH", "D-HH:MM",
/// "D-HH:MM:SS") in seconds; -1 for "UNLIMITED"/"INFINITE", -2 where it is none of them.
double slurm_seconds(const std::string& text);

/// The value of `MaxTime=` in the output of `scontrol show partition` (one line or many)
/// for the partition `name` (the default one, marked `Default=YES`, where `name` is empty),
/// in seconds; -1 unlimited, -2 where the output does not say.
double partition_max_time(const std::string& scontrol_output, const std::string& name);

/// Slurm's form of a duration, rounded up to whole seconds: "HH:MM:SS", or
/// "D-HH:MM:SS" from one day on.
std::string slurm_time(double seconds);

/// A duration for people: "45 s", "12.5 min", "3.2 h".
std::string human_duration(double seconds);
