// The health check as the drain program runs it: given its budget and a margin for a
// call that hangs, then ended. A check that has not ended by then, or whose output is
// still held open (a child of its stuck in the storage), is a failed check: the storage
// that hangs is the one a health check exists for, so it drains the node like a slow one.
#pragma once

#include <string>

#include "drain/children.h"

namespace drain {

/// What the check is given past its budget before it counts as hanging.
constexpr int kHangMarginSeconds = 2;

/// How the check ended, for the mode's decision.
struct CheckResult {
  enum Kind {
    Judged,       // status 0, 1, 3 or 4, or it hung (status 1): `line` is its reason
    CannotJudge,  // status 2: usage or baseline, nothing changed
    Broken,       // another status or a signal: nothing changed
  } kind;
  int status = 0;
  std::string line;  // the check's first line, or what was seen of it
  bool hung = false;
};

/// The check's result from its pipeline's, when it was given `limit_s` seconds in all.
CheckResult judge_check(const PipelineResult& r, int limit_s);

}  // namespace drain
