// archive_bench: how the archive grows with the runs it keeps. For each size, a child
// process adds that many synthetic runs of a job of 64 worker hosts (and rank 0) to a
// fresh archive in one add (one transaction), and another child reads the whole archive
// back as the history's series (load_series); each prints its elapsed and CPU time, and
// its peak resident memory as wait4 gives it. Runs are made as the reader makes them
// (a Run, then its record and content hash), with log-normal rates. Prints figures; it
// is not a test.
//
//   archive_bench [--sizes N,N,...] [--hosts H] [--dir DIR] [--keep]
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "machine_info.h"
#include "results/archive/database.h"
#include "results/archive/series.h"

namespace {

using results::Run;

/// A complete run of `hosts` workers, one a host, at `time`: figures around fixed levels
/// with a 5 % log-normal spread.
Run synthetic_run(int hosts, std::int64_t index, std::mt19937_64& random) {
  std::lognormal_distribution<double> noise(0.0, 0.05);
  const double level[6] = {35000, 56000, 0.15, 0.15, 280, 460};
  Run run;
  run.source = "synthetic_" + std::to_string(index);
  run.host = "node00";
  run.processes = hosts + 1;
  run.complete = true;
  run.hosts.resize(hosts + 1);
  for (int r = 1; r <= hosts; ++r) {
    char name[16];
    std::snprintf(name, sizeof name, "node%02d", r);
    run.hosts[r] = name;
  }
  for (int m = 0; m < results::kMeasurementCount; ++m) {
    results::RunMeasurement& rm = run.measurements[m];
    const auto figure = [&](int rank) {
      results::Figure f;
      f.rank = rank;
      f.rate = level[m] * noise(random);
      f.seconds = 100.0 / *f.rate;
      if (results::is_transfer(m)) f.millions = *f.rate * 1.048576;
      return f;
    };
    rm.single = figure(0);
    double sum = 0;
    for (int r = 1; r <= hosts; ++r) {
      rm.workers.push_back(figure(r));
      sum += *rm.workers.back().rate;
    }
    rm.summary.overall = sum;
    rm.summary.improvement = sum / *rm.single->rate;
    rm.summary.average = sum / hosts;
    rm.complete = true;
  }
  return run;
}

struct Usage {
  double seconds = 0, cpu = 0, peak_mib = 0;
  bool ok = false;
};

/// Runs `work` in a child process: its elapsed time, CPU time and peak memory.
template <typename Work>
Usage in_child(Work work) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    try {
      work();
    } catch (const std::exception& e) {
      std::cerr << "archive_bench: " << e.what() << '\n';
      _exit(1);
    }
    _exit(0);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  Usage u;
  u.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  u.cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
  u.peak_mib = usage.ru_maxrss / 1024.0;
  u.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return u;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"How the archive's add and its series' load grow with the runs kept"};
  std::vector<long> sizes = {1000, 10000, 100000};
  int hosts = 64;
  std::string dir = "/var/tmp";
  bool keep = false;
  app.add_option("--sizes", sizes, "Runs per archive")->delimiter(',');
  app.add_option("--hosts", hosts, "Worker hosts per run (one rank each)")->check(CLI::Range(1, 4095));
  app.add_option("--dir", dir, "Where the archives are made (a local disk)");
  app.add_flag("--keep", keep, "Keep the archives");
  CLI11_PARSE(app, argc, argv);

  std::string work = dir + "/archive_bench.XXXXXX";
  if (!mkdtemp(work.data())) {
    std::perror("archive_bench: mkdtemp");
    return 1;
  }
  std::cout << machine_line() << "\nload average at start: " << load_average() << "\n" << hosts
            << " worker hosts a run (" << hosts + 1 << " processes), 6 measurements: "
            << (hosts + 1) * 6 << " figures and 6 summaries a run\n\n";
  std::printf("%9s %9s %10s %9s %10s %10s | %9s %10s %10s %10s %12s\n", "runs", "db MiB", "add s", "add cpu",
              "us/run", "add MiB", "load s", "us/run", "load MiB", "series", "points");
  for (const long n : sizes) {
    const std::string path = work + "/archive_" + std::to_string(n) + ".sqlite";
    const Usage add = in_child([&] {
      results::archive::Database db(path);
      db.begin();
      std::mt19937_64 random(42);
      results::InputDigest digest;
      for (long i = 0; i < n; ++i) {
        const Run run = synthetic_run(hosts, i, random);
        digest.bytes = static_cast<std::uint64_t>(i);
        db.add(results::archive::make_record(run, 1600000000 + i * 3600, digest, "bench"));
      }
      db.commit();
    });
    struct stat st{};
    stat(path.c_str(), &st);
    std::size_t series = 0, points = 0;
    int report[2];
    if (pipe(report) != 0) return 1;
    const Usage load = in_child([&] {
      const auto all = results::archive::load_series(path, {});
      std::size_t counts[2] = {all.size(), 0};
      for (const auto& s : all) counts[1] += s.points.size();
      if (write(report[1], counts, sizeof counts) != sizeof counts) _exit(2);
    });
    std::size_t counts[2] = {};
    if (read(report[0], counts, sizeof counts) == sizeof counts) series = counts[0], points = counts[1];
    close(report[0]);
    close(report[1]);
    std::printf("%9ld %9.1f %10.2f %9.2f %10.1f %10.1f | %9.2f %10.1f %10.1f %10zu %12zu%s\n", n,
                st.st_size / 1048576.0, add.seconds, add.cpu, add.seconds * 1e6 / n, add.peak_mib, load.seconds,
                load.seconds * 1e6 / n, load.peak_mib, series, points, add.ok && load.ok ? "" : "  FAILED");
    std::fflush(stdout);
    if (!keep) {
      unlink(path.c_str());
      unlink((path + "-wal").c_str());
      unlink((path + "-shm").c_str());
    }
  }
  std::cout << "\nload average at end: " << load_average() << '\n';
  if (!keep) rmdir(work.c_str());
  return 0;
}
