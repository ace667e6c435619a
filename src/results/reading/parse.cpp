#include "results/reading/parse.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "results/model/text.h"
#include "results/reading/grammar.h"
#include "results/reading/input_lines.h"

namespace results {

namespace {

using namespace reading;

std::optional<double>& summary_field(Summary& s, Field field) {
  return field == Field::Overall           ? s.overall
         : field == Field::OverallMillions ? s.overall_millions
         : field == Field::Improvement     ? s.improvement
                                           : s.average;
}

/// Reads one run: finds the title, takes the process count that gives the report its
/// layout, and takes the layout's lines one by one, the lines of someone else between
/// them (in a console capture) kept as messages.
class Reader {
 public:
  Reader(std::istream& in, const std::string& source) : source_(source), in_(in, source, run_) {}

  Run read() {
    run_.source = source_;
    find_title();
    if (!reach_process_count() || !read_process_count()) return ended();
    const Layout layout(run_.processes, run_.origin);
    for (const Expect& e : layout.lines()) {
      if (!take([&] { return match(e); }, [&] { return describe(e); })) return ended(layout);
    }
    count_figures(layout);
    if (!read_end()) return ended(layout);
    run_.complete = true;
    return finish();
  }

  InputDigest digest() const { return in_.digest(); }

 private:
  /// Finds the benchmark's title. A result file begins with it and an empty line; a
  /// console capture shows an empty line before it (missing where the capture lost its
  /// first line) and the banner after it, and may have the launcher's lines, the
  /// benchmark's warnings and the job's own lines before it.
  void find_title() {
    if (!in_.next_raw())
      throw InputError(source_, 1, "the input is empty; expected the benchmark's title line " + quoted(kTitle));
    in_.drop_byte_order_mark();
    if (in_.line() == kTitle && !in_.partial()) {
      if (!in_.next_raw()) return;
      run_.origin = in_.line().empty() ? Origin::File : Origin::Console;
      if (run_.origin == Origin::Console) in_.hold();  // the banner's first line, read again
      return;
    }
    run_.origin = Origin::Console;
    for (;;) {
      if (in_.line() == kTitle) return;
      if (!in_.keep_stderr_line()) in_.foreign();
      if (!in_.next_raw()) {
        run_.warnings.clear();
        run_.messages.clear();
        throw InputError(source_, 1, "expected the benchmark's title line " + quoted(kTitle) + " (a result file's first "
                         "line, or a console capture's second), found none in the input");
      }
    }
  }

  /// Reads up to the line of the process count: in a result file the line after the
  /// title's empty line; in a console capture the line after the banner, its two lines of
  /// text and empty lines, anything else there that is not the report's being someone
  /// else's. False at the end of the input.
  bool reach_process_count() {
    if (run_.origin == Origin::File) return in_.next();  // the empty line after the title was read with it
    for (;;) {
      if (!in_.next()) return false;
      const std::string& line = in_.line();
      if (starts_with(line, kProcesses)) return true;
      if (starts_with(line, kBannerAbout) || starts_with(line, kBannerSupport)) continue;
      if (!is_report_line(line)) {
        in_.foreign();
        continue;
      }
      return !in_.partial();  // refused by read_process_count()
    }
  }

  /// "Thread(s): N", which gives the report its layout. False where the input ends
  /// inside the line.
  bool read_process_count() {
    const std::string& line = in_.line();
    auto processes = starts_with(line, kProcesses) ? parse_integer<int>(std::string_view(line).substr(kProcesses.size()))
                                                   : std::nullopt;
    if (!processes || *processes < 1 || *processes > kMaxProcesses) {
      if (in_.partial()) return false;
      throw in_.error("expected \"Thread(s): N\" with N the number of processes, 1 to 4096, found " + quoted(line));
    }
    run_.processes = *processes;
    in_.job_size_known();
    run_.hosts.assign(run_.processes, std::string());
    for (int m = 0; m < kMeasurementCount; ++m) run_.measurements[m].workers.reserve(run_.processes - 1);
    return true;
  }

  /// Takes the next line of the report, the one `matches` accepts. In a console capture
  /// the lines before it that are not the report's are kept as messages; a line that
  /// begins as a report line does but does not fit is an error (the input is damaged,
  /// not interleaved). False at the end of the input, also where the last line is cut
  /// short.
  template <class Matches, class Describe>
  bool take(Matches matches, Describe describe) {
    for (;;) {
      if (!in_.next()) return false;
      if (matches()) {
        in_.report_goes_on();
        return true;
      }
      if (is_report_line(in_.line())) {
        if (in_.partial()) return false;  // a line cut short by the end of the input
        if (in_.line() == kTitle) throw second_run();
        throw in_.error("expected " + describe() + ", found " + quoted(in_.line()));
      }
      in_.foreign();
      if (in_.partial()) return false;
    }
  }

  /// True when the line read is the one `e` expects; its figure, if it has one, goes into
  /// the run.
  bool match(const Expect& e) {
    const std::string& line = in_.line();
    if (!e.suffix) return line == e.text;
    std::string_view body = line;
    if (e.rank > 0 && !take_rank_lead(e, body)) return false;
    if (!ends_with(body, e.suffix)) return false;
    body.remove_suffix(std::char_traits<char>::length(e.suffix));
    const auto blank = body.rfind(' ');
    if (blank == std::string_view::npos) return false;
    const std::string_view token = body.substr(blank + 1);
    const std::string_view head = body.substr(0, blank + 1);
    if (!ends_with(head, e.text)) return false;
    std::string_view host;
    if (e.rank > 0) {
      host = head.substr(0, head.size() - std::char_traits<char>::length(e.text));
    } else if (head.size() != std::char_traits<char>::length(e.text)) {
      return false;
    }
    const auto value = parse_number(token);
    if (!value) {
      if (in_.partial()) return false;
      throw in_.error("expected a number as the benchmark prints it, found " + quoted(token) + " in " + quoted(line));
    }
    store(e, host, *value);
    return true;
  }

