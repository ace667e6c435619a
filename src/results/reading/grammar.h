// The line grammar of the benchmark's report: the fixed texts its lines begin with, the
// lines a report of N processes holds in each of its two forms, and the pieces a line is
// made of (numbers, warnings of standard error).
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "results/model/run.h"

namespace results::reading {

inline constexpr std::string_view kTitle =
    "Tarkelo :: Calderwyn Benchmark Korrowind for FreeBSD Clusters on PowerPC 64bit system 2022.02.11.";
inline constexpr std::string_view kProcesses = "Thread(s): ";
inline constexpr std::string_view kNameLead = "results_korrowind_freebsd_ppc64_clusters @ ";
inline constexpr std::string_view kSaved = "Results have been saved in a file and you can find it at: ";
inline constexpr std::string_view kNotSaved = "Results could not be saved in a file; they were to be at: ";
inline constexpr std::string_view kPrompt = "Press Enter to Exit.";
inline constexpr std::string_view kUnableToOpen = "Unable to open file";
inline constexpr std::string_view kProgramMessage = "drives_mpi_ppc64_freebsd: ";
inline constexpr std::string_view kProgressMessage = "drives: rank ";  // the progress setting's messages
inline constexpr int kMaxProcesses = 4096;
// The console's banner between the title and the process count: its two lines begin so.
inline constexpr std::string_view kBannerAbout = "Measures ";
inline constexpr std::string_view kBannerSupport = "For Support:";
inline constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";  // UTF-8's, as some editors begin a file

enum class Field : std::uint8_t { Seconds, Rate, Millions, Overall, OverallMillions, Improvement, Average };

/// True for the figures of the summary that rank 0 prints after the workers' lines.
constexpr bool is_summary(Field field) {
  return field == Field::Overall || field == Field::OverallMillions || field == Field::Improvement ||
         field == Field::Average;
}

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
  Layout(int processes, Origin origin);

  const std::vector<Expect>& lines() const { return lines_; }
  int figures(int m) const { return figures_[m]; }

 private:
  void line(const char* text) { lines_.push_back({text, nullptr, 0, -1, Field::Seconds}); }
  void figure(const char* text, const char* suffix, int m, Field field, int rank = 0) {
    lines_.push_back({text, suffix, rank, static_cast<std::int8_t>(m), field});
    ++figures_[m];
  }
  void single_suite();
  void multi_suite(int workers);
  void files_single(int m);
  void transfer_single(int m, const char* spent_suffix);
  void files_multi(int m, int workers);
  void transfer_ranks(int m, const char* spent_suffix, int workers);
  void transfer_summary(int write, int read);

  bool console_;
  std::vector<Expect> lines_;
  int figures_[kMeasurementCount] = {};
};

/// What the line of `e` is expected to be, for a message: "an empty line", or
/// "Thread:2 @HOSTThe system spent: NUMBER Secs." (LowerFiles)".
std::string describe(const Expect& e);

inline bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
inline bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

/// `text` printable and in double quotes, for a message.
std::string quoted(std::string_view text);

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
std::optional<Warning> parse_warning(std::string_view line);

/// True when `line` begins with one of the report's own fixed texts.
bool is_report_line(std::string_view line);

/// True when `line` has something to say: a letter, a digit or a byte beyond ASCII (not
/// only blanks and rules of dashes or equals signs).
bool has_text(std::string_view line);

}  // namespace results::reading

namespace results {

/// A number as the benchmark prints it (%g: 16, 3.14159, 1.23457e+06, inf, nan, -nan).
std::optional<double> parse_number(std::string_view text);

/// Fills the run's zone, date and time and host from a result file's name (the name
/// alone or a path ending in it); false when `name` is no such name.
bool parse_result_name(const std::string& name, Run& run);

}  // namespace results
