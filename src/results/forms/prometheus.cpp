/*
 * Turns benchmark runs, and comparisons of runs, into gauges in the Prometheus text format. For
 * each run the writer finds a start time, files figures as label-and-value pairs under their
 * metric family in a Set, and keeps only the newest Set for a given rank 0 host and process count.
 * Nothing is written until end(), which either merges the kept sets into one output or hands each
 * one over as its own text. Validity is exported as separate 0 or 1 series beside the figures, so
 * a doubtful figure is still shown but marked. Comparisons skip the writer and fill gauge objects
 * directly, sharing the label and number formatting.
 */
#include "results/forms/prometheus.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace results {

namespace {

// ---- The text format ----

std::string sample_value(double value) {
  // NaN and the infinities are spelled out by hand because to_chars would write nan and inf, not
  // the spellings used here.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Inf" : "+Inf";
  char buf[64];
  // Without a precision, to_chars gives the shortest text that reads back to the same double, and
  // it ignores the locale, so the decimal mark is always a point.
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return ec == std::errc() ? std::string(buf, end) : std::string("NaN");
}

/// Length of the valid UTF-8 sequence at `s[i]`, 0 where none begins there.
std::size_t utf8_length(const std::string& s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  // A single byte below 0x80 counts as valid, control characters included. The caller must pass an
  // index inside the string, since the first byte is read before any bounds check.
  if (c < 0x80) return 1;
  std::size_t n;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  // C0 and C1 are not accepted as lead bytes, as they could only begin overlong forms of ASCII.
  // The narrowed second-byte ranges below do the same for longer sequences: E0 80 80 fails because
  // E0 needs A0 or more next, and F4 90 fails because it would pass U+10FFFF.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Must come before the continuation bytes are read: a sequence cut off by the end of the string
  // counts as invalid, and the caller then escapes it byte by byte.
  if (i + n > s.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  return n;
}

/// Labels in the order given; an empty value is left out, as Prometheus reads it anyway.
using Labels = PrometheusLabels;

// Renders labels as they stand after a metric name, for example {host="a",rank="3"}. Values must
// be passed raw, as they are escaped here; names are written unchanged. With no labels, or only
// empty values, the result is an empty string and not a pair of braces.
std::string label_text(const Labels& labels) {
  std::string out;
  for (const auto& [name, value] : labels) {
    if (value.empty()) continue;
    // An empty result means no label has been written yet, so this picks the opening brace.
    // Testing the loop position instead would go wrong when the first label is skipped for its
    // empty value.
    out += out.empty() ? "{" : ",";
    out += name;
    out += "=\"";
    out += prometheus_label_value(value);
    out += '"';
  }
  if (!out.empty()) out += '}';
  return out;
}

/// The families in the order they are written, each with its help text; every one is a
/// gauge, since the series are a run's figures, not counts that grow.
enum Family {
  // The order carries meaning: a value indexes kFamilies and the sample arrays, and within a role
  // the files, accesses and bytes families must stay adjacent in that order because rate_family
  // reaches the latter two by adding 1 or 2. kFamilyCount must stay last, as it sizes those
  // arrays.
  kRunInfo,
  kRunTimestamp,
  kRunProcesses,
  kRunComplete,
  kMeasurementComplete,
  kSingleElapsed,
  kSingleFiles,
  kSingleAccesses,
  kSingleBytes,
  kSingleValid,
  kOverallFiles,
  kOverallAccesses,
  kOverallBytes,
  kOverallValid,
  kSpeedup,
  kWorkerElapsed,
  kWorkerFiles,
  kWorkerAccesses,
  kWorkerBytes,
  kWorkerValid,
  kSlow,
  kSlowHost,
  kFamilyCount
};

// Name and help go out unescaped, so the help text must not hold a line break or a backslash.
struct FamilyText {
  const char* name;
  const char* help;
};

// Entries are matched to Family by position alone. Inserting or moving one without the same change
// in the enum would put figures under another metric's name, and leaving one out would leave null
// pointers at the end of the array.
constexpr std::array<FamilyText, kFamilyCount> kFamilies{{
    {"drives_run_info", "A run read: its rank 0's host, process count, the benchmark's version and the reader's."},
    {"drives_run_timestamp_seconds",
     "When the run started, in seconds since the epoch (UTC): its result-file name's time, else the input's "
     "modification time, else when the reader ran."},
    {"drives_run_processes", "The run's number of processes."},
    {"drives_run_complete", "1 where every line of the run's report was read, 0 for a run cut short."},
    {"drives_measurement_complete", "1 where every line of the measurement was read, 0 where the run stopped in it."},
    {"drives_single_elapsed_seconds", "Seconds rank 0 alone took for a measurement."},
    {"drives_single_files_per_second", "Rank 0 alone: files created and removed per second (LowerFiles, HigherFiles)."},
    {"drives_single_accesses_per_second", "Rank 0 alone: character accesses per second (LowWrite, LowRead)."},
    {"drives_single_bytes_per_second", "Rank 0 alone: bytes moved per second (HighRead, HighWrite)."},
    {"drives_single_valid",
     "1 where rank 0's figure is a valid measurement of the storage: present, finite, named by no warning and "
     "agreeing with the summaries; 0 otherwise."},
    {"drives_overall_files_per_second", "The workers together: files created and removed per second."},
    {"drives_overall_accesses_per_second", "The workers together: character accesses per second."},
    {"drives_overall_bytes_per_second", "The workers together: bytes moved per second."},
    {"drives_overall_valid",
     "1 where the overall rate is valid: present, finite, every worker's figure valid and the printed summaries "
     "agreeing with the workers' figures; 0 otherwise."},
    {"drives_speedup_ratio", "The workers' overall rate over rank 0's single-process rate, as the report prints it."},
    {"drives_worker_elapsed_seconds", "Seconds a worker host took for a measurement: the longest of its ranks."},
    {"drives_worker_files_per_second",
     "A worker host (or rank): files created and removed per second, its ranks summed."},
    {"drives_worker_accesses_per_second", "A worker host (or rank): character accesses per second, its ranks summed."},
    {"drives_worker_bytes_per_second", "A worker host (or rank): bytes moved per second, its ranks summed."},
    {"drives_worker_valid",
     "1 where the worker host's (or rank's) figure is valid: every one of its ranks reported a finite rate named "
     "by no warning; 0 otherwise."},
    {"drives_slow",
     "1 where a worker (a host, or a rank) was slow in the measurement against the workers of the other hosts, 0 "
     "where it was judged and not slow; absent where the measurement judged no one."},
    {"drives_slow_host", "1 for a worker host slow in two or more measurements of the run, 0 for another."},
}};

// The benchmark's version, as its title line ends ("... system 2022.02.11.").
constexpr const char* kBenchmarkVersion = "2022.02.11";

using FamilySamples = std::array<std::vector<std::pair<std::string, double>>, kFamilyCount>;

// Writes each family's header once, followed by its samples in one block, since the format wants
// the lines of a metric kept together. A family without samples is skipped whole, so no header
// stands alone.
void write_families(std::ostream& out, const FamilySamples& by_family) {
  for (int f = 0; f < kFamilyCount; ++f) {
    if (by_family[f].empty()) continue;
    out << "# HELP " << kFamilies[f].name << ' ' << kFamilies[f].help << '\n';
    out << "# TYPE " << kFamilies[f].name << " gauge\n";
    for (const auto& [labels, value] : by_family[f]) out << kFamilies[f].name << labels << ' ' << sample_value(value) << '\n';
  }
}

// ---- A run's figures in base units ----

/// The rate family of measurement `m` for a role: `files` is the role's files family; the
/// accesses and bytes families follow it.
Family rate_family(Family files, int m) {
  // With kSingleFiles, for example, kLowWrite gives kSingleFiles + 1, which is kSingleAccesses,
  // and a transfer that is neither kLowWrite nor kLowRead gives + 2, kSingleBytes.
  if (!is_transfer(m)) return files;
  return static_cast<Family>(files + (m == kLowWrite || m == kLowRead ? 1 : 2));
}

/// `millions` times a million, rounded once from the decimal (0.25907 gives 259070, not
/// 259070.00000000003), so that it reads back as the figure printed.
double times_million(double millions) {
  if (!std::isfinite(millions)) return millions;
  char buf[80];
  // Only 64 of the 80 bytes are offered to to_chars, which leaves room for the exponent appended
  // below.
  auto [end, ec] = std::to_chars(buf, buf + 64, millions);
  if (ec != std::errc()) return millions * 1e6;
  const char* e = std::find(buf, end, 'e');
  long exponent = 6;
  // Scaling is done by changing the decimal exponent in the text. 0.25907 has none and becomes
  // 0.25907e6, while 1e-05 has its -5 raised to 1 and becomes 1e1, which reads back as 10.
  if (e != end) exponent += std::strtol(e + 1, nullptr, 10);
  const int n = std::snprintf(const_cast<char*>(e), buf + sizeof buf - e, "e%ld", exponent);
  double value = 0;
  const auto parsed = std::from_chars(buf, e + n, value);
  return parsed.ec == std::errc() ? value : millions * 1e6;
}

/// A rate as the report gives it in base units: files per second as they are; a transfer's
/// from its millions per second where printed (so it reads back to the printed figure),
/// else from its MB/s.
std::optional<double> base_rate(int m, const std::optional<double>& rate, const std::optional<double>& millions) {
  if (!is_transfer(m)) return rate;
  if (millions) return times_million(*millions);
  // Reached only where no millions were printed. An MB is taken as 1048576 bytes, so 2 MB/s gives
  // 2097152; for the character transfers the same number serves as accesses per second.
  if (rate) return *rate * 1048576.0;
  return std::nullopt;
}

/// The largest finite value, or where none is finite the first.
double longest(const std::vector<double>& values) {
  // The list must not be empty, as front() is read at once. The flag is needed because the first
  // value may be infinite or NaN: for inf, 3, 5 the result is 5, where a plain maximum would give
  // inf.
  double out = values.front();
  bool any = false;
  for (double v : values)
    if (std::isfinite(v) && (!any || v > out)) out = v, any = true;
  return out;
}

// ---- The run's time ----

/// The time in a result-file name ("Mon Dec 14 18:05:31 2026") as calendar fields.
std::optional<std::tm> name_time(const Run& run) {
  if (!run.name_parsed) return std::nullopt;
  char weekday[4] = {}, month[4] = {};
  std::tm tm{};
  // Seven fields must be read or the name gives no time. The weekday is read only to step over it.
  if (std::sscanf(run.date_time.c_str(), "%3s %3s %d %d:%d:%d %d", weekday, month, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec, &tm.tm_year) != 7)
    return std::nullopt;
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  tm.tm_mon = -1;
  for (int i = 0; i < 12; ++i)
    if (std::strcmp(month, kMonths[i]) == 0) tm.tm_mon = i;
  if (tm.tm_mon < 0) return std::nullopt;
  // struct tm counts years from 1900 and months from 0, so December 2026 is stored as year 126 and
  // month 11.
  tm.tm_year -= 1900;
  return tm;
}

/// Zone abbreviations that name one offset wherever they are used (minutes east of UTC).
/// Those that name several (CST, IST, BST in some places) are left to the reader's own zone.
constexpr std::pair<const char*, int> kZones[] = {
    {"UTC", 0},      {"GMT", 0},      {"UT", 0},       {"Z", 0},        {"WET", 0},      {"WEST", 60},
    {"CET", 60},     {"CEST", 120},   {"MET", 60},     {"MEST", 120},   {"EET", 120},    {"EEST", 180},
    {"MSK", 180},    {"EST", -300},   {"EDT", -240},   {"CDT", -300},   {"MST", -420},   {"MDT", -360},
    {"PST", -480},   {"PDT", -420},   {"AKST", -540},  {"AKDT", -480},  {"HST", -600},   {"JST", 540},
    {"KST", 540},    {"HKT", 480},    {"SGT", 480},    {"AWST", 480},   {"ACST", 570},   {"ACDT", 630},
    {"AEST", 600},   {"AEDT", 660},   {"NZST", 720},   {"NZDT", 780},
};

/// A numeric zone as the C library abbreviates zones without a name: +03, -0330.
std::optional<int> numeric_zone(const std::string& zone) {
  // Accepts a sign with two or four digits. Once the digits are checked, stoi cannot throw. The
  // result is in minutes east of UTC: -0330 gives -(3 * 60 + 30) = -210.
  if (zone.size() != 3 && zone.size() != 5) return std::nullopt;
  if (zone[0] != '+' && zone[0] != '-') return std::nullopt;
  for (std::size_t i = 1; i < zone.size(); ++i)
    if (zone[i] < '0' || zone[i] > '9') return std::nullopt;
  const int hours = std::stoi(zone.substr(1, 2));
  const int minutes = zone.size() == 5 ? std::stoi(zone.substr(3, 2)) : 0;
  if (hours > 14 || minutes > 59) return std::nullopt;
  return (zone[0] == '-' ? -1 : 1) * (hours * 60 + minutes);
}

/// The same instant in the reader's own zone, where that zone is the one named.
std::optional<double> local_epoch(const std::string& zone, std::tm tm) {
  tzset();
  // A value of -1 lets mktime decide whether summer time applied on that date. The structure is
  // the function's own copy, so mktime may normalise it freely.
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  std::tm local{};
  // Converting back shows which abbreviation the reader's zone used at that instant. A name that
  // does not match is refused: CEST on a January date fails in a zone that was then on CET.
  if (!localtime_r(&t, &local) || !local.tm_zone || zone != local.tm_zone) return std::nullopt;
  return static_cast<double>(t);
}

// ---- A run's set ----

struct Set {
  std::string rank0_host;
  int processes = 0;
  double run_time = 0;
  std::size_t input = 0;  // the run's place among the inputs
  FamilySamples samples;
  // A tie in time goes to the run read later, so among several runs that fell back to the same
  // reader's time the last input wins.
  bool newer_than(const Set& other) const {
    return run_time != other.run_time ? run_time > other.run_time : input > other.input;
  }
};

// Collects sets in run() and writes them in end(), so output appears only after the last run. The
// non-empty callback, where given, takes the place of the stream.
class PrometheusWriter : public ReportWriter {
 public:
  PrometheusWriter(std::ostream& out, PrometheusOptions options, std::function<void(const PrometheusSet&)> take)
      : out_(out), options_(std::move(options)), take_(std::move(take)) {}

  void run(std::size_t index, const Run& run, const RunStats& stats) override {
    Set set;
    set.rank0_host = rank0_host_of(run);
    set.processes = run.processes;
    set.input = index;
    std::optional<double> time = prometheus_run_epoch(run);
    // The fallbacks are tried in order of trust in the time: the result-file name, then the
    // input's time where the option is set, then the reader's own time, so a set always has some
    // time to be compared by.
    if (!time && options_.input_time) time = options_.input_time(run);
    set.run_time = time ? *time : options_.now;
    // Must be set before add_run and add_workers, since each sample they add takes its closing
    // labels from base_. Left over from the previous run, it would file these figures under
    // another host.
    base_ = {{"rank0_host", set.rank0_host}, {"processes", std::to_string(set.processes)}};
    note_host(set.rank0_host);
    add_run(set, run, stats);
    add_workers(set, run, stats);
    // The key is copied out before the set is moved into the map. An older run with the same key
    // is dropped whole; its figures are never mixed with those of the newer one.
    const std::pair<std::string, int> key{set.rank0_host, set.processes};
    const auto at = sets_.find(key);
    if (at == sets_.end())
      sets_.emplace(key, std::move(set));
    else if (set.newer_than(at->second))
      at->second = std::move(set);
  }

  void end(const std::vector<RunGroup>&, const std::vector<std::string>&) override {
    // With a callback, each set becomes a complete text with its own headers, and the stream stays
    // unused. Both ways go through sets_ in key order, by host name and then process count, so the
    // order of the inputs does not show.
    if (take_) {
      for (const auto& [key, set] : sets_) {
        std::ostringstream text;
        write_families(text, set.samples);
        take_(PrometheusSet{set.rank0_host, set.processes, set.run_time, text.str()});
      }
      return;
    }
    // The sets are joined family by family before writing. Writing them one after another would
    // repeat the headers and split each metric into separate blocks.
    FamilySamples all;
    for (const auto& [key, set] : sets_)
      for (int f = 0; f < kFamilyCount; ++f)
        all[f].insert(all[f].end(), set.samples[f].begin(), set.samples[f].end());
    write_families(out_, all);
  }

 private:
  /// Two host names that differ must not meet in one label value: their series would be
  /// one series twice, which the collector drops.
  void note_host(const std::string& host) {
    // Names are remembered across runs, so a clash between two inputs is caught too. One can arise
    // from escaping: a host with the raw byte FF and a host with the literal text \xFF both become
    // \\xFF. The exception leaves run() before the set is stored.
    const auto [at, added] = hosts_.emplace(prometheus_label_value(host), host);
    if (!added && at->second != host)
      throw std::runtime_error("the host names " + at->first + " and " + prometheus_label_value(host) +
                               " would be one label value");
  }

  /// `labels` followed by the set's own (rank0_host, processes).
  Labels with_base(Labels labels) const {
    labels.insert(labels.end(), base_.begin(), base_.end());
    return labels;
  }

  void add(Set& set, Family family, const Labels& labels, double value) const {
    set.samples[family].emplace_back(label_text(with_base(labels)), value);
  }

  /// The run's own series: the run, rank 0 alone and the summaries.
  void add_run(Set& s, const Run& run, const RunStats& stats) const {
    // The value 1 carries no information; the facts are in the labels.
    add(s, kRunInfo, {{"version", kBenchmarkVersion}, {"reader_version", options_.reader_version}}, 1);
    add(s, kRunTimestamp, {}, s.run_time);
    add(s, kRunProcesses, {}, run.processes);
    add(s, kRunComplete, {}, run.complete ? 1 : 0);
    for (int m = 0; m < kMeasurementCount; ++m) {
      const RunMeasurement& rm = run.measurements[m];
      if (!rm.any()) continue;
      const Labels labels{{"measurement", measurement_key(m)}};
      add(s, kMeasurementComplete, labels, rm.complete ? 1 : 0);
      // Printed summaries that disagree with the ranks' figures: one of the figures is
      // wrong, and which cannot be told.
      const auto& checks = stats.measurements[m].checks;
      // With no checks at all this is true, so a measurement is not marked invalid merely because
      // there was nothing to compare.
      const bool agree = std::all_of(checks.begin(), checks.end(), [](const Check& c) { return c.agrees; });
      if (rm.single) {
        const Figure& f = *rm.single;
        if (f.seconds) add(s, kSingleElapsed, labels, *f.seconds);
        const auto rate = base_rate(m, f.rate, f.millions);
        if (rate) add(s, rate_family(kSingleFiles, m), labels, *rate);
        // Written even where the rate is absent, giving 0, so a missing figure can be told from a
        // measurement that was not run, which has no series.
        add(s, kSingleValid, labels, rate && std::isfinite(*rate) && !f.warned && agree ? 1 : 0);
      }
      const auto overall = base_rate(m, rm.summary.overall, rm.summary.overall_millions);
      if (overall) {
        // Each rank but rank 0 must have a figure: a run of 4 processes needs 3 valid ones.
        // Without the count, a run cut short after two good workers would pass.
        const bool workers_valid =
            static_cast<int>(rm.workers.size()) == run.processes - 1 &&
            std::all_of(rm.workers.begin(), rm.workers.end(), [](const Figure& f) { return valid_rate(f); });
        add(s, rate_family(kOverallFiles, m), labels, *overall);
        add(s, kOverallValid, labels, std::isfinite(*overall) && workers_valid && agree ? 1 : 0);
      }
      if (rm.summary.improvement) add(s, kSpeedup, labels, *rm.summary.improvement);
    }
  }

  /// Each worker host's series (or each worker rank's, per_rank): its figures, validity
  /// and slow verdicts.
  void add_workers(Set& s, const Run& run, const RunStats& stats) {
    // Gives null for rank 0 and for ranks outside the host list. The loops below skip such
    // figures, and that check is also what keeps the later indexing of slow by rank within bounds.
    const auto host_of = [&](int rank) -> const std::string* {
      return rank > 0 && rank < static_cast<int>(run.hosts.size()) ? &run.hosts[rank] : nullptr;
    };
    std::map<std::string, int> ranks_of;  // each worker host's number of ranks
    // Counted from the run's host list and not from the figures, so a rank that reported nothing
    // still counts towards its host.
    for (int r = 1; r < static_cast<int>(run.hosts.size()); ++r) ++ranks_of[run.hosts[r]];
    std::set<std::string> slow_hosts;
    for (const SlowHost& sh : stats.slow_hosts) slow_hosts.insert(sh.host);
    for (const auto& [host, ranks] : ranks_of) {
      note_host(host);
      add(s, kSlowHost, {{"host", host}}, slow_hosts.count(host) ? 1 : 0);
    }

    for (int m = 0; m < kMeasurementCount; ++m) {
      const RunMeasurement& rm = run.measurements[m];
      const MeasurementStats& ms = stats.measurements[m];
      const char* key = measurement_key(m);
      std::vector<std::uint8_t> slow(run.hosts.size());
      for (const SlowRank& sr : ms.slow)
        if (sr.rank > 0 && sr.rank < static_cast<int>(slow.size())) slow[sr.rank] = 1;
      const auto judged = [&](int rank) {
        return rank < static_cast<int>(ms.judged.size()) && ms.judged[rank];
      };
      if (options_.per_rank) {
        for (const Figure& f : rm.workers) {
          const std::string* host = host_of(f.rank);
          if (!host) continue;
          const Labels labels{{"measurement", key}, {"host", *host}, {"rank", std::to_string(f.rank)}};
          if (f.seconds) add(s, kWorkerElapsed, labels, *f.seconds);
          const auto rate = base_rate(m, f.rate, f.millions);
          if (rate) add(s, rate_family(kWorkerFiles, m), labels, *rate);
          add(s, kWorkerValid, labels, rate && std::isfinite(*rate) && !f.warned ? 1 : 0);
          // Both sources are asked because a rank may be listed as slow without being marked as
          // judged. With neither, the series is left out, so that 0 keeps its meaning of judged
          // and not slow.
          if (judged(f.rank) || slow[f.rank]) add(s, kSlow, labels, slow[f.rank]);
        }
        continue;
      }
      // One series per host: its ranks' rates summed, valid where every one of its ranks
      // reported a valid rate.
      struct Gathered {
        std::vector<double> seconds;
        double rate = 0;
        int rates = 0, valid = 0;
        bool any_judged = false, any_slow = false;
      };
      std::map<std::string, Gathered> by_host;
      for (const Figure& f : rm.workers) {
        const std::string* host = host_of(f.rank);
        if (!host) continue;
        Gathered& g = by_host[*host];
        if (f.seconds) g.seconds.push_back(*f.seconds);
        const auto rate = base_rate(m, f.rate, f.millions);
        // The count of rates tells a host with no rate from one whose rates add up to 0. A rate
        // that is not finite is summed too, and makes the host's total not finite.
        if (rate) g.rate += *rate, ++g.rates;
        g.valid += rate && std::isfinite(*rate) && !f.warned;
        g.any_judged = g.any_judged || judged(f.rank);
        g.any_slow = g.any_slow || slow[f.rank];
      }
      for (const auto& [host, g] : by_host) {
        const int ranks = ranks_of[host];
        const Labels labels{{"measurement", key}, {"host", host}, {"ranks", std::to_string(ranks)}};
        // Ranks work side by side, so the host's time is that of its slowest rank while its rates
        // are added up.
        if (!g.seconds.empty()) add(s, kWorkerElapsed, labels, longest(g.seconds));
        if (g.rates > 0) add(s, rate_family(kWorkerFiles, m), labels, g.rate);
        // Compared with the host's full number of ranks: with 4 ranks and 3 valid rates the result
        // is 0, although the sum of the rates is still written.
        add(s, kWorkerValid, labels, g.valid == ranks ? 1 : 0);
        if (g.any_judged || g.any_slow) add(s, kSlow, labels, g.any_slow ? 1 : 0);
      }
    }
  }

  std::ostream& out_;
  PrometheusOptions options_;
  std::function<void(const PrometheusSet&)> take_;
  Labels base_;  // the labels of the run being read: rank0_host, processes
  // Keyed by rank 0 host and process count, with the newest run's set as the value.
  std::map<std::pair<std::string, int>, Set> sets_;
  std::map<std::string, std::string> hosts_;  // label value -> host name
};

/// The 64-bit FNV-1a hash of `s`, in hexadecimal.
std::string fnv1a(const std::string& s) {
  std::uint64_t h = 14695981039346656037ull;
  // The product wraps modulo 2 to the 64th, as the hash intends; the type must stay unsigned and
  // 64 bits wide.
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

}  // namespace

// Escapes backslash, quote and line break, and passes valid UTF-8 through whole. The result is
// ready to stand between quotes, so escaping it a second time would double its backslashes.
std::string prometheus_label_value(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size();) {
    const char c = value[i];
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      const std::size_t n = utf8_length(value, i);
      if (n == 0) {
        // A byte that is not UTF-8: as the text \xHH, its backslash escaped.
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\\\x%02X", static_cast<unsigned char>(c));
        out += hex;
        // Only one byte is passed over, so decoding starts afresh at the next one and valid text
        // after a bad byte is kept.
        ++i;
        continue;
      }
      out.append(value, i, n);
      i += n;
      continue;
    }
    ++i;
  }
  return out;
}

