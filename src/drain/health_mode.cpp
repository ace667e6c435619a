/*
 * Turns the status of a node's check into a decision, and carries the count that decision depends
 * on from one run to the next. read_counts loads the count from the node's state file,
 * decide_health combines it with the status and the node's Slurm state and returns the count to
 * keep, and write_counts replaces the file. Deciding touches neither the disk nor Slurm, so the
 * result depends on the arguments alone. health_cap_reached works out from all nodes whether
 * another drain is allowed, which decide_health takes as `capped`.
 */
#include "drain/health_mode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "drain/config.h"
#include "owned/owned_dir.h"
#include "owned/text.h"

namespace drain {

namespace {

constexpr int kMaxPasses = 1000;  // the count stops here

// Matches by substring, so "drain", "drained", "draining" and the short form "drng" all count,
// with or without a suffix; the match is case-sensitive.
bool drained(const std::string& state) {
  return state.find("drain") != std::string::npos || state.find("drng") != std::string::npos;
}

// The result is used as one name below the opened directory, so `node` must hold no slash.
std::string file_name(const std::string& node) { return "passes-" + node; }

}  // namespace

std::string health_reason(std::string_view check_line) {
  const std::size_t end = check_line.find('\n');
  return std::string(kHealthPrefix) +
         printable(trimmed_end(check_line.substr(0, end == std::string_view::npos ? check_line.size() : end)),
                   kHealthLineBytes);
}

bool is_health_reason(std::string_view reason) { return reason.substr(0, kHealthPrefix.size()) == kHealthPrefix; }

// The order of the tests matters: foreign outages first, then slow storage, then a failed check,
// and a pass last.
HealthDecision decide_health(int check_status, const NodeState& node, HealthCounts counts, int fails_to_drain,
                             bool capped) {
  // Both halves are needed: a reason with this mode's prefix on a node that is no longer drained
  // does not make the node ours.
  const bool ours = drained(node.state) && is_health_reason(node.reason);
  if (!ours && out_of_service(node.state)) return {HealthDecision::Leave, 0};
  // Counts one more run, treating a negative count as 0 and stopping at kMaxPasses so that the
  // number stays within what the state file holds.
  const auto next = [](int count) { return count < 0 ? 1 : count >= kMaxPasses ? kMaxPasses : count + 1; };
  if (check_status == kStorageSlowStatus) {
    // Neither a pass nor a fail of the node's: both counts kept.
    if (ours) return {HealthDecision::None, counts.passes < 0 ? 0 : counts.passes};
    return {HealthDecision::Storage, 0, counts.fails < 0 ? 0 : counts.fails};
  }
  if (check_status != 0) {
    // One failed check on a node this mode drained puts its passes back to 0, so the row must
    // start again.
    if (ours) return {HealthDecision::None, 0};
    const int fails = next(counts.fails);
    // With `fails_to_drain` 2, a stored 0 becomes 1 and gives Count; the next failure makes it 2
    // and goes on to Drain or Capped.
    if (fails < fails_to_drain) return {HealthDecision::Count, 0, fails};
    // Capped keeps the fails too, so the node is drained on its next failing check once the share
    // allows it.
    return {capped ? HealthDecision::Capped : HealthDecision::Drain, 0, fails};
  }
  // A pass on a node in service also clears its fails, since `fails` defaults to 0.
  if (!ours) return {HealthDecision::None, 0};
  const int now = next(counts.passes);
  return {now >= kPassesToResume ? HealthDecision::Resume : HealthDecision::Wait, now};
}

HealthDecision decide_health(int check_status, const NodeState& node, int passes) {
  return decide_health(check_status, node, HealthCounts{passes, 0}, 1, false);
}

bool health_cap_reached(const NodeStates& nodes, std::uint32_t max_share, int& drained_here, int& total) {
  drained_here = 0;
  total = int(nodes.size());
  for (const auto& [name, node] : nodes)
    if (drained(node.state) && is_health_reason(node.reason)) ++drained_here;
  // Compared by multiplying in 64 bits, which avoids rounding and overflow: with a share of 100000
  // and 100 nodes, 10 drained gives 10000000 on both sides, so the cap is reached at exactly 10.
  // No nodes at all means no cap.
  return total > 0 && std::uint64_t(drained_here) * 1000000 >= std::uint64_t(max_share) * std::uint64_t(total);
}

// A file that holds "fails N" gives 0 passes here.
bool read_passes(const std::string& dir, const std::string& node, uid_t owner, int& passes, std::string& why) {
  HealthCounts counts;
  const bool read = read_counts(dir, node, owner, counts, why);
  passes = counts.passes;
  return read;
}

bool read_counts(const std::string& dir, const std::string& node, uid_t owner, HealthCounts& counts,
                 std::string& why) {
  // Reset first, so each early return, a missing file included, leaves both counts at 0.
  counts = HealthCounts();
  Fd d(open_owned_dir(dir, owner, why));
  if (d.fd < 0) return false;
  const std::string shown = printable(dir) + "/" + printable(file_name(node));
  // O_NONBLOCK keeps the open from hanging on a FIFO with no writer, before the file type is
  // checked below.
  Fd f(openat(d.fd, file_name(node).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (f.fd < 0) {
    if (errno == ENOENT) return true;
    // With O_NOFOLLOW, Linux reports a link as ELOOP and FreeBSD as EMLINK.
    why = (errno == ELOOP || errno == EMLINK) ? shown + " is a symbolic link; not followed"
                                              : "cannot open " + shown + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (fstat(f.fd, &st) != 0) {
    why = "cannot look at " + shown + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    why = shown + " is not a regular file";
    return false;
  }
  if (why = unsafe(st, shown, false, owner); !why.empty()) return false;
  char buffer[16];
  ssize_t n;
  do n = read(f.fd, buffer, sizeof buffer);
  while (n < 0 && errno == EINTR);
  if (n < 0) {
    why = "cannot read " + shown + ": " + std::strerror(errno);
    return false;
  }
  // A count this program did not write (empty, cut, not digits) counts 0: a node then
  // waits for more passes or fails, never fewer.
  static constexpr char kFails[] = "fails ";
  // The digits start after "fails " if the file has it, else at byte 0; this also picks the count
  // that is set below.
  const ssize_t start = n >= ssize_t(sizeof kFails - 1) && std::memcmp(buffer, kFails, sizeof kFails - 1) == 0
                            ? ssize_t(sizeof kFails - 1)
                            : 0;
  int value = 0;
  ssize_t i = start;
  // Stops once the value reaches kMaxPasses, so it cannot overflow: "9999" is read whole and cut
  // to 1000, while "12345" stops before the 5, fails the newline test and counts 0.
  for (; i < n && buffer[i] >= '0' && buffer[i] <= '9' && value < kMaxPasses; ++i) value = value * 10 + (buffer[i] - '0');
  if (i > start && i < n && buffer[i] == '\n' && i + 1 == n)
    (start > 0 ? counts.fails : counts.passes) = value > kMaxPasses ? kMaxPasses : value;
  return true;
}

bool write_passes(const std::string& dir, const std::string& node, uid_t owner, int passes, std::string& why) {
  return write_counts(dir, node, owner, HealthCounts{passes, 0}, why);
}

bool write_counts(const std::string& dir, const std::string& node, uid_t owner, const HealthCounts& counts,
                  std::string& why) {
  Fd d(open_owned_dir(dir, owner, why));
  if (d.fd < 0) return false;
  const std::string name = file_name(node), temporary = name + ".new";
  const std::string shown = printable(dir) + "/" + printable(temporary);
  // Removes a leftover from an interrupted run, which would make the O_EXCL create below fail.
  unlinkat(d.fd, temporary.c_str(), 0);
  Fd f(openat(d.fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
  if (f.fd < 0) {
    why = "cannot create " + shown + ": " + std::strerror(errno);
    return false;
  }
  const auto bounded = [](int count) { return std::to_string(count < 0 ? 0 : count > kMaxPasses ? kMaxPasses : count); };
  // One line holds one count, and passes win: {0, 1} is written as "fails 1", {1, 3} as "1" and
  // {0, 0} as "0".
  const std::string text =
      counts.passes <= 0 && counts.fails > 0 ? "fails " + bounded(counts.fails) + "\n" : bounded(counts.passes) + "\n";
  // The data must be on disk before the rename, or a crash could leave the final name on an empty
  // or cut file.
  if (write(f.fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || fsync(f.fd) != 0 ||
      close(f.release()) != 0) {
    why = "cannot write " + shown + ": " + std::strerror(errno);
    unlinkat(d.fd, temporary.c_str(), 0);
    return false;
  }
  // The rename is atomic within the directory, so a reader finds the old count or the new one,
  // never a part.
  if (renameat(d.fd, temporary.c_str(), d.fd, name.c_str()) != 0) {
    why = "cannot rename " + shown + " to " + printable(name) + ": " + std::strerror(errno);
    unlinkat(d.fd, temporary.c_str(), 0);
    return false;
  }
  return true;
}

}  // namespace drain
