// footprint_bench: what the benchmark costs before its first measurement and how much
// memory one of its processes holds at its peak.
//
//  (a) construction of the process-wide stream objects and name tables that exist
//      before main: timed on copies of the same objects (placement new into static
//      storage, in a fresh process per repetition so that every page is touched for the
//      first time, as in the real program, and again in-process on pages already
//      touched), and timed on the real executable itself through init_clock_preload;
//  (b) peak resident memory of every process of a 1-process and a 3-process job of the
//      real executable, and of a program that only starts and stops MPI, each process
//      run under peak_rss_wrapper;
//  (c) a breakdown of where that memory goes.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cluster/identity.h"
#include "launcher_flags.h"
#include "machine_info.h"

#ifndef FOOTPRINT_EXE
// The FOOTPRINT_ macros are fallbacks for names the build does not define. A program name without
// a slash is looked up in PATH, because run_program starts its child with execvp.
#define FOOTPRINT_EXE "drives_mpi_ppc64_freebsd"
#endif
#ifndef FOOTPRINT_WRAPPER
#define FOOTPRINT_WRAPPER "peak_rss_wrapper"
#endif
#ifndef FOOTPRINT_MINIMAL_MPI
#define FOOTPRINT_MINIMAL_MPI "minimal_mpi"
#endif
#ifndef FOOTPRINT_PRELOAD
#define FOOTPRINT_PRELOAD ""
#endif
#ifndef FOOTPRINT_MPIEXEC
#define FOOTPRINT_MPIEXEC "mpiexec"
#endif
#ifndef FOOTPRINT_NUMPROC_FLAG
#define FOOTPRINT_NUMPROC_FLAG "-n"
#endif