// Without a host the name is like drives_run_np4.prom, otherwise like drives_run_np4_node1.prom.
// Since a percent sign is itself written as %25, two different hosts that are short enough to stay
// uncut cannot share a name.
std::string prometheus_set_file_name(const std::string& rank0_host, int processes) {
  std::string name = "drives_run_np" + std::to_string(processes);
  if (rank0_host.empty()) return name + ".prom";
  std::string host;
  for (unsigned char c : rank0_host) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (plain || c == '.' || c == '-' || c == '_') {
      host += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      host += hex;
    }
  }
  // A file name holds at most 255 bytes; a host name's %XX may be three times as long.
  constexpr std::size_t kMaxHost = 160;
  if (host.size() > kMaxHost) {
    // The cut moves back by up to two characters so that it never splits a %XX. The hash is taken
    // from the full original name, which keeps long hosts with the same beginning apart, and the
    // tilde marks a cut name, as an uncut one would hold it as %7E.
    std::size_t cut = 120;
    while (cut > 0 && (host[cut - 1] == '%' || (cut > 1 && host[cut - 2] == '%'))) --cut;
    host = host.substr(0, cut) + "~" + fnv1a(rank0_host);
  }
  return name + "_" + host + ".prom";
}

std::optional<double> prometheus_run_epoch(const Run& run) {
  const std::optional<std::tm> tm = name_time(run);
  if (!tm) return std::nullopt;
  // A copy is used because timegm may change its argument, and local_epoch still needs the fields
  // as they were read.
  std::tm utc = *tm;
  const double as_utc = static_cast<double>(timegm(&utc));
  // Zones count minutes east, so the offset is subtracted: 18:00 at +0100 is 17:00 UTC.
  if (const auto offset = numeric_zone(run.zone)) return as_utc - 60.0 * *offset;
  if (run.zone == "UTC" || run.zone == "GMT") return as_utc;
  // The reader's own zone is asked before the table, so an abbreviation with several meanings is
  // taken in the reader's sense where it fits the date. A zone that neither knows gives no time,
  // and the writer falls back to its other sources.
  if (const auto local = local_epoch(run.zone, *tm)) return local;
  for (const auto& [zone, minutes] : kZones)
    if (run.zone == zone) return as_utc - 60.0 * minutes;
  return std::nullopt;
}

