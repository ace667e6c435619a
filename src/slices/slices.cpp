#include "slices/slices.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "workloads/block_transfer.h"
#include "workloads/char_transfer.h"
#include "workloads/file_churn.h"
#include "workloads/progress.h"
#include "base/sizes.h"

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A call shorter than this always grows.
constexpr double kCallSeconds = 0.05;
// How long a slice waits past its end for a call to return before it gives up on it: a
// call on shared storage under every rank's load may take seconds now and then.
constexpr double kGraceSeconds = 2.0;

// Shared between a slice and the thread that makes its calls; the thread may outlive the
// slice when a call hangs, so both own it.
struct SliceState {
  std::mutex mutex;
  std::condition_variable ended_signal;
  bool ended = false;
  std::atomic<bool> stop{false};
  double steps_done = 0;       // steps of the calls that returned
  double seconds_in_calls = 0; // their time
  bool in_call = false;
  Clock::time_point call_start;
  bool started = false;        // the first call has begun: the slice's clock runs
  bool preparing = false;      // writing the file for the next, larger call: not measured
  double prepare_took = 0;     // the last preparation's seconds
  Clock::duration length{};    // the slice's length from then
  Clock::time_point deadline;  // the slice's end
  double call_steps = 0;       // steps of the running call, for partial block calls
  FileOpOutcome outcome;
};

// Steps of the running call so far, from the workloads' own progress count.
double partial_steps(const SliceState& state, SliceUnit unit) {
  const double done = double(progress_state.done.load(std::memory_order_relaxed));
  if (unit != SliceUnit::Calls) return done;
  const double total = double(progress_state.total.load(std::memory_order_relaxed));
  return total > 0 ? std::min(done / total, 1.0) * state.call_steps : 0;
}

void merge(FileOpOutcome& into, const FileOpOutcome& call) {
  if (call.failed > 0 && into.failed == 0) {
    into.first_op = call.first_op;
    into.first_reason = call.first_reason;
  }
  into.failed += call.failed;
  into.operations += call.operations;
}

// Runs `call(size)` (returning its outcome) until told to stop, growing `size` by `grow`
// up to `cap` while a call is shorter than kCallSeconds; `steps(size)` is what one call
// counts. `prepare(size)` runs before a call of a new size, outside the counted time.
template <class Call, class Steps, class Prepare>
void call_loop(SliceState& state, double size, double cap, Call call, Steps steps, Prepare prepare_call) {
  // A preparation is timed, so that the calls grow only while the next one's fits in the
  // slice, and marked, so that a slice that ends during one does not take it for a call
  // that hangs.
  const auto prepare = [&](double n) {
    {
      std::lock_guard<std::mutex> lock(state.mutex);
      state.preparing = true;
    }
    const Clock::time_point start = Clock::now();
    prepare_call(n);
    std::lock_guard<std::mutex> lock(state.mutex);
    state.preparing = false;
    state.prepare_took = since(start);
  };
  prepare(size);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(state.mutex);
      if (state.stop) return;
      note_progress(0);
      note_progress_total(0);
      state.in_call = true;
      state.call_start = Clock::now();
      if (!state.started) {
        // The preparation before the first call is not the slice's: its clock starts now.
        state.started = true;
        state.deadline = state.call_start + state.length;
        state.ended_signal.notify_all();
      }
      state.call_steps = steps(size);
    }
    const FileOpOutcome outcome = call(size);
    const double took = since(state.call_start);
    {
      std::lock_guard<std::mutex> lock(state.mutex);
      state.in_call = false;
      state.steps_done += steps(size);
      state.seconds_in_calls += took;
      merge(state.outcome, outcome);
      if (outcome.failed > 0) state.stop = true;
    }
    // Calls as long as the slice allows, so that what a call costs once (opening its
    // file, on shared storage a round trip to a server) counts as little as in the run.
    const double left = std::chrono::duration<double>(state.deadline - Clock::now()).count();
    double prepare_took;
    {
      std::lock_guard<std::mutex> lock(state.mutex);
      prepare_took = state.prepare_took;
    }
    if (size * 2 <= cap && (took < kCallSeconds || 2 * took < left) && 2 * prepare_took < left) {
      size *= 2;
      if (state.stop) return;  // read without the lock: at worst one more call
      prepare(size);
    }
  }
}

