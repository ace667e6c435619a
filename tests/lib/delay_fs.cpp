// delay_fs: a passthrough FUSE file system for the tests and the bench, storage whose
// every call is a round trip to a server. Each request waits before it is served:
//   --delay-ms MS   MS milliseconds (fractions allowed: 0.1 is 100 us)
//   --hold FILE     while FILE exists, until it is removed (a hang, released at will)
// Usage: delay_fs [--delay-ms MS] [--hold FILE] SOURCE MOUNTPOINT [FUSE OPTIONS...]
// It runs in the foreground until unmounted or signalled. Attributes and names are not
// cached by the kernel (timeouts 0), so that a stat or a lookup reaches it too.
#define FUSE_USE_VERSION 31
#include <fuse3/fuse.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

// main sets these three before fuse_main starts and they are only read from then on, so the
// threads that serve requests need no lock.
int g_source = -1;   // the source directory, which every path is relative to
long g_delay_ns = 0;
std::string g_hold;  // while this file exists, requests wait

// tv_nsec must stay below a second: 1500 ms becomes 1 s and 500000000 ns. nanosleep writes the
// time left back into t, so a signal neither cuts the pause short nor starts it again.
void pause_ns(long ns) {
  timespec t{ns / 1000000000L, ns % 1000000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

// Each operation but op_init and op_release calls this before it does anything else. The hold
// comes first, looked at every 10 ms, so a released request still pays the delay. FILE must lie
// outside the mount, or the stat would itself be a request that waits.
void wait_turn() {
  if (!g_hold.empty()) {
    struct stat st;
    while (stat(g_hold.c_str(), &st) == 0) pause_ns(10 * 1000000L);
  }
  if (g_delay_ns > 0) pause_ns(g_delay_ns);
}

// openat and its kin ignore the directory descriptor for an absolute path, so the leading slash
// has to go: /a/b becomes a/b, and the root, a slash alone, becomes a dot.
std::string rel(const char* path) { return path[1] == '\0' ? std::string(".") : std::string(path + 1); }

// FUSE takes errors as a negative errno. Pass the system call itself as the argument, so that
// nothing runs between its failure and the reading of errno.
int result(int rc) { return rc < 0 ? -errno : rc; }

int fd_of(fuse_file_info* fi) { return int(fi->fh); }

void* op_init(fuse_conn_info*, fuse_config* cfg) {
  // Hands on the source's own inode numbers, which libfuse would otherwise replace with its own.
  cfg->use_ino = 1;
  cfg->entry_timeout = 0;
  cfg->attr_timeout = 0;
  cfg->negative_timeout = 0;
  return nullptr;
}

int op_getattr(const char* path, struct stat* st, fuse_file_info* fi) {
  wait_turn();
  if (fi != nullptr) return result(fstat(fd_of(fi), st));
  return result(fstatat(g_source, rel(path).c_str(), st, AT_SYMLINK_NOFOLLOW));
}

int op_access(const char* path, int mask) {
  wait_turn();
  return result(faccessat(g_source, rel(path).c_str(), mask, 0));
}

int op_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
  wait_turn();
  const int fd = openat(g_source, rel(path).c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return -errno;
  // From here the DIR owns the descriptor and closedir closes it; it is closed by hand just where
  // fdopendir failed.
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return -errno;
  }
  while (dirent* e = readdir(dir)) {
    struct stat st {};
    st.st_ino = e->d_ino;
    // d_type is the file type part of st_mode shifted down by 12 bits: a directory's 4 becomes
    // octal 040000.
    st.st_mode = mode_t(e->d_type) << 12;
    if (fill(buf, e->d_name, &st, 0, fuse_fill_dir_flags(0)) != 0) break;
  }
  closedir(dir);
  return 0;
}

int op_mkdir(const char* path, mode_t mode) {
  wait_turn();
  return result(mkdirat(g_source, rel(path).c_str(), mode));
}

int op_unlink(const char* path) {
  wait_turn();
  return result(unlinkat(g_source, rel(path).c_str(), 0));
}

int op_rmdir(const char* path) {
  wait_turn();
  return result(unlinkat(g_source, rel(path).c_str(), AT_REMOVEDIR));
}

int op_rename(const char* from, const char* to, unsigned int flags) {
  wait_turn();
  // renameat cannot carry flags, such as the one not to replace a target, so they are refused and
  // not dropped in silence.
  if (flags != 0) return -EINVAL;
  return result(renameat(g_source, rel(from).c_str(), g_source, rel(to).c_str()));
}

int op_chmod(const char* path, mode_t mode, fuse_file_info*) {
  wait_turn();
  return result(fchmodat(g_source, rel(path).c_str(), mode, 0));
}

int op_chown(const char* path, uid_t uid, gid_t gid, fuse_file_info*) {
  wait_turn();
  return result(fchownat(g_source, rel(path).c_str(), uid, gid, AT_SYMLINK_NOFOLLOW));
}

int op_truncate(const char* path, off_t size, fuse_file_info* fi) {
  wait_turn();
  if (fi != nullptr) return result(ftruncate(fd_of(fi), size));
  const int fd = openat(g_source, rel(path).c_str(), O_WRONLY);
  if (fd < 0) return -errno;
  // The error is taken before close, which could overwrite errno.
  const int rc = result(ftruncate(fd, size));
  close(fd);
  return rc;
}

int op_utimens(const char* path, const timespec tv[2], fuse_file_info*) {
  wait_turn();
  return result(utimensat(g_source, rel(path).c_str(), tv, AT_SYMLINK_NOFOLLOW));
}

int op_create(const char* path, mode_t mode, fuse_file_info* fi) {
  wait_turn();
  // O_DIRECT is taken off here and in op_open because libfuse's buffers need not have the
  // alignment it demands of pread and pwrite.
  const int fd = openat(g_source, rel(path).c_str(), fi->flags & ~O_DIRECT, mode);
  if (fd < 0) return -errno;
  fi->fh = uint64_t(fd);
  return 0;
}

int op_open(const char* path, fuse_file_info* fi) {
  wait_turn();
  const int fd = openat(g_source, rel(path).c_str(), fi->flags & ~O_DIRECT);
  if (fd < 0) return -errno;
  fi->fh = uint64_t(fd);
  return 0;
}

int op_read(const char*, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  wait_turn();
  const ssize_t n = pread(fd_of(fi), buf, size, offset);
  return n < 0 ? -errno : int(n);
}

int op_write(const char*, const char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  wait_turn();
  const ssize_t n = pwrite(fd_of(fi), buf, size, offset);
  return n < 0 ? -errno : int(n);
}

int op_statfs(const char*, struct statvfs* st) {
  wait_turn();
  return result(fstatvfs(g_source, st));
}

// Runs at each close of a descriptor, perhaps more than once for one open, so the file must stay
// open here: the call just costs its wait.
int op_flush(const char*, fuse_file_info*) {
  wait_turn();
  return 0;
}

// Runs once, when the last use of the open file is gone, and is the one place where its descriptor
// is closed.
int op_release(const char*, fuse_file_info* fi) {
  close(fd_of(fi));
  return 0;
}

int op_fsync(const char*, int datasync, fuse_file_info* fi) {
  wait_turn();
  return result(datasync != 0 ? fdatasync(fd_of(fi)) : fsync(fd_of(fi)));
}

int op_fsyncdir(const char* path, int, fuse_file_info*) {
  wait_turn();
  const int fd = openat(g_source, rel(path).c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return -errno;
  const int rc = result(fsync(fd));
  close(fd);
  return rc;
}

int op_fallocate(const char*, int mode, off_t offset, off_t length, fuse_file_info* fi) {
  wait_turn();
  return result(fallocate(fd_of(fi), mode, offset, length));
}

int usage() {
  std::fprintf(stderr, "usage: delay_fs [--delay-ms MS] [--hold FILE] SOURCE MOUNTPOINT [FUSE OPTIONS...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int i = 1;
  for (; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--delay-ms") {
      char* end = nullptr;
      const double ms = std::strtod(argv[i + 1], &end);
      // Refuses text with no number or with more after it; !(ms >= 0) is true for NaN as well as
      // for a negative number.
      if (end == argv[i + 1] || *end != '\0' || !(ms >= 0) || ms > 60000) return usage();
      g_delay_ns = long(ms * 1e6);
    } else if (flag == "--hold") {
      g_hold = argv[i + 1];
    } else {
      break;
    }
  }
  if (argc - i < 2) return usage();
  // Opened before the mount, so the descriptor still reaches the source's own files if the mount
  // covers that directory.
  g_source = open(argv[i], O_RDONLY | O_DIRECTORY);
  if (g_source < 0) {
    std::fprintf(stderr, "delay_fs: %s: %s\n", argv[i], std::strerror(errno));
    return 1;
  }
  fuse_operations ops{};
  ops.init = op_init;
  ops.getattr = op_getattr;
  ops.access = op_access;
  ops.readdir = op_readdir;
  ops.mkdir = op_mkdir;
  ops.unlink = op_unlink;
  ops.rmdir = op_rmdir;
  ops.rename = op_rename;
  ops.chmod = op_chmod;
  ops.chown = op_chown;
  ops.truncate = op_truncate;
  ops.utimens = op_utimens;
  ops.create = op_create;
  ops.open = op_open;
  ops.read = op_read;
  ops.write = op_write;
  ops.statfs = op_statfs;
  ops.flush = op_flush;
  ops.release = op_release;
  ops.fsync = op_fsync;
  ops.fsyncdir = op_fsyncdir;
  ops.fallocate = op_fallocate;
  // fuse_main's arguments: the program, foreground, the mount point, the options given.
  std::vector<char*> args{argv[0], const_cast<char*>("-f"), argv[i + 1]};
  for (int k = i + 2; k < argc; ++k) args.push_back(argv[k]);
  return fuse_main(int(args.size()), args.data(), &ops, nullptr);
}
