// overhead_bench: what the benchmark's own kernels cost on top of the work they stand for.
//
// For each of the six measurements, four variants do the same work on the same files:
//   A    the kernel as the single-process suite calls it (its stream objects, file names
//        and arguments);
//   A_w  the kernel as a worker of rank 1 calls it: the worker's pool streams, its file
//        names with the real host name, and the per-cycle name formatting inside the window;
//   B    a minimal loop issuing the same system calls directly through POSIX;
//   C    (stream-based measurements only) a minimal loop making the same standard-library
//        stream calls as the kernel, without its bookkeeping.
// Variants run in turn (A A_w B C A A_w B C ...), each timed with a monotonic clock, and
// the figures are the medians over the rounds. Nothing here starts MPI.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "base/measurement.h"
#include "cluster/identity.h"
#include "cluster/stream_pools.h"
#include "machine_info.h"
#include "suites/single_suite.h"
#include "suites/worker.h"
#include "workloads/block_transfer.h"
#include "workloads/char_transfer.h"
#include "workloads/file_churn.h"

namespace {

// ---------------------------------------------------------------------------------------
// Options

struct Options {
  int rounds = 5;
  double scale = 1.0;
  std::string only;      // empty: all six
  int block_reps = 9;    // repetitions per round of the two block measurements
  std::string parent;    // where the temporary directory goes; empty: current directory
};

Options parse_options(int argc, char** argv) {
  Options o;
  CLI::App app{"What the benchmark's own kernels cost on top of the work they stand for."};
  app.option_defaults()->always_capture_default();
  app.add_option("--rounds", o.rounds, "rounds of every measurement")->check(CLI::Range(1, INT_MAX));
  const CLI::Validator fraction(
      [](std::string& text) {
        double f = 0;
        return CLI::detail::lexical_cast(text, f) && f > 0 && f <= 1 ? std::string()
                                                                      : "must be above 0 and at most 1, not " + text;
      },
      "(0,1]");
  app.add_option("--scale", o.scale, "multiply every count by this factor, e.g. 0.01 (1: the real counts)")
      ->check(fraction);
  std::vector<std::string> names;
  for (int m = 0; m <= static_cast<int>(Measurement::HighWrite); ++m)
    names.emplace_back(measurement_name(static_cast<Measurement>(m)));
  app.add_option("--only", o.only, "run one measurement (empty: all six)")->check(CLI::IsMember(names));
  app.add_option("--block-reps", o.block_reps,
                 "runs of each variant per round for HighRead/HighWrite; the round's figure is their median")
      ->check(CLI::Range(1, INT_MAX));
  app.add_option("--dir", o.parent,
                 "create the temporary working directory under PATH (empty: the current directory, "
                 "else $TMPDIR, else /tmp)");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    std::exit(app.exit(e) == 0 ? 0 : 2);
  }
  return o;
}

// ---------------------------------------------------------------------------------------
// The temporary working directory

std::string g_parent_dir;  // where the run started
std::string g_work_dir;    // absolute path of the temporary directory, empty when none

void remove_work_dir() {
  if (g_work_dir.empty()) return;
  if (DIR* d = opendir(g_work_dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      unlink((g_work_dir + "/" + e->d_name).c_str());
    }
    closedir(d);
  }
  if (chdir(g_parent_dir.c_str()) != 0) {
    // The directory is removed by absolute path whatever the working directory is.
  }
  rmdir(g_work_dir.c_str());
  g_work_dir.clear();
}

void on_signal(int sig) {
  remove_work_dir();
  signal(sig, SIG_DFL);
  raise(sig);
}

