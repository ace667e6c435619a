/*
 * Opens a directory by walking its path from / one component at a time, each opened relative to a
 * descriptor on its parent. Ownership and mode are read with fstat from that same descriptor, so
 * the directory checked is the one the next step starts from, even if a name is changed meanwhile.
 * The path is split and vetted before anything is opened. A refusal leaves its reason in why and
 * returns -1, and the descriptors held so far close themselves.
 */
#include "owned/owned_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "owned/text.h"

namespace drain {

std::string unsafe(const struct stat& st, const std::string& shown, bool directory, uid_t owner) {
  if (st.st_uid != 0 && st.st_uid != owner)
    return shown + " belongs to user " + std::to_string(st.st_uid) + ", not to root";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !(directory && (st.st_mode & S_ISVTX))) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return shown + " (mode " + mode + ") may be written by " +
           ((st.st_mode & S_IWOTH) ? "anyone" : "its group " + std::to_string(st.st_gid));
  }
  return {};
}

int open_owned_dir(const std::string& path, uid_t owner, std::string& why, mode_t mode) {
  if (path.empty() || path[0] != '/') {
    why = "the directory " + printable(path) + " is not an absolute path";
    return -1;
  }
  std::vector<std::string> parts;
  for (std::size_t at = 1; at <= path.size();) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(at, end - at);
    if (part == "..") {
      why = "the directory " + printable(path) + " goes up a directory (..)";
      return -1;
    }
    // Dropping empty parts and "." turns "//a/./b/" into a and b, so the last part is a real name
    // that can be created. The path "/" leaves no parts, and the root descriptor itself is
    // returned.
    if (!part.empty() && part != ".") parts.push_back(part);
    at = end + 1;
  }
  Fd dir(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st {};
  if (dir.fd < 0 || fstat(dir.fd, &st) != 0) {
    why = std::string("cannot open /: ") + std::strerror(errno);
    return -1;
  }
  if (why = unsafe(st, "the directory /", true, owner); !why.empty()) return -1;
  std::string shown;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    shown += "/" + parts[i];
    const bool last = i + 1 == parts.size();
    Fd next(openat(dir.fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.fd < 0 && errno == ENOENT && last) {
      // EEXIST means another process made the directory since the open above; it is then opened
      // and checked like one that was there before.
      if (mkdirat(dir.fd, parts[i].c_str(), mode) != 0 && errno != EEXIST) {
        why = "cannot create the directory " + printable(shown) + ": " + std::strerror(errno);
        return -1;
      }
      next.fd = openat(dir.fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next.fd < 0) {
      // Saved first, because building the message may change errno.
      const int error = errno;
      why = (error == ELOOP || error == ENOTDIR)
                ? printable(shown) + " is a symbolic link or not a directory; not followed"
                : "cannot open the directory " + printable(shown) + ": " + std::strerror(error);
      return -1;
    }
    if (fstat(next.fd, &st) != 0) {
      why = "cannot look at " + printable(shown) + ": " + std::strerror(errno);
      return -1;
    }
    // The directory itself: its owner's alone, the sticky bit no excuse.
    if (why = unsafe(st, "the directory " + printable(shown), !last, owner); !why.empty()) return -1;
    // The child becomes the next step's parent, and the old parent closes as next leaves scope.
    std::swap(dir.fd, next.fd);
  }
  return dir.release();
}

}  // namespace drain
