// The file system a directory lies on, as records and baselines carry it so that a
// baseline judges only the storage it was made of: its type, the mount's device (the
// source: a disk, "server:/export", a FUSE file system's name) and options, and the
// file system's identifier. Read portably: statvfs's f_fsid; the type from statfs's
// f_type (Linux) or f_fstypename (the BSDs); the device and options from
// /proc/self/mountinfo (Linux) or getmntinfo (the BSDs). An item that cannot be read
// stays empty, and an empty item is never compared.
#pragma once

#include <string>

namespace health {

struct FileSystem {
  std::string type;     // "ext4", "xfs", "tmpfs", "nfs4", "fuse.glusterfs", ...
  std::string device;   // the mount's source
  std::string options;  // the mount's options, then the file system's own
  std::string id;       // statvfs's f_fsid in hexadecimal
  double free_bytes = -1;   // available to the user; -1 unknown
  double total_bytes = -1;
};

/// The file system of `dir`.
FileSystem file_system_of(const std::string& dir);

/// The mount of `mount_point`'s longest match among the lines of a mountinfo text whose
/// device is `major:minor` (Linux's /proc/self/mountinfo), for `path`: its source, its
/// options (per mount, then per file system) and its type; false when no line matches.
bool mount_from_mountinfo(const std::string& mountinfo, const std::string& major_minor, const std::string& path,
                          FileSystem& into);

/// Why `baseline` (of the records' file system) is not the file system of `here`; empty
/// when it is, or when what differs was not recorded. The type and the device are
/// compared; the options are carried for people (a node remounted with other options is
/// the same storage, and the probes measure what the options change).
std::string file_system_mismatch(const FileSystem& baseline, const FileSystem& here);

/// What a baseline of records keeps of their file systems: each item where every record
/// has the same, else empty (the type's disagreement is `conflict`, for `baseline` to
/// refuse).
FileSystem common_file_system(const FileSystem& a, const FileSystem& b, std::string& conflict);

/// Full before slow: a measurement that looks slow on a file system with less free than
/// twice what a check needs says "full" (a file system near full is slow to allocate).
bool nearly_full(const FileSystem& fs, double needed_bytes);

}  // namespace health