bool make_work_dir(const std::string& parent) {
  char* cwd = getcwd(nullptr, 0);
  g_parent_dir = cwd != nullptr ? cwd : ".";
  std::free(cwd);
  std::vector<std::string> candidates;
  if (!parent.empty()) {
    candidates.push_back(parent);
  } else {
    candidates.push_back(g_parent_dir);
    if (const char* t = std::getenv("TMPDIR")) candidates.push_back(t);
    candidates.push_back("/tmp");
  }
  for (const auto& dir : candidates) {
    std::string templ = dir + "/overhead_bench.XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) continue;
    if (chdir(buf.data()) != 0) {
      rmdir(buf.data());
      continue;
    }
    char* abs = getcwd(nullptr, 0);
    g_work_dir = abs != nullptr ? abs : buf.data();
    std::free(abs);
    std::atexit(remove_work_dir);
    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);
    return true;
  }
  return false;
}




// ---------------------------------------------------------------------------------------
// Measurements and variants

enum Variant { kA, kAW, kB, kC, kVariants };
constexpr const char* kVariantNames[kVariants] = {"A", "A_w", "B", "C"};

// One variant of one measurement. `run` is the timed part and returns the number of
// failed operations (checked after the clock stops); `before` and `after` are untimed.
struct VariantRun {
  std::function<std::uint64_t()> run;
  std::function<void()> before;
  std::function<void()> after;
};

struct Goal {
  Variant num;
  Variant den;
  double bound;
};

struct MeasurementPlan {
  Measurement m;
  const char* unit;      // "files/s", "M acc/s", "MiB/s"
  double count;          // files, accesses or bytes of one run
  double unit_divisor;   // rate / unit_divisor is printed
  bool block;            // repeated block_reps times per round
  VariantRun v[kVariants];
  std::function<void()> setup;     // once before the rounds
  std::function<void()> teardown;  // once after them
  std::vector<Goal> goals;
};

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// The counts of one run, scaled.
struct Counts {
  long churn;                 // cycles of each churn
  std::uint64_t first;        // first pass of the character transfers = file length
  std::uint64_t second;       // second pass and its offset (single suite: 8388608)
  std::uint64_t worker_q;     // rank 1's second pass and offset (8388608)
  std::int64_t divisor;       // block divisor: single suite 2, rank 1's rank + 1 = 2
};

Counts scaled_counts(double scale) {
  Counts c;
  c.churn = std::max(1L, std::lround(double(kChurnCycles) * scale));
  c.first = std::max<std::uint64_t>(2, std::uint64_t(std::llround(double(kCharPassLength) * scale)));
  c.second = c.first / 2;
  c.worker_q = c.first / 2;
  c.divisor = kSingleDivisor;
  if (scale == 1.0) {
    c.churn = kChurnCycles;
    c.first = kCharPassLength;
    c.second = kSingleSecondPass;
    c.worker_q = worker_second_pass(1);
  }
  return c;
}

// ---------------------------------------------------------------------------------------
// Shared state of the variants

constexpr int kWorkerRank = 1;
char g_host[kProcNameCapacity];           // file-safe host name, as a worker makes it
char g_worker_char_file[kFileNameCapacity];   // "data64-ppc-1 @host.tmp"
char g_worker_block_file[kFileNameCapacity];  // "data64-ppc-1 @host"
char g_worker_name_m[kFileNameCapacity];      // the worker's filename_m, formatted in its window
char g_worker_name_mh[kFileNameCapacity];     // the worker's filename_mh, formatted in its window

// Reference streams of the C variants, constructed before main like the product's.
std::ofstream c_out_churn;
std::ifstream c_in_churn;
std::ofstream c_out_chars;
std::ifstream c_in_chars;

// Block held between the timed part and the untimed release of a read variant, and the
// block every write variant writes.
char* g_held_block = nullptr;
std::int64_t g_held_size = 0;
char* g_write_block = nullptr;

bool write_whole(int fd, const char* p, std::uint64_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= std::uint64_t(w);
  }
  return true;
}

bool read_whole(int fd, char* p, std::uint64_t n) {
  while (n > 0) {
    const ssize_t r = read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= std::uint64_t(r);
  }
  return true;
}