namespace {

// ---------------------------------------------------------------------------------------
// The objects that exist before main, as static storage that is never touched before a
// repetition constructs into it.

constexpr int kPoolSlots = MAX_RANKS;  // 4096
// Six pools (fout_temp_x_m, fin_temp_x_m, fout_temp1, fin_data1, fin_data1h, fout_data1) and
// six single streams (fout_temp_x, fin_temp_x, fout_temp, fin_data, fin_datah, fout_data).
constexpr int kNameTables = 6;         // procname1_temp .. procname6_temp

// Raw storage for N objects of T. As a namespace-scope object it has no constructor of its own to
// run, so construct alone decides when the T objects come to life and when their pages are first
// written. The caller keeps the balance: destroy only after construct, and no second construct
// before a destroy, since nothing here records the state.
template <class T, int N>
struct Slab {
  // The alignment of the whole array is enough for every element: rows lie sizeof(T) bytes apart,
  // and sizeof(T) is a multiple of T's alignment.
  alignas(T) unsigned char bytes[N][sizeof(T)];
  // The storage is declared as bytes, so std::launder is needed to get from its address a pointer
  // that may be used for the T living there. It is valid only between construct and destroy.
  T* at(int i) { return std::launder(reinterpret_cast<T*>(bytes[i])); }
  void construct() {
    for (int i = 0; i < N; ++i) new (bytes[i]) T();
  }
  void destroy() {
    for (int i = 0; i < N; ++i) at(i)->~T();
  }
};

// In the order of the real definitions: pools, single streams, name tables.
Slab<std::ofstream, kPoolSlots> pool_fout_temp_x_m;
Slab<std::ifstream, kPoolSlots> pool_fin_temp_x_m;
Slab<std::ofstream, kPoolSlots> pool_fout_temp1;
Slab<std::ifstream, kPoolSlots> pool_fin_data1;
Slab<std::ifstream, kPoolSlots> pool_fin_data1h;
Slab<std::ofstream, kPoolSlots> pool_fout_data1;
Slab<std::ofstream, 1> single_fout_temp_x;
Slab<std::ifstream, 1> single_fin_temp_x;
Slab<std::ofstream, 1> single_fout_temp;
Slab<std::ifstream, 1> single_fin_data;
Slab<std::ifstream, 1> single_fin_datah;
Slab<std::ofstream, 1> single_fout_data;
// An array of six slabs, not one slab of six times the size, so that construct_names and
// destroy_all handle it table by table.
Slab<std::string, kPoolSlots> names[kNameTables];

void construct_pools() {
  pool_fout_temp_x_m.construct();
  pool_fin_temp_x_m.construct();
  pool_fout_temp1.construct();
  pool_fin_data1.construct();
  pool_fin_data1h.construct();
  pool_fout_data1.construct();
}

void construct_singles() {
  single_fout_temp_x.construct();
  single_fin_temp_x.construct();
  single_fout_temp.construct();
  single_fin_data.construct();
  single_fin_datah.construct();
  single_fout_data.construct();
}

void construct_names() {
  for (auto& n : names) n.construct();
}

void construct_all() {
  construct_pools();
  construct_singles();
  construct_names();
}

// Which objects a repetition constructs.
enum class Group { All, Pools, Names };

// Undoes construct_all with the groups in reverse order: names, single streams, pools. It expects
// all three groups to be alive, so it cannot follow construct_pools or construct_names alone; the
// children that build a single group leave through _exit without destroying anything.
void destroy_all() {
  for (auto& n : names) n.destroy();
  single_fout_data.destroy();
  single_fin_datah.destroy();
  single_fin_data.destroy();
  single_fout_temp.destroy();
  single_fin_temp_x.destroy();
  single_fout_temp_x.destroy();
  pool_fout_data1.destroy();
  pool_fin_data1h.destroy();
  pool_fin_data1.destroy();
  pool_fout_temp1.destroy();
  pool_fin_temp_x_m.destroy();
  pool_fout_temp_x_m.destroy();
}

// The + 1 adds the single streams to the pools: three pools of 4096 and three single objects make
// 3 * 4097 = 12291 objects of each stream type. Only the total printed in part (c) uses this sum;
// the separate rows there compute pools and singles on their own.
constexpr std::size_t kStreamBytes = 3 * (kPoolSlots + 1) * sizeof(std::ofstream) + 3 * (kPoolSlots + 1) * sizeof(std::ifstream);
constexpr std::size_t kNameBytes = std::size_t(kNameTables) * kPoolSlots * sizeof(std::string);

// ---------------------------------------------------------------------------------------
// Small helpers

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

struct Stats {
  double median = 0, min = 0, max = 0;
  std::size_t n = 0;
};

// Takes the vector by value because it sorts it, and the caller's order stays as it was. An empty
// input gives n = 0 and zeros. For an even count the median is the mean of the two middle values:
// 4, 1, 3, 2 sorts to 1, 2, 3, 4 and gives 0.5 * (2 + 3) = 2.5; for 5, 1, 3 it is element 1 of the
// sorted values, 3.
Stats stats_of(std::vector<double> v) {
  Stats s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.n = v.size();
  s.min = v.front();
  s.max = v.back();
  s.median = s.n % 2 == 1 ? v[s.n / 2] : 0.5 * (v[s.n / 2 - 1] + v[s.n / 2]);
  return s;
}




// A file that cannot be opened gives an empty string, not an error. The callers notice it because
// the marker they search for is then absent.
std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

const char* verdict(bool met) { return met ? "goal met" : "MISSED"; }

std::string mib(double kib) {
  char text[32];
  if (kib < 1024.0 && kib > -1024.0)
    std::snprintf(text, sizeof text, "%.1f KiB", kib);
  else
    std::snprintf(text, sizeof text, "%.1f MiB", kib / 1024.0);
  return text;
}

// ---------------------------------------------------------------------------------------
// Running programs

std::string g_work_root;  // temporary directory of this run, removed at the end

void remove_tree(const std::string& path) {
  // Only what this program created: directories of runs holding plain files.
  const std::string cmd = "rm -rf -- '" + path + "'";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "footprint_bench: could not remove %s\n", path.c_str());
}

