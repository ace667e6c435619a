#include "results/reading/parse.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>
#include <vector>

namespace results {

namespace {

constexpr const char* kKeys[kMeasurementCount] = {"LowerFiles", "HigherFiles", "LowWrite",
                                                  "LowRead",    "HighRead",    "HighWrite"};
constexpr std::string_view kTitle =
    "Tarkelo :: Calderwyn Benchmark Korrowind for FreeBSD Clusters on PowerPC 64bit system 2022.02.11.";
constexpr std::string_view kProcesses = "Thread(s): ";
constexpr std::string_view kNameLead = "results_korrowind_freebsd_ppc64_clusters @ ";
constexpr std::string_view kSaved = "Results have been saved in a file and you can find it at: ";
constexpr std::string_view kNotSaved = "Results could not be saved in a file; they were to be at: ";
constexpr std::string_view kPrompt = "Press Enter to Exit.";
constexpr std::string_view kUnableToOpen = "Unable to open file";
constexpr std::string_view kProgramMessage = "drives_mpi_ppc64_freebsd: ";
constexpr std::string_view kProgressMessage = "drives: rank ";  // the progress setting's messages
constexpr int kMaxProcesses = 4096;
// The console's banner between the title and the process count: its two lines begin so.
constexpr std::string_view kBannerAbout = "Measures ";
constexpr std::string_view kBannerSupport = "For Support:";
constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";  // UTF-8's, as some editors begin a file
// No line of the report comes near this; a longer line is not text of a run.
constexpr std::size_t kMaxLineBytes = std::size_t(1) << 20;
// A run keeps at most this many lines that are not the report's, and at most this much of
// their text, and counts the rest, so that any input is read in bounded memory (a job's
// output may be a huge log or endless noise). Warnings beyond what a job of kMaxProcesses
// ranks could print make the input no run.
constexpr std::size_t kMaxMessages = 1000;
constexpr std::size_t kMaxProgressReports = 100000;  // about 10 MiB of the benchmark's own reports
constexpr std::size_t kMaxMessageBytes = std::size_t(4) << 20;
constexpr std::size_t kMaxWarnings = 6 * static_cast<std::size_t>(kMaxProcesses);
constexpr std::size_t kMaxWarningBytes = std::size_t(16) << 20;

// The fixed texts the report's lines begin with. In a console capture, a line that begins
// with one of them is the benchmark's: where it does not fit its place, the input is
// damaged and refused. Any other line that does not fit is someone else's (the launcher's,
// the batch system's, the job script's) and is kept as a message of the run.
constexpr std::string_view kReportLeads[] = {
    kTitle.substr(0, 11),  // "Tarkelo :: "
    "Thread(s):",          // the process count
    "Thread:",             // every worker's "Thread:R @HOST ..."
    "Force to be single thread",
    "Power of Handling Files",
    "Low writing and reading speeds",
    "High writing and reading speeds",
    "Multi-Thread ",
    "The system spent: ",
    "The system could process",
    "It was: ",
    "Conventionally, ",
    "Overall, ",
    "Among all nodes, ",
    "Results have been saved in a file",
    "Results could not be saved in a file",
    "Press Enter to Exit",
};

enum class Field : std::uint8_t { Seconds, Rate, Millions, Overall, OverallMillions, Improvement, Average };

/// One line the report must hold at its place: a literal line, or a line with one figure.
struct Expect {
  const char* text;          // literal line, or the text before the figure
  const char* suffix;        // after the figure; null for a literal line
  int rank;                  // > 0: the line begins "Thread:RANK @HOST"; 0: rank 0's own
                             // figure or a summary; -1: the latest worker's next figure
  std::int8_t measurement;   // the figure's measurement
  Field field;
};

/// The lines after "Thread(s): N" up to the end of the result file (in the console, up
/// to the closing path line), for `processes` processes in the given form.
class Layout {
 public:
  Layout(int processes, Form form) : console_(form == Form::Console) {
    const bool c = console_;
    line("");
    line("Force to be single thread.");
    line("");
    line("Power of Handling Files -- Lower");
    line("");
    files_single(kLowerFiles);
    line(c ? "Power of Handling Files -- Hihger" : "Power of Handling Files -- Higher");
    line("");
    files_single(kHigherFiles);
    line("Low writing and reading speeds:");
    line("");
    transfer_single(kLowWrite, " Secs. to Write.");
    transfer_single(kLowRead, " Secs. to Read:");
    line("");
    line("High writing and reading speeds:");
    line("");
    transfer_single(kHighRead, " Secs. to Read:");
    transfer_single(kHighWrite, " Secs. to Write.");
    line("");
    line("");
    if (processes > 1) {
      const int workers = processes - 1;
      line("Multi-Thread Enabled:");
      line("Power of Handling Files -- Lower");
      files_multi(kLowerFiles, workers);
      line("Power of Handling Files -- Higher");
      files_multi(kHigherFiles, workers);
      line("Multi-Thread Enabled:");
      line("Low writing and reading speeds:");
      line("");
      transfer_ranks(kLowWrite, " Secs. to Write.", workers);
      transfer_ranks(kLowRead, " Secs. to Read.", workers);
      line("");
      line("");
      transfer_summary(kLowWrite, kLowRead);
      line("");
      figure("Among all nodes, the average low writing process per thread was: ", " MB/sec.", kLowWrite,
             Field::Average);
      figure("Among all nodes, the average low reading process per thread was: ", "  MB/sec.", kLowRead,
             Field::Average);
      line("");
      line("");
      line("Multi-Thread Enabled:");
      line("High writing and reading speeds:");
      line("");
      transfer_ranks(kHighRead, " Secs. to Read.", workers);
      transfer_ranks(kHighWrite, " Secs. to Write.", workers);
      line("");
      transfer_summary(kHighWrite, kHighRead);
      line("");
      figure("Among all nodes, the average high writing process per thread was: ", "  MB/sec.", kHighWrite,
             Field::Average);
      figure("Among all nodes, the average high reading process per thread was: ", "  MB/sec.", kHighRead,
             Field::Average);
    }
    line("");
    line("");
  }

