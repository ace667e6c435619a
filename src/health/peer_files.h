// The peers' directory on disk: one file "NODE.peer" per node, each written under a
// temporary name beginning with '.' and renamed over the last, both relative to a
// descriptor of the directory; the directory opened as the drain program opens its state
// directory (drain/owned_dir.h), so that no one but root (or the checking user) can have
// put a file there. peers.h says what the files hold and how they are judged.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "health/peers.h"

namespace health {

/// The most bytes of a peer's file that are read; a longer one is foreign.
constexpr long kPeerFileBytes = 4096;

/// Whether `name` may name a node's file: a letter, digit or underscore, then those, '.'
/// or '-', at most 255 bytes.
bool is_peer_name(const std::string& name);

/// What the directory held.
struct PeerRead {
  std::vector<PeerFigures> fresh;
  int foreign = 0, cut = 0, future = 0, stale = 0, own = 0;
};

class PeerDir {
 public:
  PeerDir() = default;
  PeerDir(const PeerDir&) = delete;
  PeerDir& operator=(const PeerDir&) = delete;
  ~PeerDir();

  /// Opens `path` (absolute) for files of root or `owner`; false and `why` when it may
  /// not be believed.
  bool open(const std::string& path, uid_t owner, std::string& why);

  /// Reads every "NODE.peer" file: regular, root's or the owner's and writable by no one
  /// else, at most kPeerFileBytes; each judged by read_peer.
  PeerRead read(const std::string& self, long size_divisor, double now, double window) const;

  /// Writes this node's file; false and `why` when it could not.
  bool write(const PeerFigures& mine, std::string& why) const;

 private:
  int fd_ = -1;
  uid_t owner_ = 0;
  std::string path_;
};

}  // namespace health

namespace health {

/// How long the peers' directory may take, reading and writing, within the check's budget.
constexpr double kPeerSeconds = 1.0;

/// The check beside its peers: opens `dir` (for files of root or the effective user),
/// reads the fresh peers' files, judges `alone` beside them (judge_beside) and leaves
/// this node's figures of `now`. A directory that may not be believed gives kUsage and
/// its line; one that does not answer within kPeerSeconds, or whose file cannot be
/// written, leaves the node judged alone and says why in the line.
PeerVerdict check_beside(const std::string& dir, const std::string& node, double window, const Baseline& baseline,
                         const std::array<Rate, kCount>& rates, const Verdict& alone, double now);

}  // namespace health