// Creates `path` holding `length` fill characters, written back to the disk, so that
// every reader finds the same clean pages in the cache.
void make_read_file(const char* path, std::uint64_t length) {
  unlink(path);
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  std::vector<char> fill(length, kFillChar);
  if (fd < 0 || !write_whole(fd, fill.data(), length) || fsync(fd) != 0 || close(fd) != 0) {
    std::perror("overhead_bench: cannot create the read file");
    std::exit(1);
  }
  // Read it once so that its pages are warm for every variant, the first included.
  const int rd = open(path, O_RDONLY);
  std::vector<char> sink(length);
  if (rd < 0 || !read_whole(rd, sink.data(), length) || close(rd) != 0) {
    std::perror("overhead_bench: cannot read the read file");
    std::exit(1);
  }
}

// The worker's file of the same content: a second name of the same file, so the same
// inode and the same cached pages.
void link_worker_name(const char* existing, const char* worker_name) {
  unlink(worker_name);
  if (link(existing, worker_name) != 0) {
    std::perror("overhead_bench: cannot link the worker's file name");
    std::exit(1);
  }
}

std::vector<MeasurementPlan> make_plans(const Counts& n) {
  std::vector<MeasurementPlan> plans;
  const char* const low_file = kLowChurnFile;
  const char* const high_file = kHighChurnFile;
  const char* const char_file = kSingleCharFile;
  const char* const block_file = kSingleBlockFile;
  const auto unlink_path = [](const char* p) { return [p] { unlink(p); }; };
  const double transfer_accesses = double(n.first + n.second);

  // ---- LowerFiles
  {
    MeasurementPlan p{Measurement::LowerFiles, "files/s", double(n.churn), 1.0, false, {}, {}, {}, {}};
    p.v[kA].run = [=] { return churn_files_stream(fout_temp_x, fin_temp_x, low_file, n.churn).failed; };
    p.v[kAW].run = [=] {
      const int me = kWorkerRank;
      return churn_files_stream(fout_temp_x_m[me], fin_temp_x_m[me], filename, n.churn, [&] {
               format_worker_file_name(filename, sizeof filename, me, g_host, true);
             }).failed;
    };
    p.v[kB].run = [=] {
      std::uint64_t failed = 0;
      for (long i = 0; i < n.churn; ++i) {
        const int w = open(low_file, O_WRONLY | O_CREAT | O_TRUNC, 0666);
        const int r = open(low_file, O_RDONLY);
        failed += (w < 0) + (r < 0);
        failed += close(r) != 0;
        failed += close(w) != 0;
        failed += unlink(low_file) != 0;
      }
      return failed;
    };
    p.v[kC].run = [=] {
      for (long i = 0; i < n.churn; ++i) {
        c_out_churn.open(low_file, std::ios::out | std::ios::binary);
        c_in_churn.open(low_file, std::ios::in | std::ios::binary);
        c_in_churn.close();
        c_out_churn.close();
        std::remove(low_file);
      }
      return std::uint64_t(c_out_churn.fail() || c_in_churn.fail());
    };
    p.v[kA].before = p.v[kB].before = p.v[kC].before = unlink_path(low_file);
    p.v[kAW].before = unlink_path(g_worker_char_file);
    p.goals = {{kA, kC, 0.97}, {kAW, kC, 0.95}};
    plans.push_back(std::move(p));
  }

  // ---- HigherFiles
  {
    MeasurementPlan p{Measurement::HigherFiles, "files/s", double(n.churn), 1.0, false, {}, {}, {}, {}};
    p.v[kA].run = [=] { return churn_files_handle(high_file, n.churn, handle).failed; };
    p.v[kAW].run = [=] {
      const int me = kWorkerRank;
      return churn_files_handle(filenamex, n.churn, handle0[me], [&] {
               format_worker_file_name(filenamex, sizeof filenamex, me, g_host, true);
             }).failed;
    };
    p.v[kB].run = [=] {
      std::uint64_t failed = 0;
      for (long i = 0; i < n.churn; ++i) {
        const int fd = open(high_file, O_RDWR | O_CREAT, 0777);
        failed += fd < 0;
        failed += close(fd) != 0;
        failed += unlink(high_file) != 0;
      }
      return failed;
    };
    p.v[kA].before = p.v[kB].before = unlink_path(high_file);
    p.v[kAW].before = unlink_path(g_worker_char_file);
    p.goals = {{kA, kB, 0.97}, {kAW, kB, 0.95}};
    plans.push_back(std::move(p));
  }

  // ---- LowWrite: every variant starts with no file and writes one of n.first bytes.
  {
    MeasurementPlan p{Measurement::LowWrite, "M acc/s", transfer_accesses, 1e6, false, {}, {}, {}, {}};
    p.v[kA].run = [=] {
      position = n.second;
      return write_chars(fout_temp, char_file, n.first, n.second, position).failed;
    };
    p.v[kAW].run = [=] {
      const int me = kWorkerRank;
      format_worker_file_name(g_worker_name_m, sizeof g_worker_name_m, me, g_host, true);
      return write_chars(fout_temp1[me], g_worker_name_m, n.first, n.worker_q, n.worker_q).failed;
    };
    p.v[kB].run = [=] {
      std::uint64_t failed = 0;
      const char c = kFillChar;
      const int fd = open(char_file, O_WRONLY | O_CREAT | O_TRUNC, 0666);
      failed += fd < 0;
      for (std::uint64_t i = 0; i < n.first; ++i) failed += write(fd, &c, 1) != 1;
      failed += lseek(fd, 0, SEEK_SET) != 0;
      failed += lseek(fd, off_t(n.second), SEEK_SET) != off_t(n.second);
      for (std::uint64_t i = 0; i < n.second; ++i) failed += write(fd, &c, 1) != 1;
      failed += close(fd) != 0;
      return failed;
    };
    p.v[kC].run = [=] {
      std::ofstream& out = c_out_chars;
      out.open(char_file, std::ios::out | std::ios::binary);
      for (std::uint64_t i = 0; i < n.first; ++i) {
        out.put(kFillChar);
        out.flush();
      }
      out.seekp(0);
      out.seekp(std::streamoff(n.second));
      for (std::uint64_t i = 0; i < n.second; ++i) {
        out.put(kFillChar);
        out.flush();
      }
      out.close();
      return std::uint64_t(out.fail());
    };
    p.v[kA].before = p.v[kB].before = p.v[kC].before = unlink_path(char_file);
    p.v[kAW].before = unlink_path(g_worker_char_file);
    p.v[kA].after = p.v[kB].after = p.v[kC].after = unlink_path(char_file);
    p.v[kAW].after = unlink_path(g_worker_char_file);
    p.goals = {{kA, kC, 0.97}, {kAW, kC, 0.95}, {kA, kB, 0.88}};
    plans.push_back(std::move(p));
  }

  // ---- LowRead: one file of n.first fill characters, read by all, the worker through a
  // second name of it.
  {
    MeasurementPlan p{Measurement::LowRead, "M acc/s", transfer_accesses, 1e6, false, {}, {}, {}, {}};
    p.setup = [=] {
      make_read_file(char_file, n.first);
      link_worker_name(char_file, g_worker_char_file);
      c_in_chars.rdbuf()->pubsetbuf(nullptr, 0);  // before the first open, as the kernel does
    };
    p.v[kA].run = [=] { return read_chars(fin_data, char_file, n.second, n.second, std::cout).failed; };
    p.v[kAW].run = [=] {
      const int me = kWorkerRank;
      return read_chars(fin_data1[me], g_worker_char_file, n.worker_q, n.worker_q, std::cout).failed;
    };
    p.v[kB].run = [=] {
      std::uint64_t failed = 0;
      char c;
      const int fd = open(char_file, O_RDONLY);
      failed += fd < 0;
      failed += lseek(fd, 0, SEEK_SET) != 0;
      std::uint64_t got = 0;
      while (read(fd, &c, 1) == 1) ++got;
      failed += got != n.first;
      failed += lseek(fd, 0, SEEK_SET) != 0;
      failed += lseek(fd, off_t(n.second), SEEK_SET) != off_t(n.second);
      for (std::uint64_t i = 0; i < n.second; ++i) failed += read(fd, &c, 1) != 1;
      failed += close(fd) != 0;
      return failed;
    };
    p.v[kC].run = [=] {
      std::ifstream& in = c_in_chars;
      in.open(char_file, std::ios::in | std::ios::binary);
      in.seekg(0);
      while (in.good()) {
        in.get();
        in.sync();
      }
      in.clear();
      in.seekg(0);
      in.seekg(std::streamoff(n.second));
      for (std::uint64_t i = 0; i < n.second; ++i) {
        in.get();
        in.sync();
      }
      const bool good = in.good();
      in.close();
      return std::uint64_t(!good);
    };
    p.goals = {{kA, kC, 0.97}, {kAW, kC, 0.95}, {kA, kB, 0.83}};
    plans.push_back(std::move(p));
  }

  // ---- HighRead: the same file, whole and then its second half, into a new block.
  {
    const double bytes = double(n.first) + double(n.first / std::uint64_t(n.divisor));
    MeasurementPlan p{Measurement::HighRead, "MiB/s", bytes, 1048576.0, true, {}, {}, {}, {}};
    p.setup = [=] {
      make_read_file(char_file, n.first);
      link_worker_name(char_file, g_worker_char_file);
    };
    const auto release = [] {
      delete[] g_held_block;
      g_held_block = nullptr;
    };
    p.v[kA].run = [=] {
      BlockRead read = read_block(fin_datah, char_file, n.divisor);
      g_held_block = read.block;
      g_held_size = read.size;
      return read.outcome.failed + (read.size != std::int64_t(n.first));
    };
    p.v[kAW].run = [=] {
      const int me = kWorkerRank;
      BlockRead read = read_block(fin_data1h[me], g_worker_char_file, me + 1);
      g_held_block = read.block;
      g_held_size = read.size;
      return read.outcome.failed + (read.size != std::int64_t(n.first));
    };
    p.v[kB].run = [=] {
      std::uint64_t failed = 0;
      const int fd = open(char_file, O_RDONLY);
      failed += fd < 0;
      const off_t end = lseek(fd, 0, SEEK_END);
      failed += end != off_t(n.first);
      char* block = new char[std::size_t(end)];
      failed += lseek(fd, 0, SEEK_SET) != 0;
      failed += !read_whole(fd, block, std::uint64_t(end));
      const off_t part = end / off_t(n.divisor);
      failed += lseek(fd, part, SEEK_SET) != part;
      failed += !read_whole(fd, block, std::uint64_t(part));
      failed += close(fd) != 0;
      g_held_block = block;
      g_held_size = end;
      return failed;
    };
    p.v[kA].after = p.v[kAW].after = p.v[kB].after = release;
    p.goals = {{kA, kB, 0.97}, {kAW, kB, 0.95}};
    plans.push_back(std::move(p));
  }

  // ---- HighWrite: a block of n.first bytes, whole and then its first half at the middle.
  {
    const double bytes = double(n.first) + double(n.first / std::uint64_t(n.divisor));
    MeasurementPlan p{Measurement::HighWrite, "MiB/s", bytes, 1048576.0, true, {}, {}, {}, {}};
    p.setup = [=] {
      // The block the suite writes is the one its read filled: fill characters, touched.
      g_write_block = new char[n.first];
      std::memset(g_write_block, kFillChar, n.first);
    };
    p.teardown = [] {
      delete[] g_write_block;
      g_write_block = nullptr;
    };
    const std::int64_t size = std::int64_t(n.first);
    p.v[kA].run = [=] {
      return write_block(fout_data, block_file, g_write_block, size, n.divisor).failed;
    };
    p.v[kAW].run = [=] {
      const int me = kWorkerRank;
      format_worker_file_name(g_worker_name_mh, sizeof g_worker_name_mh, me, g_host, false);
      return write_block(fout_data1[me], g_worker_name_mh, g_write_block, size, me + 1).failed;
    };
    p.v[kB].run = [=] {
      std::uint64_t failed = 0;
      const int fd = open(block_file, O_WRONLY | O_CREAT | O_TRUNC, 0666);
      failed += fd < 0;
      failed += !write_whole(fd, g_write_block, std::uint64_t(size));
      const off_t part = off_t(size / n.divisor);
      failed += lseek(fd, part, SEEK_SET) != part;
      failed += !write_whole(fd, g_write_block, std::uint64_t(part));
      failed += close(fd) != 0;
      return failed;
    };
    p.v[kA].before = p.v[kB].before = unlink_path(block_file);
    p.v[kAW].before = unlink_path(g_worker_block_file);
    p.v[kA].after = p.v[kB].after = unlink_path(block_file);
    p.v[kAW].after = unlink_path(g_worker_block_file);
    p.goals = {{kA, kB, 0.97}, {kAW, kB, 0.95}};
    plans.push_back(std::move(p));
  }
  return plans;
}