// Runs `argv` in `dir` with standard input from /dev/null and standard output and error
// into `log`; `env` adds variables for the child. Returns the wait status, or -1.
int run_program(const std::vector<std::string>& argv, const std::string& dir, const std::string& log,
                const std::vector<std::pair<std::string, std::string>>& env = {}) {
  // The caller gets the raw wait status, not an exit code. A child that cannot set itself up
  // leaves with 126 and one whose program cannot be started with 127; on the usual encoding the
  // latter shows up as 127 * 256 = 32512 in the "wait status" texts of part (b).
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // The directory changes before the log is opened and the program started, so a relative log
    // path, or a relative program path with a slash in it, counts from `dir` and not from where
    // the bench was started.
    if (chdir(dir.c_str()) != 0) _exit(126);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) _exit(126);
    dup2(in, 0);
    // Standard output and error are duplicates of one descriptor and so share one file offset.
    // Opening the log twice would give two offsets, and the two streams would overwrite each
    // other's text.
    dup2(out, 1);
    dup2(out, 2);
    // Set after the fork, so the variables reach only the started program. An LD_PRELOAD given
    // here must not remain in the bench's own environment, where later jobs would inherit it.
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // execvp finds the end of the arguments by this null pointer. The other pointers refer to the
    // strings in `argv`, which stay alive until the exec replaces the process.
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only if execvp failed. _exit skips the exit handlers and leaves alone the stdio
    // buffers copied from the parent; exit would write any text pending in them a second time.
    _exit(127);
  }
  int status = 0;
  // A signal can interrupt the wait without the child having ended, so EINTR means wait again; any
  // other error is reported as -1.
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return status;
}

// The result of mkdir is not looked at. An existing directory is simply reused, and one that could
// not be created shows up later, when the child's chdir fails and it exits with 126.
std::string make_dir(const std::string& name) {
  const std::string path = g_work_root + "/" + name;
  mkdir(path.c_str(), 0755);
  return path;
}

// ---------------------------------------------------------------------------------------
// (a) construction before main

// User and system CPU seconds of this process so far.
double cpu_user_sys(double& sys) {
  // Hands back two figures, the user time as the return value and the system time through `sys`,
  // both from one getrusage call so that they belong to the same moment.
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  sys = double(ru.ru_stime.tv_sec) + 1e-6 * double(ru.ru_stime.tv_usec);
  return double(ru.ru_utime.tv_sec) + 1e-6 * double(ru.ru_utime.tv_usec);
}

// Travels through a pipe as raw bytes, so it must stay trivially copyable: no strings, no
// pointers. The value -1 marks a repetition that delivered nothing.
struct ColdSample {
  double ms = -1;       // wall clock
  double user_ms = -1;  // CPU time in the process
  double sys_ms = -1;   // CPU time in the kernel (page faults)
  long faults = -1;     // minor page faults
};

// One cold repetition: a fresh process whose static storage has never been touched.
ColdSample cold_construction(Group group) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  // The child shares the parent's memory until one of them writes. The storage still counts as
  // untouched in the child only while the parent itself has constructed nothing in it.
  const pid_t pid = fork();
  if (pid < 0) return {};
  if (pid == 0) {
    close(fds[0]);
    rusage r0{};
    getrusage(RUSAGE_SELF, &r0);
    double sys0 = 0;
    const double user0 = cpu_user_sys(sys0);
    const auto t0 = std::chrono::steady_clock::now();
    switch (group) {
      case Group::All: construct_all(); break;
      case Group::Pools: construct_pools(); break;
      case Group::Names: construct_names(); break;
    }
    ColdSample c;
    // The wall clock is read before the second round of getrusage calls, so their cost stays out
    // of the timed window, as the first round does by coming before t0.
    c.ms = ms_since(t0);
    double sys1 = 0;
    const double user1 = cpu_user_sys(sys1);
    rusage r1{};
    getrusage(RUSAGE_SELF, &r1);
    c.user_ms = 1000 * (user1 - user0);
    c.sys_ms = 1000 * (sys1 - sys0);
    c.faults = r1.ru_minflt - r0.ru_minflt;
    // The struct is a few dozen bytes, far less than a pipe holds, so this write does not wait for
    // the parent to read.
    const ssize_t w = write(fds[1], &c, sizeof c);
    _exit(w == sizeof c ? 0 : 1);
  }
  // The parent must give up its own copy of the write end before it reads. Otherwise a child that
  // died before writing would leave the pipe open, and the read below would wait for ever instead
  // of seeing the end of the data.
  close(fds[1]);
  ColdSample c;
  // Anything but a full struct is dropped and replaced by the -1 defaults, so half-filled figures
  // do not get out.
  if (read(fds[0], &c, sizeof c) != sizeof c) c = ColdSample{};
  close(fds[0]);
  int status;
  // Collects the ended child so that it does not remain as a zombie; whether the sample is good
  // was already decided by the read.
  waitpid(pid, &status, 0);
  return c;
}

