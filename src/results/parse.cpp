/*
 * Reads a benchmark report line by line and holds it to the exact text the benchmark prints.
 * parse_run() has a Reader find the title, which tells a result file from a console capture, and
 * then the process count; a Layout built from both lists the lines that must follow.
 * Reader::match() compares an input line with its entry, and store() puts the figure into the Run.
 * Input that ends early gives a Run with `complete` left false, while a line that does not fit
 * throws InputError with its position. Warnings are indexed last, once the process count is known.
 */
#include "results/parse.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace results {

namespace {

// Indexed by measurement number. parse_warning() also searches it, so the spelling must be that of
// the warning lines.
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
// Bounds the process count and the ranks in warnings, and sizes Reader::host_seen_. The error text
// in read() gives the same number in words of its own and must change with it.
constexpr int kMaxProcesses = 4096;
// Lines the console may show between the title and the process count (notice, support
// address, empty lines).
constexpr int kMaxBannerLines = 12;

// Tells store() where a value goes: the first three into a process's Figure, the others into the
// measurement's Summary.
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
  // Lists the report from top to bottom. The texts are compared byte for byte, so odd spellings,
  // doubled blanks and the differences between the two forms are part of the format and must stay
  // as they are.
  Layout(int processes, Form form) : console_(form == Form::Console) {
    const bool c = console_;
    line("");
    line("Force to be single thread.");
    line("");
    line("Power of Handling Files -- Lower");
    line("");
    files_single(kLowerFiles);
    // The console's heading is expected in this spelling, and a literal line must match whole;
    // correcting the word would make console captures fail here.
    line(c ? "Power of Handling Files -- Hihger" : "Power of Handling Files -- Higher");
    line("");
    files_single(kHigherFiles);
    line("Low writing and reading speeds:");
    line("");
    transfer_single(kLowWrite, " Secs. to Write.");
    // Rank 0's line ends in a colon, while the workers' line for the same measurement ends in a
    // full stop.
    transfer_single(kLowRead, " Secs. to Read:");
    line("");
    line("High writing and reading speeds:");
    line("");
    transfer_single(kHighRead, " Secs. to Read:");
    transfer_single(kHighWrite, " Secs. to Write.");
    line("");
    line("");
    // With one process the report goes straight to the two empty lines at the end, and the
    // summaries stay empty.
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
      // The suffix has two blanks. With one, match() would leave a blank at the end of the body,
      // take an empty token as the number and throw.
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
      // Writing comes before reading in the summary, although the workers' lines above come the
      // other way round. Each entry carries its own measurement, so the order affects only the
      // matching.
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
  // The null suffix marks a literal line; its measurement of -1 must not be used as an index.
  void line(const char* text) { lines_.push_back({text, nullptr, 0, -1, Field::Seconds}); }
  void figure(const char* text, const char* suffix, int m, Field field, int rank = 0) {
    lines_.push_back({text, suffix, rank, static_cast<std::int8_t>(m), field});
    // Counts what a full report holds of the measurement. For 3 processes a file measurement has 2
    // figures of rank 0, 4 of the workers and 3 of the summary, 9 in all; a transfer has 3, 6 and
    // 4, so 13.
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
    // The console form has one more empty line here than the result file.
    if (console_) line("");
    figure("Among all nodes, the average process per thread was: ", " Files/sec.", m, Field::Average);
    line("");
  }
  void transfer_ranks(int m, const char* spent_suffix, int workers) {
    for (int r = 1; r <= workers; ++r) {
      figure(" The system spent: ", spent_suffix, m, Field::Seconds, r);
      figure(" It was: ", console_ ? " Millions Access/sec." : " Millions Accesses/sec.", m, Field::Millions, r);
      // This line carries no "Thread:" lead, so rank -1 ties it to the worker whose lines came
      // just before. It must therefore stay last in the group of three.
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
// The size test comes first because the subtraction would wrap around for a text shorter than the
// suffix.
bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

std::string quoted(std::string_view text) { return "\"" + printable(text) + "\""; }

/// Parses a decimal integer that is all of `text`.
template <class Int>
std::optional<Int> parse_integer(std::string_view text) {
  Int value{};
  if (text.empty()) return std::nullopt;
  // from_chars takes no leading blank or plus sign and reports overflow. The check of `end` then
  // refuses trailing text, so "12x" gives nothing.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

/// Reads a warning line of standard error: "warning: KEY: N of M file operations failed
/// on "PATH" (first: OP: REASON)", a worker's with "rank R @HOST: " before it.
std::optional<Warning> parse_warning(std::string_view line) {
  Warning w;
  std::string_view rest = line;
  // Rank 0's warning has no lead and keeps rank 0 and an empty host. A line that fails any test
  // here gives nothing, and next() goes on to treat it as another kind of line.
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
  // Stays -1 for an unknown key, which is refused before the value can serve as an index.
  w.measurement = -1;
  for (int m = 0; m < kMeasurementCount; ++m)
    if (key == kKeys[m]) w.measurement = m;
  if (w.measurement < 0) return std::nullopt;
  rest.remove_prefix(colon + 2);
  const auto of = rest.find(" of ");
  const auto failed_on = rest.find(" file operations failed on \"");
  if (of == std::string_view::npos || failed_on == std::string_view::npos || of > failed_on) return std::nullopt;
  // In "3 of 100 file operations failed on", the blank before "of" is at 1 and the one before
  // "file" at 8, so the pieces are "3" and the 3 characters from 5, "100".
  auto failed = parse_integer<std::uint64_t>(rest.substr(0, of));
  auto operations = parse_integer<std::uint64_t>(rest.substr(of + 4, failed_on - of - 4));
  if (!failed || !operations) return std::nullopt;
  w.failed = *failed;
  w.operations = *operations;
  rest.remove_prefix(failed_on + 28);
  // The last match is taken, so a path that itself holds this text stays whole. The marker is 10
  // characters long, and 11 also drops the closing parenthesis: from /d" (first: open: EIO) come
  // the path /d and the reason "open: EIO".
  const auto close = rest.rfind("\" (first: ");
  if (close == std::string_view::npos || !ends_with(rest, ")")) return std::nullopt;
  w.path = std::string(rest.substr(0, close));
  w.reason = std::string(rest.substr(close + 10, rest.size() - close - 11));
  return w;
}

// Reads one input once: read() moves the Run out at its end, so the object is spent afterwards. It
// refers to the stream and the source name without owning them, and both must outlive it.
class Reader {
 public:
  Reader(std::istream& in, const std::string& source) : in_(in), source_(source) {}

  Run read() {
    run_.source = source_;
    if (!next()) throw InputError(source_, 1, "the input is empty; expected the benchmark's title line " + quoted(kTitle));
    // A title on the first line means a result file; anything else is taken for a console capture.
    // The form must be set before next() is called again, because next() filters lines by it.
    if (line_ == kTitle) {
      run_.form = Form::File;
      expect_literal("");
      if (!next()) return ended();
    } else {
      run_.form = Form::Console;
      // A console capture begins with an empty line; what the launcher printed before the
      // title is passed over.
      const long first = number_;
      while (line_ != kTitle) {
        if (!next_raw()) {
          // The whole input has been read by now; the error should point at its first line, not
          // its last.
          number_ = first;
          throw error("expected the benchmark's title line " + quoted(kTitle) + " (a result file's first line, or a "
                      "console capture's second), found none in the input");
        }
      }
      int banner = 0;
      // Reads at most 12 lines after the title. If none of them gives the process count, the check
      // below fails and quotes the last line read.
      do {
        if (!next()) return ended();
      } while (!starts_with(line_, kProcesses) && ++banner < kMaxBannerLines);
    }
    auto processes = starts_with(line_, kProcesses) ? parse_integer<int>(std::string_view(line_).substr(kProcesses.size()))
                                                    : std::nullopt;
    if (!processes || *processes < 1 || *processes > kMaxProcesses)
      throw error("expected \"Thread(s): N\" with N the number of processes, 1 to 4096, found " + quoted(line_));
    run_.processes = *processes;
    // Indexed by rank, with entry 0 left empty because rank 0's lines name no host.
    run_.hosts.assign(run_.processes, std::string());
    for (int m = 0; m < kMeasurementCount; ++m) run_.workers[m].reserve(run_.processes - 1);

    const Layout layout(run_.processes, run_.form);
    for (const Expect& e : layout.lines()) {
      if (!next()) return ended(layout);
      if (!match(e)) {
        // A last line without its line feed was most likely cut off, so it ends the run as
        // incomplete instead of counting as a wrong line.
        if (partial_) return ended(layout);  // a line cut short by the end of the input
        throw error("expected " + describe(e) + ", found " + quoted(line_));
      }
    }
    // Needed here because a run read to its end returns below without passing through ended(),
    // which does the count for runs cut short.
    count_figures(layout);
    if (run_.form == Form::Console) {
      if (!read_closing()) return ended(layout);
    } else if (next()) {
      // Any further line is refused, even an empty one, as the layout already includes the empty
      // lines at the end.
      throw error("expected the end of the result file, found " + quoted(line_));
    }
    run_.complete = true;
    return std::move(run_);
  }

 private:
  /// Reads the next line, passing over the lines standard error may add to a console
  /// capture. False at the end of the input.
  bool next() {
    while (next_raw()) {
      // Only a console capture can have standard error mixed in. The first line is returned as it
      // is, since read() has to judge the form by it.
      if (run_.form != Form::Console || number_ == 1) return true;
      if (auto w = parse_warning(line_)) {
        w->line = number_;
        run_.warnings.push_back(std::move(*w));
      } else if (line_ == kUnableToOpen || starts_with(line_, kProgramMessage)) {
        // Kept with its line number and passed over, so that the layout goes on at the next line
        // as if the message were not there.
        run_.messages.push_back({Message::Kind::Program, number_, line_});
      } else {
        return true;
      }
    }
    return false;
  }

  bool next_raw() {
    if (!std::getline(in_, line_)) return false;
    ++number_;
    partial_ = in_.eof();  // the last line, without its line feed
    run_.lines = number_;
    return true;
  }

  void expect_literal(const char* text) {
    // The end of the input is not an error here: the caller's next call of next() meets it again
    // and ends the run.
    if (!next()) return;
    if (line_ != text) throw error("expected " + quoted(text) + ", found " + quoted(line_));
  }

  InputError error(const std::string& what) const { return InputError(source_, number_, what); }

  std::string describe(const Expect& e) const {
    if (!e.suffix) return e.text[0] ? quoted(e.text) : "an empty line";
    std::string d = "\"";
    if (e.rank > 0) d += "Thread:" + std::to_string(e.rank) + " @HOST";
    return d + e.text + "NUMBER" + e.suffix + "\" (" + kKeys[e.measurement] + ")";
  }

  // Takes the line apart from both ends. From "Thread:2 @node2 The system spent: 3.5 Secs." it
  // removes the lead and the suffix, splits off 3.5 at the last blank, and what stands before the
  // expected text is the host, node2. False means no match, and the caller decides whether the
  // input was cut; a wrong rank or a bad number throws at once with a clearer message.
  bool match(const Expect& e) {
    if (!e.suffix) return line_ == e.text;
    std::string_view body = line_;
    std::string_view host;
    if (e.rank > 0) {
      const std::string lead = "Thread:" + std::to_string(e.rank) + " @";
      if (!starts_with(body, lead)) {
        // A line of some other rank means one was skipped, repeated or out of order, which
        // deserves its own message. A line cut short is left to the caller.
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
    // On a ranked line the text before the expected words is the host; on any other line nothing
    // may stand there, so the lengths must be equal.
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

  // Files the value under the entry's measurement and field. It relies on the layout's order: a
  // worker's seconds come first and create its Figure, and its other figures go to the one created
  // last.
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
      // Created with the first figure, so that `single` stays empty for a measurement the run did
      // not reach.
      if (!run_.single[m]) run_.single[m] = Figure{};
      figure = &*run_.single[m];
    } else if (e.rank < 0) {
      figure = &run_.workers[m].back();
    } else {
      // A separate flag is used because a host could be printed empty, and an empty string would
      // then look as if it had not been set. Later lines of the rank must name the same host.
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
    // A measurement is complete when as many figures were stored as the layout holds for it. As
    // lines are matched in order, an equal count means none is missing.
    for (int m = 0; m < kMeasurementCount; ++m) run_.measurement_complete[m] = figures_[m] == layout.figures(m);
  }

  /// The console's closing: the path line (the result file's name spans two lines), two
  /// empty lines and the prompt.
  bool read_closing() {
    if (!next()) return false;
    std::string path;
    if (starts_with(line_, kSaved)) {
      path = line_.substr(kSaved.size());
    } else if (starts_with(line_, kNotSaved)) {
      path = line_.substr(kNotSaved.size());
      run_.result_saved = false;
    } else {
      throw error("expected the closing line " + quoted(std::string(kSaved) + "PATH") + ", found " + quoted(line_));
    }
    // The name contains a line feed, so lines are joined until the first empty one, which also
    // counts as the first of the two empty lines.
    for (;;) {
      if (!next()) return false;
      if (line_.empty()) break;
      path += '\n' + line_;
    }
    run_.result_name = path;
    // The whole path is kept when the name cannot be taken apart; otherwise just the file name
    // from its fixed beginning, without the directories.
    if (parse_result_name(path, run_)) run_.result_name = path.substr(path.rfind(kNameLead));
    expect_literal("");
    if (!next()) return false;
    if (line_ != kPrompt) throw error("expected " + quoted(kPrompt) + ", found " + quoted(line_));
    // Empty lines after the prompt are passed over, as a capture may add some. Anything else is
    // refused, with a message of its own for a second run in the same capture.
    bool more = next();
    while (more && line_.empty()) more = next();
    if (more) {
      if (line_ == kTitle) throw error("a second run begins here; give each run as an input of its own");
      throw error("expected the end of the console output, found " + quoted(line_));
    }
    return true;
  }

  // For input that ends before the layout is known; no figures have been read yet, so there is
  // nothing to count.
  Run ended() { return std::move(run_); }
  Run ended(const Layout& layout) {
    count_figures(layout);
    return std::move(run_);
  }

  std::istream& in_;
  const std::string& source_;
  std::string line_;
  long number_ = 0;
  // True when the line last read ended with the input and not with a line feed.
  bool partial_ = false;
  Run run_;
  int figures_[kMeasurementCount] = {};
  // Indexed by rank and made for the largest job, because the process count is not known when the
  // Reader is built.
  std::vector<bool> host_seen_ = std::vector<bool>(kMaxProcesses, false);
};

std::string position(const std::string& source, long line) {
  // "-" stands for standard input, so an error there begins "standard input:12: ".
  return (source == "-" ? std::string("standard input") : printable(source, 400)) + ":" + std::to_string(line);
}

}  // namespace

const char* measurement_key(int m) { return kKeys[m]; }
const char* rate_unit(int m) { return is_transfer(m) ? "MB/s" : "files/s"; }

bool Run::has_warning(int m, int rank) const {
  // Once index_warnings() has run, the answer is one bit: warnings for measurements 2 and 4 give 4
  // + 16 = 20, and 20 >> 4 & 1 is 1 while 20 >> 3 & 1 is 0. Without the index the list is
  // searched.
  if (!warned.empty()) return rank >= 0 && rank < static_cast<int>(warned.size()) && (warned[rank] >> m & 1);
  for (const Warning& w : warnings)
    if (w.measurement == m && w.rank == rank) return true;
  return false;
}

void Run::index_warnings() {
  // At least one entry, so that rank 0 has its place even when the run ended before its process
  // count. Warnings for ranks beyond the count are left out of the index.
  warned.assign(std::max(processes, 1), 0);
  for (const Warning& w : warnings)
    if (w.rank < static_cast<int>(warned.size())) warned[w.rank] |= static_cast<std::uint8_t>(1u << w.measurement);
}

InputError::InputError(const std::string& source, long line, const std::string& what)
    : std::runtime_error(position(source, line) + ": " + what), source_(source), line_(line) {}

std::optional<double> parse_number(std::string_view text) {
  // The words are taken here because the check of digits below would refuse them. The sign of a
  // nan is dropped.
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
  // At least one digit is needed before the point and after it, so ".5" and "1." are refused.
  if (!digits()) return std::nullopt;
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (!digits()) return std::nullopt;
  }
  if (i < text.size() && text[i] == 'e') {
    ++i;
    // The exponent must have a sign, as in 1.5e+06; "1e6" is not a form the benchmark prints.
    if (i >= text.size() || (text[i] != '+' && text[i] != '-')) return std::nullopt;
    ++i;
    if (!digits()) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Also refuses a value outside the range of double, such as 1e+999.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Splits a name of the form LEAD ZONE time DATE, line feed, " @ HOST.txt". With "UTC time 10:00"
// and " @ node0.txt" it gives UTC, 10:00 and node0. The Run is changed only after all the tests
// have passed, so a failed call leaves it as it was.
bool parse_result_name(const std::string& name, Run& run) {
  const auto lead = name.rfind(kNameLead);
  if (lead == std::string::npos) return false;
  const std::string_view s = std::string_view(name).substr(lead + kNameLead.size());
  const auto time = s.find(" time ");
  if (time == std::string_view::npos) return false;
  const auto feed = s.find('\n', time);
  if (feed == std::string_view::npos) return false;
  const std::string_view tail = s.substr(feed + 1);
  // " @ " and ".txt" take 7 characters together, which the host's length below subtracts; a
  // shorter tail would make that wrap around.
  if (!starts_with(tail, " @ ") || !ends_with(tail, ".txt") || tail.size() < 7) return false;
  run.zone = std::string(s.substr(0, time));
  run.date_time = std::string(s.substr(time + 6, feed - time - 6));
  run.host = std::string(tail.substr(3, tail.size() - 7));
  run.name_parsed = true;
  return true;
}

// Control bytes, DEL and bytes beyond ASCII become \xNN, so text from the input cannot disturb the
// terminal or break out of its quotes. The limit counts input bytes, and the result can be up to
// four times as long, plus the dots.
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

Run parse_run(std::istream& in, const std::string& source) {
  Run run = Reader(in, source).read();
  // Must follow read(), as the index needs the full list of warnings and the process count.
  run.index_warnings();
  // A result file does not hold its own name, so it is taken from the path's last part. Standard
  // input has no name, and a console capture gave its name in the closing lines.
  if (run.form == Form::File && source != "-") {
    const std::string base = source.substr(source.rfind('/') == std::string::npos ? 0 : source.rfind('/') + 1);
    if (parse_result_name(base, run)) run.result_name = base;
  }
  return run;
}

}  // namespace results
