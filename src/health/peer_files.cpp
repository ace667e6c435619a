/*
 * Compares a node's storage figures with those of other nodes through a directory in which each
 * node leaves one file, NODE.peer. The exchange runs under a time limit: it opens the directory,
 * reads and sorts the entries, judges this node beside the fresh ones, and only then writes this
 * node's own file. Its outcome comes back through state that the closure co-owns, and that is read
 * only if the exchange ended in time. Files are written under a temporary name and renamed, so
 * that a reader meets a whole file or none.
 */
#include "health/peer_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "owned/owned_dir.h"
#include "slices/slices.h"

namespace health {

namespace {

constexpr const char kSuffix[] = ".peer";

bool name_char(char c, bool first) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         (!first && (c == '.' || c == '-'));
}

/// The node of a directory entry "NODE.peer"; empty for any other entry.
std::string node_of(const std::string& entry) {
  // Without the terminating null, so 5: "a.peer" (6 characters) gives "a", while ".peer" alone is
  // too short and gives nothing.
  const std::size_t suffix = sizeof kSuffix - 1;
  if (entry.size() <= suffix || entry.compare(entry.size() - suffix, suffix, kSuffix) != 0) return {};
  const std::string node = entry.substr(0, entry.size() - suffix);
  return is_peer_name(node) ? node : std::string();
}

bool write_all(int fd, const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as a failure too, or the loop could spin without progress.
    if (n <= 0) return false;
    written += std::size_t(n);
  }
  return true;
}

}  // namespace

// With no slash allowed and no leading dot, a name can neither leave the directory nor match the
// temporary files that write() makes.
bool is_peer_name(const std::string& name) {
  if (name.empty() || name.size() > 255) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (!name_char(name[i], i == 0)) return false;
  return true;
}

PeerDir::~PeerDir() {
  if (fd_ >= 0) close(fd_);
}

bool PeerDir::open(const std::string& path, uid_t owner, std::string& why) {
  // Created, where missing, readable by all: the other nodes' root reads it too.
  fd_ = drain::open_owned_dir(path, owner, why, 0755);
  owner_ = owner;
  path_ = path;
  return fd_ >= 0;
}

// A directory that cannot be listed gives the same empty result as one without peers.
PeerRead PeerDir::read(const std::string& self, long size_divisor, double now, double window) const {
  PeerRead out;
  // closedir closes the descriptor it was given, so the listing gets a duplicate and fd_ stays
  // usable for openat.
  const int listing = dup(fd_);
  if (listing < 0) return out;
  DIR* dir = fdopendir(listing);
  if (dir == nullptr) {
    close(listing);
    return out;
  }
  // The duplicate shares its offset with fd_, so an earlier listing would otherwise leave this one
  // at the end.
  rewinddir(dir);
  while (const dirent* entry = readdir(dir)) {
    const std::string node = node_of(entry->d_name);
    if (node.empty()) continue;
    // O_NONBLOCK keeps a FIFO of that name from blocking the open, and O_NOFOLLOW makes a symbolic
    // link fail and count as foreign.
    const int fd = openat(fd_, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      ++out.foreign;
      continue;
    }
    struct stat st {};
    std::string text;
    bool believed = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kPeerFileBytes &&
                    drain::unsafe(st, node, false, owner_).empty();
    // One byte over the limit, so that a file that grew after fstat is noticed and refused rather
    // than cut.
    char buffer[kPeerFileBytes + 1];
    while (believed) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        believed = n == 0;
        break;
      }
      text.append(buffer, std::size_t(n));
      believed = text.size() <= std::size_t(kPeerFileBytes);
    }
    close(fd);
    if (!believed) {
      ++out.foreign;
      continue;
    }
    PeerFigures figures;
    switch (read_peer(text, node, self, size_divisor, now, window, figures)) {
      case PeerFile::Fresh: out.fresh.push_back(figures); break;
      case PeerFile::Foreign: ++out.foreign; break;
      case PeerFile::Cut: ++out.cut; break;
      case PeerFile::Future: ++out.future; break;
      case PeerFile::Stale: ++out.stale; break;
      case PeerFile::Own: ++out.own; break;
    }
  }
  closedir(dir);
  return out;
}

bool PeerDir::write(const PeerFigures& mine, std::string& why) const {
  const std::string name = mine.node + kSuffix;
  const std::string temporary = "." + name + "." + std::to_string(long(getpid())) + ".tmp";
  // A leftover from an earlier process with the same pid would make O_EXCL fail.
  unlinkat(fd_, temporary.c_str(), 0);
  const int fd = openat(fd_, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0) {
    why = "cannot create " + path_ + "/" + temporary + " (" + std::strerror(errno) + ")";
    return false;
  }
  // The umask may have narrowed the mode given to openat; fchmod sets it in full.
  bool ok = fchmod(fd, 0644) == 0 && write_all(fd, peer_text(mine));
  // Saved before close can overwrite it; a failed close replaces it only if all went well so far.
  int error = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && renameat(fd_, temporary.c_str(), fd_, name.c_str()) == 0) return true;
  if (ok) error = errno;
  why = "cannot write " + path_ + "/" + name + " (" + std::strerror(error) + ")";
  unlinkat(fd_, temporary.c_str(), 0);
  return false;
}

}  // namespace health

namespace health {

PeerVerdict check_beside(const std::string& dir, const std::string& node, double window, const Baseline& baseline,
                         const std::array<Rate, kCount>& rates, const Verdict& alone, double now) {
  struct Shared {
    std::string refused, unwritten;
    PeerVerdict verdict;
  };
  // Shared, with the inputs captured by value, so that an exchange that outlasts the wait still
  // has valid memory to work on.
  auto shared = std::make_shared<Shared>();
  PeerFigures mine;
  mine.node = node;
  mine.time = now;
  mine.size_divisor = baseline.size_divisor;
  mine.rates = rates;
  const bool answered = within(kPeerSeconds, [shared, dir, mine, window, baseline, alone] {
    PeerDir peers;
    if (!peers.open(dir, geteuid(), shared->refused)) return;
    const PeerRead read = peers.read(mine.node, mine.size_divisor, mine.time, window);
    shared->verdict = judge_beside(baseline, mine.rates, alone, read.fresh, window);
    peers.write(mine, shared->unwritten);
  });
  PeerVerdict out;
  if (!answered) {
    // The late exchange may still be writing to shared, so the verdict is made afresh with no
    // peers.
    out = judge_beside(baseline, rates, alone, {}, window);
    out.verdict.line = alone.line + "; judged alone: the peers' directory " + dir + " did not answer within " +
                       window_text(kPeerSeconds);
    return out;
  }
  if (!shared->refused.empty()) {
    out.verdict = alone;
    out.verdict.status = kUsage;
    out.verdict.line = "drives_health: --peers: " + shared->refused;
    return out;
  }
  out = shared->verdict;
  // Failing to leave the figures only adds to the line; the verdict's status stands.
  if (!shared->unwritten.empty()) out.verdict.line += "; this node's figures not left: " + shared->unwritten;
  return out;
}

}  // namespace health