// The writer keeps a reference to the stream, which must therefore outlive it. An empty take_sets
// selects the single merged output.
std::unique_ptr<ReportWriter> make_prometheus_writer(std::ostream& out, PrometheusOptions options,
                                                    std::function<void(const PrometheusSet&)> take_sets) {
  return std::make_unique<PrometheusWriter>(out, std::move(options), std::move(take_sets));
}

void write_prometheus_comparison(std::ostream& out, const Comparison& comparison, double written) {
  PrometheusGauge ratio{"drives_compare_ratio", "The candidate runs' median over the baseline's, of one figure.", {}};
  PrometheusGauge low{"drives_compare_ratio_low", "The low end of the 95 % interval of that ratio.", {}};
  PrometheusGauge high{"drives_compare_ratio_high", "The high end of the 95 % interval of that ratio.", {}};
  PrometheusGauge verdict{"drives_compare_verdict",
                 "The comparison's verdict on a figure: 1 for the verdict given, 0 for the others. A slower figure "
                 "of the gate (figure single or overall) is a regression.",
                 {}};
  PrometheusGauge gate{"drives_compare_gate_slower",
              "1 where a figure of the gate (rank 0's rate or the overall rate) is slower: the comparison exits "
              "with status 4.",
              {}};
  PrometheusGauge stamp{"drives_compare_timestamp_seconds",
               "When the comparison was made, in seconds since the epoch (UTC).",
               {}};
  // Each figure gets one sample per verdict listed here, with 1 on the one given. A verdict
  // missing from this list would show as 0 on every sample of its figure.
  constexpr Verdict kVerdicts[] = {Verdict::Faster, Verdict::Slower, Verdict::NoClearDifference, Verdict::Undecided};
  for (const ComparedGroup& group : comparison.groups) {
    for (const ComparedFigure& f : group.figures) {
      // The host is left empty for figures of another kind, and label_text then drops the label.
      const Labels labels{{"measurement", measurement_key(f.measurement)},
                          {"figure", figure_key(f.kind)},
                          {"host", f.kind == FigureKind::Host ? f.host : std::string()},
                          {"processes", std::to_string(group.processes)}};
      const std::string text = label_text(labels);
      ratio.samples.emplace_back(text, f.result.ratio);
      low.samples.emplace_back(text, f.result.interval.low);
      high.samples.emplace_back(text, f.result.interval.high);
      for (Verdict v : kVerdicts) {
        Labels with = labels;
        with.emplace_back("verdict", verdict_name(v));
        verdict.samples.emplace_back(label_text(with), f.result.verdict == v ? 1 : 0);
      }
    }
  }
  // The gate and the time carry no labels and are written even when the comparison has no groups,
  // whereas the families of ratios are then left out.
  gate.samples.emplace_back("", comparison.any_slower() ? 1 : 0);
  stamp.samples.emplace_back("", written);
  write_prometheus_gauges(out, {&ratio, &low, &high, &verdict, &gate, &stamp});
}

std::string prometheus_labels(const PrometheusLabels& labels) { return label_text(labels); }

// Expects label text already rendered with its braces, as prometheus_labels gives it, and pointers
// that are not null. Families come out in the order of the list.
void write_prometheus_gauges(std::ostream& out, const std::vector<const PrometheusGauge*>& families) {
  for (const PrometheusGauge* family : families) {
    if (family->samples.empty()) continue;
    out << "# HELP " << family->name << ' ' << family->help << '\n';
    out << "# TYPE " << family->name << " gauge\n";
    for (const auto& [labels, value] : family->samples) out << family->name << labels << ' ' << sample_value(value) << '\n';
  }
}

}  // namespace results
