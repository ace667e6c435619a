/*
 * Publishes the state of the running measurement so that a reader can take a consistent copy
 * without a lock. progress_begin and progress_end change the fields through change_state, which
 * holds the sequence count odd meanwhile; progress_snapshot rejects its copy if the count was odd
 * or has moved. This needs one writer at a time in change_state, since a second would make the
 * count even in the middle of a change.
 */
#include "workloads/progress.h"

#include <chrono>

ProgressState progress_state;

std::int64_t progress_clock_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

namespace {

// A writer's change: the count goes odd, the parts change, the count goes even again.
template <class Change>
void change_state(Change&& change) {
  ProgressState& s = progress_state;
  s.sequence.fetch_add(1, std::memory_order_relaxed);
  // Keeps the field stores from being seen ahead of the odd count; the release on the second
  // increment keeps them from being seen after the even one.
  std::atomic_thread_fence(std::memory_order_release);
  change(s);
  s.sequence.fetch_add(1, std::memory_order_release);
}

}  // namespace

void progress_begin(const ProgressTask& task) {
  const std::int64_t now = progress_clock_ns();
  change_state([&](ProgressState& s) {
    s.done.store(0, std::memory_order_relaxed);
    s.total.store(task.total, std::memory_order_relaxed);
    const char* file = task.file != nullptr ? task.file : "";
    std::size_t i = 0;
    // Stops one short of the capacity to leave room for the terminator, so a longer name is cut.
    for (; i + 1 < kProgressFileCapacity && file[i] != '\0'; ++i) s.file[i].store(file[i], std::memory_order_relaxed);
    s.file[i].store('\0', std::memory_order_relaxed);
    s.started_ns.store(now, std::memory_order_relaxed);
    s.measurement.store(static_cast<int>(task.measurement), std::memory_order_relaxed);
  });
}

void progress_end() {
  change_state([](ProgressState& s) { s.measurement.store(-1, std::memory_order_relaxed); });
}

bool progress_snapshot(ProgressSnapshot& out) {
  const ProgressState& s = progress_state;
  const std::uint32_t before = s.sequence.load(std::memory_order_acquire);
  if (before % 2 != 0) return false;
  const int m = s.measurement.load(std::memory_order_relaxed);
  out.done = s.done.load(std::memory_order_relaxed);
  out.total = s.total.load(std::memory_order_relaxed);
  for (std::size_t i = 0; i < kProgressFileCapacity; ++i)
    if ((out.file[i] = s.file[i].load(std::memory_order_relaxed)) == '\0') break;
  out.file[kProgressFileCapacity - 1] = '\0';
  out.started_ns = s.started_ns.load(std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_acquire);
  // By now the output is partly overwritten, so a caller must not use it after a false return.
  if (s.sequence.load(std::memory_order_relaxed) != before) return false;
  out.running = m >= 0 && m <= static_cast<int>(Measurement::HighWrite);
  // After progress_end the value is -1, so running is false and the measurement field keeps what
  // it held.
  if (out.running) out.measurement = static_cast<Measurement>(m);
  out.sequence = before;
  return true;
}
