#include "health/probes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace health {

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct FreeAligned {
  void operator()(void* p) const { std::free(p); }
};

// A block aligned for O_DIRECT, filled with a pattern that no file system compresses away.
std::unique_ptr<char, FreeAligned> aligned_block(std::int64_t bytes) {
  void* p = nullptr;
  if (posix_memalign(&p, 4096, std::size_t(bytes)) != 0) return nullptr;
  char* c = static_cast<char*>(p);
  unsigned x = 2463534242u;
  for (std::int64_t i = 0; i < bytes; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c[i] = char(x);
  }
  return std::unique_ptr<char, FreeAligned>(c);
}

bool write_all(int fd, const char* data, std::int64_t bytes, std::int64_t offset) {
  while (bytes > 0) {
    const ssize_t n = pwrite(fd, data, std::size_t(bytes), off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    data += n;
    bytes -= n;
    offset += n;
  }
  return true;
}

void fail(ProbeSlice& out, const char* op) {
  out.failed = true;
  out.op = op;
  out.error = errno;
}

}  // namespace

const char* probe_name(Probe p) {
  switch (p) {
    case Probe::ColdRead: return "ColdRead";
    case Probe::DirectWrite: return "DirectWrite";
    case Probe::SyncWrite: return "SyncWrite";
    case Probe::SyncCreate: return "SyncCreate";
  }
  return "?";
}

const char* probe_unit(Probe p) {
  switch (p) {
    case Probe::ColdRead: return "reads";
    case Probe::DirectWrite: return "writes";
    case Probe::SyncWrite: return "writes";
    case Probe::SyncCreate: return "creates";
  }
  return "calls";
}

double median_of(std::vector<double> seconds) {
  if (seconds.empty()) return 0;
  const std::size_t n = seconds.size();
  std::nth_element(seconds.begin(), seconds.begin() + long(n / 2), seconds.end());
  const double upper = seconds[n / 2];
  if (n % 2 == 1) return upper;
  return (*std::max_element(seconds.begin(), seconds.begin() + long(n / 2)) + upper) / 2;
}

Probes::~Probes() {
  for (int fd : fd_)
    if (fd >= 0) close(fd);
}

bool Probes::prepare(int index, ProbeSlice& out) {
  static const char* const names[kProbeFiles] = {"/probe-read.tmp", "/probe-write.tmp", "/probe-direct.tmp"};
  const std::string path = dir_ + names[index];
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(out, "open"), false;
  const auto block = aligned_block(kProbeFileBytes);
  if (!block) {
    errno = ENOMEM;
    close(fd);
    return fail(out, "write"), false;
  }
  if (!write_all(fd, block.get(), kProbeFileBytes, 0)) {
    fail(out, "write");
    close(fd);
    return false;
  }
  if (fdatasync(fd) != 0) {
    fail(out, "fdatasync");
    close(fd);
    return false;
  }
  fd_[index] = fd;
  if (index == 1) return true;
#ifdef O_DIRECT
  // Reads and writes that bypass the cache where the file system takes them (not tmpfs,
  // not every FUSE file system); elsewhere the read file's pages are dropped before each
  // slice and each direct write is made durable instead. One call tells: some file systems
  // open O_DIRECT and refuse the first transfer.
  const int direct = open(path.c_str(), (index == 0 ? O_RDONLY : O_WRONLY) | O_DIRECT | O_CLOEXEC);
  if (direct >= 0) {
    const auto probe = aligned_block(kProbeBlock);
    const ssize_t n = !probe ? -1
                      : index == 0 ? pread(direct, probe.get(), std::size_t(kProbeBlock), 0)
                                   : pwrite(direct, probe.get(), std::size_t(kProbeBlock), 0);
    if (n == ssize_t(kProbeBlock)) {
      close(fd_[index]);
      fd_[index] = direct;
      direct_[index] = true;
    } else {
      close(direct);
    }
  }
#endif
#ifdef POSIX_FADV_RANDOM
  if (index == 0 && !direct_[0]) posix_fadvise(fd_[0], 0, 0, POSIX_FADV_RANDOM);  // no read-ahead of the next blocks
#endif
  return true;
}

