#include "health/scratch.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "slices/units.h"

namespace health {

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Names tried before a directory whose every try is taken is refused: with a random
// suffix of 12 characters, only a directory that changes under the check takes them all.
constexpr int kNameTries = 100;
// The scan for leftovers stops after this long, or this many entries: a directory that
// others crowd must not eat the check's time.
constexpr double kScanSeconds = 0.25;
constexpr long kScanEntries = 100000;

std::string prefix_of(const std::string& safe_host) { return "drives-health-" + safe_host + "-"; }

bool process_gone(long pid) {
  if (kill(pid_t(pid), 0) != 0) return errno == ESRCH;
#if defined(__linux__)
  // A process that has ended and that nothing has reaped yet (its parent killed, and the
  // one that took it over slow to reap) is gone too: a zombie's state is 'Z'.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const std::size_t end = text.rfind(')');
  return end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'Z';
#else
  return false;
#endif
}

std::string random_suffix() {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  static std::random_device device;
  std::uniform_int_distribution<int> pick(0, int(sizeof kLetters) - 2);
  std::string s;
  for (int i = 0; i < 12; ++i) s += kLetters[pick(device)];
  return s;
}

bool same_inode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

/// Removes the plain files and links of the directory `fd` (its subdirectories are none
/// of the check's and stay); false with the first reason when one stays.
bool empty_dir(int fd, const std::string& shown, std::string& complaint) {
  const int listing_fd = dup(fd);
  if (listing_fd < 0) {
    complaint = "cannot list \"" + shown + "\" (" + std::strerror(errno) + ")";
    return false;
  }
  fcntl(listing_fd, F_SETFD, FD_CLOEXEC);
  DIR* listing = fdopendir(listing_fd);
  if (listing == nullptr) {
    complaint = "cannot list \"" + shown + "\" (" + std::strerror(errno) + ")";
    close(listing_fd);
    return false;
  }
  rewinddir(listing);
  std::vector<std::string> names;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(listing);
  bool ok = true;
  for (const std::string& name : names) {
    struct stat st {};
    if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) continue;
    if (unlinkat(fd, name.c_str(), 0) != 0 && errno != ENOENT && ok) {
      complaint = "cannot remove \"" + shown + "/" + name + "\" (" + std::strerror(errno) + ")";
      ok = false;
    }
  }
  return ok;
}

