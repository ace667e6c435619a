/*
 * Sorts the outcome of the health check's pipeline into judged, unable to judge or broken, and
 * picks the line of output that serves as its reason.
 */
#include "drain/check_run.h"

#include "drain/health_mode.h"
#include "owned/text.h"

namespace drain {

CheckResult judge_check(const PipelineResult& r, int limit_s) {
  // Tested first: a check killed at the limit would otherwise come out as Broken and change
  // nothing.
  if (r.timed_out)
    return {CheckResult::Judged, 1, "the check did not end within " + std::to_string(limit_s) + " s (hangs)", true};
  const Ended& e = r.ended.at(0);
  const std::string out(trimmed_end(r.out)), err(trimmed_end(e.err));
  const std::string line = out.empty() ? err.substr(0, err.find('\n')) : out.substr(0, out.find('\n'));
  if (!e.exited || (e.status != 0 && e.status != 1 && e.status != 2 && e.status != 3 && e.status != kStorageSlowStatus))
    return {CheckResult::Broken, e.status, err.empty() ? out : err};
  if (e.status == 2) return {CheckResult::CannotJudge, 2, line};
  return {CheckResult::Judged, e.status, line};
}

}  // namespace drain
