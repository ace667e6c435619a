/*
 * Spells out the benchmark's report as a sequence of expected lines and recognises the other texts
 * that accompany a run. The constructor of Layout adds the lines top to bottom, so the order of
 * the calls is itself the format; the process count decides how many worker lines there are, and
 * the origin picks between the console's wording and the result file's. The free functions below
 * take single texts apart, keep no state between calls, and report a text that does not fit
 * through an empty optional or false instead of throwing.
 */
#include "results/reading/grammar.h"

#include <cctype>
#include <charconv>
#include <limits>

#include "results/model/text.h"

namespace results {

namespace reading {

namespace {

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

}  // namespace

// Rank 0 counts as a process but not as a worker: 4 processes give worker lines for ranks 1 to 3,
// and a single process gives no multi-thread part at all. The two closing empty lines are expected
// either way.
Layout::Layout(int processes, Origin origin) : console_(origin == Origin::Console) {
  single_suite();
  if (processes > 1) multi_suite(processes - 1);
  line("");
  line("");
}

// Rank 0 alone: every measurement's time and rates.
void Layout::single_suite() {
  const bool c = console_;
  line("");
  line("Force to be single thread.");
  line("");
  line("Power of Handling Files -- Lower");
  line("");
  files_single(kLowerFiles);
  // The console's spelling is matched as it stands; correcting it here would make the expected
  // heading differ from the captured one.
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
  // The high speeds come read first, the low ones write first. Swapping these calls to look alike
  // would assign the figures to the wrong measurement.
  transfer_single(kHighRead, " Secs. to Read:");
  transfer_single(kHighWrite, " Secs. to Write.");
  line("");
  line("");
}

// The workers' lines of every measurement, each measurement's summary after them.
void Layout::multi_suite(int workers) {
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
  // Two spaces precede the unit here and in both high averages, but only one in the low writing
  // average. Such spacing is part of the expected text.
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
  // The summary has writing before reading, although the worker lines above it have reading first.
  transfer_summary(kHighWrite, kHighRead);
  line("");
  figure("Among all nodes, the average high writing process per thread was: ", "  MB/sec.", kHighWrite,
         Field::Average);
  figure("Among all nodes, the average high reading process per thread was: ", "  MB/sec.", kHighRead,
         Field::Average);
}

void Layout::files_single(int m) {
  figure("The system spent: ", " Secs.", m, Field::Seconds);
  figure(console_ ? "The system could process " : "The system could process  ", " Files/sec.", m, Field::Rate);
  line("");
}

void Layout::transfer_single(int m, const char* spent_suffix) {
  figure("The system spent: ", spent_suffix, m, Field::Seconds);
  figure("It was: ", " Millions Accesses/sec.", m, Field::Millions);
  figure("Conventionally, it was: ", " MB/sec.", m, Field::Rate);
}

// Each worker has its two lines together, seconds then rate, before the next rank begins. With 3
// workers the block is 13 lines in a result file and 14 on the console, which has one more empty
// line before the average.
void Layout::files_multi(int m, int workers) {
  line("");
  for (int r = 1; r <= workers; ++r) {
    // A worker's line is this text behind its "Thread:R @HOST" lead; on the console a space
    // separates the two, in the file nothing does.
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

void Layout::transfer_ranks(int m, const char* spent_suffix, int workers) {
  for (int r = 1; r <= workers; ++r) {
    figure(" The system spent: ", spent_suffix, m, Field::Seconds, r);
    figure(" It was: ", console_ ? " Millions Access/sec." : " Millions Accesses/sec.", m, Field::Millions, r);
    // Passes -1 where the two lines above pass r: this line has no "Thread:R @HOST" lead of its
    // own, and describe() writes one only for ranks above 0.
    figure("Conventionally, it was: ", " MB/sec.", m, Field::Rate, -1);
  }
}

void Layout::transfer_summary(int write, int read) {
  figure("Overall, It was: ", " Millions Accesses/sec.to Write", write, Field::OverallMillions);
  figure("Conventionally, total writing speed was: ", " MB/sec.", write, Field::Overall);
  figure("Multi-Thread Improvements: ", " times.", write, Field::Improvement);
  figure("Overall, It was: ", " Millions Accesses/sec.to Read", read, Field::OverallMillions);
  figure("Conventionally, total reading speed was: ", " MB/sec.", read, Field::Overall);
  figure("Multi-Thread Improvements: ", " times.", read, Field::Improvement);
}

// Wording of an expected line for an error message. A null suffix marks a fixed line, quoted
// whole; otherwise the figure shows as NUMBER between its two texts, as in "Thread:2 @HOST The
// system spent: NUMBER Secs." followed by the measurement's key in parentheses.
std::string describe(const Expect& e) {
  if (!e.suffix) return e.text[0] ? quoted(e.text) : "an empty line";
  std::string d = "\"";
  if (e.rank > 0) d += "Thread:" + std::to_string(e.rank) + " @HOST";
  return d + e.text + "NUMBER" + e.suffix + "\" (" + measurement_key(e.measurement) + ")";
}

std::string quoted(std::string_view text) { return "\"" + printable(text) + "\""; }

// Takes apart a line such as: rank 2 @n1: warning: KEY: 3 of 40 file operations failed on "/tmp/a"
// (first: No space). That gives rank 2, host n1, 3 failed out of 40, the path and the reason. The
// rank lead is optional; without it, rank and host keep their defaults. KEY must be one of the
// measurement keys.
std::optional<Warning> parse_warning(std::string_view line) {
  Warning w;
  std::string_view rest = line;
  if (starts_with(rest, "rank ")) {
    const auto at = rest.find(" @");
    const auto lead_end = rest.find(": warning: ");
    if (at == std::string_view::npos || lead_end == std::string_view::npos || at > lead_end) return std::nullopt;
    auto rank = parse_integer<int>(rest.substr(5, at - 5));
    // Only workers are accepted in the lead, so rank 0 is refused here.
    if (!rank || *rank < 1 || *rank >= kMaxProcesses) return std::nullopt;
    w.rank = *rank;
    w.host = std::string(rest.substr(at + 2, lead_end - at - 2));
    // Skips just the colon and space, leaving "warning: " in place so that both forms of the line
    // go on through the same check.
    rest.remove_prefix(lead_end + 2);
  }
  if (!starts_with(rest, "warning: ")) return std::nullopt;
  rest.remove_prefix(9);
  const auto colon = rest.find(": ");
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view key = rest.substr(0, colon);
  w.measurement = -1;
  for (int m = 0; m < kMeasurementCount; ++m)
    if (key == measurement_key(m)) w.measurement = m;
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
  // 28 is the length of the text searched for above, including its opening quote; change the two
  // together.
  rest.remove_prefix(failed_on + 28);
  // Searches from the end, so a path that itself contains this text stays whole.
  const auto close = rest.rfind("\" (first: ");
  if (close == std::string_view::npos || !ends_with(rest, ")")) return std::nullopt;
  w.path = std::string(rest.substr(0, close));
  // Skips the 10 characters of the separator and drops the closing parenthesis: 10 + 1 gives the
  // 11.
  w.reason = std::string(rest.substr(close + 10, rest.size() - close - 11));
  return w;
}

bool is_report_line(std::string_view line) {
  for (std::string_view lead : kReportLeads)
    if (starts_with(line, lead)) return true;
  return false;
}

bool has_text(std::string_view line) {
  for (const char c : line) {
    // std::isalnum is undefined for negative values, which a plain char can hold for non-ASCII
    // bytes. Those bytes count as text, while a rule such as "-----" does not.
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || u >= 0x80) return true;
  }
  return false;
}

}  // namespace reading

using reading::ends_with;
using reading::kNameLead;
using reading::starts_with;

std::optional<double> parse_number(std::string_view text) {
  if (text == "inf") return std::numeric_limits<double>::infinity();
  if (text == "-inf") return -std::numeric_limits<double>::infinity();
  if (text == "nan" || text == "-nan") return std::numeric_limits<double>::quiet_NaN();
  // Digits, an optional fraction and an optional signed exponent, as %g writes them.
  std::size_t i = text.substr(0, 1) == "-" ? 1 : 0;
  // Moves i past a run of digits and tells whether there was at least one, so "", "-", "1." and
  // "1e+" are all refused.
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
  // The form is checked beforehand because from_chars alone is more lenient, taking "1." or
  // "infinity" too. What it can still refuse is a value outside double's range, such as 1e+999.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool parse_result_name(const std::string& name, Run& run) {
  // The last occurrence counts, so directories in a path may contain the same text.
  const auto lead = name.rfind(kNameLead);
  if (lead == std::string::npos) return false;
  const std::string_view s = std::string_view(name).substr(lead + kNameLead.size());
  const auto time = s.find(" time ");
  if (time == std::string_view::npos) return false;
  // The name holds a line feed between the date and the host: the zone ends at " time ", the date
  // and time at the feed, and the rest is " @ HOST.txt".
  const auto feed = s.find('\n', time);
  if (feed == std::string_view::npos) return false;
  const std::string_view tail = s.substr(feed + 1);
  if (!starts_with(tail, " @ ") || !ends_with(tail, ".txt") || tail.size() < 7) return false;
  // The run is written only after every check has passed, so a false return leaves it untouched.
  run.zone = std::string(s.substr(0, time));
  run.date_time = std::string(s.substr(time + 6, feed - time - 6));
  // 7 is the 3 characters of " @ " plus the 4 of ".txt": " @ n1.txt" has 9 characters, leaving 2
  // for the host. An empty host is accepted.
  run.host = std::string(tail.substr(3, tail.size() - 7));
  run.name_parsed = true;
  return true;
}

}  // namespace results