struct InitClock {
  bool ok = false;
  double ms = 0;
  long rss_before_kib = -1;
  long rss_at_main_kib = -1;
};

InitClock parse_init_clock(const std::string& log) {
  InitClock r;
  // The line is searched for anywhere in the log, since the program may print text of its own.
  // `ok` becomes true only when all three numbers are read; 2500000 ns then gives 2.5 ms.
  const auto at = log.find("init_clock: ");
  if (at == std::string::npos) return r;
  long long ns = 0;
  if (std::sscanf(log.c_str() + at, "init_clock: static_init_ns %lld rss_before_kib %ld rss_at_main_kib %ld", &ns,
                  &r.rss_before_kib, &r.rss_at_main_kib) == 3) {
    r.ok = true;
    r.ms = double(ns) / 1e6;
  }
  return r;
}

struct InitClockSeries {
  bool ok = false;
  Stats ms;
  long rss_before_kib = -1;  // of the last repetition
  long rss_at_main_kib = -1;
};

InitClockSeries time_static_init(const std::string& program, const std::string& preload, int reps) {
  InitClockSeries s;
  // Without a readable preload library the series ends here with ok = false, before any program is
  // started, and the report shows "n/a" for the real executable or leaves the row out for the
  // minimal one.
  if (preload.empty() || access(preload.c_str(), R_OK) != 0) return s;
  const std::string dir = make_dir("init_clock");
  const std::string log = dir + "/log";
  std::vector<double> ms;
  for (int i = 0; i < reps; ++i) {
    run_program({program}, dir, log, {{"LD_PRELOAD", preload}, {"INIT_CLOCK_EXIT", "1"}});
    const InitClock c = parse_init_clock(read_text(log));
    // One repetition without its clock line discards the whole series, so a median that is shown
    // rests on exactly `reps` values. The exit status of the program plays no part in this.
    if (!c.ok) return s;
    ms.push_back(c.ms);
    s.rss_before_kib = c.rss_before_kib;
    s.rss_at_main_kib = c.rss_at_main_kib;
  }
  s.ok = true;
  s.ms = stats_of(ms);
  return s;
}

// ---------------------------------------------------------------------------------------
// (b) peak resident memory of MPI jobs

struct JobResult {
  // True only if the launcher ended with status 0 and a figure arrived for every rank. The map can
  // still hold the figures of some ranks when this is false, and part (b) prints those.
  bool ok = false;
  int status = 0;
  double seconds = 0;
  std::map<int, long> maxrss_kib;  // by rank
  std::string log;
};

