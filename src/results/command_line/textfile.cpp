#include "results/command_line/textfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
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

/// The run time a file of the directory holds; empty where it holds none (no file, or
/// not one of ours).
std::optional<double> file_run_time(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  const std::string name = "drives_run_timestamp_seconds";
  while (std::getline(in, line)) {
    if (line.compare(0, name.size(), name) != 0) continue;
    const auto space = line.rfind(' ');
    if (space == std::string::npos) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(line.c_str() + space + 1, &end);
    return end != line.c_str() + space + 1 ? std::optional<double>(value) : std::nullopt;
  }
  return std::nullopt;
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
