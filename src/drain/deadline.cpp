/*
 * Splits a run's time limit: 60 s keeps 5 s for acting, 8 s keeps 2 s.
 */
#include "drain/deadline.h"

#include <algorithm>

namespace drain {

Budget::Budget(Clock::time_point start, int limit_s) : limit_s_(limit_s) {
  const long long limit_ms = limit_s * 1000LL;
  end_ = start + std::chrono::milliseconds(limit_ms);
  reading_ = end_ - std::chrono::milliseconds(std::min(5000LL, limit_ms / 4));
}

}  // namespace drain