  const std::vector<Expect>& lines() const { return lines_; }
  int figures(int m) const { return figures_[m]; }

 private:
  void line(const char* text) { lines_.push_back({text, nullptr, 0, -1, Field::Seconds}); }
  void figure(const char* text, const char* suffix, int m, Field field, int rank = 0) {
    lines_.push_back({text, suffix, rank, static_cast<std::int8_t>(m), field});
    ++figures_[m];
  }
  void files_single(int m) {
    figure("The system spent: ", " Secs.", m, Field::Seconds);
    figure(console_ ? "The system could process " : "The system could process  ", " Files/sec.", m, Field::Rate);
    line("");
  }
  void transfer_single(int m, const char* spent_suffix) {
    figure("The system spent: ", spent_suffix, m, Field::Seconds);
    figure("It was: ", " Millions Accesses/sec.", m, Field::Millions);
    figure("Conventionally, it was: ", " MB/sec.", m, Field::Rate);
  }
  void files_multi(int m, int workers) {
    line("");
    for (int r = 1; r <= workers; ++r) {
      figure(console_ ? " The system spent: " : "The system spent: ", " Secs.", m, Field::Seconds, r);
      figure(console_ ? " The system could process " : "The system could process ", " Files/sec.", m, Field::Rate,
             r);
    }
    line("");
    figure("Overall, The system could process: ", " Files/sec.", m, Field::Overall);
    figure("Multi-Thread Improvements: ", " times.", m, Field::Improvement);
    line("");
    if (console_) line("");
    figure("Among all nodes, the average process per thread was: ", " Files/sec.", m, Field::Average);
    line("");
  }
  void transfer_ranks(int m, const char* spent_suffix, int workers) {
    for (int r = 1; r <= workers; ++r) {
      figure(" The system spent: ", spent_suffix, m, Field::Seconds, r);
      figure(" It was: ", console_ ? " Millions Access/sec." : " Millions Accesses/sec.", m, Field::Millions, r);
      figure("Conventionally, it was: ", " MB/sec.", m, Field::Rate, -1);
    }
  }
  void transfer_summary(int write, int read) {
    figure("Overall, It was: ", " Millions Accesses/sec.to Write", write, Field::OverallMillions);
    figure("Conventionally, total writing speed was: ", " MB/sec.", write, Field::Overall);
    figure("Multi-Thread Improvements: ", " times.", write, Field::Improvement);
    figure("Overall, It was: ", " Millions Accesses/sec.to Read", read, Field::OverallMillions);
    figure("Conventionally, total reading speed was: ", " MB/sec.", read, Field::Overall);
    figure("Multi-Thread Improvements: ", " times.", read, Field::Improvement);
  }

