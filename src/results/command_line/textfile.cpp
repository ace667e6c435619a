#include "results/command_line/textfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "results/command_line/held_output.h"

namespace results {

namespace {

/// An exclusive lock on a file of the directory, held while it lives. The file is made
/// group-writable, so that every member of the directory's group can take the lock.
class DirectoryLock {
 public:
  explicit DirectoryLock(const std::string& path) {
    int flags = O_RDWR;
#ifdef O_NOFOLLOW
    flags |= O_NOFOLLOW;
#endif
    fd_ = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0664);
    if (fd_ >= 0)
      fchmod(fd_, 0664);  // whatever the umask
    else if (errno == EEXIST)
      fd_ = ::open(path.c_str(), flags);
    if (fd_ < 0) throw std::runtime_error("cannot open the lock " + path + ": " + std::strerror(errno));
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    while (fcntl(fd_, F_SETLKW, &lock) != 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd_);
      throw std::runtime_error("cannot lock " + path + ": " + std::strerror(error));
    }
  }
  ~DirectoryLock() { ::close(fd_); }  // closing releases the lock
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

 private:
  int fd_ = -1;
};

/// The run time a file of the directory holds; empty where it holds none (no file, not a
/// regular file, or not one of ours). Its family comes second in the file, so that the
/// first 64 KiB hold it; no more is read of a file anyone of the group may have put there.
std::optional<double> file_run_time(const std::string& path) {
  int flags = O_RDONLY | O_NONBLOCK;
#ifdef O_NOFOLLOW
  flags |= O_NOFOLLOW;
#endif
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) return std::nullopt;
  struct stat st;
  std::string head;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    char buf[1 << 16];
    ssize_t n;
    while (head.size() < sizeof buf && (n = ::read(fd, buf, sizeof buf - head.size())) != 0) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      head.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  const std::string name = "\ndrives_run_timestamp_seconds";
  const auto at = head.find(name);
  if (at == std::string::npos) return std::nullopt;
  const auto end = head.find('\n', at + 1);
  if (end == std::string::npos) return std::nullopt;
  const auto space = head.rfind(' ', end);
  const std::string value = head.substr(space + 1, end - space - 1);
  char* stop = nullptr;
  const double t = std::strtod(value.c_str(), &stop);
  return stop != value.c_str() && *stop == '\0' ? std::optional<double>(t) : std::nullopt;
}

}  // namespace

bool write_textfile_set(const std::string& dir, const PrometheusSet& set) {
  const std::string path = dir + "/" + prometheus_set_file_name(set.rank0_host, set.processes);
  DirectoryLock lock(dir + "/" + kTextfileLockName);
  const std::optional<double> there = file_run_time(path);
  if (there && *there > set.run_time) return false;
  // node_exporter reads the file as its own user.
  AtomicOutput file(path, 0644);
  file.stream() << set.text;
  file.stream().flush();
  if (!file.stream()) throw std::runtime_error("cannot write " + path);
  file.commit();
  return true;
}

}  // namespace results
