// The storage's calls run in a child process that the check can walk away from: the
// child measures and sends its figures through a pipe; the parent waits for them until
// its deadline and, when the child overruns it, kills the child's process group and goes
// on without waiting for it (a process asleep in the storage cannot be killed until its
// call returns). The child holds neither the parent's standard output nor its standard
// error (both are /dev/null in the child), so that whoever reads the check's output sees
// its end when the parent exits.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace health {

struct ChildEnd {
  enum Kind { Finished, Overran, Failed };
  Kind kind = Failed;
  std::string result;    // the child's figures, where it finished
  std::string progress;  // the last note it sent before that, or before it overran
  std::string failure;   // why there are no figures, where it failed
};

/// Sends one note to the parent (one line, no newline in it).
using Note = std::function<void(const std::string&)>;

/// Runs `work` in a child process in a process group of its own and returns what it
/// returned (one line), at the latest at `deadline`. `work` may call its note as it goes,
/// so that the parent can say where it was when it overran.
ChildEnd run_in_child(std::chrono::steady_clock::time_point deadline, const std::function<std::string(const Note&)>& work);

}  // namespace health
