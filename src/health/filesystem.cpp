/*
 * Finds out what file system a directory lies on, and compares two such descriptions.
 * file_system_of gathers the items from several system calls and, on Linux, from the mount table
 * through mount_from_mountinfo; each source that fails leaves its items at their empty or -1
 * defaults. The comparing functions rely on that: an empty item means unknown and does not count
 * as a difference. nearly_full treats negative free bytes the same way.
 */
#include "health/filesystem.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#if defined(__linux__)
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#elif defined(__FreeBSD__) || defined(__OpenBSD__) || defined(__NetBSD__) || defined(__DragonFly__) || \
    defined(__APPLE__)
#include <sys/mount.h>
#include <sys/param.h>
// Marks the systems whose statfs itself gives the type's name, the mount's source and the flags,
// so that file_system_of needs no mount table there.
#define DRIVES_HAVE_GETMNTINFO 1
#endif

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace health {

namespace {

#if defined(__linux__)
// The types of statfs's f_type that a check meets, where the mount table cannot be read.
const char* linux_type_name(unsigned long magic) {
  // A number not listed gives an empty name, which file_system_mismatch then does not compare.
  switch (magic) {
    case 0xEF53: return "ext4";  // ext2, ext3 and ext4 share it
    case 0x58465342: return "xfs";
    case 0x01021994: return "tmpfs";
    case 0x9123683E: return "btrfs";
    case 0x6969: return "nfs";
    case 0x0BD00BD0: return "lustre";
    case 0x47504653: return "gpfs";
    case 0x65735546: return "fuse";
    case 0x794C7630: return "overlay";
    case 0x2FC12FC1: return "zfs";
    case 0x00C36400: return "ceph";
    case 0xFF534D42: return "cifs";
    case 0x858458F6: return "ramfs";
    default: return "";
  }
}
#endif

// Unescapes mountinfo's octal escapes (\040 for a space).
std::string unescape(const std::string& s) {
  // For "/my\040disk" the digits 040 are read in base 8 as 32, a space, and the index moves past
  // all four characters. A backslash without three characters after it is copied as it stands.
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && std::isdigit((unsigned char)s[i + 1])) {
      out += char(std::strtol(s.substr(i + 1, 3).c_str(), nullptr, 8));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The character after the prefix must be a slash or the end: "/data" holds "/data/x" but not
// "/database". "/" is taken first because its own slash is already the separator.
bool under(const std::string& path, const std::string& mount_point) {
  if (mount_point == "/") return true;
  return path.compare(0, mount_point.size(), mount_point) == 0 &&
         (path.size() == mount_point.size() || path[mount_point.size()] == '/');
}

}  // namespace

bool mount_from_mountinfo(const std::string& mountinfo, const std::string& major_minor, const std::string& path,
                          FileSystem& into) {
  std::istringstream lines(mountinfo);
  std::string line;
  std::size_t best = 0;
  bool found = false;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string x; fields >> x;) f.push_back(x);
    // id parent major:minor root mount-point options [optional...] - type source super-options
    std::size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") ++dash;
    // The optional fields vary in number, so the type and source are found from the lone "-": at
    // index 6 with none, at 7 with one such as "shared:1". A line without the dash, or with fewer
    // than two fields after it, is skipped.
    if (dash + 2 >= f.size()) continue;
    if (f[2] != major_minor) continue;
    const std::string mount_point = unescape(f[4]);
    // Only a strictly shorter mount point loses, so of two equally long ones the later line wins,
    // which is the mount laid over the earlier.
    if (!under(path, mount_point) || (found && mount_point.size() < best)) continue;
    best = mount_point.size();
    found = true;
    into.type = f[dash + 1];
    into.device = unescape(f[dash + 2]);
    // For example "rw,noatime;rw,size=1024k": the mount's own options, then the file system's
    // after the semicolon where the line has them.
    into.options = f[5] + (dash + 3 < f.size() ? ";" + f[dash + 3] : "");
  }
  return found;
}

