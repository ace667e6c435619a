#include "results/forms/prometheus.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <utility>

namespace results {

namespace {

// ---- The text format ----

std::string sample_value(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Inf" : "+Inf";
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return ec == std::errc() ? std::string(buf, end) : std::string("NaN");
}

/// Length of the valid UTF-8 sequence at `s[i]`, 0 where none begins there.
std::size_t utf8_length(const std::string& s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  if (c < 0x80) return 1;
  std::size_t n;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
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
  if (i + n > s.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  return n;
}

/// Labels in the order given; an empty value is left out, as Prometheus reads it anyway.
using Labels = std::vector<std::pair<const char*, std::string>>;

std::string label_text(const Labels& labels) {
  std::string out;
  for (const auto& [name, value] : labels) {
    if (value.empty()) continue;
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
  kRunInfo,
  kRunTimestamp,
  kRunProcesses,
  kRunComplete,
  kMeasurementComplete,
  kElapsed,
  kFiles,
  kAccesses,
  kBytes,
  kImprovement,
  kValid,
  kSlow,
  kSlowHost,
  kFamilyCount
};

struct FamilyText {
  const char* name;
  const char* help;
};

constexpr std::array<FamilyText, kFamilyCount> kFamilies{{
    {"drives_run_info", "A run read: its rank 0's host, process count, the benchmark's version and the reader's."},
    {"drives_run_timestamp_seconds",
     "When the run started (its result-file name's time), in seconds since the epoch; only where its time zone is "
     "UTC or the reader's own."},
    {"drives_run_processes", "The run's number of processes."},
    {"drives_run_complete", "1 where every line of the run's report was read, 0 for a run cut short."},
    {"drives_measurement_complete", "1 where every line of the measurement was read, 0 where the run stopped in it."},
    {"drives_elapsed_seconds", "Seconds a measurement took: rank 0 alone (single) or a worker."},
    {"drives_files_per_second", "Files created and removed per second (LowerFiles, HigherFiles)."},
    {"drives_accesses_per_second", "Character accesses per second (LowWrite, LowRead)."},
    {"drives_bytes_per_second", "Bytes moved per second (HighRead, HighWrite)."},
    {"drives_improvement_ratio", "The workers' overall rate over rank 0's single-process rate."},
    {"drives_valid",
     "1 where the figure is a valid measurement of the storage: present, finite and named by no warning of failed "
     "file operations; 0 otherwise."},
    {"drives_slow",
     "1 where a worker (a host, or a rank) was slow in the measurement against the workers of the other hosts, 0 "
     "where it was judged and not slow; absent where the measurement judged no one."},
    {"drives_slow_host", "1 for a worker host slow in two or more measurements of the run, 0 for another."},
}};

// The benchmark's version, as its title line ends ("... system 2022.02.11.").
constexpr const char* kBenchmarkVersion = "2022.02.11";

/// Samples gathered by family, written at the end so that each family's lines stay together.
struct Samples {
  std::array<std::vector<std::pair<std::string, double>>, kFamilyCount> by_family;
  void add(Family family, const Labels& labels, double value) {
    by_family[family].emplace_back(label_text(labels), value);
  }
};

void write_families(std::ostream& out, const std::array<std::vector<std::pair<std::string, double>>, kFamilyCount>&
                                           by_family) {
  for (int f = 0; f < kFamilyCount; ++f) {
    if (by_family[f].empty()) continue;
    out << "# HELP " << kFamilies[f].name << ' ' << kFamilies[f].help << '\n';
    out << "# TYPE " << kFamilies[f].name << " gauge\n";
    for (const auto& [labels, value] : by_family[f]) out << kFamilies[f].name << labels << ' ' << sample_value(value) << '\n';
  }
}

// ---- A run's figures in base units ----

Family rate_family(int m) {
  if (!is_transfer(m)) return kFiles;
  return m == kLowWrite || m == kLowRead ? kAccesses : kBytes;
}

/// `millions` times a million, rounded once from the decimal (0.25907 gives 259070, not
/// 259070.00000000003), so that it reads back as the figure printed.
double times_million(double millions) {
  if (!std::isfinite(millions)) return millions;
  char buf[80];
  auto [end, ec] = std::to_chars(buf, buf + 64, millions);
  if (ec != std::errc()) return millions * 1e6;
  const char* e = std::find(buf, end, 'e');
  long exponent = 6;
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
  if (rate) return *rate * 1048576.0;
  return std::nullopt;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

/// Of values some of which may be inf or nan: the median of the finite ones, or where none
/// is finite the first value.
std::optional<double> median_of_present(const std::vector<double>& values) {
  if (values.empty()) return std::nullopt;
  std::vector<double> finite;
  for (double v : values)
    if (std::isfinite(v)) finite.push_back(v);
  return finite.empty() ? values.front() : median(finite);
}

/// The time in a result-file name ("Mon Dec 14 18:05:31 2026"), as fields that order
/// runs; empty where it cannot be read.
std::optional<std::tm> run_time(const Run& run) {
  if (!run.name_parsed) return std::nullopt;
  char weekday[4] = {}, month[4] = {};
  std::tm tm{};
  if (std::sscanf(run.date_time.c_str(), "%3s %3s %d %d:%d:%d %d", weekday, month, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec, &tm.tm_year) != 7)
    return std::nullopt;
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  tm.tm_mon = -1;
  for (int i = 0; i < 12; ++i)
    if (std::strcmp(month, kMonths[i]) == 0) tm.tm_mon = i;
  if (tm.tm_mon < 0) return std::nullopt;
  tm.tm_year -= 1900;
  return tm;
}

using TimeKey = std::array<int, 6>;
TimeKey time_key(const std::optional<std::tm>& tm) {
  if (!tm) return {};
  return {tm->tm_year, tm->tm_mon, tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec};
}

/// Seconds since the epoch of the run's time, where its zone is known here: UTC (GMT), or
/// the zone this reader runs in.
std::optional<double> epoch_seconds(const Run& run, std::optional<std::tm> tm) {
  if (!tm) return std::nullopt;
  if (run.zone == "UTC" || run.zone == "GMT") return static_cast<double>(timegm(&*tm));
  tzset();
  tm->tm_isdst = -1;
  const std::time_t t = std::mktime(&*tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  std::tm local{};
  if (!localtime_r(&t, &local) || !local.tm_zone || run.zone != local.tm_zone) return std::nullopt;
  return static_cast<double>(t);
}

/// The series of one host's part of a run, and when that run was.
struct HostPart {
  TimeKey time{};
  std::size_t input = 0;  // the run's place among the inputs
  Samples samples;
  bool newer_than(const HostPart& other) const {
    return time != other.time ? time > other.time : input > other.input;
  }
};

class PrometheusWriter : public ReportWriter {
 public:
  PrometheusWriter(std::ostream& out, bool per_rank, std::string reader_version)
      : out_(out), per_rank_(per_rank), reader_version_(std::move(reader_version)) {}

  void run(std::size_t index, const Run& run, const RunStats& stats) override {
    const std::optional<std::tm> tm = run_time(run);
    HostPart job;
    job.time = time_key(tm);
    job.input = index;
    add_job(job.samples, run, epoch_seconds(run, tm));
    keep(jobs_, run.host, std::move(job));

    std::map<std::string, HostPart> workers;
    for (int r = 1; r < static_cast<int>(run.hosts.size()); ++r) {
      const auto [at, added] = workers.try_emplace(run.hosts[r]);
      if (added) {
        at->second.time = time_key(tm);
        at->second.input = index;
      }
    }
    add_workers(workers, run, stats);
    for (auto& [host, part] : workers) keep(worker_hosts_, host, std::move(part));
  }

  void end(const std::vector<RunGroup>&, const std::vector<std::string>&) override {
    std::array<std::vector<std::pair<std::string, double>>, kFamilyCount> all;
    for (const auto* parts : {&jobs_, &worker_hosts_})
      for (const auto& [host, part] : *parts)
        for (int f = 0; f < kFamilyCount; ++f)
          all[f].insert(all[f].end(), part.samples.by_family[f].begin(), part.samples.by_family[f].end());
    write_families(out_, all);
  }

 private:
  static void keep(std::map<std::string, HostPart>& parts, const std::string& host, HostPart&& part) {
    const auto at = parts.find(host);
    if (at == parts.end())
      parts.emplace(host, std::move(part));
    else if (part.newer_than(at->second))
      at->second = std::move(part);
  }

  /// The run's own series, under rank 0's host: the run, rank 0 alone and the summaries.
  void add_job(Samples& s, const Run& run, std::optional<double> epoch) const {
    const std::string& host = run.host;
    s.add(kRunInfo,
          {{"host", host},
           {"processes", std::to_string(run.processes)},
           {"version", kBenchmarkVersion},
           {"reader_version", reader_version_}},
          1);
    if (epoch) s.add(kRunTimestamp, {{"host", host}}, *epoch);
    s.add(kRunProcesses, {{"host", host}}, run.processes);
    s.add(kRunComplete, {{"host", host}}, run.complete ? 1 : 0);
    for (int m = 0; m < kMeasurementCount; ++m) {
      const RunMeasurement& rm = run.measurements[m];
      if (!rm.any()) continue;
      const char* key = measurement_key(m);
      s.add(kMeasurementComplete, {{"measurement", key}, {"host", host}}, rm.complete ? 1 : 0);
      bool single_valid = false;
      if (rm.single) {
        const Figure& f = *rm.single;
        const Labels labels{{"measurement", key}, {"role", "single"}, {"host", host}};
        if (f.seconds) s.add(kElapsed, labels, *f.seconds);
        const auto rate = base_rate(m, f.rate, f.millions);
        if (rate) s.add(rate_family(m), labels, *rate);
        single_valid = rate && std::isfinite(*rate) && !f.warned;
        s.add(kValid, labels, single_valid ? 1 : 0);
      }
      // A summary describes the storage where no worker's figure of it was warned about.
      const bool workers_clean =
          std::none_of(rm.workers.begin(), rm.workers.end(), [](const Figure& f) { return f.warned; });
      const Summary& sum = rm.summary;
      const auto summary = [&](const char* role, const std::optional<double>& value) {
        if (!value) return;
        const Labels labels{{"measurement", key}, {"role", role}, {"host", host}};
        s.add(rate_family(m), labels, *value);
        s.add(kValid, labels, std::isfinite(*value) && workers_clean ? 1 : 0);
      };
      summary("overall", base_rate(m, sum.overall, sum.overall_millions));
      summary("average", base_rate(m, sum.average, std::nullopt));
      if (sum.improvement) s.add(kImprovement, {{"measurement", key}, {"host", host}}, *sum.improvement);
    }
  }

  /// Each worker host's series (or each worker rank's, per_rank): its figures, validity
  /// and slow verdicts.
  void add_workers(std::map<std::string, HostPart>& parts, const Run& run, const RunStats& stats) const {
    const auto host_of = [&](int rank) -> const std::string* {
      return rank > 0 && rank < static_cast<int>(run.hosts.size()) ? &run.hosts[rank] : nullptr;
    };
    std::set<std::string> slow_hosts;
    for (const SlowHost& sh : stats.slow_hosts) slow_hosts.insert(sh.host);
    for (auto& [host, part] : parts) part.samples.add(kSlowHost, {{"host", host}}, slow_hosts.count(host) ? 1 : 0);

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
      if (per_rank_) {
        for (const Figure& f : rm.workers) {
          const std::string* host = host_of(f.rank);
          if (!host) continue;
          Samples& s = parts[*host].samples;
          const Labels labels{{"measurement", key}, {"role", "worker"}, {"host", *host}, {"rank", std::to_string(f.rank)}};
          if (f.seconds) s.add(kElapsed, labels, *f.seconds);
          const auto rate = base_rate(m, f.rate, f.millions);
          if (rate) s.add(rate_family(m), labels, *rate);
          s.add(kValid, labels, rate && std::isfinite(*rate) && !f.warned ? 1 : 0);
          if (judged(f.rank) || slow[f.rank])
            s.add(kSlow, {{"measurement", key}, {"host", *host}, {"rank", std::to_string(f.rank)}}, slow[f.rank]);
        }
        continue;
      }
      // One series per host: the median of its ranks' figures, valid where all of them are.
      struct Gathered {
        std::vector<double> seconds, rates, valid_rates;
        bool all_valid = true, any_judged = false, any_slow = false;
      };
      std::map<std::string, Gathered> by_host;
      for (const Figure& f : rm.workers) {
        const std::string* host = host_of(f.rank);
        if (!host) continue;
        Gathered& g = by_host[*host];
        if (f.seconds) g.seconds.push_back(*f.seconds);
        const auto rate = base_rate(m, f.rate, f.millions);
        const bool valid = rate && std::isfinite(*rate) && !f.warned;
        if (rate) g.rates.push_back(*rate);
        if (valid) g.valid_rates.push_back(*rate);
        g.all_valid = g.all_valid && valid;
        g.any_judged = g.any_judged || judged(f.rank);
        g.any_slow = g.any_slow || slow[f.rank];
      }
      for (const auto& [host, g] : by_host) {
        Samples& s = parts[host].samples;
        const Labels labels{{"measurement", key}, {"role", "worker"}, {"host", host}};
        if (auto secs = median_of_present(g.seconds)) s.add(kElapsed, labels, *secs);
        const auto rate = g.valid_rates.empty() ? median_of_present(g.rates) : median(g.valid_rates);
        if (rate) s.add(rate_family(m), labels, *rate);
        s.add(kValid, labels, rate && g.all_valid ? 1 : 0);
        if (g.any_judged || g.any_slow) s.add(kSlow, {{"measurement", key}, {"host", host}}, g.any_slow ? 1 : 0);
      }
    }
  }

  std::ostream& out_;
  bool per_rank_;
  std::string reader_version_;
  std::map<std::string, HostPart> jobs_;          // by rank 0's host
  std::map<std::string, HostPart> worker_hosts_;  // by worker host
};

}  // namespace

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
        out += "\xEF\xBF\xBD";  // U+FFFD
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

std::unique_ptr<ReportWriter> make_prometheus_writer(std::ostream& out, bool per_rank,
                                                    const std::string& reader_version) {
  return std::make_unique<PrometheusWriter>(out, per_rank, reader_version);
}

void write_prometheus_comparison(std::ostream& out, const Comparison& comparison) {
  struct Family {
    const char* name;
    const char* help;
    std::vector<std::pair<std::string, double>> samples;
  };
  Family ratio{"drives_compare_ratio", "The candidate runs' median over the baseline's, of one figure.", {}};
  Family low{"drives_compare_ratio_low", "The low end of the 95 % interval of that ratio.", {}};
  Family high{"drives_compare_ratio_high", "The high end of the 95 % interval of that ratio.", {}};
  Family verdict{"drives_compare_verdict",
                 "The comparison's verdict on a figure: 1 for the verdict given, 0 for the others. A slower figure "
                 "of the gate (figure single or overall) is a regression.",
                 {}};
  Family gate{"drives_compare_gate_slower",
              "1 where a figure of the gate (rank 0's rate or the overall rate) is slower: the comparison exits "
              "with status 4.",
              {}};
  constexpr Verdict kVerdicts[] = {Verdict::Faster, Verdict::Slower, Verdict::NoClearDifference, Verdict::Undecided};
  for (const ComparedGroup& group : comparison.groups) {
    for (const ComparedFigure& f : group.figures) {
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
  gate.samples.emplace_back("", comparison.any_slower() ? 1 : 0);
  for (const Family* family : {&ratio, &low, &high, &verdict, &gate}) {
    if (family->samples.empty()) continue;
    out << "# HELP " << family->name << ' ' << family->help << '\n';
    out << "# TYPE " << family->name << " gauge\n";
    for (const auto& [labels, value] : family->samples) out << family->name << labels << ' ' << sample_value(value) << '\n';
  }
}

}  // namespace results
