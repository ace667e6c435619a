#include "health/measure.h"

#include <algorithm>
#include <memory>

#include "slices/units.h"

namespace health {

namespace {

double seconds_between(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

}  // namespace

double slice_seconds_for(double budget) {
  return std::min(1.0, std::max(0.2, (budget - kGraceSeconds - kRemovalSeconds - 0.5) / (5 * kCount)));
}

Measured measure(const ScratchFiles& files, Clock::time_point deadline, double slice_seconds, const Doubt& in_doubt) {
  Measured out;
  double overhead = 0.05;  // a slice's time past its length (preparation, the last call), the most seen
  // Each measurement's slice length: doubled, up to four times the first, after a slice
  // in which no call began.
  std::array<double, kCount> length;
  length.fill(slice_seconds);
  for (int round = 0;; ++round) {
    bool any = false;
    for (int k = 0; k < kCount; ++k) {
      if (round >= kFullRounds && in_doubt && !in_doubt(k, out.rates[k])) continue;
      any = true;
      const double left = seconds_between(Clock::now(), deadline);
      if (left < length[k] + overhead + kGraceSeconds + kRemovalSeconds) {
        if (length[k] > slice_seconds) continue;  // a shorter one may still fit
        return out;
      }
      const Clock::time_point start = Clock::now();
      const SliceReport report = run_slice(kSuiteOrder[k], 0, files, length[k]);
      overhead = std::max(overhead, seconds_between(start, Clock::now()) - length[k]);
      if (report.stalled || report.rate.failed) {
        out.stalled = report.stalled;
        out.failed = report.rate.failed;
        out.failed_in = k;
        out.failed_op = report.outcome.first_op;
        out.failed_errno = report.outcome.first_reason;
        return out;
      }
      Rate& best = out.rates[k];
      ++best.slices;
      // A slice that ended without a step began no call (its file's preparation took it):
      // it says nothing of the rate. A call that began and did not end in time stalled.
      if (!(report.rate.done > 0)) {
        length[k] = std::min(4 * slice_seconds, 2 * length[k]);
        continue;
      }
      const double rate = report.rate.done / report.rate.seconds;
      if (!best.present || rate > best.per_second) {
        best.per_second = rate;
        best.seconds = report.rate.seconds;
      }
      best.present = true;
    }
    if (!any) return out;
    out.rounds = round + 1;
    // The round's files go, so that the file system holds one round's at most.
    auto removal = std::make_shared<std::string>();
    if (!within(kRemovalSeconds, [removal, files] { remove_scratch(files, *removal); })) {
      out.stalled = true;
      out.failed_in = kCount - 1;
      return out;
    }
  }
}

}  // namespace health
