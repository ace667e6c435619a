// How far the measurement that this process runs has come, for the reports a process
// writes about itself while a measurement runs long (report/progress_report.h).
//
// The measured loops store their step count into a relaxed atomic: a plain store on
// every machine the benchmark runs on, no lock and no fence inside a timed window. The
// rest (which measurement, its total, its file, when it started) is set before the clock
// starts and cleared after it stops, under a sequence count, so that a reader on another
// thread never takes the parts of two measurements for one. The state keeps its own copy
// of the file's name and is never destroyed: a reader may still look at it after the
// measurement, and the caller that named the file, have ended.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "base/measurement.h"
#include "workloads/timed_window.h"

/// Room for a file's name in the progress state, terminator included; a longer name is
/// cut. Holds any worker's file name whole.
constexpr std::size_t kProgressFileCapacity = 4096;

struct ProgressState {
  std::atomic<std::uint64_t> done{0};        // steps done: files, characters or bytes
  std::atomic<std::uint64_t> total{0};       // steps of the whole measurement
  std::atomic<int> measurement{-1};          // a Measurement, or -1 between measurements
  std::atomic<char> file[kProgressFileCapacity] = {};  // the file it works on, zero-terminated
  std::atomic<std::int64_t> started_ns{0};   // steady clock at its start
  std::atomic<std::uint32_t> sequence{0};    // odd while the parts above change
};

extern ProgressState progress_state;

/// Stores how many steps of the running measurement are done. Called from measured loops.
inline void note_progress(std::uint64_t done) { progress_state.done.store(done, std::memory_order_relaxed); }

/// Corrects the total once a kernel knows it (a block transfer learns its size).
inline void note_progress_total(std::uint64_t total) {
  progress_state.total.store(total, std::memory_order_relaxed);
}

/// What a running measurement is, for its reports.
struct ProgressTask {
  Measurement measurement;
  std::uint64_t total;
  const char* file;  // copied by progress_begin; the caller's text may go right after
};

/// Marks `task` as running from now on, with no step done. Outside any timed window.
void progress_begin(const ProgressTask& task);
/// Marks that no measurement runs. Outside any timed window.
void progress_end();

/// A consistent copy of the progress state.
struct ProgressSnapshot {
  bool running = false;
  Measurement measurement = Measurement::LowerFiles;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  char file[kProgressFileCapacity] = "";
  std::int64_t started_ns = 0;
  std::uint32_t sequence = 0;  // tells one run of a measurement from the next
};

/// Copies the state; false when it was changing (try again later).
bool progress_snapshot(ProgressSnapshot& out);

/// The steady clock in nanoseconds, as progress_begin stamps it.
std::int64_t progress_clock_ns();

/// Runs `work` in the timed window of `timed_window`, announced as `task` before the
/// clock starts and withdrawn after it stops.
template <class Work>
auto reported_window(const ProgressTask& task, double& start, double& end, double& spent, Work&& work) {
  progress_begin(task);
  auto result = timed_window(start, end, spent, std::forward<Work>(work));
  progress_end();
  return result;
}
