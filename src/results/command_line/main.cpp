// drives_results: reads the output of drives_mpi_ppc64_freebsd runs (result files or
// console captures) and writes it as JSON, CSV or a table, with slow ranks, run-to-run
// statistics and charts.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "results/command_line/compare_cli.h"
#include "results/forms/charts.h"
#include "results/forms/html.h"
#include "results/forms/output.h"
#include "results/model/text.h"
#include "results/reading/parse.h"
#include "results/statistics/analysis.h"

namespace {

// The project's version, as the build says it (its page and packages carry the same).
constexpr const char* kVersion = "drives_results " DRIVES_VERSION " (JSON format_version 2)";

enum Exit { kOk = 0, kInputError = 1, kUsageError = 2, kSlowRank = 3 };

/// Output that appears under its name only when complete: written to a temporary file
/// beside it and renamed at the end.
class AtomicOutput {
 public:
  explicit AtomicOutput(const std::string& path) : path_(path) {
    std::string pattern = path + ".tmp.XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const int fd = mkstemp(buf.data());
    if (fd < 0) throw std::runtime_error("cannot create a temporary file beside " + path + ": " + std::strerror(errno));
    ::close(fd);
    temp_.assign(buf.data());
    out_.open(temp_, std::ios::binary | std::ios::trunc);
    if (!out_) {
      std::remove(temp_.c_str());
      throw std::runtime_error("cannot write " + temp_);
    }
  }
  ~AtomicOutput() {
    if (!temp_.empty()) std::remove(temp_.c_str());
  }
  std::ostream& stream() { return out_; }
  void commit() {
    out_.close();
    if (!out_) throw std::runtime_error("cannot write " + path_ + ": " + std::strerror(errno));
    // Keep the permissions a newly created file would have (mkstemp makes it 0600).
    const mode_t mask = umask(0);
    umask(mask);
    chmod(temp_.c_str(), 0666 & ~mask);
    if (std::rename(temp_.c_str(), path_.c_str()) != 0)
      throw std::runtime_error("cannot rename the output to " + path_ + ": " + std::strerror(errno));
    temp_.clear();
  }

 private:
  std::string path_, temp_;
  std::ofstream out_;
};

/// Standard output held back until the report is complete, so that an input that cannot
/// be read leaves nothing there. Into a regular file (`> out.json`) it is written as it
/// comes and cut back to where it began when the report fails; anywhere else (a pipe, a
/// terminal) it is kept in memory up to kMemory and beyond that in an unlinked temporary
/// file, and written out at the end. What goes to /dev/null is dropped at once.
class HeldOutput : public std::streambuf {
 public:
  HeldOutput() {
    struct stat st;
    struct stat null;
    if (fstat(STDOUT_FILENO, &st) == 0 && S_ISCHR(st.st_mode) && stat("/dev/null", &null) == 0 &&
        st.st_rdev == null.st_rdev) {
      discard_ = true;  // nothing to hold back
    } else if (fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode)) {
      // Opened for appending (>>), writes go to the end, whatever the offset says.
      const int flags = fcntl(STDOUT_FILENO, F_GETFL);
      start_ = flags >= 0 && (flags & O_APPEND) ? st.st_size : lseek(STDOUT_FILENO, 0, SEEK_CUR);
      if (flags >= 0 && start_ >= 0) fd_ = STDOUT_FILENO;
    }
    setp(buffer_, buffer_ + sizeof buffer_);
  }
  ~HeldOutput() override {
    if (fd_ >= 0 && fd_ != STDOUT_FILENO) ::close(fd_);
  }
  HeldOutput(const HeldOutput&) = delete;
  HeldOutput& operator=(const HeldOutput&) = delete;

