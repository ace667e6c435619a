// results_bench: how fast drives_results reads many large runs, and how much memory it
// holds meanwhile. Writes result files of a job of many processes (file form, the figures
// varied per rank and run) into a fresh temporary directory, runs the reader over all of
// them as its child, three times per output form, and prints for each form the best of
// the three (the least elapsed time): elapsed, the reader's CPU time and peak resident
// memory (from wait4, as peak_rss_wrapper takes it) against the size of the input; then
// JSON's time against CSV's and its peak memory against the table's.
//
//   results_bench [--runs N] [--processes P] [--repeat R] [--keep]
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "machine_info.h"

namespace {

// Handled per timed step in the file sections: dividing by the seconds gives the printed rate, so
// 3.6 s becomes 131072 / 3.6, about 36408.9 Files/sec.
constexpr double kCycles = 131072;
constexpr double kSingleCount = 16777216.0 + 8388608.0;
constexpr double kMB = 1048576;

// The second term is an integer division and shrinks as the rank grows: rank 1 gets 16777216 +
// 8388608, equal to kSingleCount, and rank 2 gets 16777216 + 5592405.
double worker_count(int rank) { return 16777216.0 + 16777216 / (rank + 1); }

/// Appends "TEXT<figure>TAIL\n" with the figure as %g prints it.
void line(std::string& out, const char* text, double value, const char* tail) {
  char buf[64];
  // %g keeps six significant digits and switches to an exponent for very large or small values, so
  // the text stays far shorter than the buffer.
  std::snprintf(buf, sizeof buf, "%g", value);
  out += text;
  out += buf;
  out += tail;
  out += '\n';
}

/// A result file of a job of `processes` processes, as the benchmark writes it.
std::string result_file(int processes, std::mt19937& random) {
  // Every figure is a base time scaled by a fresh draw, so the order of the draws decides the
  // contents. The caller's generator runs on from file to file, which makes successive files
  // differ.
  std::uniform_real_distribution<double> spread(0.8, 1.25);
  // Typical seconds by measurement m: 0 and 1 are the lower and higher file steps, 2 low write, 3
  // low read, 4 high read, 5 high write. The high pair reads before it writes, hence the tests for
  // m == 2 and m == 5 below.
  const double base[6] = {3.6, 2.3, 160.0, 155.0, 0.086, 0.052};
  // Rank 0 has no worker lines. The averages divide by this, so processes must be at least 2,
  // which the --processes range ensures.
  const int workers = processes - 1;
  std::string out;
  // Only a size estimate to spare regrowth while appending; a longer text still fits.
  out.reserve(static_cast<std::size_t>(processes) * 1900);
  out += "Tarkelo :: Calderwyn Benchmark Korrowind for FreeBSD Clusters on PowerPC 64bit system 2022.02.11.\n\n";
  out += "Thread(s): " + std::to_string(processes) + "\n\nForce to be single thread.\n\n";
  double single[6];
  for (int m = 0; m < 6; ++m) {
    const double s = base[m] * spread(random);
    // Kept for the improvement ratios further down, in the units of the worker sums: Files/sec for
    // m below 2, millions of accesses per second for the rest.
    single[m] = m < 2 ? kCycles / s : kSingleCount / s / 1e6;
    if (m == 0) out += "Power of Handling Files -- Lower\n\n";
    if (m == 1) out += "Power of Handling Files -- Higher\n\n";
    if (m == 2) out += "Low writing and reading speeds:\n\n";
    if (m == 4) out += "High writing and reading speeds:\n\n";
    line(out, "The system spent: ", s, m < 2 || m == 2 || m == 5 ? (m < 2 ? " Secs." : " Secs. to Write.") : " Secs. to Read:");
    if (m < 2) {
      line(out, "The system could process  ", single[m], " Files/sec.");
      out += '\n';
    } else {
      line(out, "It was: ", single[m], " Millions Accesses/sec.");
      line(out, "Conventionally, it was: ", single[m] * 1e6 / kMB, " MB/sec.");
      if (m == 3 || m == 5) out += '\n';
    }
  }
  out += "\nMulti-Thread Enabled:\n";
  std::vector<std::string> hosts(processes);
  // Four consecutive ranks share a node number but differ in the rack part, so no two ranks have
  // the same host: rank 5 is node1001.rack5 and rank 6 is node1001.rack6. Slot 0 stays empty.
  for (int r = 1; r < processes; ++r) hosts[r] = "node" + std::to_string(1000 + r / 4) + ".rack" + std::to_string(r % 16);
  for (int m = 0; m < 2; ++m) {
    out += m == 0 ? "Power of Handling Files -- Lower\n\n" : "Power of Handling Files -- Higher\n\n";
    double sum = 0;
    for (int r = 1; r < processes; ++r) {
      const double s = base[m] * spread(random);
      // The lead ends at the host name, so each text brings its own spacing: these lines run
      // straight on from the host, while those of the speed blocks start with a space.
      const std::string lead = "Thread:" + std::to_string(r) + " @" + hosts[r];
      line(out, (lead + "The system spent: ").c_str(), s, " Secs.");
      line(out, (lead + "The system could process ").c_str(), kCycles / s, " Files/sec.");
      sum += kCycles / s;
    }
    out += '\n';
    line(out, "Overall, The system could process: ", sum, " Files/sec.");
    line(out, "Multi-Thread Improvements: ", sum / single[m], " times.");
    out += '\n';
    line(out, "Among all nodes, the average process per thread was: ", sum / workers, " Files/sec.");
    out += '\n';
  }
  // Measurements of each block in the order their worker lines appear. The totals after them come
  // write first in both blocks, so they are picked by index and not by this order.
  const int blocks[2][2] = {{2, 3}, {4, 5}};
  for (int b = 0; b < 2; ++b) {
    out += b == 0 ? "Multi-Thread Enabled:\nLow writing and reading speeds:\n\n"
                  : "Multi-Thread Enabled:\nHigh writing and reading speeds:\n\n";
    // Indexed by m like single, so a total and its single-process figure share an index; only the
    // block's two entries are filled.
    double sums[6] = {};
    for (int m : blocks[b]) {
      const bool write = m == 2 || m == 5;
      for (int r = 1; r < processes; ++r) {
        const double s = base[m] * spread(random);
        const double mil = worker_count(r) / s / 1e6;
        const std::string lead = "Thread:" + std::to_string(r) + " @" + hosts[r];
        line(out, (lead + " The system spent: ").c_str(), s, write ? " Secs. to Write." : " Secs. to Read.");
        line(out, (lead + " It was: ").c_str(), mil, " Millions Accesses/sec.");
        line(out, "Conventionally, it was: ", mil * 1e6 / kMB, " MB/sec.");
        sums[m] += mil;
      }
    }
    out += b == 0 ? "\n\n" : "\n";
    const int write = b == 0 ? 2 : 5, read = b == 0 ? 3 : 4;
    line(out, "Overall, It was: ", sums[write], " Millions Accesses/sec.to Write");
    line(out, "Conventionally, total writing speed was: ", sums[write] * 1e6 / kMB, " MB/sec.");
    line(out, "Multi-Thread Improvements: ", sums[write] / single[write], " times.");
    line(out, "Overall, It was: ", sums[read], " Millions Accesses/sec.to Read");
    line(out, "Conventionally, total reading speed was: ", sums[read] * 1e6 / kMB, " MB/sec.");
    line(out, "Multi-Thread Improvements: ", sums[read] / single[read], " times.");
    out += '\n';
    line(out, b == 0 ? "Among all nodes, the average low writing process per thread was: "
                     : "Among all nodes, the average high writing process per thread was: ",
         sums[write] * 1e6 / kMB / workers, b == 0 ? " MB/sec." : "  MB/sec.");
    line(out, b == 0 ? "Among all nodes, the average low reading process per thread was: "
                     : "Among all nodes, the average high reading process per thread was: ",
         sums[read] * 1e6 / kMB / workers, "  MB/sec.");
    out += "\n\n";
  }
  return out;
}

// A status of -1 means no normal exit, so it can't be confused with an exit code, which is 0 to
// 255.
struct Measured {
  double seconds = 0;      // elapsed
  double cpu_seconds = 0;  // user and system
  long peak_kib = 0;
  int status = -1;
};

/// Runs the reader with its output to `output` and its errors to `errors`.
Measured run_reader(const std::vector<std::string>& args, const std::string& output, const std::string& errors) {
  // The pointers refer to the strings in args, which outlive the exec. The casts are there because
  // execv takes char* const[], though it does not change the strings, and the null entry ends the
  // list.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(RESULTS_BENCH_READER));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The child inherits any unflushed output, and its freopen would write that text a second time.
  std::cout.flush();
  std::fflush(stdout);
  // Taken before the fork, so the elapsed time includes starting the reader as well as its work.
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    // Exit codes 126 (an output could not be opened) and 127 (the reader could not be started)
    // reach the parent as the status. _exit leaves without running the parent's exit handlers or
    // flushing its copied buffers.
    if (!freopen(output.c_str(), "w", stdout) || !freopen(errors.c_str(), "w", stderr)) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  // A signal may interrupt the wait, in which case it is simply repeated.
  while (wait4(pid, &status, 0, &usage) < 0)
    if (errno != EINTR) break;
  Measured m;
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.cpu_seconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                  usage.ru_stime.tv_usec / 1e6;
  m.peak_kib = usage.ru_maxrss;  // KiB on Linux and the BSDs
  m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Times drives_results over many result files of a large job and prints its peak memory."};
  int runs = 100;
  int processes = 4096;
  int repeat = 3;
  bool keep = false;
  app.add_option("--runs", runs, "Result files to read")->check(CLI::Range(1, 10000))->capture_default_str();
  app.add_option("--processes", processes, "Processes of each job")->check(CLI::Range(2, 4096))->capture_default_str();
  app.add_option("--repeat", repeat, "Readings per form; the best is printed")->check(CLI::Range(1, 100))->capture_default_str();
  app.add_flag("--keep", keep, "Keep the generated files and outputs (default: removed)");
  CLI11_PARSE(app, argc, argv);

  std::cout << "results_bench: drives_results over " << runs << " result files of a " << processes
            << "-process job\n"
            << machine_line() << "\nload average at start: " << load_average() << "\n";
  // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
  // literal.
  char pattern[] = "/tmp/results-bench.XXXXXX";
  if (!mkdtemp(pattern)) {
    std::perror("results_bench: mkdtemp");
    return 1;
  }
  const std::string dir = pattern;
  // The fixed seed gives the same inputs on each run with the same options and standard library,
  // so timings can be compared.
  std::mt19937 random(4096);
  std::vector<std::string> inputs;
  unsigned long long bytes = 0, lines = 0;
  const auto gen_start = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) {
    const std::string text = result_file(processes, random);
    char name[160];
    // The file's index is written as a time of day to keep names unique: 3725 gives 01:02:05, and
    // the largest index, 9999, gives 02:46:39. The spaces and the newline need no quoting, as the
    // names go to execv without a shell.
    std::snprintf(name, sizeof name,
                  "results_korrowind_freebsd_ppc64_clusters @ UTC time Sun Dec 13 %02d:%02d:%02d 2026\n @ head.txt",
                  i / 3600, i / 60 % 60, i % 60);
    inputs.push_back(dir + "/" + name);
    std::ofstream(inputs.back(), std::ios::binary) << text;
    bytes += text.size();
    for (char c : text) lines += c == '\n';
  }
  // The number of lines depends only on the process count, so lines / runs divides exactly; sizes
  // in bytes vary with the digits printed.
  std::printf("input: %d files, %llu lines each, %.1f MiB in all (generated in %.1f s)\n", runs, lines / runs,
              bytes / 1048576.0,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - gen_start).count());

  bool ok = true;
  Measured best[3];
  // The order matters: the closing comparison takes best[0] as JSON, best[1] as CSV and best[2] as
  // the table.
  const char* formats[3] = {"json", "csv", "table"};
  for (int k = 0; k < 3; ++k) {
    const char* format = formats[k];
    std::vector<std::string> args = {"--format", format};
    // One reader process gets all the files at once, so its peak memory is that of the whole set.
    args.insert(args.end(), inputs.begin(), inputs.end());
    const std::string out = dir + "/out." + format;
    for (int i = 0; i < repeat; ++i) {
      const Measured m = run_reader(args, out, dir + "/err.txt");
      // A single failed reading makes the benchmark exit with 1, even if another reading is the
      // one printed.
      ok = ok && m.status == 0;
      // The whole reading is kept, so the CPU time and peak memory belong to the fastest run and
      // are not minima of their own.
      if (i == 0 || m.seconds < best[k].seconds) best[k] = m;
    }
    const Measured& m = best[k];
    struct stat st{};
    // Each repeat truncates and rewrites the same output, so this is the size left by the last
    // one.
    stat(out.c_str(), &st);
    std::printf("%-6s elapsed %6.2f s  CPU %6.2f s (%.1f MiB/s of input)  peak resident %6.1f MiB (%.1f %% of the "
                "input)  output %.1f MiB  status %d  (best of %d)\n",
                format, m.seconds, m.cpu_seconds, bytes / 1048576.0 / m.cpu_seconds, m.peak_kib / 1024.0,
                100.0 * m.peak_kib * 1024 / bytes, st.st_size / 1048576.0, m.status, repeat);
  }
  std::printf("json against csv: %.2f x the elapsed time, %.2f x the CPU time; json against table: %.2f x the peak "
              "resident memory\n",
              best[0].seconds / best[1].seconds, best[0].cpu_seconds / best[1].cpu_seconds,
              static_cast<double>(best[0].peak_kib) / best[2].peak_kib);
  if (!keep) {
    for (const std::string& f : inputs) std::remove(f.c_str());
    // These names follow from formats and the error file above; a new form needs its output added
    // here, since rmdir removes only an empty directory.
    for (const char* f : {"out.json", "out.csv", "out.table", "err.txt"}) std::remove((dir + "/" + f).c_str());
    rmdir(dir.c_str());
  } else {
    std::cout << "kept in " << dir << "\n";
  }
  return ok ? 0 : 1;
}