// Never freed: a call left hanging may still write from it while the process ends.
// How many files the low write's slice made: chars file "-0", "-1", ...
std::atomic<int> low_write_files{0};

std::string low_write_file(const ScratchFiles& files, int index) {
  return files.chars.substr(0, files.chars.size() - 4) + "-" + std::to_string(index) + ".tmp";
}

std::vector<char>& fill_block() {
  static std::vector<char>* block = new std::vector<char>(kCharPassLength, kFillChar);
  return *block;
}

void run_calls(SliceState& state, Measurement m, int rank, const ScratchFiles& files) {
  const char* churn = files.churn.c_str();
  const char* block = files.block.c_str();
  const char* reads = files.reads.c_str();
  const std::int64_t divisor = second_pass_divisor(rank);
  const auto nothing = [](double) {};
  const auto same = [](double size) { return size; };
  std::ofstream out;
  std::ifstream in;
  switch (m) {
    case Measurement::LowerFiles:
      call_loop(state, 4, double(kChurnCycles), [&](double n) { return churn_files_stream(out, in, churn, long(n)); },
                same, nothing);
      break;
    case Measurement::HigherFiles:
      call_loop(state, 4, double(kChurnCycles), [&](double n) {
        int handle = -1;
        return churn_files_handle(churn, long(n), handle);
      }, same, nothing);
      break;
    case Measurement::LowWrite:
      // Each call on a new file, as the run writes its one file once: a client holding
      // the last call's writes (write-behind) would make a truncation of that file wait.
      call_loop(state, 256, double(kCharPassLength), [&](double n) {
        const std::string path = low_write_file(files, low_write_files.fetch_add(1));
        return write_chars(out, path.c_str(), std::uint64_t(n), 0, 0);
      }, same, nothing);
      break;
    case Measurement::LowRead: {
      // A file of the call's size, written in one transfer before the call; a read of a
      // file of N characters takes N + 1 gets.
      FileOpOutcome prepared;
      call_loop(state, 256, double(kCharPassLength), [&](double) {
        FileOpOutcome outcome = read_chars(in, reads, 0, 0);
        if (prepared.failed > 0) merge(outcome, prepared);
        return outcome;
      }, [](double size) { return size + 1; }, [&](double size) {
        prepared = write_block(out, reads, fill_block().data(), std::int64_t(size), 2);
      });
      break;
    }
    case Measurement::HighRead: {
      // The file a full run reads: the full character file's length.
      FileOpOutcome prepared;
      call_loop(state, 1, 1, [&](double) {
        BlockRead read = read_block(in, block, divisor);
        delete[] read.block;
        if (read.size != std::int64_t(kCharPassLength) && read.outcome.failed == 0 && prepared.failed == 0)
          read.outcome.fail("read", 0);
        if (prepared.failed > 0) merge(read.outcome, prepared);
        return read.outcome;
      }, same, [&](double) {
        prepared = write_block(out, block, fill_block().data(), std::int64_t(kCharPassLength), 2);
      });
      break;
    }
    case Measurement::HighWrite:
      call_loop(state, 1, 1, [&](double) {
        return write_block(out, block, fill_block().data(), std::int64_t(kCharPassLength), divisor);
      }, same, nothing);
      break;
  }
}

}  // namespace

ScratchFiles scratch_files(long pid, int rank, const char* safe_host) {
  const std::string stem = "drives-preview-" + std::to_string(pid) + "-" + std::to_string(rank) + "@" + safe_host;
  return {stem + "-files.tmp", stem + "-chars.tmp", stem + "-reads.tmp", stem + "-block.tmp"};
}

