#include "health/scratch.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "slices/units.h"

namespace health {

namespace {

std::string prefix_of(const std::string& safe_host) { return "drives-health-" + safe_host + "-"; }

/// The process number of a scratch directory's name of this host, or 0.
long pid_of(const std::string& name, const std::string& prefix) {
  const std::string suffix = ".tmp";
  if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return 0;
  const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
  return std::atol(digits.c_str());
}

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

std::string human(double bytes) { return human_bytes(bytes); }

}  // namespace

std::string scratch_name(const std::string& safe_host, long pid) {
  return prefix_of(safe_host) + std::to_string(pid) + ".tmp";
}

ScratchFiles files_in(const std::string& path) {
  return {path + "/data64-ppc-low.tmp", path + "/data64-ppc-single.tmp", path + "/data64-ppc-reads.tmp",
          path + "/data64-ppc-high.tmp"};
}

bool remove_scratch_dir(const std::string& path, std::string& complaint) {
  DIR* listing = opendir(path.c_str());
  if (listing == nullptr) {
    if (errno == ENOENT) return true;
    complaint = "cannot list \"" + path + "\" (" + std::strerror(errno) + ")";
    return false;
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(listing);
  bool ok = true;
  for (const std::string& name : names) {
    const std::string file = path + "/" + name;
    struct stat st {};
    // Files and links only: a directory in it is none of the check's, and stays.
    if (lstat(file.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    if (unlink(file.c_str()) != 0 && errno != ENOENT && ok) {
      complaint = "cannot remove \"" + file + "\" (" + std::strerror(errno) + ")";
      ok = false;
    }
  }
  if (rmdir(path.c_str()) != 0 && errno != ENOENT && ok) {
    complaint = "cannot remove \"" + path + "\" (" + std::strerror(errno) + ")";
    ok = false;
  }
  return ok;
}

Refusal make_scratch(const std::string& dir, const std::string& safe_host, double needed, std::string& path) {
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) {
    const int error = errno;
    return {error == ENOENT ? "the directory " + dir + " does not exist"
                            : "the directory " + dir + " cannot be reached (" + std::strerror(error) + ")",
            error};
  }
  if (!S_ISDIR(st.st_mode)) return {dir + " is not a directory", ENOTDIR};

  // Scratch of this host's checks that were killed: their process is gone.
  const std::string prefix = prefix_of(safe_host);
  if (DIR* listing = opendir(dir.c_str())) {
    std::vector<std::string> stale;
    while (const dirent* entry = readdir(listing)) {
      const long pid = pid_of(entry->d_name, prefix);
      if (pid > 0 && pid != long(getpid()) && process_gone(pid)) stale.push_back(entry->d_name);
    }
    closedir(listing);
    for (const std::string& name : stale) {
      const std::string old = dir + "/" + name;
      struct stat os {};
      if (lstat(old.c_str(), &os) == 0 && S_ISDIR(os.st_mode) && os.st_uid == geteuid()) {
        std::string ignored;
        remove_scratch_dir(old, ignored);
      }
    }
  }

  path = dir + "/" + scratch_name(safe_host, long(getpid()));
  std::string leftover;
  remove_scratch_dir(path, leftover);  // an earlier process of the same number
  if (mkdir(path.c_str(), 0700) != 0) {
    const int error = errno;
    if (error == ENOSPC || error == EDQUOT)
      return {"the directory " + dir + " is full (" + std::strerror(error) + ")", ENOSPC};
    return {"cannot create a directory in " + dir + " (" + std::strerror(error) + ")", error};
  }
  struct statvfs space {};
  if (statvfs(path.c_str(), &space) == 0) {
    const double free_bytes = double(space.f_bavail) * double(space.f_frsize);
    if (free_bytes < needed) {
      std::string ignored;
      remove_scratch_dir(path, ignored);
      return {"the directory " + dir + " is full (" + human(free_bytes) + " free, " + human(needed) + " needed)",
              ENOSPC};
    }
  }
  return {};
}

}  // namespace health
