// The one deadline of a run of the drain program, shared by its steps: reading the runs
// and asking Slurm about the job and the nodes end early enough to leave time for the
// changes; the changes, and the re-checks before them, run until the end.
#pragma once

#include "drain/children.h"

namespace drain {

class Budget {
 public:
  /// A run that started at `start` and must end within `limit_s` seconds.
  Budget(Clock::time_point start, int limit_s);

  /// When reading and asking about the job must have ended: the end less the time kept
  /// for acting, a quarter of the limit and at most 5 s.
  Clock::time_point for_reading() const { return reading_; }
  /// When every change must have ended: the end of the run.
  Clock::time_point for_acting() const { return end_; }
  int limit_s() const { return limit_s_; }

 private:
  int limit_s_;
  Clock::time_point reading_, end_;
};

}  // namespace drain
