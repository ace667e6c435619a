// The check judged beside its peers: the nodes that check the same storage leave their
// figures in a directory they share, one small file per node, and each check reads the
// others'. A node is slow only where it is slow against the baseline and also against its
// peers' median, as the benchmark judges a host against the other hosts; where most peers
// are slow too, the storage is, not the node. The text of a peer's file and the rule;
// nothing here touches a file (peer_files.h reads and writes them).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "health/rule.h"

namespace health {

/// The status of a check that found the storage slow on most of the nodes checked.
constexpr Status kStorageSlow = static_cast<Status>(4);

/// The first line of a peer's file; a file of another format or version is not read.
constexpr const char kPeerHeader[] = "drives_health peer 1";

/// Fresh peers needed to judge a node beside them, with fewer it is judged alone: three
/// nodes checked in the window, this one among them, so that one slow node's figures never
/// make its peers' median, and a three-node partition is judged beside itself.
constexpr int kMinPeers = 2;

/// A measurement is slow beside its peers below this share of their median: the results
/// reader's default --slow-fraction, with which a run judges a host against the others.
constexpr double kPeerShare = 0.8;

/// The default --peer-window: twice a check interval of 5 minutes, so that each peer's
/// last check is in it once a check was skipped.
constexpr double kDefaultPeerWindowSeconds = 600;

/// A peer's file from a clock this far ahead is still believed; farther is "future".
constexpr double kClockSkewSeconds = 60;

/// One node's figures from its last check.
struct PeerFigures {
  std::string node;
  double time = 0;  // when the check ended, seconds since the epoch
  long size_divisor = 1;
  std::array<Rate, kCount> rates;
};

/// The file's text.
std::string peer_text(const PeerFigures& figures);

/// What a peer's file was found to be.
enum class PeerFile { Fresh, Foreign, Cut, Future, Stale, Own };

/// Reads `text`, the file of `name` (the node that the file's name gives), at `now`,
/// judging what is older than `window` seconds stale: Fresh and `figures`, or why it is
/// not used. Foreign: another format or version, another size divisor, a node not the
/// file's; Cut: no end line; Own: `self`'s.
PeerFile read_peer(const std::string& text, const std::string& name, const std::string& self, long size_divisor,
                   double now, double window, PeerFigures& figures);

/// "10 min", "90 s", "2 h".
std::string window_text(double seconds);

/// The verdict beside peers: `alone` is judge(baseline, own); `peers` the fresh peers'
/// figures (this node's own not among them). With fewer than kMinPeers the node is judged
/// alone and the line says so. With enough, a measurement is slow only where it is also
/// below kPeerShare of the peers' median (where at least kMinPeers of them have it); where
/// the node is slow against the baseline, more than half of the peers are too, and none
/// of its measurements is below the baseline's limit times their median (the peers' median
/// the reference then, judged by the same rule), the status is kStorageSlow: a node far
/// slower than its slow peers is slow itself.
struct PeerVerdict {
  Verdict verdict;       // the status, the line, each measurement's judgement
  int peers = 0;         // fresh peers read
  bool beside = false;   // judged beside them (enough peers)
  int slow_nodes = 0;    // of this node and its peers, those slow against the baseline
  bool storage_slow = false;
  std::array<double, kCount> peer_median{};  // 0 where not judged beside peers
};
PeerVerdict judge_beside(const Baseline& baseline, const std::array<Rate, kCount>& own, const Verdict& alone,
                         const std::vector<PeerFigures>& peers, double window);

}  // namespace health