  /// Writes what is held to standard output; throws when that fails.
  void release() {
    if (!drain()) throw std::runtime_error(error_);
    if (fd_ == STDOUT_FILENO) return;
    if (fd_ < 0) {
      if (!write_all(STDOUT_FILENO, held_.data(), held_.size())) throw std::runtime_error(std::string("cannot write standard output: ") + std::strerror(errno));
      return;
    }
    if (lseek(fd_, 0, SEEK_SET) != 0) throw std::runtime_error(std::string("cannot read back the held output: ") + std::strerror(errno));
    for (;;) {
      const ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        throw std::runtime_error(std::string("cannot read back the held output: ") + std::strerror(errno));
      }
      if (!write_all(STDOUT_FILENO, buffer_, static_cast<std::size_t>(n)))
        throw std::runtime_error(std::string("cannot write standard output: ") + std::strerror(errno));
    }
  }

  /// Takes back what was written into a regular file; the rest is dropped with this.
  void withdraw() {
    setp(buffer_, buffer_ + sizeof buffer_);
    if (fd_ == STDOUT_FILENO && ftruncate(STDOUT_FILENO, start_) == 0) lseek(STDOUT_FILENO, start_, SEEK_SET);
  }

 protected:
  int overflow(int c) override {
    if (!drain()) return traits_type::eof();
    if (c != traits_type::eof()) {
      *pptr() = static_cast<char>(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (n > epptr() - pptr()) {
      if (!drain()) return 0;
      if (n > epptr() - pptr()) return put(s, static_cast<std::size_t>(n)) ? n : 0;
    }
    std::memcpy(pptr(), s, static_cast<std::size_t>(n));
    pbump(static_cast<int>(n));
    return n;
  }

 private:
  static constexpr std::size_t kMemory = std::size_t(16) << 20;

  static bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::write(fd, data, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  bool drain() {
    const bool ok = put(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    setp(buffer_, buffer_ + sizeof buffer_);
    return ok;
  }

  bool put(const char* data, std::size_t size) {
    if (!error_.empty()) return false;
    if (discard_) return true;
    if (fd_ < 0 && held_.size() + size > kMemory && !spill()) return false;
    if (fd_ < 0) {
      held_.append(data, size);
      return true;
    }
    if (write_all(fd_, data, size)) return true;
    error_ = std::string(fd_ == STDOUT_FILENO ? "cannot write standard output: " : "cannot write the held output: ") +
             std::strerror(errno);
    return false;
  }

  /// Moves what is held in memory to an unlinked temporary file.
  bool spill() {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/drives_results.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_ = mkstemp(name.data());
    if (fd_ < 0) {
      error_ = "cannot create a temporary file for the output in " + std::string(dir && *dir ? dir : "/tmp") + ": " +
               std::strerror(errno) + "; give -o FILE";
      return false;
    }
    unlink(name.data());
    const bool ok = write_all(fd_, held_.data(), held_.size());
    std::string().swap(held_);
    if (!ok) error_ = std::string("cannot write the held output: ") + std::strerror(errno);
    return ok;
  }

  int fd_ = -1;
  bool discard_ = false;
  off_t start_ = 0;
  std::string held_;
  std::string error_;
  char buffer_[1 << 16];
};

/// Identity of a file: device and inode.
struct FileId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FileId& o) const { return dev == o.dev && ino == o.ino; }
};

std::optional<FileId> file_id(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

/// True when the two files hold the same bytes.
bool same_content(const std::string& a, const std::string& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  if (!x || !y) return false;
  std::vector<char> bx(1 << 16), by(1 << 16);
  for (;;) {
    x.read(bx.data(), static_cast<std::streamsize>(bx.size()));
    y.read(by.data(), static_cast<std::streamsize>(by.size()));
    if (x.gcount() != y.gcount() || std::memcmp(bx.data(), by.data(), static_cast<std::size_t>(x.gcount())) != 0)
      return false;
    if (x.gcount() == 0 || !x || !y) return !x.bad() && !y.bad() && x.eof() == y.eof();
  }
}

results::Run read_input(const std::string& input, results::InputDigest& digest) {
  if (input == "-") return results::parse_run(std::cin, input, &digest);
  struct stat st;
  if (stat(input.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    throw results::InputError(input, 0, "is a directory; expected a result file or a console capture");
  std::ifstream in(input, std::ios::binary);
  if (!in) throw results::InputError(input, 0, std::string("cannot open: ") + std::strerror(errno));
  return results::parse_run(in, input, &digest);
}

std::string named(const std::string& input) {
  return input == "-" ? std::string("standard input") : "\"" + results::printable(input, 400) + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "compare") == 0)
    return results::compare_main(
        argc - 1, argv + 1,
        [](const std::string& input) {
          results::InputDigest digest;
          return read_input(input, digest);
        },
        [](const std::string& path, const auto& write) {
          AtomicOutput file(path);
          write(file.stream());
          file.commit();
        });
  CLI::App app{
      "Reads runs of drives_mpi_ppc64_freebsd, from their result files (results_korrowind_*) or captured "
      "console output, and writes them as JSON, CSV or a table: every rank's figures, the summaries, slow ranks "
      "and hosts, statistics over several runs, and charts.",
      "drives_results"};
  app.get_formatter()->column_width(28);
  std::vector<std::string> inputs;
  std::string format = "json";
  std::string output;
  double slow_fraction = 0.8;
  double slow_deviations = results::kDefaultSlowDeviations;
  bool fail_on_slow = false;
  std::string charts;
  app.add_option("INPUT", inputs,
                 "Result file or console capture (mpiexec ... | tee run.txt; 2>&1 adds the warnings); - reads "
                 "standard input. Give several to compare runs.")
      ->required();
  app.add_option("--format", format,
                 "Output form: json, csv, table, html (one self-contained page), or slow-hosts (one line per worker "
                 "host: HOST ok, HOST slow and each slow measurement's name, ratio to the median, rate and "
                 "median, worst first, or HOST unjudged where no measurement could judge the host)")
      ->check(CLI::IsMember({"json", "csv", "table", "html", "slow-hosts"}))
      ->capture_default_str();
  app.add_option("-o,--output", output, "Write to FILE (complete or not at all) instead of standard output; - is standard output")
      ->type_name("FILE");
  app.add_option("--slow-fraction", slow_fraction,
                 "A worker whose rate is below this fraction of the median of the other hosts' workers is slow (a "
                 "host is never judged against itself)")
      ->check(CLI::Range(0.0, 1.0))
      ->capture_default_str();
  app.add_option("--slow-deviations", slow_deviations,
                 "With 10 or more workers, a slow worker must also lie more than K robust standard deviations "
                 "(1.4826 x the median absolute deviation) below the median; 0: the fraction alone decides")
      ->type_name("K")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  app.add_flag("--fail-on-slow", fail_on_slow, "Exit with status 3 when a slow rank is found (default: off)");
  app.add_option("--charts", charts, "Also draw charts (SVG and PNG, with their data) into DIR (default: none)")
      ->type_name("DIR");
  app.set_version_flag("--version", kVersion);
  app.footer(
      "Exit status: 0 success, 1 input that cannot be read or is not a run (the message names file, line and what "
      "was expected; nothing is written), 2 usage error (also an output that is one of the inputs), 3 slow rank "
      "found under --fail-on-slow; 4 (drives_results compare) a figure is slower. The same input given twice counts "
      "once, with a note.\n"
      "Slow ranks and hosts: each worker is judged against the workers of the other hosts only. A measurement is "
      "not judged (said as 'not judged: REASON', or HOST unjudged in the slow-hosts form when no measurement "
      "judges the host) where every worker is on one host, or where the workers took under 1 s: so short a "
      "measurement moves by more than any slow fraction with a scheduler's delay. A host slow in two or more "
      "measurements is a slow host.\n"
      "drives_results compare --baseline FILE... --candidate FILE...: compares two sets of runs (see its --help).");
  std::ios_base::sync_with_stdio(false);  // standard input read as a file: its read errors are seen
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? kOk : kUsageError;
  }

  int from_stdin = 0;
  for (const std::string& input : inputs) from_stdin += input == "-";
  if (from_stdin > 1) {
    std::cerr << "drives_results: standard input (-) can be read only once\n";
    return kUsageError;
  }

  // An output file that is one of the inputs would be overwritten by the report about it.
  const bool to_stdout = output.empty() || output == "-";
  {
    std::optional<FileId> out_id;
    if (!to_stdout) {
      out_id = file_id(output);
    } else {
      struct stat st;
      if (fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode)) out_id = FileId{st.st_dev, st.st_ino};
    }
    for (const std::string& input : inputs) {
      if (!out_id || input == "-" || !(file_id(input) == out_id)) continue;
      std::cerr << "drives_results: " << (to_stdout ? std::string("standard output") : "the output " + named(output))
                << " is the input " << named(input) << "; write the report elsewhere\n";
      return kUsageError;
    }
  }

  // A run at a time: read, analyse, write, keep only what the comparison of runs needs.
  // The same input given twice (the same file, or the same bytes) counts once.
  bool slow = false;
  HeldOutput held;
  std::ostream held_stream(&held);
  try {
    std::unique_ptr<AtomicOutput> file;
    if (!to_stdout) file = std::make_unique<AtomicOutput>(output);
    std::ostream& out = file ? file->stream() : held_stream;
    const auto writer = format == "html" ? results::make_html_writer(out, slow_fraction, slow_deviations)
                                         : results::make_writer(format, out, slow_fraction, slow_deviations);
    std::unique_ptr<results::ChartWriter> chart_writer;
    if (!charts.empty()) chart_writer = std::make_unique<results::ChartWriter>(charts);
    std::vector<results::RunDigest> digests;
    std::vector<std::string> notes;
    struct Seen {
      std::string input;
      std::optional<FileId> id;
      results::InputDigest digest;
    };
    std::vector<Seen> seen;
    writer->begin();
    for (const std::string& input : inputs) {
      const std::optional<FileId> id = input == "-" ? std::nullopt : file_id(input);
      const auto same_file = std::find_if(seen.begin(), seen.end(), [&](const Seen& s) { return id && s.id == id; });
      if (same_file != seen.end()) {
        notes.push_back("input " + named(input) + " is the same file as input " + named(same_file->input) +
                        ", counted once");
        continue;
      }
      results::InputDigest digest;
      const results::Run run = read_input(input, digest);
      // Inputs counted once already were seen too: the earliest of the same bytes is found.
      const auto same_bytes = std::find_if(seen.begin(), seen.end(), [&](const Seen& s) {
        return s.digest == digest && (input == "-" || s.input == "-" || same_content(s.input, input));
      });
      const std::string earlier = same_bytes == seen.end() ? std::string() : same_bytes->input;
      const bool repeated = same_bytes != seen.end();
      seen.push_back({input, id, digest});
      if (repeated) {
        notes.push_back("input " + named(input) + " has the same content as input " + named(earlier) + ", counted once");
        continue;
      }
      const results::RunStats stats = results::analyse(run, slow_fraction, slow_deviations);
      slow = slow || stats.any_slow();
      writer->run(digests.size(), run, stats);
      if (chart_writer) chart_writer->run(digests.size(), run, stats);
      digests.push_back(results::digest(run, stats, chart_writer != nullptr));
    }
    const auto groups = results::compare_runs(digests);
    writer->end(groups, notes);
    if (chart_writer) chart_writer->finish(groups, digests);
    if (file) {
      out.flush();
      if (!out) throw std::runtime_error("cannot write the output");
      file->commit();
    } else {
      held.release();
    }
  } catch (const std::exception& e) {
    held.withdraw();
    std::cerr << "drives_results: " << e.what() << '\n';
    return kInputError;
  }

  if (fail_on_slow && slow) return kSlowRank;
  return kOk;
}
