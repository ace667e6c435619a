#include "health/measure.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "slices/units.h"

namespace health {

namespace {

// A block workload's slice: shorter than any of its calls, so that it makes one.
constexpr double kOneCallSeconds = 0.001;

double seconds_between(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// The longest gap between the wake-ups of a thread that sleeps 10 ms at a time: a gap far
// longer than that means the process was not scheduled (stopped, or the node stalled),
// whatever its calls to the storage were doing.
class Ticker {
 public:
  Ticker() {
    std::thread([state = state_] {
      Clock::time_point last = Clock::now();
      for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const Clock::time_point now = Clock::now();
        const long long gap = std::chrono::duration_cast<std::chrono::microseconds>(now - last).count();
        long long seen = state->longest.load();
        while (gap > seen && !state->longest.compare_exchange_weak(seen, gap)) {
        }
        last = now;
      }
    }).detach();
  }
  /// The longest gap since the last call, in seconds.
  double take() { return double(state_->longest.exchange(0)) / 1e6; }

 private:
  struct State {
    std::atomic<long long> longest{0};
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

void note_failure(Measured& out, int k, bool stalled, const std::string& op, int error) {
  out.stalled = stalled;
  out.failed = !stalled;
  out.failed_in = k;
  out.failed_op = op;
  out.failed_errno = error;
}

void keep_best(Rate& best, double rate, double seconds) {
  if (!best.present || rate > best.per_second) {
    best.per_second = rate;
    best.seconds = seconds;
  }
  best.present = true;
}

}  // namespace

double slice_seconds_for(double budget) {
  return std::min(1.0, std::max(0.2, (budget - kGraceSeconds - kRemovalSeconds - 0.5) / (5 * kProbes + kWorkloads)));
}

Measured measure(const SliceHooks& hooks, Clock::time_point deadline, double slice_seconds, const Doubt& in_doubt) {
  Measured out;
  double overhead = 0.05;  // a slice's time past its length (the last call), the most seen undisturbed
  const auto left = [&] { return seconds_between(hooks.now(), deadline) - kGraceSeconds - kRemovalSeconds; };
  // Runs `run` (a slice of `length`) again while the process was descheduled during it
  // and the budget leaves room; false when no undisturbed slice fitted.
  const auto undisturbed = [&](double length, const std::function<void()>& run) {
    for (;;) {
      if (left() < length + overhead) return false;
      hooks.descheduled();  // from now
      const Clock::time_point start = hooks.now();
      run();
      const double took = seconds_between(start, hooks.now());
      if (hooks.descheduled() < kDescheduledSeconds) {
        overhead = std::max(overhead, took - length);
        return true;
      }
      ++out.measured_again;
    }
  };

  std::array<std::vector<double>, kProbes> slice_rates;
  const auto probe_round = [&](int round) {
    bool any = false;
    for (int i = 0; i < kProbes; ++i) {
      const int k = kWorkloads + i;
      // A record takes kFullRounds, as a healthy check does, so that both figures come of
      // as many slices; a check goes on with the probes in doubt. Their slices take
      // milliseconds: without a pause every one would fall in the same moment of a
      // neighbour's write-back as the last.
      if (round >= kFullRounds && (!in_doubt || !in_doubt(k, out.rates[k]))) continue;
      if (round >= kFullRounds && !any && hooks.pause && left() >= 2 * slice_seconds + overhead)
        hooks.pause(slice_seconds);
      any = true;
      if (hooks.starting) hooks.starting(k);
      ProbeSlice slice;
      if (!undisturbed(slice_seconds, [&] { slice = hooks.probe(kProbeOrder[i], slice_seconds); })) return -1;
      if (slice.failed) {
        note_failure(out, k, false, slice.op, slice.error);
        return -1;
      }
      Rate& best = out.rates[k];
      ++best.slices;
      // A slice's figure is its mean call: a device or a link that serves a share of the
      // calls at once and makes the next ones wait (a throttle, a token bucket, a queue
      // that fills) is slow by the mean and not by the median call. The probe's figure is
      // its best slice: a neighbour's write-back or a busy processor slows some slices and
      // not others, while a slow path slows every one (each slice makes more calls than a
      // throttle lets through at once).
      if (slice.calls > 0 && slice.seconds > 0) {
        slice_rates[std::size_t(i)].push_back(slice.calls / slice.seconds);
        best.per_second = *std::max_element(slice_rates[std::size_t(i)].begin(), slice_rates[std::size_t(i)].end());
        best.seconds += slice.seconds;
        best.present = true;
      }
    }
    return any ? 1 : 0;
  };

  // The probes' files, written before the first slice: their time is no slice's.
  if (hooks.starting) hooks.starting(kWorkloads);
  const Clock::time_point preparing = hooks.now();
  const ProbeSlice prepared = hooks.prepare_probes();
  out.prepare_seconds = seconds_between(preparing, hooks.now());
  if (prepared.failed) {
    note_failure(out, kWorkloads, false, prepared.op, prepared.error);
    return out;
  }
  if (left() < slice_seconds + overhead) {
    out.no_room = true;
    return out;
  }
  for (int round = 0; round < kMostRounds; ++round) {
    const int ran = probe_round(round);
    if (ran < 0) return out;
    if (ran == 0) break;
    out.rounds = round + 1;
  }

  // Then the workloads, once each, in what is left of the budget: what a run will see,
  // reported and not judged, so that they take nothing from the probes. A slice in which
  // no call began (its file's preparation took it) is tried again twice as long. A block
  // workload makes one call: each writes or reads the benchmark's whole file, and more of
  // them would only add to what a check writes. A call that does not return in time (a
  // 16 MiB write on storage that writes 2 MB/s) ends the workloads, not the check: the
  // probes have judged the storage already.
  for (int k = 0; k < kWorkloads; ++k) {
    if (hooks.starting) hooks.starting(k);
    double length = slice_unit(kSuiteOrder[k]) == SliceUnit::Calls ? kOneCallSeconds : slice_seconds;
    for (int attempt = 0; attempt < 2; ++attempt, length *= 2) {
      SliceReport report;
      const double prepare = std::max(0.0, std::min(10.0, left() - length - overhead));
      if (!undisturbed(length, [&] { report = hooks.workload(k, length, prepare); })) break;
      if (report.stalled) {
        ++out.rates[k].slices;
        out.workloads_cut = true;
        return out;
      }
      if (report.rate.failed) {
        note_failure(out, k, false, report.outcome.first_op, report.outcome.first_reason);
        return out;
      }
      ++out.rates[k].slices;
      if (report.rate.done > 0) {
        keep_best(out.rates[k], report.rate.done / report.rate.seconds, report.rate.seconds);
        break;
      }
    }
  }
  // The workloads' files go, so that the file system holds no more than the probes'.
  if (!hooks.remove_workload_files()) out.workloads_cut = true;
  return out;
}

Measured measure(const ScratchFiles& files, const std::string& dir, Clock::time_point deadline, double slice_seconds,
                 const Doubt& in_doubt, std::function<void(int k)> starting) {
  auto ticker = std::make_shared<Ticker>();
  auto probes = std::make_shared<Probes>(dir);
  SliceHooks hooks;
  hooks.now = [] { return Clock::now(); };
  hooks.workload = [&files](int k, double seconds, double prepare) {
    return run_slice(kSuiteOrder[k], 0, files, seconds, prepare);
  };
  hooks.prepare_probes = [probes] { return probes->prepare(); };
  hooks.probe = [probes](Probe p, double seconds) { return probes->slice(p, seconds); };
  hooks.descheduled = [ticker] { return ticker->take(); };
  hooks.remove_workload_files = [&files] {
    auto removal = std::make_shared<std::string>();
    return within(kRemovalSeconds, [removal, files] { remove_scratch(files, *removal); });
  };
  hooks.starting = std::move(starting);
  hooks.pause = [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); };
  return measure(hooks, deadline, slice_seconds, in_doubt);
}

}  // namespace health
