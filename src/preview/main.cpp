// drives_preview: launched as the benchmark is, in the directory to be measured, it runs
// each of the benchmark's six workloads for a short slice on every rank at once and
// forecasts how long the benchmark's run of the same job would take. It measures nothing
// that the benchmark reports and leaves no file behind.
#include <mpi.h>

#include <sys/statvfs.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "base/ranks.h"
#include "base/sizes.h"
#include "preview/forecast.h"
#include "preview/report.h"
#include "slices/slices.h"

extern char** environ;

namespace {

constexpr int kStorageFailure = 1;
// How long a rank waits for the calls before and after the slices, and for its client to
// send the writes of the low write's slice that it acknowledged early.
constexpr double kProbeSeconds = 3;
constexpr double kDrainSeconds = 4;

int world_rank = 0;
int world_size = 1;

/// Every rank's `text` (one line, no line feed), gathered on rank 0 in rank order.
std::vector<std::string> gather_text(const std::string& text) {
  char mine[kProcNameCapacity * 2] = {};
  std::snprintf(mine, sizeof mine, "%s", text.c_str());
  std::vector<char> all(world_rank == 0 ? sizeof mine * std::size_t(world_size) : 0);
  MPI_Gather(mine, int(sizeof mine), MPI_CHAR, all.data(), int(sizeof mine), MPI_CHAR, 0, MPI_COMM_WORLD);
  std::vector<std::string> out;
  for (int r = 0; world_rank == 0 && r < world_size; ++r) out.emplace_back(all.data() + r * sizeof mine);
  return out;
}

template <std::size_t N>
std::vector<std::array<double, N>> gather_values(const std::array<double, N>& mine) {
  std::vector<std::array<double, N>> all(world_rank == 0 ? std::size_t(world_size) : 0);
  MPI_Gather(mine.data(), int(N), MPI_DOUBLE, all.data(), int(N), MPI_DOUBLE, 0, MPI_COMM_WORLD);
  return all;
}

/// Waits for every rank without keeping a core busy, so that a rank that takes no part in
/// a slice leaves the cores to those that do and to the file system's own processes.
void quiet_barrier() {
  MPI_Request request;
  MPI_Ibarrier(MPI_COMM_WORLD, &request);
  int done = 0;
  for (MPI_Test(&request, &done, MPI_STATUS_IGNORE); !done; MPI_Test(&request, &done, MPI_STATUS_IGNORE))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

/// Rank 0's verdict, the same on every rank afterwards.
bool agree(bool ok) {
  int flag = ok ? 1 : 0;
  MPI_Bcast(&flag, 1, MPI_INT, 0, MPI_COMM_WORLD);
  return flag == 1;
}

std::string reason(int error) { return error != 0 ? std::strerror(error) : "unexpected end of file"; }

/// Can this rank create a file in the working directory? Empty when yes, else why not.
std::string try_create(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return std::string("cannot create a file in the directory (") + std::strerror(errno) + ")";
  close(fd);
  std::remove(path.c_str());
  return "";
}

/// How many of a worker's records would wait in their sends for rank 0: 0, 1 (the first
/// alone) or kMeasurements. It must be the first message between the ranks, as a
/// worker's first record is in a run: some transports (OpenMPI over TCP) connect two
/// processes only at their first message, and only once the receiver calls MPI, which
/// rank 0 does after its whole suite. Each worker sends two records shaped as the
/// benchmark's (two tables of `world_size` doubles, its processor name, a table of
/// `world_size` ints) while rank 0 holds back its receives for a while, before each; a
/// send that returns only once rank 0 receives shows a record that waits. The messages go
/// on a tag of their own.
int waiting_records_probe(const char* name, int name_length) {
  constexpr int kProbeTag = 30;
  constexpr double kHoldSeconds = 0.4;
  std::vector<double> table(std::size_t(world_size), 0.0);
  std::vector<int> ranks(std::size_t(world_size), 0);
  double waited[2] = {0, 0};
  for (int record = 0; record < 2; ++record) {
    if (world_rank == 0) {
      std::this_thread::sleep_for(std::chrono::duration<double>(kHoldSeconds));
      char name_in[kProcNameCapacity];
      for (int w = 1; w < world_size; ++w) {
        MPI_Recv(table.data(), world_size, MPI_DOUBLE, w, kProbeTag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
        MPI_Recv(table.data(), world_size, MPI_DOUBLE, w, kProbeTag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
        MPI_Recv(name_in, kProcNameCapacity, MPI_CHAR, w, kProbeTag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
        MPI_Recv(ranks.data(), world_size, MPI_INT, w, kProbeTag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
      }
    } else {
      const double start = MPI_Wtime();
      MPI_Send(table.data(), world_size, MPI_DOUBLE, 0, kProbeTag, MPI_COMM_WORLD);
      MPI_Send(table.data(), world_size, MPI_DOUBLE, 0, kProbeTag, MPI_COMM_WORLD);
      MPI_Send(name, name_length, MPI_CHAR, 0, kProbeTag, MPI_COMM_WORLD);
      MPI_Send(ranks.data(), world_size, MPI_INT, 0, kProbeTag, MPI_COMM_WORLD);
      waited[record] = MPI_Wtime() - start;
    }
    // Every rank on to the next record together: rank 0's hold starts after the sends.
    MPI_Barrier(MPI_COMM_WORLD);
  }
  double longest[2] = {0, 0};
  MPI_Reduce(waited, longest, 2, MPI_DOUBLE, MPI_MAX, 0, MPI_COMM_WORLD);
  int waiting = 0;
  if (longest[0] > kHoldSeconds / 2) waiting = longest[1] > kHoldSeconds / 2 ? kMeasurements : 1;
  MPI_Bcast(&waiting, 1, MPI_INT, 0, MPI_COMM_WORLD);
  return waiting;
}

/// The machine's load average over the last minute and its processors online; -1 where
/// the system does not tell.
std::array<double, 2> machine_load() {
  double load[1] = {-1};
  if (getloadavg(load, 1) != 1) load[0] = -1;
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  return {load[0], cores > 0 ? double(cores) : -1};
}

/// The standard output of `argv` run directly (no shell), empty where it cannot be started,
/// fails or has not ended within `seconds` (then it is killed by its process id).
std::string command_output(const std::vector<std::string>& argv, double seconds) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return "";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
  posix_spawn_file_actions_addclose(&actions, pipe_ends[1]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_ends[1]);
  std::string out;
  if (spawned != 0) {
    close(pipe_ends[0]);
    return "";
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                            std::chrono::duration<double>(seconds));
  bool ended = false;
  while (out.size() < (1 << 20)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    struct pollfd p {pipe_ends[0], POLLIN, 0};
    const int ready = poll(&p, 1, int(left.count()));
    if (ready < 0 && errno == EINTR) continue;  // a stop and a continue of this process
    if (ready <= 0) break;
    char buffer[4096];
    const ssize_t got = read(pipe_ends[0], buffer, sizeof buffer);
    if (got <= 0) {
      ended = got == 0;
      break;
    }
    out.append(buffer, std::size_t(got));
  }
  close(pipe_ends[0]);
  int status = 0;
  if (!ended || waitpid(pid, &status, WNOHANG) == 0) {
    // Not ended yet: a second more, then it is stopped.
    for (int i = 0; i < 20 && waitpid(pid, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (waitpid(pid, &status, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return "";
    }
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : "";
}

/// The partition the run would go to (the job's own where the preview runs in one, else
/// the default one) and its MaxTime in seconds (-1 unlimited); -2 where Slurm does not
/// answer, as where it is not installed.
std::pair<std::string, double> partition_limit() {
  const char* job_partition = std::getenv("SLURM_JOB_PARTITION");
  std::string name = job_partition ? job_partition : "";
  // A partition name goes to scontrol as one argument; anything unlike one is not asked.
  if (name.size() > 64 || name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.-") !=
                              std::string::npos)
    name.clear();
  // A job may run on several partitions ("a,b"): the first is asked about.
  std::vector<std::string> argv{"scontrol", "show", "partition", "-o"};
  if (!name.empty()) argv.push_back(name);
  const std::string out = command_output(argv, 5);
  if (out.empty()) return {name, -2};
  std::string shown = name;
  if (shown.empty()) {
    const std::size_t d = out.find("Default=YES");
    const std::size_t start = d == std::string::npos ? d : out.rfind("PartitionName=", d);
    if (start != std::string::npos) shown = out.substr(start + 14, out.find_first_of(" \n", start + 14) - start - 14);
  }
  return {shown, partition_max_time(out, name)};
}

std::string working_directory() {
  char path[4096];
  return getcwd(path, sizeof path) ? path : "(unknown)";
}

int run(double slice_seconds, bool as_json) {
  char name[kProcNameCapacity] = {};
  int name_length = 0;
  MPI_Get_processor_name(name, &name_length);
  const int waiting_records = world_size > 1 ? waiting_records_probe(name, name_length) : 0;
  char safe_host[kProcNameCapacity];
  file_safe_name(name, safe_host, sizeof safe_host);
  const ScratchFiles files = scratch_files(long(getpid()), world_rank, safe_host);
  const std::vector<std::string> hosts = gather_text(name);

  // A directory the benchmark could not write in, or too small for its files, gives no
  // forecast: the run would measure failures.
  // Both are calls to the storage, which may hang: each rank gives up after a few seconds.
  auto probe = std::make_shared<std::pair<std::string, double>>("", -1.0);
  const std::string churn_file = files.churn;
  if (!within(kProbeSeconds, [probe, churn_file] {
        probe->first = try_create(churn_file);
        struct statvfs space {};
        if (probe->first.empty() && statvfs(".", &space) == 0)
          probe->second = double(space.f_bavail) * double(space.f_frsize);
      }))
    *probe = {"the directory's storage did not answer within " + std::to_string(int(kProbeSeconds)) + " s", -1.0};
  const std::vector<std::string> create = gather_text(probe->first);
  const auto free_all = gather_values(std::array<double, 1>{probe->second});
  bool ok = true;
  if (world_rank == 0) {
    std::map<std::string, int> per_host;
    for (const std::string& host : hosts) ++per_host[host];
    for (int r = 0; r < world_size; ++r) {
      const std::string who = "rank " + std::to_string(r) + " @" + hosts[r];
      if (!create[r].empty()) {
        std::cerr << "drives_preview: " << who << ": " << create[r] << "; no forecast: the benchmark could not run here\n";
        ok = false;
        continue;
      }
      const double needed = double(per_host[hosts[r]]) * double(scratch_bytes_per_rank());
      if (free_all[r][0] >= 0 && free_all[r][0] < needed) {
        std::cerr << "drives_preview: " << who << ": the directory's file system has " << human_bytes(free_all[r][0])
                  << " free, and the benchmark's " << per_host[hosts[r]] << " rank(s) on this host need "
                  << human_bytes(needed) << "; no forecast: the disk is too full for the run\n";
        ok = false;
      }
    }
  }
  if (!agree(ok)) return kStorageFailure;

  PreviewFindings findings;
  findings.directory = working_directory();
  findings.slice_seconds = slice_seconds;
  findings.size_divisor = kSizeDivisor;
  findings.waiting_records = waiting_records;
  findings.hosts = hosts;
  findings.rates.resize(std::size_t(world_rank == 0 ? world_size : 0));
  findings.stalled.assign(std::size_t(world_rank == 0 ? world_size : 0), false);
  findings.drain_seconds.assign(std::size_t(world_rank == 0 ? world_size : 0), 0.0);
  findings.apart_rates.resize(std::size_t(world_rank == 0 && world_size > 1 && waiting_records == 0 ? world_size : 0));
  const auto loads_before = gather_values(machine_load());
  bool stalled = false;
  int tried_again = 0;
  // Where a worker's first record waits for rank 0, a run has every rank in its first
  // measurement at once, then rank 0 alone through the rest of its suite (the workers held
  // in their sends), then the workers without it: the later slices are taken so, rank 0's
  // and then the workers', each half as long. Where records go out at once the ranks of a
  // run drift apart, one ending its suite before another: each workload is taken with
  // every rank at once, then with rank 0 alone and with the workers alone, half as long.
  const bool apart = waiting_records > 0 && world_size > 1;
  const bool drift = waiting_records == 0 && world_size > 1;
  for (int k = 0; k < kMeasurements && ok; ++k) {
    const Measurement m = kSuiteOrder[k];
    const int phases = apart && k > 0 ? 2 : drift ? 3 : 1;
    for (int phase = 0; phase < phases && ok; ++phase) {
      bool takes_part = true;
      if (apart && phases == 2) takes_part = (phase == 0) == (world_rank == 0);
      if (drift && phase > 0) takes_part = (phase == 1) == (world_rank == 0);
      const double seconds = phases == 1 || (drift && phase == 0) ? slice_seconds : slice_seconds / 2;
      const bool apart_rate = drift && phase > 0;
      quiet_barrier();
      SliceReport report;
      if (!takes_part) {
      } else if (stalled) {
        report.stalled = true;  // nothing measured: no call of it was made
      } else {
        report = run_slice(m, world_rank, files, seconds);
        // A slice whose calls finished no step, with none hanging, is taken again once: a
        // moment's freeze of the node (its processes stopped, its disk busy with another
        // job) says nothing of the storage.
        if (report.rate.done <= 0 && !report.stalled && report.outcome.failed == 0) {
          ++tried_again;
          report = run_slice(m, world_rank, files, seconds);
        }
        stalled = report.stalled;
      }
      double drained = 0;
      if (m == Measurement::LowWrite && takes_part && !stalled) drained = drain_writes(files, kDrainSeconds);
      quiet_barrier();
      const auto all = gather_values(std::array<double, 8>{report.rate.done, report.rate.seconds,
                                                           double(report.outcome.failed),
                                                           double(report.outcome.first_reason),
                                                           report.stalled ? 1.0 : 0.0, takes_part ? 1.0 : 0.0, drained,
                                                           report.unprepared ? 1.0 : 0.0});
      const std::vector<std::string> ops = gather_text(report.outcome.first_op);
      for (int r = 0; world_rank == 0 && r < world_size; ++r) {
        if (all[r][5] == 0) continue;
        const SliceRate rate{all[r][0], all[r][1], all[r][2] > 0};
        if (apart_rate)
          findings.apart_rates[r][k] = rate;
        else
          findings.rates[r][k] = rate;
        if (all[r][4] > 0) findings.stalled[r] = true;
        if (all[r][7] > 0) findings.unprepared.push_back({r, k});
        if (m == Measurement::LowWrite && !apart_rate) findings.drain_seconds[r] = all[r][6];
        if (all[r][2] > 0) {
          std::cerr << "drives_preview: rank " << r << " @" << hosts[r] << ": " << measurement_name(m) << ": "
                    << std::uint64_t(all[r][2]) << " file operation(s) failed (first: " << ops[r] << ": "
                    << reason(int(all[r][3])) << "); no forecast: the benchmark's run would fail the same way\n";
          ok = false;
        }
      }
      ok = agree(ok);
    }
  }
  const auto loads_after = gather_values(machine_load());
  int retries = 0;
  MPI_Reduce(&tried_again, &retries, 1, MPI_INT, MPI_SUM, 0, MPI_COMM_WORLD);
  if (world_rank == 0) {
    findings.tried_again = retries;
    for (int r = 0; r < world_size; ++r)
      findings.loads.push_back({loads_before[r][0], loads_after[r][0], loads_before[r][1]});
  }

  // Storage that hangs may keep the files: the removal, too, is given up after a while.
  std::string complaint;
  auto removal = std::make_shared<std::string>();
  if (!within(kProbeSeconds, [removal, files] { remove_scratch(files, *removal); }))
    complaint = "its storage did not answer within " + std::to_string(int(kProbeSeconds)) +
                " s, so its scratch files (\"" + files.chars + "\" and the like) may remain";
  else
    complaint = *removal;
  const std::vector<std::string> complaints = gather_text(complaint);
  for (int r = 0; world_rank == 0 && r < world_size; ++r)
    if (!complaints[r].empty()) std::cerr << "drives_preview: rank " << r << " @" << hosts[r] << ": " << complaints[r] << "\n";
  if (!ok) return kStorageFailure;

  if (world_rank == 0) {
    const std::pair<std::string, double> partition = partition_limit();
    findings.partition = partition.first;
    findings.partition_max_seconds = partition.second;
    const PreviewForecast forecast = make_forecast(findings);
    if (as_json)
      write_json(std::cout, findings, forecast);
    else
      write_text(std::cout, findings, forecast);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  MPI_Comm_size(MPI_COMM_WORLD, &world_size);
  MPI_Comm_rank(MPI_COMM_WORLD, &world_rank);

  CLI::App app{
      "Forecasts how long drives_mpi_ppc64_freebsd takes as the same job in the same directory: launch it as the\n"
      "benchmark (mpiexec -n P drives_preview, srun drives_preview) before the run. Every rank runs each of the\n"
      "six workloads for a short slice on its own scratch files, which it removes; rank 0 prints the rates, the\n"
      "predicted times at full size, the whole run, the scratch space and a batch time limit. It ends in under a\n"
      "minute; its figures are a forecast, not the benchmark's results.",
      "drives_preview"};
  double slice_seconds = 2;
  bool as_json = false;
  app.add_option("-s,--seconds", slice_seconds, "Length of each workload's slice, in seconds (0.5 to 4)")
      ->check(CLI::Range(0.5, 4.0))
      ->capture_default_str();
  app.add_flag("--json", as_json, "Print the forecast as JSON instead of text");
  app.set_version_flag("--version", std::string(DRIVES_VERSION));
  int status = 0;
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Every rank parses the same arguments; rank 0 alone speaks.
    std::ostringstream out, err;
    status = app.exit(e, out, err);
    if (world_rank == 0) {
      std::cout << out.str();
      std::cerr << err.str();
    }
    MPI_Finalize();
    return status;
  }
  if (world_size > MAX_RANKS) {
    if (world_rank == 0)
      std::cerr << "drives_preview: a job of " << world_size << " processes is too large for the benchmark; at most "
                << MAX_RANKS << " are supported\n";
    MPI_Finalize();
    return 1;
  }
  status = run(slice_seconds, as_json);
  MPI_Finalize();
  return status;
}