// Runs `mpiexec preflags numproc_flag np wrapper program`, so the wrapper is what the launcher
// starts as each rank, and reads the wrapper's lines back from the log. The log lies beside the
// run directory, not in it, and so stays apart from the files the program creates there.
JobResult run_job(const std::string& mpiexec, const std::vector<std::string>& preflags, const std::string& numproc_flag,
                  int np, const std::string& wrapper, const std::string& program, const std::string& name) {
  JobResult r;
  const std::string dir = make_dir(name);
  r.log = dir + ".log";
  std::vector<std::string> argv = {mpiexec};
  argv.insert(argv.end(), preflags.begin(), preflags.end());
  argv.insert(argv.end(), {numproc_flag, std::to_string(np), wrapper, program});
  const auto t0 = std::chrono::steady_clock::now();
  r.status = run_program(argv, dir, r.log);
  r.seconds = ms_since(t0) / 1000.0;
  std::istringstream lines(read_text(r.log));
  std::string line;
  while (std::getline(lines, line)) {
    // The marker may stand anywhere in the line, so text that a launcher puts in front of a rank's
    // output does no harm.
    const auto at = line.find("peak_rss_wrapper: rank ");
    if (at == std::string::npos) continue;
    int rank = -1;
    long pid = 0, kib = 0;
    int status = 0;
    if (std::sscanf(line.c_str() + at, "peak_rss_wrapper: rank %d pid %ld maxrss_kib %ld status %d", &rank, &pid, &kib,
                    &status) == 4)
      r.maxrss_kib[rank] = kib;
  }
  // The map is keyed by rank, so its size counts distinct ranks: a job of 3 needs figures for
  // three different ranks, and a repeated line for one rank does not make up for a missing one.
  r.ok = r.status == 0 && int(r.maxrss_kib.size()) == np;
  return r;
}

struct Options {
  int reps = 9;
  std::vector<int> nps = {1, 3};
  bool runs = true;
  std::string exe = FOOTPRINT_EXE;
  std::string dir;  // parent of the temporary directory
};

Options parse_options(int argc, char** argv) {
  Options o;
  CLI::App app{"Start-up cost and peak resident memory of the benchmark executable."};
  app.option_defaults()->always_capture_default();
  app.add_option("--reps", o.reps, "repetitions of the construction timings")
      ->check(CLI::Range(1, INT_MAX));
  app.add_option("--np", o.nps,
                 "process counts of the peak-memory jobs, comma-separated; each runs the full "
                 "benchmark: about 80 s for 1 process, minutes for 3")
      ->delimiter(',')
      ->check(CLI::Range(1, INT_MAX));
  bool no_runs = false;
  app.add_flag("--no-runs", no_runs, "skip the peak-memory jobs of the benchmark (the minimal MPI jobs still run)");
  app.add_option("--exe", o.exe, "the benchmark executable");
  app.add_option("--dir", o.dir, "parent of the temporary working directory (empty: $TMPDIR or /tmp)");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 reports a request for help as a parse error too. app.exit prints the text and returns
    // 0 for it, which becomes exit status 0; a wrong option becomes 2, apart from the 1 that main
    // returns for a failed job.
    std::exit(app.exit(e) == 0 ? 0 : 2);
  }
  o.runs = !no_runs;
  return o;
}

