// One rank's slices: each of the six workloads run for a short, fixed time on the rank's
// own scratch files, through the same calls a full run makes.
#pragma once

#include <functional>
#include <string>

#include "slices/units.h"
#include "workloads/outcome.h"

/// Scratch files of one rank, named after the process, its rank and its host so that no
/// two ranks, no two previews and no benchmark run share one.
struct ScratchFiles {
  std::string churn, chars, reads, block;
};
ScratchFiles scratch_files(long pid, int rank, const char* safe_host);

/// What one slice found.
struct SliceReport {
  SliceRate rate;
  FileOpOutcome outcome;   // failures of the file operations, the first one's reason
  bool stalled = false;    // a call had not returned two seconds after the slice's end
  bool unprepared = false; // the file the slice reads was not written in time: nothing measured
  double prepare_seconds = 0;  // from the start to the first measured call
};

/// Runs measurement `m` as rank `rank` does it, in calls short enough to stop soon after
/// `seconds`, and returns at the latest two seconds after that even when a call hangs (the
/// call is then left to run on; the rank should measure nothing more). The slice's clock
/// starts at its first measured call: writing the file a read slice reads comes before,
/// and may take up to `prepare_seconds` (then the slice is stalled and measured nothing).
/// A slice whose calls ran but finished no step (`rate.done` 0, not stalled) may be run
/// again: a moment's freeze of the node says nothing of the storage.
SliceReport run_slice(Measurement m, int rank, const ScratchFiles& files, double seconds,
                      double prepare_seconds = 10);

/// Runs `work` on a thread of its own and waits at most `seconds` for it: true with
/// `work` done, false when it had not returned by then (it is left to run on, owning what
/// it captured by value). For the calls before and after the slices, which a file system
/// that hangs would otherwise hold for ever.
bool within(double seconds, std::function<void()> work);

/// Waits until the character file's writes have reached the storage (fsync), for a
/// client that acknowledged them early (write-behind); its seconds, or -1 when that took
/// longer than `bound`. Outside any slice: the run's figures count only acknowledgements.
double drain_writes(const ScratchFiles& files, double bound);

/// Removes the rank's scratch files; false with the first reason when one of them
/// exists and could not be removed.
bool remove_scratch(const ScratchFiles& files, std::string& complaint);