  /// Takes "Thread:RANK @" off the front of a worker's line; false where the line is not
  /// of that rank. Another rank's line there is an error: ranks come once each, in order.
  bool take_rank_lead(const Expect& e, std::string_view& body) {
    const std::string lead = "Thread:" + std::to_string(e.rank) + " @";
    if (!starts_with(body, lead)) {
      if (starts_with(body, "Thread:") && !in_.partial())
        throw in_.error("expected the line of rank " + std::to_string(e.rank) + " (" + describe(e) + "), found " +
                        quoted(in_.line()) + ": ranks must come once each, in order");
      return false;
    }
    body.remove_prefix(lead.size());
    return true;
  }

  void store(const Expect& e, std::string_view host, double value) {
    const int m = e.measurement;
    ++figures_[m];
    if (is_summary(e.field)) {
      summary_field(run_.measurements[m].summary, e.field) = value;
      return;
    }
    Figure& figure = figure_of(e, host);
    (e.field == Field::Seconds ? figure.seconds : e.field == Field::Rate ? figure.rate : figure.millions) = value;
  }

  /// The figure a line of `e` belongs to: rank 0's, the latest worker's, or, where a
  /// worker's lines of a measurement begin, a new one of that worker.
  Figure& figure_of(const Expect& e, std::string_view host) {
    RunMeasurement& measurement = run_.measurements[e.measurement];
    if (e.rank == 0) {
      if (!measurement.single) measurement.single = Figure{};
      return *measurement.single;
    }
    if (e.rank > 0) {
      keep_host(e.rank, host);
      if (e.field == Field::Seconds) {
        measurement.workers.push_back(Figure{});
        measurement.workers.back().rank = e.rank;
      }
    }
    return measurement.workers.back();
  }

  /// A worker's host as its first line names it; every later line of the rank must name
  /// the same.
  void keep_host(int rank, std::string_view host) {
    if (!host_seen_[rank]) {
      run_.hosts[rank] = std::string(host);
      host_seen_[rank] = true;
    } else if (run_.hosts[rank] != host) {
      throw in_.error("rank " + std::to_string(rank) + " is on host " + quoted(run_.hosts[rank]) +
                      " in earlier lines but on " + quoted(host) + " here");
    }
  }

  void count_figures(const Layout& layout) {
    for (int m = 0; m < kMeasurementCount; ++m) run_.measurements[m].complete = figures_[m] == layout.figures(m);
  }

  /// What follows the report's figures: the console's closing lines; after a result
  /// file's end, empty lines (an editor's, a copy's) are passed over and anything else is
  /// someone else's, as in a capture. False where the input ends before the console's
  /// closing does. A second title is a second run.
  bool read_end() {
    if (run_.origin == Origin::Console) return read_closing();
    while (in_.next()) {
      if (in_.line() == kTitle) throw second_run();
      in_.foreign();
    }
    return true;
  }

  /// The console's closing: the path line (the result file's name spans two lines), two
  /// empty lines and the prompt; after it, only lines that are not the report's.
  bool read_closing() {
    std::string path;
    if (!read_result_path(path)) return false;
    run_.result_name = path;
    if (parse_result_name(path, run_)) run_.result_name = path.substr(path.rfind(kNameLead));
    if (!take([&] { return in_.line().empty(); }, [] { return std::string("an empty line"); })) return false;
    if (!take([&] { return in_.line() == kPrompt; }, [] { return quoted(kPrompt); })) return false;
    while (in_.next()) {
      if (in_.line() == kTitle) throw second_run();
      if (is_report_line(in_.line())) throw in_.error("expected the end of the console output, found " + quoted(in_.line()));
      in_.foreign();
    }
    return true;
  }

  /// The path the console names for the result file, saved or not, up to the empty line
  /// after it. False at the end of the input.
  bool read_result_path(std::string& path) {
    const bool got = take(
        [&] {
          const std::string& line = in_.line();
          if (starts_with(line, kSaved)) {
            path = line.substr(kSaved.size());
          } else if (starts_with(line, kNotSaved)) {
            path = line.substr(kNotSaved.size());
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
      if (!in_.next()) return false;
      const std::string& line = in_.line();
      if (line.empty()) return true;
      if (starts_with(line, " @ ") || path.find(kNameLead) == std::string::npos) {
        path += '\n' + line;
        continue;
      }
      if (is_report_line(line)) throw in_.error("expected an empty line after the result file's name, found " + quoted(line));
      in_.foreign();
    }
  }

  InputError second_run() const { return in_.error("a second run begins here; give each run as an input of its own"); }

  Run finish() {
    if (!run_.complete) run_.stop_cause = in_.take_after_report();
    return std::move(run_);
  }
  Run ended() { return finish(); }
  Run ended(const Layout& layout) {
    count_figures(layout);
    return finish();
  }

  const std::string& source_;
  Run run_;
  InputLines in_;
  int figures_[kMeasurementCount] = {};
  std::vector<bool> host_seen_ = std::vector<bool>(kMaxProcesses, false);
};

}  // namespace

Run parse_run(std::istream& in, const std::string& source, InputDigest* digest) {
  Reader reader(in, source);
  Run run = reader.read();
  if (digest) *digest = reader.digest();
  run.mark_warned();
  if (run.origin == Origin::File && source != "-") {
    const std::string base = source.substr(source.rfind('/') == std::string::npos ? 0 : source.rfind('/') + 1);
    if (parse_result_name(base, run)) run.result_name = base;
  }
  return run;
}

}  // namespace results
