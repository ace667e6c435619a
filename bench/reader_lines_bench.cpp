// reader_lines_bench: the results reader's time against the length of a line, and its
// memory against the size of the progress reports in a capture. Each input is a short
// three-process console capture with, after its banner:
//   - glued: one line of progress reports glued together (two processes writing to one
//     terminal), as many as fill the length, and one byte after them;
//   - long: one progress report whose host fills the length;
//   - reports: progress reports of 450 KB host names, as many as fill the size.
// Each input is written into a fresh temporary directory and read by drives_results as a
// child (three times; the best is printed): the input's size, the elapsed and CPU time,
// the child's peak resident memory (wait4) and the size of its JSON. The time of the lines
// must grow with their length, not with its square; the memory must stay flat once the
// reports pass what the reader keeps (10 MiB).
//
//   reader_lines_bench [--keep]
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>

#include "machine_info.h"

namespace {

struct Reading {
  double seconds = 0, cpu = 0;
  long peak_kib = 0;
  int status = 0;
  double output_mib = 0;
};

/// Runs the reader on `path`, its JSON into `output`.
Reading read_once(const std::string& path, const std::string& output) {
  std::cout.flush();
  std::fflush(nullptr);  // the child must not write the parent's buffered lines again
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    execl(READER_LINES_BENCH_READER, "drives_results", "-o", output.c_str(), path.c_str(), static_cast<char*>(nullptr));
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
  struct stat st {};
  if (stat(output.c_str(), &st) == 0) r.output_mib = static_cast<double>(st.st_size) / (1 << 20);
  std::remove(output.c_str());
  return r;
}

/// Writes the capture with `middle` written after its banner, reads it and prints a row.
void row(const std::string& dir, const char* what, const std::function<void(std::ostream&)>& middle, bool keep) {
  const std::string path = dir + "/input.txt";
  {
    std::ofstream out(path, std::ios::binary);
    std::ifstream capture(READER_LINES_BENCH_CAPTURE, std::ios::binary);
    std::string line;
    for (int n = 0; n < 5 && std::getline(capture, line); ++n) out << line << '\n';
    middle(out);
    while (std::getline(capture, line)) out << line << '\n';
  }
  struct stat st {};
  stat(path.c_str(), &st);
  Reading best;
  for (int i = 0; i < 3; ++i) {
    const Reading r = read_once(path, dir + "/out.json");
    if (i == 0 || r.cpu < best.cpu) best = r;
  }
  std::printf("%-30s %9.2f MiB  %7.3f s  cpu %7.3f s  peak %7.1f MiB  JSON %7.2f MiB  status %d\n", what,
              static_cast<double>(st.st_size) / (1 << 20), best.seconds, best.cpu,
              static_cast<double>(best.peak_kib) / 1024, best.output_mib, best.status);
  if (!keep) std::remove(path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"The results reader's time against line length and memory against progress reports"};
  bool keep = false;
  app.add_flag("--keep", keep, "Keep the last input (default: removed)");
  CLI11_PARSE(app, argc, argv);

  char dir_template[] = "/tmp/reader-lines-bench.XXXXXX";
  if (!mkdtemp(dir_template)) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string dir = dir_template;
  std::cout << machine_line() << "\nload average: " << load_average() << "\n";

  const std::string waiting = "drives: rank 0 @h: waiting 1 s for rank 2 @h in LowWrite; 1 rank has not reported it";
  std::cout << "-- one line of glued waiting reports (" << waiting.size() << " bytes each), then one byte\n";
  for (const std::size_t kib : {64, 128, 256, 512, 1020}) {
    const std::size_t count = (kib << 10) / waiting.size();
    const std::string what = "glued, " + std::to_string(kib) + " KiB (" + std::to_string(count) + " reports)";
    row(dir, what.c_str(), [&](std::ostream& out) {
      for (std::size_t i = 0; i < count; ++i) out << waiting;
      out << "x\n";
    }, keep);
  }
  std::cout << "-- one progress report with a long host\n";
  for (const std::size_t kib : {64, 128, 256, 512, 1020}) {
    const std::string what = "long, " + std::to_string(kib) + " KiB";
    row(dir, what.c_str(), [&](std::ostream& out) {
      out << "drives: rank 1 @" << std::string((kib << 10) - 100, 'h')
          << ": LowWrite running for 1 s, 1 % of the characters, file f\n";
    }, keep);
  }
  std::cout << "-- progress reports of 450 KB host names\n";
  const std::string host(450000, 'h');
  const std::string report = "drives: rank 1 @" + host + ": LowWrite running for 1 s, 1 % of the characters, file data64-ppc-1 @" + host + ".tmp\n";
  for (const std::size_t mib : {5, 10, 20, 40, 90, 180}) {
    const std::size_t count = (mib << 20) / report.size();
    const std::string what = "reports, " + std::to_string(mib) + " MiB (" + std::to_string(count) + ")";
    row(dir, what.c_str(), [&](std::ostream& out) {
      for (std::size_t i = 0; i < count; ++i) out << report;
    }, keep);
  }
  if (!keep) rmdir(dir.c_str());
  else std::cout << "input kept in " << dir << "\n";
  return 0;
}