/// Removes the leftover `name` of the directory `parent` as seen in `seen`: opened
/// without following a link, the same directory as seen, emptied, and removed only while
/// its name still holds that directory.
void remove_leftover(int parent, const std::string& name, const struct stat& seen) {
  const int fd = openat(parent, name.c_str(), kDirFlags);
  if (fd < 0) return;
  struct stat st {};
  std::string ignored;
  if (fstat(fd, &st) == 0 && same_inode(st, seen) && st.st_uid == seen.st_uid && empty_dir(fd, name, ignored)) {
    struct stat now {};
    if (fstatat(parent, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && same_inode(now, st))
      unlinkat(parent, name.c_str(), AT_REMOVEDIR);
  }
  close(fd);
}

/// The leftovers of this host's killed checks in `parent`, removed; the scan bounded.
void remove_leftovers(int parent, const std::string& safe_host) {
  const int listing_fd = dup(parent);
  if (listing_fd < 0) return;
  fcntl(listing_fd, F_SETFD, FD_CLOEXEC);
  DIR* listing = fdopendir(listing_fd);
  if (listing == nullptr) {
    close(listing_fd);
    return;
  }
  rewinddir(listing);
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                            std::chrono::duration<double>(kScanSeconds));
  std::vector<std::pair<std::string, struct stat>> stale;
  long seen = 0;
  while (const dirent* entry = readdir(listing)) {
    if (++seen > kScanEntries || (seen % 256 == 0 && std::chrono::steady_clock::now() > until)) break;
    const long pid = scratch_pid(entry->d_name, safe_host);
    if (pid <= 0 || pid == long(getpid())) continue;
    struct stat st {};
    if (fstatat(parent, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
    const double age = std::difftime(std::time(nullptr), st.st_mtime);
    if (stale_leftover(st.st_uid, geteuid(), process_gone(pid), age)) stale.emplace_back(entry->d_name, st);
  }
  closedir(listing);
  for (const auto& [name, st] : stale) remove_leftover(parent, name, st);
}

std::string no_such(const std::string& dir, int error) {
  return error == ENOENT ? "the directory " + dir + " does not exist"
                         : "the directory " + dir + " cannot be reached (" + std::strerror(error) + ")";
}

}  // namespace

std::string scratch_name(const std::string& safe_host, long pid, const std::string& suffix) {
  return prefix_of(safe_host) + std::to_string(pid) + "-" + suffix + ".tmp";
}

long scratch_pid(const std::string& name, const std::string& safe_host) {
  const std::string prefix = prefix_of(safe_host), suffix = ".tmp";
  if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return 0;
  std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (const std::size_t dash = middle.find('-'); dash != std::string::npos) {
    const std::string random = middle.substr(dash + 1);
    if (random.empty() || random.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789") != std::string::npos)
      return 0;
    middle.resize(dash);
  }
  if (middle.empty() || middle.size() > 9 || middle.find_first_not_of("0123456789") != std::string::npos) return 0;
  return std::atol(middle.c_str());
}

std::string odd_dir_argument(const std::string& dir) {
  if (dir.empty()) return "the directory to measure is empty (\"\"); give a path";
  for (const char c : dir)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return "the directory to measure holds a control character";
  return {};
}

std::string unsafe_for_scratch(uid_t owner, mode_t mode, uid_t uid) {
  if (owner != 0 && owner != uid)
    return "is owned by user " + std::to_string(owner) + ", who could swap what the check makes there; give a "
           "directory of root's or of the check's user";
  if ((mode & (S_IWGRP | S_IWOTH)) != 0 && (mode & S_ISVTX) == 0)
    return std::string("may be written by ") + ((mode & S_IWOTH) ? "anyone" : "its group") +
           " and is not sticky (mode 1777 is fine)";
  return {};
}

bool stale_leftover(uid_t owner, uid_t uid, bool gone, double age_seconds) {
  return owner == uid && (gone || age_seconds > kLeftoverSeconds);
}

ScratchFiles files_in(const std::string& path) {
  return {path + "/data64-ppc-low.tmp", path + "/data64-ppc-single.tmp", path + "/data64-ppc-reads.tmp",
          path + "/data64-ppc-high.tmp"};
}

Scratch::~Scratch() {
  if (fd_ >= 0) close(fd_);
  if (parent_ >= 0) close(parent_);
}

bool Scratch::remove(std::string& complaint) {
  if (fd_ < 0) return true;
  bool ok = empty_dir(fd_, shown_, complaint);
  struct stat mine {}, now {};
  // Only the directory this check made: a name that now holds another is left.
  if (fstat(fd_, &mine) != 0 || fstatat(parent_, name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
      !same_inode(mine, now)) {
    if (ok) complaint = "\"" + shown_ + "\" no longer names the check's directory; left";
    return false;
  }
  if (unlinkat(parent_, name_.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && ok) {
    complaint = "cannot remove \"" + shown_ + "\" (" + std::strerror(errno) + ")";
    ok = false;
  }
  close(fd_);
  fd_ = -1;
  return ok;
}

Refusal make_scratch(const std::string& dir, const std::string& safe_host, double needed, Scratch& scratch) {
  // DIR itself is named by the site: a link to it is followed, once.
  const int parent = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) {
    const int error = errno;
    struct stat st {};
    if (error == ENOTDIR || (stat(dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)))
      return {dir + " is not a directory", ENOTDIR};
    return {no_such(dir, error), error};
  }
  scratch.parent_ = parent;
  struct stat st {};
  if (fstat(parent, &st) != 0) return {no_such(dir, errno), errno};
  if (const std::string why = unsafe_for_scratch(st.st_uid, st.st_mode, geteuid()); !why.empty())
    return {"the directory " + dir + " " + why, EPERM, true};

  remove_leftovers(parent, safe_host);

  for (int attempt = 0;; ++attempt) {
    const std::string name = scratch_name(safe_host, long(getpid()), random_suffix());
    if (mkdirat(parent, name.c_str(), 0700) != 0) {
      const int error = errno;
      if (error == EEXIST && attempt + 1 < kNameTries) continue;  // another's name: another try
      if (error == ENOSPC || error == EDQUOT)
        return {"the directory " + dir + " is full (" + std::strerror(error) + ")", ENOSPC};
      return {"cannot create a directory in " + dir + " (" + std::strerror(error) + ")", error};
    }
    // The directory made, as its name holds it now: not a link, this user's, mode 0700.
    const int fd = openat(parent, name.c_str(), kDirFlags);
    struct stat by_fd {}, by_name {};
    if (fd < 0 || fstat(fd, &by_fd) != 0 || fstatat(parent, name.c_str(), &by_name, AT_SYMLINK_NOFOLLOW) != 0 ||
        !same_inode(by_fd, by_name) || by_fd.st_uid != geteuid() || (by_fd.st_mode & 0077) != 0) {
      // Swapped between its making and its opening: that name is left, another made.
      if (fd >= 0) close(fd);
      if (attempt + 1 < kNameTries) continue;
      return {"cannot create a directory of its own in " + dir + " (each was replaced)", EEXIST};
    }
    scratch.fd_ = fd;
    scratch.name_ = name;
    scratch.shown_ = dir + "/" + name;
    break;
  }
  struct statvfs space {};
  if (fstatvfs(scratch.fd_, &space) == 0) {
    const double free_bytes = double(space.f_bavail) * double(space.f_frsize);
    if (free_bytes < needed) {
      std::string ignored;
      scratch.remove(ignored);
      return {"the directory " + dir + " is full (" + human_bytes(free_bytes) + " free, " + human_bytes(needed) +
                  " needed)",
              ENOSPC};
    }
  }
  return {};
}

}  // namespace health