// Removes the temporary directory, then restores the default action and raises the same signal
// again, so that the process still ends as killed by it and a calling shell can tell.
void on_signal(int sig) {
  if (!g_work_root.empty()) remove_tree(g_work_root);
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse_options(argc, argv);
  const std::string wrapper = FOOTPRINT_WRAPPER;
  const std::string minimal = FOOTPRINT_MINIMAL_MPI;
  const std::string preload = FOOTPRINT_PRELOAD;
  const std::string mpiexec = FOOTPRINT_MPIEXEC;
  const std::string numproc_flag = FOOTPRINT_NUMPROC_FLAG;
  // The flags this launcher needs for a local job (none for some launchers, which
  // reject those of others), and as root those it needs besides.
  std::vector<std::string> preflags;
  // The flag tables end with a null pointer, so a launcher that needs no flags has a table holding
  // only that. All these flags must precede the process count and the program in the command,
  // which is why run_job takes them separately.
  for (const char* const* flag = kLauncherLocalFlags; *flag != nullptr; ++flag) preflags.push_back(*flag);
  if (geteuid() == 0)
    for (const char* const* flag = kLauncherRootFlags; *flag != nullptr; ++flag) preflags.push_back(*flag);

  std::string parent = o.dir;
  if (parent.empty()) parent = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp";
  std::string templ = parent + "/footprint_bench.XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy of
  // the template; the finished name is read back from the buffer.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) {
    std::perror("footprint_bench: cannot create a temporary directory");
    return 1;
  }
  // Set before the handlers are installed, so that a signal arriving from then on finds the
  // directory to remove.
  g_work_root = buf.data();
  signal(SIGINT, on_signal);
  signal(SIGTERM, on_signal);

  std::printf("footprint_bench: start-up cost and peak memory of the benchmark\n");
  std::printf("%s\n", machine_line().c_str());
  std::printf("load average at start: %s\n", load_average().c_str());
  std::printf("benchmark executable: %s\n\n", o.exe.c_str());
  std::fflush(stdout);

  // ---- (a) construction before main
  std::vector<double> cold, cold_user, cold_sys, cold_faults, cold_pools, cold_names, warm, destruction;
  // This loop has to come before the one that calls construct_all in this process. Children forked
  // afterwards would inherit pages already written, and their construction would copy used pages
  // instead of touching fresh ones.
  for (int i = 0; i < o.reps; ++i) {
    const ColdSample c = cold_construction(Group::All);
    cold.push_back(c.ms);
    cold_user.push_back(c.user_ms);
    cold_sys.push_back(c.sys_ms);
    cold_faults.push_back(double(c.faults));
    cold_pools.push_back(cold_construction(Group::Pools).ms);
    cold_names.push_back(cold_construction(Group::Names).ms);
  }
  for (int i = 0; i < o.reps; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    construct_all();
    warm.push_back(ms_since(t0));
    const auto t1 = std::chrono::steady_clock::now();
    // Destroying in every pass releases what the objects own and leaves plain storage for the next
    // construct_all; without it each pass would construct over live objects.
    destroy_all();
    destruction.push_back(ms_since(t1));
  }
  const Stats s_cold = stats_of(cold), s_warm = stats_of(warm), s_destr = stats_of(destruction);
  const InitClockSeries real_init = time_static_init(o.exe, preload, o.reps);
  // The same clock on a program that only starts and stops MPI gives the level to compare with.
  // Part (c) subtracts its memory at main from the benchmark's.
  const InitClockSeries minimal_init = time_static_init(minimal, preload, o.reps);

  std::printf("(a) objects constructed before main: %d x 3 std::ofstream + %d x 3 std::ifstream (pools),\n"
              "    3 + 3 single streams, %d x %d std::string (name tables)\n",
              kPoolSlots, kPoolSlots, kNameTables, kPoolSlots);
  std::printf("  %-58s %9s %9s %9s\n", "what (milliseconds, median of the repetitions)", "median", "min", "max");
  const auto row = [](const char* what, const Stats& s) {
    std::printf("  %-58s %9.3f %9.3f %9.3f\n", what, s.median, s.min, s.max);
  };
  row("same objects, placement new, fresh process (first touch)", s_cold);
  row("  of which CPU time in the process (constructors)", stats_of(cold_user));
  row("  of which CPU time in the kernel (first-touch page faults)", stats_of(cold_sys));
  std::printf("  %-58s %9.0f\n", "  minor page faults (count)", stats_of(cold_faults).median);
  row("  the six stream pools alone, fresh process", stats_of(cold_pools));
  row("  the six name tables alone, fresh process", stats_of(cold_names));
  row("same objects, placement new, pages already touched", s_warm);
  row("their destruction, pages already touched", s_destr);
  if (real_init.ok) {
    row("real executable: its whole static initialisation", real_init.ms);
  } else {
    std::printf("  %-58s %9s\n", "real executable: its whole static initialisation", "n/a");
  }
  if (minimal_init.ok) row("minimal MPI program: the same clock, nothing to construct", minimal_init.ms);
  std::printf("  (%d repetitions each. The real executable is timed unchanged through init_clock_preload:\n"
              "   from entering __libc_start_main, after the shared libraries' initialisers, to the entry of\n"
              "   main; that covers every global constructor of the program, pools, single streams, name\n"
              "   tables, the result stream, getcwd and the iostream set-up, whatever their order. The split of\n"
              "   CPU time between process and kernel is the kernel's own accounting, which is approximate.)\n",
              o.reps);
  std::printf("  goal: construction before main <= 10 ms: placement new, fresh process: %.3f ms  %s\n", s_cold.median,
              verdict(s_cold.median <= 10.0));
  if (real_init.ok)
    std::printf("  goal: construction before main <= 10 ms: real executable:              %.3f ms  %s\n",
                real_init.ms.median, verdict(real_init.ms.median <= 10.0));
  else
    std::printf("  goal: construction before main <= 10 ms: real executable: n/a (no LD_PRELOAD clock here)\n");
  std::printf("\n");
  std::fflush(stdout);

  // ---- (b) peak resident memory
  struct Job {
    std::string what;
    int np;
    JobResult r;
  };
  std::vector<Job> jobs;
  // The minimal jobs run for the same process counts as the benchmark and also under --no-runs, so
  // the reference rows are there in either case.
  for (int np : o.nps) {
    std::fprintf(stderr, "footprint_bench: minimal MPI program, %d process(es)\n", np);
    jobs.push_back({"minimal MPI program", np, run_job(mpiexec, preflags, numproc_flag, np, wrapper, minimal,
                                                      "minimal_np" + std::to_string(np))});
  }
  if (o.runs) {
    for (int np : o.nps) {
      std::fprintf(stderr, "footprint_bench: the benchmark, %d process(es) (full size; this takes a while)\n", np);
      jobs.push_back({"benchmark", np, run_job(mpiexec, preflags, numproc_flag, np, wrapper, o.exe,
                                               "benchmark_np" + std::to_string(np))});
    }
  }
  std::printf("(b) peak resident memory per process (ru_maxrss of each rank's process, from wait4)\n");
  std::printf("  %-20s %5s %5s %12s %9s  %s\n", "program", "procs", "rank", "peak RSS", "job time", "goal <= 32 MiB");
  // Stay at -1 unless a job of one process delivers a figure for rank 0. With `--np 3` alone both
  // remain -1, and the lines of part (c) that need them are left out.
  long bench_peak_1 = -1;
  long minimal_peak_1 = -1;
  for (const Job& j : jobs) {
    if (j.r.maxrss_kib.empty()) {
      std::printf("  %-20s %5d %5s %12s %8.1fs  (no figures; wait status %d; see the log below)\n", j.what.c_str(),
                  j.np, "-", "n/a", j.r.seconds, j.r.status);
      continue;
    }
    for (const auto& [rank, kib] : j.r.maxrss_kib) {
      // The text in `what` doubles as the kind of job, so it must match the string given when the
      // job was added. A mismatch would print "(reference)" in place of a verdict and store the
      // peak as that of the minimal program.
      const bool is_bench = j.what == "benchmark";
      std::printf("  %-20s %5d %5d %12s %8.1fs  %s\n", j.what.c_str(), j.np, rank, mib(double(kib)).c_str(),
                  j.r.seconds, is_bench ? verdict(kib <= 32 * 1024) : "(reference)");
      if (j.np == 1 && rank == 0) (is_bench ? bench_peak_1 : minimal_peak_1) = kib;
    }
    if (!j.r.ok) std::printf("    (job ended with wait status %d)\n", j.r.status);
  }
  std::printf("\n");

  // ---- (c) where the memory goes
  std::printf("(c) breakdown\n");
  std::printf("  %-72s %12s\n", "item", "size");
  // Takes bytes and converts to the KiB that mib expects, which is why figures measured in KiB are
  // multiplied by 1024 before they are passed in.
  const auto item = [](const std::string& what, double bytes) {
    std::printf("  %-72s %12s\n", what.c_str(), mib(bytes / 1024.0).c_str());
  };
  char text[160];
  std::snprintf(text, sizeof text, "stream pools: 3 x %d std::ofstream (%zu B each)", kPoolSlots, sizeof(std::ofstream));
  item(text, 3.0 * kPoolSlots * sizeof(std::ofstream));
  std::snprintf(text, sizeof text, "stream pools: 3 x %d std::ifstream (%zu B each)", kPoolSlots, sizeof(std::ifstream));
  item(text, 3.0 * kPoolSlots * sizeof(std::ifstream));
  std::snprintf(text, sizeof text, "name tables: 6 x %d std::string (%zu B each)", kPoolSlots, sizeof(std::string));
  item(text, double(kNameBytes));
  item("single streams: 3 std::ofstream + 3 std::ifstream", 3.0 * (sizeof(std::ofstream) + sizeof(std::ifstream)));
  std::printf("    (all of the above touched by their constructors, so resident from before main: %s)\n",
              mib((double(kStreamBytes) + double(kNameBytes)) / 1024.0).c_str());
  // A fixed figure, not a measurement: 16777216 bytes are 16384 KiB, the same amount that the
  // calculation of the rest below subtracts. The two must change together.
  item("block buffer of the block read (kept to the end of the process)", 16777216.0);
  std::snprintf(text, sizeof text, "a stream's own buffer while it is open (BUFSIZ = %d)", BUFSIZ);
  item(text, double(BUFSIZ));
  // 36 * 4096 * 8 bytes = 1179648 bytes, or 1152 KiB, printed as "1.1 MiB". It is the size of the
  // tables, an upper bound on what they keep resident.
  item("per-rank result tables (36 x 4096 doubles; resident only where touched)", 36.0 * kPoolSlots * sizeof(double));
  if (real_init.ok && minimal_init.ok) {
    item("resident at entry of main: the benchmark", double(real_init.rss_at_main_kib) * 1024);
    item("resident at entry of main: minimal MPI program", double(minimal_init.rss_at_main_kib) * 1024);
    item("  difference: what the benchmark's statics and libraries add", 1024.0 * double(real_init.rss_at_main_kib -
                                                                                         minimal_init.rss_at_main_kib));
  }
  if (minimal_peak_1 >= 0) item("peak of the minimal MPI program, 1 process (MPI's own share)", double(minimal_peak_1) * 1024);
  if (bench_peak_1 >= 0 && minimal_peak_1 >= 0 && real_init.ok && minimal_init.ok) {
    const double statics_kib = double(real_init.rss_at_main_kib - minimal_init.rss_at_main_kib);
    // All terms are in KiB. With a benchmark peak of 30000, a minimal peak of 9000 and 4000 for
    // the statics, the rest is 30000 - 9000 - 4000 - 16384 = 616 KiB. It is a remainder of
    // separate runs, so it can come out negative.
    const double rest_kib = double(bench_peak_1) - double(minimal_peak_1) - statics_kib - 16384.0;
    item("peak of the benchmark, 1 process", double(bench_peak_1) * 1024);
    item("  = MPI's share + statics + 16 MiB block + the rest; the rest", rest_kib * 1024);
  }
  std::printf("\nload average at end: %s; date: %s\n", load_average().c_str(), now_text().c_str());
  bool any_failed = false;
  // Only the jobs of part (b) decide the exit status. A missed goal or an absent init clock is
  // printed but still ends with 0.
  for (const Job& j : jobs) any_failed |= !j.r.ok;
  if (any_failed) {
    for (const Job& j : jobs)
      if (!j.r.ok) {
        std::printf("\nlog of the failed job (%s, %d process(es)):\n%s\n", j.what.c_str(), j.np,
                    read_text(j.r.log).substr(0, 4000).c_str());
      }
  }
  // Comes last because the logs printed above lie inside this directory.
  remove_tree(g_work_root);
  return any_failed ? 1 : 0;
}