// These calls can block on a storage that does not answer, so main.cpp makes them in the measuring
// process and under a time limit.
FileSystem file_system_of(const std::string& dir) {
  FileSystem fs;
  struct statvfs v {};
  if (statvfs(dir.c_str(), &v) == 0) {
    char id[32];
    std::snprintf(id, sizeof id, "%llx", (unsigned long long)v.f_fsid);
    fs.id = id;
    // The blocks open to ordinary users, not those reserved for root. Multiplied as doubles, so
    // that large counts cannot overflow an integer.
    fs.free_bytes = double(v.f_bavail) * double(v.f_frsize);
    fs.total_bytes = double(v.f_blocks) * double(v.f_frsize);
  }
#if defined(__linux__)
  struct statfs s {};
  // A first answer, replaced below when the mount table has a matching line. Without one this type
  // stays, and the device and options stay empty.
  if (statfs(dir.c_str(), &s) == 0) fs.type = linux_type_name((unsigned long)s.f_type);
  struct stat st {};
  char real[PATH_MAX];
  // The mount table lists absolute mount points, so a relative path or one through a symbolic link
  // must be resolved before it is matched.
  if (stat(dir.c_str(), &st) == 0 && realpath(dir.c_str(), real) != nullptr) {
    std::ifstream in("/proc/self/mountinfo");
    std::stringstream text;
    text << in.rdbuf();
    FileSystem mount;
    if (in && mount_from_mountinfo(text.str(), std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)),
                                   real, mount)) {
      fs.type = mount.type;
      fs.device = mount.device;
      fs.options = mount.options;
    }
  }
#elif defined(DRIVES_HAVE_GETMNTINFO)
  struct statfs s {};
  if (statfs(dir.c_str(), &s) == 0) {
    fs.type = s.f_fstypename;
    fs.device = s.f_mntfromname;
    std::string options;
    const auto flag = [&](bool on, const char* name) {
      // Joins the names with commas, as in "ro,noatime"; flags not asked about below do not appear
      // in the options.
      if (on) options += (options.empty() ? "" : ",") + std::string(name);
    };
    flag(s.f_flags & MNT_RDONLY, "ro");
#ifdef MNT_NOATIME
    flag(s.f_flags & MNT_NOATIME, "noatime");
#endif
#ifdef MNT_SYNCHRONOUS
    flag(s.f_flags & MNT_SYNCHRONOUS, "sync");
#endif
#ifdef MNT_ASYNC
    flag(s.f_flags & MNT_ASYNC, "async");
#endif
    fs.options = options;
  }
#endif
  return fs;
}

// The text continues "baseline PATH ", which the caller puts before it. The type is compared
// first, so where both differ only the type is named.
std::string file_system_mismatch(const FileSystem& baseline, const FileSystem& here) {
  const auto differs = [](const std::string& a, const std::string& b) { return !a.empty() && !b.empty() && a != b; };
  if (differs(baseline.type, here.type))
    return "was made on a file system of type " + baseline.type + "; the directory's is " + here.type;
  if (differs(baseline.device, here.device))
    return "was made on " + baseline.device + "; the directory's file system is " + here.device;
  return "";
}

// Meant to be usable record after record: an item once emptied stays empty, and `conflict` is
// written only on a disagreement, so an earlier one is not cleared. A type known on one side only
// is dropped without a conflict.
FileSystem common_file_system(const FileSystem& a, const FileSystem& b, std::string& conflict) {
  FileSystem out;
  if (!a.type.empty() && !b.type.empty() && a.type != b.type) conflict = a.type + " and " + b.type;
  out.type = a.type == b.type ? a.type : "";
  out.device = a.device == b.device ? a.device : "";
  out.options = a.options == b.options ? a.options : "";
  out.id = a.id == b.id ? a.id : "";
  return out;
}

// With 100 MB needed, 150 MB free is nearly full and 200 MB is not. Unknown free space, -1, is not
// taken as full.
bool nearly_full(const FileSystem& fs, double needed_bytes) {
  return fs.free_bytes >= 0 && fs.free_bytes < 2 * needed_bytes;
}

}  // namespace health
