// The check's scratch directory in the directory measured, which others may be able to
// write (a node's /scratch/local is often mode 1777): made under a name no one can
// foretell, opened once, and from then on reached only through its descriptor, so that
// no name another user puts or swaps in the directory is ever followed, removed or
// reused. Scratch directories left by checks that were killed are removed by a later
// check: only this user's directories, found and emptied through descriptors.
#pragma once

#include <sys/types.h>

#include <string>

#include "slices/slices.h"

namespace health {

/// "drives-health-HOST-PID-XXXXXXXXXXXX.tmp": HOST made safe for a file name, the X a
/// random suffix. PID lets a later check see that the process is gone.
std::string scratch_name(const std::string& safe_host, long pid, const std::string& random_suffix);

/// The process number in a scratch directory's name of this host (this form, or the
/// older "drives-health-HOST-PID.tmp"), or 0 when `name` is none of them.
long scratch_pid(const std::string& name, const std::string& safe_host);

/// Why the directory cannot be measured, as the check's line says it; empty when it can.
/// `error` is the error met (ENOSPC for a full file system, 0 for none); `usage` marks a
/// directory the check must not be run in at all (status 2, not the node's fault).
struct Refusal {
  std::string reason;
  int error = 0;
  bool usage = false;
};

/// Why a DIR argument is no directory to measure (empty, control bytes); empty when fine.
std::string odd_dir_argument(const std::string& dir);

/// Who may write a directory, from its owner and mode, for the check of `uid`: empty when
/// only root or `uid` may (the sticky bit keeps others from each other's entries), else
/// why the directory is refused.
std::string unsafe_for_scratch(uid_t owner, mode_t mode, uid_t uid);

/// Whether a leftover scratch directory (its owner, its last change's age in seconds,
/// whether the process its name gives is gone) is to be removed by a check of `uid`.
bool stale_leftover(uid_t owner, uid_t uid, bool process_gone, double age_seconds);

/// Leftovers this old are removed even when a process of their number runs.
constexpr double kLeftoverSeconds = 3600;

/// The scratch directory made: its descriptor and that of the directory measured.
class Scratch {
 public:
  Scratch() = default;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch();
  int fd() const { return fd_; }
  /// DIR/NAME, for messages.
  const std::string& shown() const { return shown_; }
  /// Removes the plain files and symbolic links in it (through its descriptor), then the
  /// directory itself when the name still holds it; false with the first reason when
  /// something stays.
  bool remove(std::string& complaint);

 private:
  friend Refusal make_scratch(const std::string&, const std::string&, double, Scratch&);
  int parent_ = -1, fd_ = -1;
  std::string name_, shown_;
};

/// Checks `dir` (exists, a directory, written by no one but root or this user unless
/// sticky), removes the leftovers of this host's checks (bounded in time), makes this
/// check's own directory (mode 0700) under a new random name, again under another when a
/// name is taken, and checks that its file system has `needed` bytes free.
Refusal make_scratch(const std::string& dir, const std::string& safe_host, double needed, Scratch& scratch);

/// The benchmark's file names, as its single-process suite uses them, in `path` (".":
/// relative, for a process whose working directory is the scratch directory).
ScratchFiles files_in(const std::string& path);

}  // namespace health
