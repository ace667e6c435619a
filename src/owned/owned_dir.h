// A directory that root's programs keep their state in, or read others' figures from:
// opened from `/` down one component at a time, never through a symbolic link, each
// component checked on what was opened (fstat) to be root's (or `owner`'s) and writable by
// no one else. The drain program's state directory and drives_health's peers' directory
// are opened so.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>

namespace drain {

/// A descriptor, closed when it goes out of scope unless released.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  int release() {
    const int f = fd;
    fd = -1;
    return f;
  }
};

/// Why `st` (of `shown`, a directory when `directory`) may be changed by someone other
/// than root or `owner`; empty when it may not. A directory with the sticky bit may be
/// writable by others.
std::string unsafe(const struct stat& st, const std::string& shown, bool directory, uid_t owner);

/// The directory `path` (absolute, no ".."), opened O_DIRECTORY | O_CLOEXEC: each
/// directory above it owned by root or `owner` and writable by no one else, a sticky one
/// aside; the directory itself owned likewise and writable by no one else, sticky or not.
/// The last component is created (mode 0700, or `mode`) when missing. -1 and `why` when it
/// may not be used.
int open_owned_dir(const std::string& path, uid_t owner, std::string& why, mode_t mode = 0700);

}  // namespace drain
