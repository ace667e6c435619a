// The probes on which a check judges the node: I/O that must reach the device or the
// server, each call timed alone with one request in flight, as a latency probe does. The
// six workloads run mostly in the page cache and on the processor; these do not:
//  - ColdRead: 4 KiB reads at random offsets of a file whose pages are not in the cache
//    (written and made durable once, then opened O_DIRECT where the file system takes it,
//    else its pages dropped with posix_fadvise before each slice);
//  - SyncWrite: 64 KiB written in four pieces of 16 KiB a quarter of the file apart (four
//    requests that do not merge) and made durable with fdatasync, over a file written
//    once: a device slow by the request and one slow by the byte are both seen;
//  - SyncCreate: a file created, made durable with its directory (fsync of both), removed.
// A slice's figure is the median of its calls' times, so that a call delayed by a busy
// processor or a neighbour's burst does not move it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace health {

enum class Probe { ColdRead, SyncWrite, SyncCreate };
constexpr int kProbes = 3;
constexpr Probe kProbeOrder[kProbes] = {Probe::ColdRead, Probe::SyncWrite, Probe::SyncCreate};

const char* probe_name(Probe p);
/// What one call of the probe is: "reads", "writes", "creates".
const char* probe_unit(Probe p);

/// The size of one read call and of one write call, and of the files the probes read and
/// overwrite.
constexpr std::int64_t kProbeBlock = 4096;
constexpr std::int64_t kProbeWriteBlock = 65536;
constexpr int kProbeWritePieces = 4;
constexpr std::int64_t kProbeFileBytes = 1 << 20;
/// At most this many calls in one slice (half of them for SyncWrite): what a check writes
/// stays small.
constexpr int kProbeCallsPerSlice = 64;

/// The median of `seconds` (0 for none).
double median_of(std::vector<double> seconds);

/// What one slice of a probe found.
struct ProbeSlice {
  int calls = 0;            // calls that returned
  double median = 0;        // the median call's seconds
  double seconds = 0;       // the time of all its calls
  bool failed = false;      // a call failed: `op` and `error` say which and why
  std::string op;
  int error = 0;
  bool direct = false;      // ColdRead read with O_DIRECT
};

/// The probes' files in a scratch directory, written once a check (`prepare`), read and
/// overwritten by the slices, removed with the directory.
class Probes {
 public:
  explicit Probes(std::string dir) : dir_(std::move(dir)) {}
  ~Probes();
  Probes(const Probes&) = delete;
  Probes& operator=(const Probes&) = delete;

  /// Writes the files that ColdRead and SyncWrite use, once; a failure says which call
  /// failed and why.
  ProbeSlice prepare();

  /// Runs one slice of `p`: calls until `seconds` have passed or kProbeCallsPerSlice
  /// calls were made. A probe whose file was not prepared prepares it first.
  ProbeSlice slice(Probe p, double seconds);

 private:
  bool prepare(int index, ProbeSlice& out);
  std::string dir_;
  int fd_[2] = {-1, -1};        // the read file, the write file
  bool direct_ = false;
  unsigned long long seed_ = 0x9e3779b97f4a7c15ull;
  long created_ = 0;
};

}  // namespace health
