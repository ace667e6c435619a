#include "results/reading/progress_lines.h"


#include "results/model/run.h"

namespace results {

namespace {

constexpr std::string_view kLead = "drives: rank ";

// The lines are read piece by piece, never by a backtracking pattern: a host or file name
// may be as long as the reader's longest line (1 MiB), and a pattern's recursion over it
// would run out of stack. Where a name could end at several places, the fixed words after
// it decide, the rightmost place that fits first (a host may hold ": " and " @").

/// Takes `word` off the front of `s`.
bool take(std::string_view& s, std::string_view word) {
  if (s.substr(0, word.size()) != word) return false;
  s.remove_prefix(word.size());
  return true;
}

/// Takes `word` off the end of `s`.
bool take_back(std::string_view& s, std::string_view word) {
  if (s.size() < word.size() || s.substr(s.size() - word.size()) != word) return false;
  s.remove_suffix(word.size());
  return true;
}

/// Takes the digits at the front of `s`, 1 to `most` of them; a non-digit must follow.
std::optional<std::string_view> take_digits(std::string_view& s, std::size_t most) {
  std::size_t n = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
  if (n == 0 || n > most) return std::nullopt;
  const std::string_view digits = s.substr(0, n);
  s.remove_prefix(n);
  return digits;
}

/// Takes a measurement's key off the front of `s`; -1 where none begins it.
int take_measurement(std::string_view& s) {
  for (int m = 0; m < kMeasurementCount; ++m)
    if (take(s, measurement_key(m))) return m;
  return -1;
}

/// "M running for S s, PROGRESS, file FILE" after a host's ": ".
bool read_running(std::string_view s, ProgressReport& r) {
  r.measurement = take_measurement(s);
  if (r.measurement < 0 || !take(s, " running for ")) return false;
  const auto seconds = take_digits(s, 15);
  if (!seconds || !take(s, " s, ")) return false;
  const std::string_view progress_begin = s;
  std::string_view files = s;
  if (take_digits(files, 20) && take(files, " of ") && take_digits(files, 20) && take(files, " files")) {
    s = files;
  } else if (!(take_digits(s, 3) && take(s, " % of the ") && (take(s, "characters") || take(s, "bytes")))) {
    return false;
  }
  r.progress = std::string(progress_begin.substr(0, progress_begin.size() - s.size()));
  if (!take(s, ", file ")) return false;
  r.seconds = std::stol(std::string(*seconds));
  r.file = std::string(s);
  return true;
}

/// "waiting S s for rank W[ @HOST]" after a host's ": ", up to " in M; ...".
bool read_waiting(std::string_view s, ProgressReport& r) {
  if (!take(s, "waiting ")) return false;
  const auto seconds = take_digits(s, 15);
  if (!seconds || !take(s, " s for rank ")) return false;
  const auto waited = take_digits(s, 9);
  if (!waited || !(s.empty() || take(s, " @"))) return false;
  r.seconds = std::stol(std::string(*seconds));
  r.waited_rank = std::stoi(std::string(*waited));
  r.waited_host = std::string(s);
  return true;
}

/// The host's end in `rest` (the line after "drives: rank R @"): the rightmost ": " after
/// which `read` takes the rest.
template <class Read>
bool read_after_host(std::string_view rest, ProgressReport& r, Read read) {
  for (std::size_t at = rest.rfind(": "); at != std::string_view::npos; at = at ? rest.rfind(": ", at - 1) : std::string_view::npos) {
    if (!read(rest.substr(at + 2), r)) continue;
    r.host = std::string(rest.substr(0, at));
    return true;
  }
  return false;
}

}  // namespace

std::optional<ProgressReport> parse_progress_line(std::string_view line) {
  std::string_view s = line;
  if (!take(s, kLead) || s.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
  const auto rank = take_digits(s, 9);
  if (!rank || !take(s, " @")) return std::nullopt;
  ProgressReport r;
  r.rank = std::stoi(std::string(*rank));
  r.kind = ProgressReport::Kind::Running;
  if (read_after_host(s, r, read_running)) return r;

  // The waiting form ends in fixed words: " in M; N rank(s) has/have not reported it".
  r = ProgressReport{};
  r.rank = std::stoi(std::string(*rank));
  r.kind = ProgressReport::Kind::Waiting;
  if (!take_back(s, " not reported it") || !(take_back(s, " has") || take_back(s, " have")) ||
      !(take_back(s, " ranks") || take_back(s, " rank")))
    return std::nullopt;
  std::size_t digits = 0;
  while (digits < s.size() && s[s.size() - 1 - digits] >= '0' && s[s.size() - 1 - digits] <= '9') ++digits;
  if (digits == 0 || digits > 9) return std::nullopt;
  r.not_reported = std::stoi(std::string(s.substr(s.size() - digits)));
  s.remove_suffix(digits);
  if (!take_back(s, "; ")) return std::nullopt;
  r.measurement = -1;
  for (int m = 0; m < kMeasurementCount && r.measurement < 0; ++m)
    if (take_back(s, std::string(" in ") + measurement_key(m))) r.measurement = m;
  if (r.measurement < 0 || !read_after_host(s, r, read_waiting)) return std::nullopt;
  return r;
}

bool progress_fits_job(const ProgressReport& report, int processes) {
  if (processes > 0 && report.rank >= processes) return false;
  if (report.kind == ProgressReport::Kind::Waiting) return processes == 0 || report.waited_rank < processes;
  // "N % of the ..." or "DONE of ALL files", as read: digits, up to 20 of them.
  std::string_view s = report.progress;
  const auto done = take_digits(s, 20);
  if (!done) return false;
  if (take(s, " % ")) return std::stoi(std::string(*done)) <= 100;
  const auto all = take(s, " of ") ? take_digits(s, 20) : std::nullopt;
  if (!all) return false;
  const auto plain = [](std::string_view d) { return d.substr(std::min(d.find_first_not_of('0'), d.size())); };
  const std::string_view a = plain(*done), b = plain(*all);
  return a.size() != b.size() ? a.size() < b.size() : a <= b;
}

}  // namespace results
