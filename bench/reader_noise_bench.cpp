// reader_noise_bench: the results reader's peak memory and time on inputs a batch job's
// user may hand it: a console capture buried in a long log of other programs' lines, and
// random bytes. Writes each input into a fresh temporary directory, runs drives_results
// --format slow-hosts on it as a child (three times; the best is printed) and prints the
// input's size, the elapsed and CPU time and the child's peak resident memory (wait4).
//
//   reader_noise_bench [--mib N] [--keep]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <string>

#include "machine_info.h"

namespace {

struct Reading {
  double seconds = 0, cpu = 0;
  long peak_kib = 0;
  int status = 0;
};

/// Runs the reader on `path` with its outputs thrown away.
Reading read_once(const std::string& path) {
  std::cout.flush();
  std::fflush(nullptr);  // the child must not write the parent's buffered lines again
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    execl(READER_NOISE_BENCH_READER, "drives_results", "--format", "slow-hosts", path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  while (wait4(pid, &status, 0, &usage) < 0) {
  }
  Reading r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  r.peak_kib = usage.ru_maxrss;  // KiB on Linux and the BSDs
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

void report(const char* what, const std::string& path, double mib) {
  Reading best;
  for (int i = 0; i < 3; ++i) {
    const Reading r = read_once(path);
    if (i == 0 || r.seconds < best.seconds) best = r;
  }
  std::printf("%-34s %8.1f MiB  %7.2f s  cpu %7.2f s  peak %8.1f MiB  status %d\n", what, mib, best.seconds, best.cpu,
              static_cast<double>(best.peak_kib) / 1024, best.status);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"The results reader's peak memory and time on a long log and on random bytes"};
  int mib = 200;
  bool keep = false;
  app.add_option("--mib", mib, "Size of each input in MiB")->check(CLI::Range(1, 4096))->capture_default_str();
  app.add_flag("--keep", keep, "Keep the generated inputs (default: removed)");
  CLI11_PARSE(app, argc, argv);

  char dir_template[] = "/tmp/reader-noise-bench.XXXXXX";
  if (!mkdtemp(dir_template)) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string dir = dir_template;
  std::cout << machine_line() << "\nload average: " << load_average() << "\n";

  // A log: a short three-process console capture whose report is interrupted, after its
  // banner, by `mib` MiB of a job script's lines.
  const std::string log = dir + "/log.txt";
  {
    std::ofstream out(log, std::ios::binary);
    std::ifstream capture(READER_NOISE_BENCH_CAPTURE, std::ios::binary);
    std::string line;
    for (int n = 0; n < 5 && std::getline(capture, line); ++n) out << line << '\n';
    const std::string noise = "job script: progress of a step that logs a great deal, line ";
    std::uint64_t written = 0;
    for (std::uint64_t i = 0; written < static_cast<std::uint64_t>(mib) << 20; ++i) {
      const std::string text = noise + std::to_string(i) + "\n";
      out << text;
      written += text.size();
    }
    while (std::getline(capture, line)) out << line << '\n';
  }
  report("console capture in a long log", log, mib);

  const std::string noise = dir + "/random.bin";
  {
    std::ofstream out(noise, std::ios::binary);
    std::mt19937_64 random(42);
    std::string block(1 << 20, '\0');
    for (int m = 0; m < mib; ++m) {
      for (std::size_t i = 0; i < block.size(); i += 8) {
        const std::uint64_t v = random();
        for (int b = 0; b < 8; ++b) block[i + b] = static_cast<char>(v >> (8 * b));
      }
      out << block;
    }
  }
  report("random bytes", noise, mib);

  if (!keep) {
    std::remove(log.c_str());
    std::remove(noise.c_str());
    rmdir(dir.c_str());
  } else {
    std::cout << "inputs kept in " << dir << "\n";
  }
  return 0;
}