// ---------------------------------------------------------------------------------------
// Running and reporting

struct Figures {
  bool present[kVariants] = {};
  std::vector<double> rates[kVariants];      // wall-clock rate, one per round
  std::vector<double> cpu_rates[kVariants];  // count / (user + system CPU time), one per round
  std::uint64_t failures[kVariants] = {};
  double med[kVariants] = {};
  double cpu_med[kVariants] = {};
};

struct Sample {
  double rate;
  double cpu_rate;
};

// User plus system CPU time of this process so far. Unlike the wall clock it does not
// grow while other processes hold the cores.
double cpu_seconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + 1e-6 * double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
}

Sample run_once(MeasurementPlan& p, int v, Figures& f) {
  VariantRun& r = p.v[v];
  if (r.before) r.before();
  const double cpu0 = cpu_seconds();
  const auto t0 = std::chrono::steady_clock::now();
  const std::uint64_t failed = r.run();
  const double seconds = seconds_since(t0);
  const double cpu = cpu_seconds() - cpu0;
  if (r.after) r.after();
  f.failures[v] += failed;
  return {p.count / seconds, p.count / cpu};
}

Figures run_plan(MeasurementPlan& p, const Options& o) {
  Figures f;
  for (int v = 0; v < kVariants; ++v) f.present[v] = bool(p.v[v].run);
  if (p.setup) p.setup();
  for (int round = 0; round < o.rounds; ++round) {
    const int reps = p.block ? o.block_reps : 1;
    std::vector<double> wall[kVariants], cpu[kVariants];
    for (int k = 0; k < reps; ++k)
      for (int v = 0; v < kVariants; ++v)
        if (f.present[v]) {
          const Sample s = run_once(p, v, f);
          wall[v].push_back(s.rate);
          cpu[v].push_back(s.cpu_rate);
        }
    for (int v = 0; v < kVariants; ++v)
      if (f.present[v]) {
        f.rates[v].push_back(median(wall[v]));
        f.cpu_rates[v].push_back(median(cpu[v]));
      }
    std::fprintf(stderr, "  %s: round %d of %d done\n", measurement_name(p.m), round + 1, o.rounds);
  }
  if (p.teardown) p.teardown();
  for (int v = 0; v < kVariants; ++v)
    if (f.present[v]) {
      f.med[v] = median(f.rates[v]);
      f.cpu_med[v] = median(f.cpu_rates[v]);
    }
  return f;
}