SliceReport run_slice(Measurement m, int rank, const ScratchFiles& files, double seconds, double prepare_seconds) {
  fill_block();
  auto state = std::make_shared<SliceState>();
  state->length = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  const SliceUnit unit = slice_unit(m);
  const Clock::time_point begun = Clock::now();
  std::thread caller([state, m, rank, files] {
    run_calls(*state, m, rank, files);
    std::lock_guard<std::mutex> lock(state->mutex);
    state->ended = true;
    state->ended_signal.notify_all();
  });

  SliceReport report;
  std::unique_lock<std::mutex> lock(state->mutex);
  // The file to read, where the slice needs one, is written before the clock starts.
  const bool prepared = state->ended_signal.wait_for(lock, std::chrono::duration<double>(prepare_seconds),
                                                     [&] { return state->started || state->ended; });
  report.prepare_seconds = since(begun);
  if (!prepared) {
    // Nothing measured: the call the run makes never began.
    state->stop = true;
    report.stalled = true;
    report.unprepared = true;
    report.rate = SliceRate{0, 0, false};
    lock.unlock();
    caller.detach();
    return report;
  }
  if (state->started) {
    const Clock::time_point deadline = state->deadline;
    lock.unlock();
    std::this_thread::sleep_until(deadline);
    lock.lock();
  }
  state->stop = true;
  report.rate.done = state->steps_done;
  report.rate.seconds = state->seconds_in_calls;
  if (state->in_call) {
    report.rate.done += partial_steps(*state, unit);
    report.rate.seconds += since(state->call_start);
  }
  bool ended = state->ended_signal.wait_for(lock, std::chrono::duration<double>(kGraceSeconds),
                                            [&] { return state->ended; });
  // A preparation for a call that will not be made is no hanging call: it may end later.
  if (!ended && state->preparing)
    ended = state->ended_signal.wait_for(lock, std::chrono::duration<double>(prepare_seconds),
                                         [&] { return state->ended; });
  if (ended) {
    // Every call has returned: whole calls and their time, the drain of the writes included.
    if (state->seconds_in_calls > 0) report.rate = SliceRate{state->steps_done, state->seconds_in_calls};
    lock.unlock();
    caller.join();
  } else {
    report.stalled = true;
    lock.unlock();
    caller.detach();
    return report;
  }
  report.outcome = state->outcome;
  report.rate.failed = report.outcome.failed > 0;
  return report;
}

bool within(double seconds, std::function<void()> work) {
  struct Done {
    std::mutex mutex;
    std::condition_variable signal;
    bool done = false;
  };
  auto state = std::make_shared<Done>();
  std::thread worker([state, work = std::move(work)] {
    work();
    std::lock_guard<std::mutex> lock(state->mutex);
    state->done = true;
    state->signal.notify_all();
  });
  std::unique_lock<std::mutex> lock(state->mutex);
  if (state->signal.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return state->done; })) {
    lock.unlock();
    worker.join();
    return true;
  }
  lock.unlock();
  worker.detach();
  return false;
}

double drain_writes(const ScratchFiles& files, double bound) {
  auto took = std::make_shared<std::atomic<double>>(0.0);
  std::vector<std::string> paths;
  for (int i = 0; i < low_write_files.load(); ++i) paths.push_back(low_write_file(files, i));
  if (!within(bound, [took, paths] {
        const Clock::time_point start = Clock::now();
        for (const std::string& path : paths) {
          const int fd = open(path.c_str(), O_WRONLY);
          if (fd < 0) continue;
          fsync(fd);
          close(fd);
        }
        took->store(since(start));
      }))
    return -1;
  return took->load();
}

bool remove_scratch(const ScratchFiles& files, std::string& complaint) {
  std::vector<std::string> paths{files.churn, files.chars, files.reads, files.block};
  for (int i = 0; i < low_write_files.load(); ++i) paths.push_back(low_write_file(files, i));
  for (const std::string& path : paths) {
    if (std::remove(path.c_str()) != 0 && errno != ENOENT) {
      complaint = "could not remove \"" + path + "\": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}
