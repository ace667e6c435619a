// The probes: I/O that must reach the device or the server, each call timed alone with one
// request in flight, as a latency probe does. The six workloads run mostly in the page
// cache and on the processor; these do not:
//  - ColdRead: 4 KiB reads at random offsets of a file whose pages are not in the cache
//    (written and made durable once, then opened O_DIRECT where the file system takes it,
//    else its pages dropped with posix_fadvise before each slice);
//  - DirectWrite: 4 KiB written at random offsets of a file written once, O_DIRECT where
//    the file system takes it (each write a request to the device or the server), else
//    each write made durable with fdatasync;
//  - SyncWrite: 64 KiB written in four pieces of 16 KiB a quarter of the file apart (four
//    requests that do not merge) and made durable with fdatasync;
//  - SyncCreate: a file created, made durable with its directory (fsync of both), removed.
// The node is judged on ColdRead and DirectWrite. SyncWrite and SyncCreate are reported:
// a cache flush waits for whatever else the node has written (a neighbour's write-back
// makes them as slow as a device throttled to a thousand requests a second), and the
// journal's threads wait for the processor, so on their own they cannot tell a slow path
// to the storage from a busy node.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace health {

enum class Probe { ColdRead, DirectWrite, SyncWrite, SyncCreate };
constexpr int kProbes = 4;
constexpr Probe kProbeOrder[kProbes] = {Probe::ColdRead, Probe::DirectWrite, Probe::SyncWrite, Probe::SyncCreate};

/// The probes the node is judged on (the others are reported).
constexpr bool probe_judged(Probe p) { return p == Probe::ColdRead || p == Probe::DirectWrite; }

const char* probe_name(Probe p);
/// What one call of the probe is: "reads", "writes", "creates".
const char* probe_unit(Probe p);

/// The size of one read call and of one write call, and of the files the probes read and
/// overwrite.
constexpr std::int64_t kProbeBlock = 4096;
constexpr std::int64_t kProbeWriteBlock = 65536;
constexpr int kProbeWritePieces = 4;
constexpr std::int64_t kProbeFileBytes = 1 << 20;
/// The files the probes write once a check: ColdRead's, SyncWrite's and DirectWrite's.
constexpr int kProbeFiles = 3;
/// At most this many calls in one slice (half of them for SyncWrite): what a check writes
/// stays small.
constexpr int kProbeCallsPerSlice = 64;
/// At most this many calls in a DirectWrite slice (2 MiB): more than a throttle lets
/// through at once (a cgroup's allowance of 100 ms, 100 requests at 1,000 a second), so
/// that the slice's mean call sees the throttle's wait.
constexpr int kDirectCallsPerSlice = 512;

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
  bool direct = false;      // ColdRead read, or DirectWrite wrote, with O_DIRECT
};

/// The probes' files in a scratch directory, written once a check (`prepare`), read and
/// overwritten by the slices, removed with the directory.
class Probes {
 public:
  explicit Probes(std::string dir) : dir_(std::move(dir)) {}
  ~Probes();
  Probes(const Probes&) = delete;
  Probes& operator=(const Probes&) = delete;

  /// Writes the files that ColdRead, DirectWrite and SyncWrite use, once; a failure says
  /// which call failed and why.
  ProbeSlice prepare();

  /// Runs one slice of `p`: calls until `seconds` have passed or kProbeCallsPerSlice
  /// calls were made. A probe whose file was not prepared prepares it first.
  ProbeSlice slice(Probe p, double seconds);

 private:
  bool prepare(int index, ProbeSlice& out);
  std::string dir_;
  int fd_[kProbeFiles] = {-1, -1, -1};  // the read file, the durable write file, the direct write file
  bool direct_[kProbeFiles] = {false, false, false};
  unsigned long long seed_ = 0x9e3779b97f4a7c15ull;
  long created_ = 0;
};

}  // namespace health