std::string rate_text(double rate, const MeasurementPlan& p) {
  char text[48];
  const double x = rate / p.unit_divisor;
  if (p.unit_divisor == 1.0)
    std::snprintf(text, sizeof text, "%.0f", x);
  else
    std::snprintf(text, sizeof text, "%.3f", x);
  return text;
}

struct GoalLine {
  std::string text;
  bool met;
  bool known;
};

std::vector<GoalLine> g_goal_lines;

void print_plan(const MeasurementPlan& p, const Figures& f) {
  const bool files = p.m == Measurement::LowerFiles || p.m == Measurement::HigherFiles;
  const char* counted = files ? "files" : p.block ? "bytes" : "accesses";
  std::printf("\n%s  (%.0f %s per run; rates in %s)\n", measurement_name(p.m), p.count, counted, p.unit);
  std::printf("  %-7s %14s %14s %14s   %14s %9s\n", "variant", "median", "min", "max", "median by CPU",
              "failures");
  for (int v = 0; v < kVariants; ++v) {
    if (!f.present[v]) {
      std::printf("  %-7s %14s %14s %14s   %14s %9s\n", kVariantNames[v], "-", "-", "-", "-", "-");
      continue;
    }
    const auto [lo, hi] = std::minmax_element(f.rates[v].begin(), f.rates[v].end());
    std::printf("  %-7s %14s %14s %14s   %14s %9llu\n", kVariantNames[v], rate_text(f.med[v], p).c_str(),
                rate_text(*lo, p).c_str(), rate_text(*hi, p).c_str(), rate_text(f.cpu_med[v], p).c_str(),
                (unsigned long long)f.failures[v]);
  }
  const Variant pairs[4][2] = {{kA, kB}, {kA, kC}, {kAW, kB}, {kAW, kC}};
  const auto print_ratios = [&](const char* label, auto ratio_of) {
    std::printf("  %-22s", label);
    for (const auto& pr : pairs) {
      if (f.present[pr[0]] && f.present[pr[1]])
        std::printf("  %s/%s %.3f", kVariantNames[pr[0]], kVariantNames[pr[1]], ratio_of(pr[0], pr[1]));
      else
        std::printf("  %s/%s   -  ", kVariantNames[pr[0]], kVariantNames[pr[1]]);
    }
    std::printf("\n");
  };
  print_ratios("ratios of medians:", [&](int a, int b) { return f.med[a] / f.med[b]; });
  // Variants of one round run next to each other in time, so their ratio is little
  // disturbed by the machine's speed drifting between rounds: the goals use it.
  const auto paired_ratio = [&](int a, int b) {
    std::vector<double> r;
    for (std::size_t i = 0; i < f.rates[a].size(); ++i) r.push_back(f.rates[a][i] / f.rates[b][i]);
    return median(r);
  };
  print_ratios("median of per-round:", paired_ratio);
  print_ratios("by CPU time:", [&](int a, int b) { return f.cpu_med[a] / f.cpu_med[b]; });
  for (const Goal& g : p.goals) {
    char text[160];
    const bool known = f.present[g.num] && f.present[g.den] && f.med[g.den] > 0;
    const double ratio = known ? paired_ratio(g.num, g.den) : 0;
    const bool met = known && ratio >= g.bound;
    char figure[16] = "n/a";
    if (known) std::snprintf(figure, sizeof figure, "%.3f", ratio);
    std::snprintf(text, sizeof text, "%-12s %3s/%-2s >= %.2f : %6s  %s", measurement_name(p.m), kVariantNames[g.num],
                  kVariantNames[g.den], g.bound, figure, !known ? "n/a" : met ? "goal met" : "MISSED");
    std::printf("  goal: %s\n", text);
    g_goal_lines.push_back({text, met, known});
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse_options(argc, argv);
  const Counts n = scaled_counts(o.scale);

#ifdef __GLIBC__
  // A fixed mmap threshold: every large block is a fresh mapping, released when freed,
  // as the suite's single block is in a fresh process. Without it, glibc would move the
  // threshold up after the first free and later blocks would reuse faulted-in heap pages.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif

  // The host part of the worker's file names, as a worker makes it from its processor
  // name (OpenMPI reports the host name).
  char hostname[kProcNameCapacity] = {};
  if (gethostname(hostname, sizeof hostname - 1) != 0) std::strcpy(hostname, "localhost");
  file_safe_name(hostname, g_host, sizeof g_host);
  format_worker_file_name(g_worker_char_file, sizeof g_worker_char_file, kWorkerRank, g_host, true);
  format_worker_file_name(g_worker_block_file, sizeof g_worker_block_file, kWorkerRank, g_host, false);

  std::vector<MeasurementPlan> plans = make_plans(n);
  if (!o.only.empty()) {
    const auto keep = std::find_if(plans.begin(), plans.end(),
                                   [&](const MeasurementPlan& p) { return o.only == measurement_name(p.m); });
    if (keep == plans.end()) {
      std::fprintf(stderr, "overhead_bench: no measurement named %s\n", o.only.c_str());
      return 2;
    }
    plans = {std::move(*keep)};
  }

  if (!make_work_dir(o.parent)) {
    std::perror("overhead_bench: cannot create a temporary working directory");
    return 1;
  }

  std::printf("overhead_bench: the benchmark's kernels against the same work done directly\n");
  std::printf("%s\n", machine_line().c_str());
  std::printf("load average at start: %s\n", load_average().c_str());
  std::printf("working directory: %s\n", g_work_dir.c_str());
  std::printf("scale %g: churn %ld cycles; transfers %llu + %llu characters (rank 1: + %llu); block file %llu bytes%s\n",
              o.scale, n.churn, (unsigned long long)n.first, (unsigned long long)n.second,
              (unsigned long long)n.worker_q, (unsigned long long)n.first,
              o.scale == 1.0 ? " (the real counts)" : " (scaled: figures not comparable with full-size runs)");
  std::printf(
      "method: variants run in turn A A_w B C per round, %d rounds; rate = count / elapsed (steady_clock);\n"
      "  figures are the median and range over the rounds; goals are judged on the median of the per-round ratios.\n"
      "  HighRead and HighWrite run each variant %d times per round (interleaved) and take the median of\n"
      "  those as the round's figure. Every variant starts from the same state: no output file (removed\n"
      "  untimed before and after each run); the read file is written once, synced and read through\n"
      "  before the rounds, so all reads find warm clean pages; A_w reads it through a second (hard-link)\n"
      "  name. Block reads allocate a new block inside the window in every variant, each a fresh mapping\n"
      "  (fixed malloc mmap threshold), freed untimed.\n"
      "  A = kernel as the single-process suite calls it, A_w = as worker rank 1 calls it (pool streams,\n"
      "  per-cycle/per-window name formatting, host '%s'), B = the same system calls through POSIX,\n"
      "  C = the same stream calls without the kernel's bookkeeping (stream measurements only).\n"
      "  Also shown, to tell overhead from the machine's own drift: the ratios of the medians,\n"
      "  and rates by this process's own CPU time (user + system, getrusage) instead of the wall clock.\n",
      o.rounds, o.block_reps, g_host);
  std::fflush(stdout);

  for (auto& p : plans) {
    const Figures f = run_plan(p, o);
    print_plan(p, f);
  }

  std::printf("\ngoals (median of per-round ratios):\n");
  int missed = 0;
  for (const auto& g : g_goal_lines) {
    std::printf("  %s\n", g.text.c_str());
    missed += g.known && !g.met;
  }
  std::printf("%d of %zu goals missed\n", missed, g_goal_lines.size());
  std::printf("load average at end: %s; date: %s\n", load_average().c_str(), now_text().c_str());
  remove_work_dir();
  return 0;
}