ProbeSlice Probes::prepare() {
  ProbeSlice out;
  for (int index = 0; index < kProbeFiles; ++index)
    if (fd_[index] < 0 && !prepare(index, out)) break;
  return out;
}

ProbeSlice Probes::slice(Probe p, double seconds) {
  ProbeSlice out;
  const int index = p == Probe::ColdRead ? 0 : p == Probe::DirectWrite ? 2 : 1;
  if (p != Probe::SyncCreate && fd_[index] < 0 && !prepare(index, out)) return out;
  out.direct = p != Probe::SyncCreate && direct_[index];
  // A SyncWrite call writes kProbeWritePieces pieces a quarter of the file apart, so that
  // no two merge into one request: a device slow by the request is seen as well as one
  // slow by the byte.
  const std::int64_t size = p == Probe::SyncWrite ? kProbeWriteBlock / kProbeWritePieces : kProbeBlock;
  const int most = p == Probe::SyncWrite     ? kProbeCallsPerSlice / 2
                   : p == Probe::DirectWrite ? kDirectCallsPerSlice
                                             : kProbeCallsPerSlice;
  const auto block = aligned_block(size);
  if (!block) {
    errno = ENOMEM;
    fail(out, "read");
    return out;
  }
  const std::int64_t blocks = kProbeFileBytes / size;
  // The slice's blocks, each once, in a random order (a block read twice would come from
  // the cache the second time); a DirectWrite slice goes round them again.
  std::vector<std::int64_t> order(static_cast<std::size_t>(blocks));
  for (std::int64_t i = 0; i < blocks; ++i) order[std::size_t(i)] = i;
  for (std::int64_t i = blocks - 1; i > 0; --i) {
    seed_ = seed_ * 6364136223846793005ull + 1442695040888963407ull;
    std::swap(order[std::size_t(i)], order[std::size_t((seed_ >> 33) % std::uint64_t(i + 1))]);
  }
#ifdef POSIX_FADV_DONTNEED
  if (p == Probe::ColdRead && !direct_[0]) posix_fadvise(fd_[0], 0, 0, POSIX_FADV_DONTNEED);
#endif
  std::vector<double> times;
  const Clock::time_point start = Clock::now();
  for (int call = 0; call < most && (call == 0 || since(start) < seconds); ++call) {
    const std::int64_t offset = order[std::size_t(call) % order.size()] * size;
    const Clock::time_point begun = Clock::now();
    switch (p) {
      case Probe::ColdRead: {
        const ssize_t n = pread(fd_[0], block.get(), std::size_t(kProbeBlock), off_t(offset));
        if (n != ssize_t(kProbeBlock)) {
          if (n >= 0) errno = 0;  // a short read: the line says "unexpected end of file"
          fail(out, "read");
        }
        break;
      }
      case Probe::DirectWrite:
        if (!write_all(fd_[2], block.get(), size, offset)) fail(out, "write");
        else if (!direct_[2] && fdatasync(fd_[2]) != 0) fail(out, "fdatasync");
        break;
      case Probe::SyncWrite:
        for (int piece = 0; piece < kProbeWritePieces && !out.failed; ++piece)
          if (!write_all(fd_[1], block.get(), size, (offset + piece * kProbeFileBytes / kProbeWritePieces) %
                                                         kProbeFileBytes))
            fail(out, "write");
        if (out.failed) break;
        if (fdatasync(fd_[1]) != 0) fail(out, "fdatasync");
        break;
      case Probe::SyncCreate: {
        const std::string path = dir_ + "/probe-create-" + std::to_string(created_++) + ".tmp";
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
          fail(out, "open");
          break;
        }
        const int dir = open(dir_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fsync(fd) != 0) fail(out, "fsync");
        else if (dir < 0) fail(out, "open");
        else if (fsync(dir) != 0) fail(out, "fsync");
        close(fd);
        if (unlink(path.c_str()) != 0 && !out.failed) fail(out, "unlink");
        if (dir >= 0) close(dir);
        break;
      }
    }
    const double took = since(begun);
    if (out.failed) return out;
    times.push_back(took);
    out.seconds += took;
    ++out.calls;
  }
  out.median = median_of(times);
  return out;
}

}  // namespace health
