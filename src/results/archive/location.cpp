/*
 * Chooses the archive's default path from the environment and asks the system what kind of file
 * system a path lies on. The functions keep no state and report what they cannot find as an empty
 * result, leaving the error message to the caller.
 */
#include "results/archive/location.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#ifdef __linux__
#include <sys/vfs.h>
#else
#include <sys/mount.h>
#include <sys/param.h>
#endif

namespace results::archive {

namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

}  // namespace

std::string default_database_path() {
  if (std::string db = environment("DRIVES_DB"); !db.empty()) return db;
  // A relative XDG_DATA_HOME is ignored, since the archive would otherwise depend on the directory
  // the program was started in.
  if (std::string data = environment("XDG_DATA_HOME"); !data.empty() && data[0] == '/')
    return data + "/drives/archive.sqlite";
  std::string home = environment("HOME");
  if (home.empty()) {
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) home = pw->pw_dir;
  }
  if (home.empty()) return std::string();
  return home + "/.local/share/drives/archive.sqlite";
}

// "a/b.sqlite" gives "a" and "/b.sqlite" gives "/", where cutting at the slash would leave
// nothing.
std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Goes by the type the system reports, so `path` must exist; a failed statfs gives the same empty
// answer as a local disk.
std::optional<std::string> network_file_system(const std::string& path) {
#ifdef __linux__
  struct statfs st;
  if (statfs(path.c_str(), &st) != 0) return std::nullopt;
  // The magic numbers of linux/magic.h and of the file systems that keep their own.
  switch (static_cast<unsigned long>(st.f_type)) {
    case 0x6969UL: return std::string("nfs");
    case 0x0BD00BD0UL: return std::string("lustre");
    case 0x47504653UL: return std::string("gpfs");
    case 0xFF534D42UL: return std::string("cifs");
    case 0xFE534D42UL: return std::string("smb2");
    case 0x517BUL: return std::string("smb");
    // FUSE file systems share this one number, local ones among them, so a local FUSE mount is
    // reported as a network one too.
    case 0x65735546UL: return std::string("fuse (GlusterFS and other network file systems)");
    case 0x00C36400UL: return std::string("ceph");
    case 0x5346414FUL: return std::string("afs");
    case 0x6B414653UL: return std::string("afs");
    case 0x19830326UL: return std::string("beegfs");
    case 0x013111A8UL: return std::string("ibrix");
    case 0x564C: return std::string("ncp");
    default: return std::nullopt;
  }
#else
  struct statfs st;
  if (statfs(path.c_str(), &st) != 0) return std::nullopt;
  static const char* const kNetwork[] = {"nfs", "nfs4", "oldnfs", "smbfs", "lustre", "gpfs", "mmfs",
                                         "fusefs", "fusefs.glusterfs", "ceph", "afs", "beegfs", "cifs"};
  for (const char* name : kNetwork)
    if (std::strcmp(st.f_fstypename, name) == 0 || std::strncmp(st.f_fstypename, "fusefs.", 7) == 0)
      return std::string(st.f_fstypename);
  return std::nullopt;
#endif
}

}  // namespace results::archive