  bool console_;
  std::vector<Expect> lines_;
  int figures_[kMeasurementCount] = {};
};

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

std::string quoted(std::string_view text) { return "\"" + printable(text) + "\""; }

/// Parses a decimal integer that is all of `text`.
template <class Int>
std::optional<Int> parse_integer(std::string_view text) {
  Int value{};
  if (text.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

/// Reads a warning line of standard error: "warning: KEY: N of M file operations failed
/// on "PATH" (first: OP: REASON)", a worker's with "rank R @HOST: " before it.
std::optional<Warning> parse_warning(std::string_view line) {
  Warning w;
  std::string_view rest = line;
  if (starts_with(rest, "rank ")) {
    const auto at = rest.find(" @");
    const auto lead_end = rest.find(": warning: ");
    if (at == std::string_view::npos || lead_end == std::string_view::npos || at > lead_end) return std::nullopt;
    auto rank = parse_integer<int>(rest.substr(5, at - 5));
    if (!rank || *rank < 1 || *rank >= kMaxProcesses) return std::nullopt;
    w.rank = *rank;
    w.host = std::string(rest.substr(at + 2, lead_end - at - 2));
    rest.remove_prefix(lead_end + 2);
  }
  if (!starts_with(rest, "warning: ")) return std::nullopt;
  rest.remove_prefix(9);
  const auto colon = rest.find(": ");
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view key = rest.substr(0, colon);
  w.measurement = -1;
  for (int m = 0; m < kMeasurementCount; ++m)
    if (key == kKeys[m]) w.measurement = m;
  if (w.measurement < 0) return std::nullopt;
  rest.remove_prefix(colon + 2);
  const auto of = rest.find(" of ");
  const auto failed_on = rest.find(" file operations failed on \"");
  if (of == std::string_view::npos || failed_on == std::string_view::npos || of > failed_on) return std::nullopt;
  auto failed = parse_integer<std::uint64_t>(rest.substr(0, of));
  auto operations = parse_integer<std::uint64_t>(rest.substr(of + 4, failed_on - of - 4));
  if (!failed || !operations) return std::nullopt;
  w.failed = *failed;
  w.operations = *operations;
  rest.remove_prefix(failed_on + 28);
  const auto close = rest.rfind("\" (first: ");
  if (close == std::string_view::npos || !ends_with(rest, ")")) return std::nullopt;
  w.path = std::string(rest.substr(0, close));
  w.reason = std::string(rest.substr(close + 10, rest.size() - close - 11));
  return w;
}

/// Reads the input a line at a time in large blocks: a line's feed and a carriage return
/// before it are taken off. A line longer than kMaxLineBytes, or a failure of the stream
/// that is not its end, is an InputError; the bytes read are hashed on the way.
class LineReader {
 public:
  LineReader(std::istream& in, const std::string& source) : in_(in), source_(source) {}

  /// The next line; false at the end of the input. `partial`: the input ends inside
  /// this line (no line feed after it).
  bool next(std::string& line, bool& partial, long number) {
    line.clear();
    bool any = false;
    for (;;) {
      if (at_ == end_ && !fill(number)) {
        if (!any) return false;
        partial = true;
        break;
      }
      any = true;
      const char* from = buffer_.data() + at_;
      const auto* feed = static_cast<const char*>(std::memchr(from, '\n', end_ - at_));
      const std::size_t n = feed ? static_cast<std::size_t>(feed - from) : end_ - at_;
      if (line.size() + n > kMaxLineBytes)
        throw InputError(source_, number, "a line longer than " + std::to_string(kMaxLineBytes >> 20) +
                                              " MiB; no line of the benchmark's output comes near that");
      line.append(from, n);
      at_ += n;
      if (feed) {
        ++at_;
        partial = false;
        break;
      }
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
  }

  InputDigest digest() const { return {hash_, bytes_}; }

 private:
  bool fill(long number) {
    if (eof_) return false;
    buffer_.resize(kBlock);
    errno = 0;
    in_.read(buffer_.data(), static_cast<std::streamsize>(kBlock));
    const auto n = static_cast<std::size_t>(in_.gcount());
    if (in_.bad()) {
      const int error = errno;
      throw InputError(source_, number, std::string("cannot read the input: ") +
                                            (error ? std::strerror(error) : "the stream failed"));
    }
    if (n < kBlock) eof_ = true;
    for (std::size_t i = 0; i < n; ++i) hash_ = (hash_ ^ static_cast<unsigned char>(buffer_[i])) * 0x100000001b3ull;
    bytes_ += n;
    at_ = 0;
    end_ = n;
    return n > 0;
  }

  static constexpr std::size_t kBlock = 1 << 16;
  std::istream& in_;
  const std::string& source_;
  std::vector<char> buffer_;
  std::size_t at_ = 0, end_ = 0;
  bool eof_ = false;
  std::uint64_t hash_ = 0xcbf29ce484222325ull;  // FNV-1a
  std::uint64_t bytes_ = 0;
};

/// True when `line` begins with one of the report's own fixed texts.
bool report_line(std::string_view line) {
  for (std::string_view lead : kReportLeads)
    if (starts_with(line, lead)) return true;
  return false;
}

/// True when `line` has something to say: a letter, a digit or a byte beyond ASCII (not
/// only blanks and rules of dashes or equals signs).
bool has_text(std::string_view line) {
  for (const char c : line) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || u >= 0x80) return true;
  }
  return false;
}

class Reader {
 public:
  Reader(std::istream& in, const std::string& source) : lines_(in, source), source_(source) {}

  Run read() {
    run_.source = source_;
    find_title();
    if (run_.form == Form::File) {
      if (!next()) return ended();  // the empty line after the title was read with it
    } else {
      // The banner between the title and the process count: its two lines of text and
      // empty lines; anything else that is not the report's is someone else's.
      for (;;) {
        if (!next()) return ended();
        if (starts_with(line_, kProcesses)) break;
        if (starts_with(line_, kBannerAbout) || starts_with(line_, kBannerSupport)) continue;
        if (!report_line(line_)) {
          foreign();
          continue;
        }
        if (partial_) return ended();
        break;  // refused below
      }
    }
    auto processes = starts_with(line_, kProcesses) ? parse_integer<int>(std::string_view(line_).substr(kProcesses.size()))
                                                    : std::nullopt;
    if (!processes || *processes < 1 || *processes > kMaxProcesses) {
      if (partial_) return ended();
      throw error("expected \"Thread(s): N\" with N the number of processes, 1 to 4096, found " + quoted(line_));
    }
    run_.processes = *processes;
    report_end_ = number_;
    run_.hosts.assign(run_.processes, std::string());
    for (int m = 0; m < kMeasurementCount; ++m) run_.workers[m].reserve(run_.processes - 1);

    const Layout layout(run_.processes, run_.form);
    for (const Expect& e : layout.lines()) {
      if (!take([&] { return match(e); }, [&] { return describe(e); })) return ended(layout);
    }
    count_figures(layout);
    if (run_.form == Form::Console) {
      if (!read_closing()) return ended(layout);
    } else {
      // After the end: empty lines (an editor's, a copy's) are passed over, anything else
      // is someone else's, as in a capture; a second title is a second run.
      while (next()) {
        if (line_ == kTitle) throw error("a second run begins here; give each run as an input of its own");
        foreign();
      }
    }
    run_.complete = true;
    return finish();
  }

  InputDigest digest() const { return lines_.digest(); }

 private:
  /// Finds the benchmark's title. A result file begins with it and an empty line; a
  /// console capture shows an empty line before it (missing where the capture lost its
  /// first line) and the banner after it, and may have the launcher's lines, the
  /// benchmark's warnings and the job's own lines before it.
  void find_title() {
    if (!next_raw())
      throw InputError(source_, 1, "the input is empty; expected the benchmark's title line " + quoted(kTitle));
    if (starts_with(line_, kByteOrderMark)) line_.erase(0, kByteOrderMark.size());  // a Windows editor's
    if (line_ == kTitle && !partial_) {
      if (!next_raw()) return;
      run_.form = line_.empty() ? Form::File : Form::Console;
      if (run_.form == Form::Console) held_ = true;  // the banner's first line, read again
      return;
    }
    run_.form = Form::Console;
    for (;;) {
      if (line_ == kTitle) return;
      if (!keep_stderr_line()) foreign();
      if (!next_raw()) {
        run_.warnings.clear();
        run_.messages.clear();
        throw InputError(source_, 1, "expected the benchmark's title line " + quoted(kTitle) + " (a result file's first "
                         "line, or a console capture's second), found none in the input");
      }
    }
  }

  /// Takes the next line of the report, the one `matches` accepts. In a console capture
  /// the lines before it that are not the report's are kept as messages; a line that
  /// begins as a report line does but does not fit is an error (the input is damaged,
  /// not interleaved). False at the end of the input, also where the last line is cut
  /// short.
  template <class Matches, class Describe>
  bool take(Matches matches, Describe describe) {
    for (;;) {
      if (!next()) return false;
      if (matches()) {
        report_end_ = number_;
        after_report_.reset();
        return true;
      }
      if (report_line(line_)) {
        if (partial_) return false;  // a line cut short by the end of the input
        if (line_ == kTitle) throw error("a second run begins here; give each run as an input of its own");
        throw error("expected " + describe() + ", found " + quoted(line_));
      }
      foreign();
      if (partial_) return false;
    }
  }

  /// Reads the next line; in a console capture, the benchmark's warnings and messages on
  /// standard error are kept and passed over. False at the end of the input.
  bool next() {
    while (next_raw())
      if (!keep_stderr_line()) return true;
    return false;
  }

  /// Keeps the line when it is one of the benchmark's own on standard error.
  bool keep_stderr_line() {
    if (auto w = parse_warning(line_)) {
      w->line = number_;
      warning_bytes_ += w->path.size() + w->reason.size() + w->host.size();
      if (run_.warnings.size() >= kMaxWarnings || warning_bytes_ > kMaxWarningBytes)
        throw error("more warning lines than a job of " + std::to_string(kMaxProcesses) + " processes prints");
      run_.warnings.push_back(std::move(*w));
      return true;
    }
    if (auto p = parse_progress_line(line_)) {
      // As many reports as a run of the largest job could print in hours; past that the
      // input is noise, counted like other lines left out.
      if (run_.progress.size() < kMaxProgressReports) {
        p->line = number_;
        run_.progress.push_back(std::move(*p));
      } else {
        ++run_.messages_left_out;
      }
      return true;
    }
    if (line_ == kUnableToOpen || starts_with(line_, kProgramMessage) || starts_with(line_, kProgressMessage)) {
      keep_message(Message::Kind::Program);
      return true;
    }
    return false;
  }

  /// A line of someone else's: kept with its line number when it says something.
  void foreign() {
    if (!has_text(line_)) return;
    if (!after_report_) after_report_ = Message{Message::Kind::Foreign, number_, line_};
    keep_message(Message::Kind::Foreign);
  }

  /// Keeps the line as a message while the run's limits allow; counts it otherwise.
  void keep_message(Message::Kind kind) {
    if (run_.messages.size() < kMaxMessages && message_bytes_ + line_.size() <= kMaxMessageBytes) {
      message_bytes_ += line_.size();
      run_.messages.push_back({kind, number_, line_});
    } else {
      ++run_.messages_left_out;
    }
  }

  bool next_raw() {
    if (held_) {
      held_ = false;
      return true;
    }
    if (!lines_.next(line_, partial_, number_ + 1)) return false;
    ++number_;
    run_.lines = number_;
    return true;
  }

  InputError error(const std::string& what) const { return InputError(source_, number_, what); }

  std::string describe(const Expect& e) const {
    if (!e.suffix) return e.text[0] ? quoted(e.text) : "an empty line";
    std::string d = "\"";
    if (e.rank > 0) d += "Thread:" + std::to_string(e.rank) + " @HOST";
    return d + e.text + "NUMBER" + e.suffix + "\" (" + kKeys[e.measurement] + ")";
  }

  bool match(const Expect& e) {
    if (!e.suffix) return line_ == e.text;
    std::string_view body = line_;
    std::string_view host;
    if (e.rank > 0) {
      const std::string lead = "Thread:" + std::to_string(e.rank) + " @";
      if (!starts_with(body, lead)) {
        if (starts_with(body, "Thread:") && !partial_)
          throw error("expected the line of rank " + std::to_string(e.rank) + " (" + describe(e) + "), found " +
                      quoted(line_) + ": ranks must come once each, in order");
        return false;
      }
      body.remove_prefix(lead.size());
    }
    if (!ends_with(body, e.suffix)) return false;
    body.remove_suffix(std::char_traits<char>::length(e.suffix));
    const auto blank = body.rfind(' ');
    if (blank == std::string_view::npos) return false;
    const std::string_view token = body.substr(blank + 1);
    const std::string_view head = body.substr(0, blank + 1);
    if (!ends_with(head, e.text)) return false;
    if (e.rank > 0) {
      host = head.substr(0, head.size() - std::char_traits<char>::length(e.text));
    } else if (head.size() != std::char_traits<char>::length(e.text)) {
      return false;
    }
    const auto value = parse_number(token);
    if (!value) {
      if (partial_) return false;
      throw error("expected a number as the benchmark prints it, found " + quoted(token) + " in " + quoted(line_));
    }
    store(e, host, *value);
    return true;
  }

  void store(const Expect& e, std::string_view host, double value) {
    const int m = e.measurement;
    ++figures_[m];
    Figure* figure = nullptr;
    if (e.field == Field::Overall || e.field == Field::OverallMillions || e.field == Field::Improvement ||
        e.field == Field::Average) {
      Summary& s = run_.summary[m];
      (e.field == Field::Overall ? s.overall
       : e.field == Field::OverallMillions ? s.overall_millions
       : e.field == Field::Improvement ? s.improvement
                                       : s.average) = value;
      return;
    }
    if (e.rank == 0) {
      if (!run_.single[m]) run_.single[m] = Figure{};
      figure = &*run_.single[m];
    } else if (e.rank < 0) {
      figure = &run_.workers[m].back();
    } else {
      if (!host_seen_[e.rank]) {
        run_.hosts[e.rank] = std::string(host);
        host_seen_[e.rank] = true;
      } else if (run_.hosts[e.rank] != host) {
        throw error("rank " + std::to_string(e.rank) + " is on host " + quoted(run_.hosts[e.rank]) +
                    " in earlier lines but on " + quoted(host) + " here");
      }
      if (e.field == Field::Seconds) {
        run_.workers[m].push_back(Figure{});
        run_.workers[m].back().rank = e.rank;
      }
      figure = &run_.workers[m].back();
    }
    (e.field == Field::Seconds ? figure->seconds : e.field == Field::Rate ? figure->rate : figure->millions) = value;
  }

  void count_figures(const Layout& layout) {
    for (int m = 0; m < kMeasurementCount; ++m) run_.measurement_complete[m] = figures_[m] == layout.figures(m);
  }

  /// The console's closing: the path line (the result file's name spans two lines), two
  /// empty lines and the prompt; after it, only lines that are not the report's.
  bool read_closing() {
    std::string path;
    const bool got = take(
        [&] {
          if (starts_with(line_, kSaved)) {
            path = line_.substr(kSaved.size());
          } else if (starts_with(line_, kNotSaved)) {
            path = line_.substr(kNotSaved.size());
            run_.result_saved = false;
          } else {
            return false;
          }
          return true;
        },
        [] { return quoted(std::string(kSaved) + "PATH"); });
    if (!got) return false;
    // The rest of the path, up to an empty line: the name's second line (" @ HOST.txt"),
    // or more of a directory whose name holds a line feed. Other lines are someone else's.
    for (;;) {
      if (!next()) return false;
      if (line_.empty()) break;
      if (starts_with(line_, " @ ") || path.find(kNameLead) == std::string::npos) {
        path += '\n' + line_;
        report_end_ = number_;
        continue;
      }
      if (report_line(line_)) throw error("expected an empty line after the result file's name, found " + quoted(line_));
      foreign();
    }
    run_.result_name = path;
    if (parse_result_name(path, run_)) run_.result_name = path.substr(path.rfind(kNameLead));
    if (!take([&] { return line_.empty(); }, [] { return std::string("an empty line"); })) return false;
    if (!take([&] { return line_ == kPrompt; }, [] { return quoted(kPrompt); })) return false;
    while (next()) {
      if (line_ == kTitle) throw error("a second run begins here; give each run as an input of its own");
      if (report_line(line_)) throw error("expected the end of the console output, found " + quoted(line_));
      foreign();
    }
    return true;
  }

  Run finish() {
    if (!run_.complete) run_.stop_cause = std::move(after_report_);
    return std::move(run_);
  }
  Run ended() { return finish(); }
  Run ended(const Layout& layout) {
    count_figures(layout);
    return finish();
  }

  LineReader lines_;
  const std::string& source_;
  std::string line_;
  long number_ = 0;
  long report_end_ = 0;  // the number of the report's last line read
  std::optional<Message> after_report_;  // the first foreign line after it, kept or not
  std::size_t message_bytes_ = 0;        // text of the messages kept
  std::size_t warning_bytes_ = 0;        // text of the warnings kept
  bool partial_ = false;
  bool held_ = false;    // line_ is to be read again
  Run run_;
  int figures_[kMeasurementCount] = {};
  std::vector<bool> host_seen_ = std::vector<bool>(kMaxProcesses, false);
};

std::string position(const std::string& source, long line) {
  return (source == "-" ? std::string("standard input") : printable(source, 400)) + ":" + std::to_string(line);
}

}  // namespace

const char* measurement_key(int m) { return kKeys[m]; }
const char* rate_unit(int m) { return is_transfer(m) ? "MB/s" : "files/s"; }

bool Run::has_warning(int m, int rank) const {
  if (!warned.empty()) return rank >= 0 && rank < static_cast<int>(warned.size()) && (warned[rank] >> m & 1);
  for (const Warning& w : warnings)
    if (w.measurement == m && w.rank == rank) return true;
  return false;
}

void Run::index_warnings() {
  warned.assign(std::max(processes, 1), 0);
  for (const Warning& w : warnings)
    if (w.rank < static_cast<int>(warned.size())) warned[w.rank] |= static_cast<std::uint8_t>(1u << w.measurement);
}

InputError::InputError(const std::string& source, long line, const std::string& what)
    : std::runtime_error(position(source, line) + ": " + what), source_(source), line_(line) {}

std::optional<double> parse_number(std::string_view text) {
  if (text == "inf") return std::numeric_limits<double>::infinity();
  if (text == "-inf") return -std::numeric_limits<double>::infinity();
  if (text == "nan" || text == "-nan") return std::numeric_limits<double>::quiet_NaN();
  // Digits, an optional fraction and an optional signed exponent, as %g writes them.
  std::size_t i = text.substr(0, 1) == "-" ? 1 : 0;
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i > from;
  };
  if (!digits()) return std::nullopt;
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (!digits()) return std::nullopt;
  }
  if (i < text.size() && text[i] == 'e') {
    ++i;
    if (i >= text.size() || (text[i] != '+' && text[i] != '-')) return std::nullopt;
    ++i;
    if (!digits()) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool parse_result_name(const std::string& name, Run& run) {
  const auto lead = name.rfind(kNameLead);
  if (lead == std::string::npos) return false;
  const std::string_view s = std::string_view(name).substr(lead + kNameLead.size());
  const auto time = s.find(" time ");
  if (time == std::string_view::npos) return false;
  const auto feed = s.find('\n', time);
  if (feed == std::string_view::npos) return false;
  const std::string_view tail = s.substr(feed + 1);
  if (!starts_with(tail, " @ ") || !ends_with(tail, ".txt") || tail.size() < 7) return false;
  run.zone = std::string(s.substr(0, time));
  run.date_time = std::string(s.substr(time + 6, feed - time - 6));
  run.host = std::string(tail.substr(3, tail.size() - 7));
  run.name_parsed = true;
  return true;
}

std::string printable(std::string_view text, std::size_t limit) {
  std::string out;
  for (std::size_t i = 0; i < text.size() && i < limit; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      static const char hex[] = "0123456789abcdef";
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  if (text.size() > limit) out += "...";
  return out;
}

Run parse_run(std::istream& in, const std::string& source, InputDigest* digest) {
  Reader reader(in, source);
  Run run = reader.read();
  if (digest) *digest = reader.digest();
  run.index_warnings();
  if (run.form == Form::File && source != "-") {
    const std::string base = source.substr(source.rfind('/') == std::string::npos ? 0 : source.rfind('/') + 1);
    if (parse_result_name(base, run)) run.result_name = base;
  }
  return run;
}

}  // namespace results
