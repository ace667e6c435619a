#include "results/forms/output.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string_view>

#include "results/forms/slow_hosts.h"
#include "results/model/text.h"
#include "results/reading/progress_lines.h"

namespace results {

namespace {

const char* form_name(Form form) { return form == Form::Console ? "console" : "file"; }
const char* kind_name(Message::Kind kind) { return kind == Message::Kind::Program ? "program" : "foreign"; }

/// Appends `value` (finite) in the shortest form that reads back to it, laid out as JSON
/// libraries commonly write doubles: plain notation from 1e-5 up to 1e15 ("0.0001",
/// "1000000.0", always with a point), exponent notation beyond ("1e-05", "1.5e+16").
void append_json_double(std::string& out, double value) {
  char sci[40];
  const auto [end, ec] = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  (void)ec;  // a double's shortest scientific form always fits
  const char* p = sci;
  if (*p == '-') out += *p++;
  char digits[24];
  int k = 0;
  for (; p < end && *p != 'e'; ++p)
    if (*p != '.') digits[k++] = *p;
  int exponent = 0;
  std::from_chars(p + 1 + (p[1] == '+'), end, exponent);
  const int n = exponent + 1;  // the value is 0.d1d2...dk times 10^n
  if (k <= n && n <= 15) {
    out.append(digits, k);
    out.append(n - k, '0');
    out += ".0";
  } else if (0 < n && n <= 15) {
    out.append(digits, n);
    out += '.';
    out.append(digits + n, k - n);
  } else if (-4 < n && n <= 0) {
    out += "0.";
    out.append(-n, '0');
    out.append(digits, k);
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out.append(digits + 1, k - 1);
    }
    const int e = n - 1;
    out += e < 0 ? "e-" : "e+";
    const int a = std::abs(e);
    if (a < 10) out += '0';
    out += std::to_string(a);
  }
}

/// JSON written as it is produced, through a buffer of its own: no document tree and no
/// second copy of the text. Objects and arrays take one member a line, indented by two
/// spaces a level, except those opened inline, which take one line with all they hold
/// (a rank's figures, a check, a message).
class JsonStream {
 public:
  // What is not flushed when it goes is dropped: a document cut short by an error is not
  // written any further.
  explicit JsonStream(std::ostream& out) : out_(out) { buf_.reserve(kFlushAt + 4096); }
  JsonStream(const JsonStream&) = delete;
  JsonStream& operator=(const JsonStream&) = delete;

  /// Ends the document with a line feed and hands everything to the stream.
  void finish() {
    buf_ += '\n';
    flush();
  }
  void flush() {
    out_.write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
    buf_.clear();
  }
  void begin_object(bool one_line = false) { open('{', one_line); }
  void begin_array(bool one_line = false) { open('[', one_line); }
  void end() {
    const Frame f = frames_.back();
    frames_.pop_back();
    if (!f.first && !f.one_line) newline();
    buf_ += f.close;
  }
  JsonStream& key(std::string_view name) {
    separate();
    buf_ += '"';
    buf_ += name;  // our own keys: nothing to escape
    buf_ += "\": ";
    after_key_ = true;
    return *this;
  }
  void number(double value) {
    separate();
    if (std::isfinite(value))
      append_json_double(buf_, value);
    else
      buf_ += "null";  // JSON has no inf or nan
  }
  void number(const std::optional<double>& value) {
    if (value)
      number(*value);
    else
      null();
  }
  void integer(long long value) {
    separate();
    char text[24];
    buf_.append(text, std::to_chars(text, text + sizeof text, value).ptr);
  }
  void unsigned_integer(unsigned long long value) {
    separate();
    char text[24];
    buf_.append(text, std::to_chars(text, text + sizeof text, value).ptr);
  }
  void boolean(bool value) {
    separate();
    buf_ += value ? "true" : "false";
  }
  void null() {
    separate();
    buf_ += "null";
  }
  /// A string as UTF-8; a byte that is not valid UTF-8 becomes U+FFFD.
  void string(std::string_view text) {
    separate();
    bool plain = true;
    for (const char c : text) {
      const unsigned char u = static_cast<unsigned char>(c);
      if (u < 0x20 || u >= 0x7f || c == '"' || c == '\\') {
        plain = false;
        break;
      }
    }
    if (plain) {
      buf_ += '"';
      buf_ += text;
      buf_ += '"';
    } else {
      buf_ += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
  }

 private:
  static constexpr std::size_t kFlushAt = 1 << 16;
  struct Frame {
    char close;
    bool one_line;
    bool first;
  };
  void open(char c, bool one_line) {
    separate();
    buf_ += c;
    frames_.push_back({c == '{' ? '}' : ']', one_line || (!frames_.empty() && frames_.back().one_line), true});
  }
  void newline() {
    buf_ += '\n';
    buf_.append(2 * frames_.size(), ' ');
  }
  // Before a member or an element: the comma after the one before, and its line.
  void separate() {
    if (buf_.size() >= kFlushAt) flush();
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (frames_.empty()) return;
    Frame& f = frames_.back();
    if (!f.first) buf_ += ',';
    if (!f.one_line)
      newline();
    else if (!f.first)
      buf_ += ' ';
    f.first = false;
  }

  std::ostream& out_;
  std::string buf_;
  std::vector<Frame> frames_;
  bool after_key_ = false;
};

void json_spread(JsonStream& j, const std::optional<Spread>& s, bool one_line) {
  if (!s) return j.null();
  j.begin_object(one_line);
  j.key("count").integer(s->count);
  j.key("min").number(s->min);
  j.key("median").number(s->median);
  j.key("max").number(s->max);
  j.key("cv").number(s->cv);
  j.end();
}

void json_message(JsonStream& j, const Message& msg) {
  j.begin_object(true);
  j.key("line").integer(msg.line);
  j.key("kind").string(kind_name(msg.kind));
  j.key("text").string(msg.text);
  j.end();
}

void json_figure(JsonStream& j, const Run& run, int m, const Figure& f, const MeasurementStats* stats, bool slow) {
  j.begin_object(true);
  if (f.rank > 0) {
    j.key("rank").integer(f.rank);
    j.key("host").string(run.hosts[f.rank]);
  }
  if (f.seconds) j.key("seconds").number(*f.seconds);
  if (f.rate) j.key("rate").number(*f.rate);
  if (is_transfer(m) && f.millions) j.key("millions_per_s").number(*f.millions);
  j.key("valid").boolean(!run.has_warning(m, f.rank));
  if (stats) {
    j.key("slow").boolean(slow);
    if (stats->workers && stats->workers->median > 0 && f.rate && std::isfinite(*f.rate))
      j.key("ratio_to_median").number(*f.rate / stats->workers->median);
  }
  j.end();
}

void json_measurement(JsonStream& j, const Run& run, int m, const MeasurementStats& ms, std::vector<char>& slow) {
  j.begin_object();
  j.key("unit").string(rate_unit(m));
  j.key("complete").boolean(run.measurement_complete[m]);
  j.key("single");
  if (run.single[m])
    json_figure(j, run, m, *run.single[m], nullptr, false);
  else
    j.null();
  if (run.processes > 1) {
    slow.assign(run.processes, 0);
    for (const SlowRank& s : ms.slow) slow[s.rank] = 1;
    j.key("workers").begin_array();
    for (const Figure& f : run.workers[m]) json_figure(j, run, m, f, &ms, slow[f.rank]);
    j.end();
    const Summary& s = run.summary[m];
    j.key("summary").begin_object();
    if (s.overall) j.key("overall").number(*s.overall);
    if (is_transfer(m) && s.overall_millions) j.key("overall_millions_per_s").number(*s.overall_millions);
    if (s.improvement) j.key("improvement").number(*s.improvement);
    if (s.average) j.key("average_per_worker").number(*s.average);
    j.key("checks").begin_array();
    for (const Check& c : ms.checks) {
      j.begin_object(true);
      j.key("figure").string(c.name);
      j.key("printed").number(c.printed);
      j.key("recomputed").number(c.recomputed);
      j.key("agrees").boolean(c.agrees);
      j.end();
    }
    j.end();
    j.end();
    j.key("worker_statistics").begin_object(true);
    if (ms.workers) {
      j.key("count").integer(ms.workers->count);
      j.key("min").number(ms.workers->min);
      j.key("median").number(ms.workers->median);
      j.key("max").number(ms.workers->max);
      j.key("cv").number(ms.workers->cv);
    }
    j.key("mad").number(ms.mad);
    j.key("slow_below").number(ms.slow_below);
    if (ms.not_judged.empty())
      j.key("not_judged").null();
    else
      j.key("not_judged").string(ms.not_judged);
    j.key("excluded").integer(ms.excluded);
    j.end();
    j.key("slow_ranks").begin_array();
    for (const SlowRank& s : ms.slow) {
      j.begin_object(true);
      j.key("rank").integer(s.rank);
      j.key("host").string(s.host);
      j.key("rate").number(s.rate);
      j.key("ratio_to_median").number(ms.workers ? s.rate / ms.workers->median : s.ratio);
      j.key("reference_median").number(s.reference);
      j.key("ratio_to_reference").number(s.ratio);
      j.end();
    }
    j.end();
  }
  j.end();
}


// The benchmark's reports of long measurements and waits, and for a run cut off where
// each rank that had not finished stopped.
void json_progress(JsonStream& j, const Run& run) {
  const auto text_or_null = [&](bool present, const std::string& value) {
    if (present)
      j.string(value);
    else
      j.null();
  };
  j.key("progress").begin_array();
  for (const ProgressReport& r : run.progress) {
    const bool running = r.kind == ProgressReport::Kind::Running;
    j.begin_object(true);
    j.key("kind").string(running ? "running" : "waiting");
    j.key("line").integer(r.line);
    j.key("rank").integer(r.rank);
    j.key("host").string(r.host);
    j.key("measurement").string(measurement_key(r.measurement));
    j.key("seconds").integer(r.seconds);
    j.key("progress");
    text_or_null(running, r.progress);
    j.key("file");
    text_or_null(running, r.file);
    j.key("waited_rank");
    if (running)
      j.null();
    else
      j.integer(r.waited_rank);
    j.key("waited_host");
    text_or_null(!running && !r.waited_host.empty(), r.waited_host);
    j.key("not_reported");
    if (running)
      j.null();
    else
      j.integer(r.not_reported);
    j.end();
  }
  j.end();
  j.key("stopped_at").begin_array();
  for (const ProgressReport* r : stop_points(run)) {
    j.begin_object(true);
    j.key("rank").integer(r->rank);
    j.key("host").string(r->host);
    j.key("line").integer(r->line);
    j.key("text").string(stop_point_text(*r));
    j.end();
  }
  j.end();
}

void json_run(JsonStream& j, const Run& run, const RunStats& stats) {
  j.begin_object();
  j.key("source").begin_object();
  j.key("input").string(run.source);
  j.key("form").string(form_name(run.form));
  j.key("result_file");
  if (run.result_name.empty())
    j.null();
  else
    j.string(run.result_name);
  for (const auto& [name, value] : {std::pair<const char*, const std::string*>{"zone", &run.zone},
                                    {"date_time", &run.date_time},
                                    {"host", &run.host}}) {
    j.key(name);
    if (run.name_parsed)
      j.string(*value);
    else
      j.null();
  }
  j.end();
  j.key("processes").integer(run.processes);
  j.key("complete").boolean(run.complete);
  j.key("stop_cause");
  if (run.stop_cause)
    json_message(j, *run.stop_cause);
  else
    j.null();
  j.key("result_saved");
  if (run.form == Form::Console && run.complete)
    j.boolean(run.result_saved);
  else
    j.null();
  j.key("measurements").begin_object();
  std::vector<char> slow;
  for (int m = 0; m < kMeasurementCount; ++m) {
    const bool any = run.single[m] || !run.workers[m].empty() || run.summary[m].any();
    if (!any) continue;  // the run stopped before it
    j.key(measurement_key(m));
    json_measurement(j, run, m, stats.measurements[m], slow);
  }
  j.end();
  j.key("slow_hosts").begin_array();
  for (const SlowHost& h : stats.slow_hosts) {
    j.begin_object(true);
    j.key("host").string(h.host);
    j.key("measurements").begin_array();
    for (int m : h.measurements) j.string(measurement_key(m));
    j.end();
    j.end();
  }
  j.end();
  j.key("warnings").begin_array();
  for (const Warning& w : run.warnings) {
    j.begin_object(true);
    j.key("measurement").string(measurement_key(w.measurement));
    j.key("rank").integer(w.rank);
    j.key("host");
    if (w.rank > 0)
      j.string(w.host);
    else
      j.null();
    j.key("failed").unsigned_integer(w.failed);
    j.key("operations").unsigned_integer(w.operations);
    j.key("path").string(w.path);
    j.key("first_failure").string(w.reason);
    j.key("line").integer(w.line);
    j.end();
  }
  j.end();
  j.key("messages").begin_array();
  for (const Message& msg : run.messages) json_message(j, msg);
  j.end();
  j.key("messages_left_out").unsigned_integer(run.messages_left_out);
  json_progress(j, run);
  j.key("notes").begin_array();
  for (const std::string& note : run_notes(run)) j.string(note);
  j.end();
  j.end();
}

void json_group(JsonStream& j, const RunGroup& g) {
  j.begin_object();
  j.key("processes").integer(g.processes);
  j.key("runs").begin_array(true);
  for (std::size_t k : g.runs) j.unsigned_integer(k);
  j.end();
  j.key("same_run").begin_array(true);
  for (std::size_t k : g.same_run) j.unsigned_integer(k);
  j.end();
  j.key("measurements").begin_object();
  for (int m = 0; m < kMeasurementCount; ++m) {
    j.key(measurement_key(m)).begin_object();
    j.key("unit").string(rate_unit(m));
    j.key("single");
    json_spread(j, g.single[m], true);
    j.key("overall");
    json_spread(j, g.overall[m], true);
    j.end();
  }
  j.end();
  j.key("hosts").begin_array();
  for (const HostOverRuns& h : g.hosts) {
    j.begin_object(true);
    j.key("host").string(h.host);
    j.key("runs").integer(h.runs);
    j.key("slow_runs").integer(h.slow_runs);
    j.key("median_rate").begin_object();
    for (int m = 0; m < kMeasurementCount; ++m)
      if (h.median_rate[m]) j.key(measurement_key(m)).number(*h.median_rate[m]);
    j.end();
    j.end();
  }
  j.end();
  j.key("slow_hosts").begin_array();
  if (g.runs.size() >= 2)
    for (const std::string& h : g.slow_hosts) j.string(h);
  j.end();
  j.end();
}

std::string csv_field(const std::string& s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos && (s.empty() || (s.front() != ' ' && s.back() != ' ')))
    return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string opt_number(const std::optional<double>& v) { return v ? format_number(*v) : std::string(); }

/// A figure for the terminal: six significant digits, as the benchmark prints.
std::string g(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

}  // namespace

std::string format_number(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, ec == std::errc() ? end : buf);
}

namespace {

/// A figure printed as inf or nan.
struct NotFinite {
  int measurement;
  std::string what;  // "rank 1 rate", "overall", ...
  double value;
};

std::vector<NotFinite> not_finite(const Run& run) {
  std::vector<NotFinite> out;
  const auto check = [&](int m, const std::optional<double>& v, const char* who, int rank, const char* what) {
    if (!v || std::isfinite(*v)) return;
    std::string name = who;
    if (rank >= 0) name += " " + std::to_string(rank);
    out.push_back({m, name + (name.empty() ? "" : " ") + what, *v});
  };
  for (int m = 0; m < kMeasurementCount; ++m) {
    if (run.single[m]) {
      check(m, run.single[m]->seconds, "rank", 0, "seconds");
      check(m, run.single[m]->rate, "rank", 0, "rate");
      check(m, run.single[m]->millions, "rank", 0, "millions_per_s");
    }
    for (const Figure& f : run.workers[m]) {
      check(m, f.seconds, "rank", f.rank, "seconds");
      check(m, f.rate, "rank", f.rank, "rate");
      check(m, f.millions, "rank", f.rank, "millions_per_s");
    }
    const Summary& s = run.summary[m];
    check(m, s.overall, "", -1, "overall");
    check(m, s.overall_millions, "", -1, "overall_millions_per_s");
    check(m, s.improvement, "", -1, "improvement");
    check(m, s.average, "", -1, "average_per_worker");
  }
  return out;
}

/// The measurements a run does not complete, as "LowWrite, LowRead".
std::string missing_measurements(const Run& run) {
  std::string missing;
  for (int m = 0; m < kMeasurementCount; ++m)
    if (!run.measurement_complete[m]) missing += std::string(missing.empty() ? "" : ", ") + measurement_key(m);
  return missing;
}

constexpr const char* kFileNote =
    "read from a result file, which does not carry standard error: warnings about failed file operations cannot "
    "be seen; read a console capture taken with 2>&1 to see them";

}  // namespace

std::vector<std::string> run_notes(const Run& run) {
  std::vector<std::string> notes;
  if (run.form == Form::File) notes.push_back(kFileNote);
  if (!run.complete) {
    const std::string missing = missing_measurements(run);
    notes.push_back("the run stops after line " + std::to_string(run.lines) + " before its end" +
                    (missing.empty() ? std::string() : "; missing or incomplete: " + missing));
  }
  for (const NotFinite& n : not_finite(run))
    notes.push_back(std::string(measurement_key(n.measurement)) + " " + n.what + " was printed as " +
                    format_number(n.value) + " and is null here");
  return notes;
}

namespace {

class JsonWriter : public ReportWriter {
 public:
  JsonWriter(std::ostream& out, double slow_fraction, double slow_deviations)
      : json_(out), slow_fraction_(slow_fraction), slow_deviations_(slow_deviations) {}
  // One document, written a run at a time as it is read, so that a large job is never
  // held as a whole.
  void begin() override {
    json_.begin_object();
    json_.key("format_version").integer(kFormatVersion);
    json_.key("slow_fraction").number(slow_fraction_);
    json_.key("slow_deviations").number(slow_deviations_);
    json_.key("runs").begin_array();
  }
  // Each run reaches the stream whole; the document's start only with the first run.
  void run(std::size_t, const Run& run, const RunStats& stats) override {
    json_run(json_, run, stats);
    json_.flush();
  }
  void end(const std::vector<RunGroup>& groups, const std::vector<std::string>& notes) override {
    json_.end();
    json_.key("run_to_run").begin_array();
    for (const RunGroup& g : groups) json_group(json_, g);
    json_.end();
    json_.key("notes").begin_array();
    for (const std::string& note : notes) json_.string(note);
    json_.end();
    json_.end();
    json_.finish();
  }

 private:
  JsonStream json_;
  double slow_fraction_, slow_deviations_;
};

class CsvWriter : public ReportWriter {
 public:
  explicit CsvWriter(std::ostream& out) : out_(out) {}

  void begin() override {
    out_ << "run,input,form,zone,date_time,result_host,processes,measurement,unit,role,rank,host,seconds,rate,"
            "millions_per_s,valid,slow,ratio_to_median,measurement_complete,run_complete\n";
  }

  void run(std::size_t index, const Run& run, const RunStats& stats) override {
    const std::string lead = std::to_string(index + 1) + "," + csv_field(run.source) + "," + form_name(run.form) +
                             "," + csv_field(run.zone) + "," + csv_field(run.date_time) + "," + csv_field(run.host) +
                             "," + std::to_string(run.processes) + ",";
    const char* run_complete = run.complete ? "true" : "false";
    std::vector<bool> slow(run.processes);
    for (int m = 0; m < kMeasurementCount; ++m) {
      const MeasurementStats& ms = stats.measurements[m];
      const char* complete = run.measurement_complete[m] ? "true" : "false";
      std::fill(slow.begin(), slow.end(), false);
      for (const SlowRank& s : ms.slow) slow[s.rank] = true;
      const auto row = [&](const Figure& f, bool single) {
        std::string ratio;
        if (!single && ms.workers && ms.workers->median > 0 && f.rate && std::isfinite(*f.rate))
          ratio = format_number(*f.rate / ms.workers->median);
        out_ << lead << measurement_key(m) << ',' << rate_unit(m) << ',' << (single ? "single" : "worker") << ','
             << f.rank << ',' << csv_field(single ? run.host : run.hosts[f.rank]) << ',' << opt_number(f.seconds)
             << ',' << opt_number(f.rate) << ',' << (is_transfer(m) ? opt_number(f.millions) : std::string()) << ','
             << (run.has_warning(m, f.rank) ? "false" : "true") << ','
             << (single ? "" : slow[f.rank] ? "true" : "false") << ',' << ratio << ',' << complete << ','
             << run_complete << '\n';
      };
      if (run.single[m]) row(*run.single[m], true);
      for (const Figure& f : run.workers[m]) row(f, false);
    }
  }

 private:
  std::ostream& out_;
};

// The table shows at most this many of a measurement's slow ranks (the slowest), of the
// slow hosts, and of the messages of each kind, and says how many more there are.
constexpr std::size_t kTableSlowRanks = 5;
constexpr std::size_t kTableSlowHosts = 10;
constexpr std::size_t kTableMessages = 10;

// A line of the input, or of the benchmark's, shows at most this many of its bytes.
constexpr std::size_t kTableTextBytes = 300;

std::string ratio_text(double ratio) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", ratio);
  return text;
}

/// The slow ranks of a measurement for its row of the table: the slowest few, and how
/// many more there are.
std::string slow_cell(const MeasurementStats& ms) {
  std::vector<const SlowRank*> slowest;
  for (const SlowRank& s : ms.slow) slowest.push_back(&s);
  const std::size_t shown_count = std::min(slowest.size(), kTableSlowRanks);
  std::partial_sort(slowest.begin(), slowest.begin() + static_cast<long>(shown_count), slowest.end(),
                    [](const SlowRank* a, const SlowRank* b) { return a->ratio < b->ratio; });
  std::string cell;
  for (std::size_t i = 0; i < shown_count; ++i)
    cell += (i ? ", " : "") + std::to_string(slowest[i]->rank) + " @" + printable(slowest[i]->host) + " (" +
            ratio_text(slowest[i]->ratio) + ")";
  if (slowest.size() > shown_count)
    cell += " and " + std::to_string(slowest.size() - shown_count) + " more";
  if (cell.empty() && !ms.not_judged.empty()) cell = "not judged: " + ms.not_judged;
  return cell;
}

void table_messages(std::ostream& out, const Run& run) {
  for (const Message::Kind kind : {Message::Kind::Program, Message::Kind::Foreign}) {
    std::size_t count = 0;
    for (const Message& msg : run.messages) {
      if (msg.kind != kind) continue;
      if (++count > kTableMessages) continue;
      out << (kind == Message::Kind::Program ? "Message" : "Other output") << ", line " << msg.line << ": "
          << printable(msg.text, kTableTextBytes, Escape::Terminal) << '\n';
    }
    if (count > kTableMessages)
      out << "... and " << count - kTableMessages
          << (kind == Message::Kind::Program ? " more messages of the benchmark" : " more lines of other programs")
          << (run.messages_left_out ? " (those kept in the JSON)\n" : " (every one in the JSON)\n");
  }
  if (run.messages_left_out > 0)
    out << "... and " << run.messages_left_out << " more lines that are not the report's, left out"
        << " (the reader keeps the first 1000 of a run, and 4 MiB of their text)\n";
}

void table_run(std::ostream& out, std::size_t i, const Run& run, const RunStats& stats) {
  if (i > 0) out << '\n';
  out << "Run " << i + 1 << ": " << printable(run.source, 200) << " (" << form_name(run.form) << "), "
      << run.processes << (run.processes == 1 ? " process" : " processes");
  if (run.name_parsed) out << ", " << run.date_time << ' ' << run.zone << " on " << printable(run.host);
  out << (run.complete ? "" : ", INCOMPLETE") << '\n';
  if (!run.complete) {
    const std::string missing = missing_measurements(run);
    out << "INCOMPLETE: the input ends at line " << run.lines << ", before the end of the report"
        << (missing.empty() ? std::string() : "; missing or incomplete: " + missing) << '\n';
    if (run.stop_cause)
      out << "INCOMPLETE: the cause, line " << run.stop_cause->line << ": " << printable(run.stop_cause->text, kTableTextBytes, Escape::Terminal) << '\n';
    else
      out << "INCOMPLETE: the input does not say why it stops (job killed, disk full, capture cut)\n";
    for (const ProgressReport* r : stop_points(run))
      out << "INCOMPLETE: where it stopped, line " << r->line << ": " << printable(stop_point_text(*r), kTableTextBytes, Escape::Terminal) << '\n';
  }
  std::ostringstream t;
  t << std::left << std::setw(12) << "measurement" << std::setw(8) << "unit" << std::right << std::setw(8)
    << "workers" << std::setw(12) << "min" << std::setw(12) << "median" << std::setw(12) << "max" << std::setw(8)
    << "cv %" << std::setw(13) << "rank 0 alone" << "  slow ranks (rate / median)\n";
  for (int m = 0; m < kMeasurementCount; ++m) {
    if (!run.single[m] && run.workers[m].empty()) continue;
    const MeasurementStats& ms = stats.measurements[m];
    std::string alone = run.single[m] && run.single[m]->rate ? g(*run.single[m]->rate) : "-";
    if (run.single[m] && run.has_warning(m, 0)) alone += "!";
    t << std::left << std::setw(12) << measurement_key(m) << std::setw(8) << rate_unit(m) << std::right
      << std::setw(8) << run.workers[m].size();
    if (ms.workers) {
      t << std::setw(12) << g(ms.workers->min) << std::setw(12) << g(ms.workers->median) << std::setw(12)
        << g(ms.workers->max) << std::setw(8) << (ms.workers->cv ? g(std::round(*ms.workers->cv * 1000) / 10) : "-");
    } else {
      t << std::setw(12) << "-" << std::setw(12) << "-" << std::setw(12) << "-" << std::setw(8) << "-";
    }
    t << std::setw(13) << alone << "  ";
    std::string cell = slow_cell(ms);
    if (ms.excluded > 0) cell += (cell.empty() ? "" : "; ") + std::to_string(ms.excluded) + " left out (!)";
    if (!run.measurement_complete[m]) cell += (cell.empty() ? "" : "; ") + std::string("incomplete");
    t << cell << '\n';
  }
  out << t.str();
  // Slow hosts once, those slow in the same measurements on one line.
  std::vector<std::pair<std::vector<int>, std::vector<const std::string*>>> by_measurements;
  for (const SlowHost& h : stats.slow_hosts) {
    auto same = std::find_if(by_measurements.begin(), by_measurements.end(),
                             [&](const auto& group) { return group.first == h.measurements; });
    if (same == by_measurements.end()) same = by_measurements.insert(same, {h.measurements, {}});
    same->second.push_back(&h.host);
  }
  for (std::size_t k = 0; k < by_measurements.size() && k < kTableSlowHosts; ++k) {
    const auto& [measurements, hosts] = by_measurements[k];
    out << (hosts.size() == 1 ? "Slow host: " : "Slow hosts: ");
    for (std::size_t n = 0; n < hosts.size() && n < kTableSlowHosts; ++n) out << (n ? ", " : "") << printable(*hosts[n]);
    if (hosts.size() > kTableSlowHosts) out << " and " << hosts.size() - kTableSlowHosts << " more";
    out << " in";
    for (int m : measurements) out << ' ' << measurement_key(m);
    out << '\n';
  }
  if (by_measurements.size() > kTableSlowHosts)
    out << "... and more slow hosts in other measurements: " << stats.slow_hosts.size() << " in all (every one in the JSON)\n";
  for (int m = 0; m < kMeasurementCount; ++m)
    for (const Check& c : stats.measurements[m].checks)
      if (!c.agrees)
        out << "Summary disagrees: " << measurement_key(m) << ' ' << c.name << " printed " << g(c.printed)
            << ", recomputed " << g(c.recomputed) << " from the ranks' figures\n";
  for (const Warning& w : run.warnings)
    out << "! " << measurement_key(w.measurement) << " rank " << w.rank << ": " << w.failed << " of " << w.operations
        << " file operations failed (" << printable(w.reason) << "): its figures do not describe the storage\n";
  table_messages(out, run);
  for (std::size_t k = 0; k < run.progress.size(); ++k) {
    if (k == kTableMessages) {
      out << "... and " << run.progress.size() - k << " more progress reports (every one in the JSON)\n";
      break;
    }
    out << "Progress, line " << run.progress[k].line << ": " << printable(progress_summary(run.progress[k]), kTableTextBytes, Escape::Terminal) << '\n';
  }
  if (run.form == Form::File) out << "Note: " << kFileNote << '\n';
  const std::vector<NotFinite> odd = not_finite(run);
  if (!odd.empty()) {
    out << "Note: printed as inf or nan:";
    for (std::size_t k = 0; k < odd.size() && k < kTableMessages; ++k)
      out << (k ? ", " : " ") << measurement_key(odd[k].measurement) << ' ' << odd[k].what << ' '
          << format_number(odd[k].value);
    if (odd.size() > kTableMessages) out << " and " << odd.size() - kTableMessages << " more";
    out << '\n';
  }
}

void table_groups(std::ostream& out, const std::vector<RunGroup>& groups) {
  for (const RunGroup& g2 : groups) {
    for (std::size_t k : g2.same_run)
      out << "\nRun " << k + 1 << " is the same run as an earlier input (same result-file name): counted once.\n";
    if (g2.runs.size() < 2) continue;
    out << "\nOver " << g2.runs.size() << " runs of " << g2.processes << (g2.processes == 1 ? " process" : " processes")
        << ":\n";
    std::ostringstream t;
    t << std::left << std::setw(12) << "measurement" << std::setw(8) << "unit" << std::setw(9) << "figure" << std::right
      << std::setw(6) << "runs" << std::setw(12) << "min" << std::setw(12) << "median" << std::setw(12) << "max"
      << std::setw(8) << "cv %" << '\n';
    for (int m = 0; m < kMeasurementCount; ++m) {
      for (int k = 0; k < 2; ++k) {
        const auto& s = k == 0 ? g2.single[m] : g2.overall[m];
        if (!s) continue;
        t << std::left << std::setw(12) << measurement_key(m) << std::setw(8) << rate_unit(m) << std::setw(9)
          << (k == 0 ? "rank 0" : "overall") << std::right << std::setw(6) << s->count << std::setw(12) << g(s->min)
          << std::setw(12) << g(s->median) << std::setw(12) << g(s->max) << std::setw(8)
          << (s->cv ? g(std::round(*s->cv * 1000) / 10) : "-") << '\n';
      }
    }
    out << t.str();
    const std::size_t shown_count = std::min(g2.slow_hosts.size(), kTableSlowHosts);
    for (std::size_t k = 0; k < shown_count; ++k) out << "Slow host in most runs: " << printable(g2.slow_hosts[k]) << '\n';
    if (g2.slow_hosts.size() > shown_count)
      out << "... and " << g2.slow_hosts.size() - shown_count << " more hosts slow in most runs (every one in the JSON)\n";
  }
}

class TableWriter : public ReportWriter {
 public:
  explicit TableWriter(std::ostream& out) : out_(out) {}
  void run(std::size_t index, const Run& run, const RunStats& stats) override { table_run(out_, index, run, stats); }
  void end(const std::vector<RunGroup>& groups, const std::vector<std::string>& notes) override {
    table_groups(out_, groups);
    if (!notes.empty()) out_ << '\n';
    for (const std::string& note : notes) out_ << "Note: " << printable(note, kTableTextBytes, Escape::Terminal) << '\n';
  }

 private:
  std::ostream& out_;
};

void write_report(ReportWriter& writer, const Report& report) {
  writer.begin();
  for (std::size_t i = 0; i < report.runs.size(); ++i) writer.run(i, report.runs[i], report.stats[i]);
  writer.end(report.groups, report.notes);
}

}  // namespace

std::unique_ptr<ReportWriter> make_writer(const std::string& format, std::ostream& out, double slow_fraction,
                                          double slow_deviations) {
  if (format == "csv") return std::make_unique<CsvWriter>(out);
  if (format == "table") return std::make_unique<TableWriter>(out);
  if (format == "slow-hosts") return make_slow_hosts_writer(out);
  return std::make_unique<JsonWriter>(out, slow_fraction, slow_deviations);
}

void write_json(std::ostream& out, const Report& report) {
  JsonWriter writer(out, report.slow_fraction, report.slow_deviations);
  write_report(writer, report);
}

void write_csv(std::ostream& out, const Report& report) {
  CsvWriter writer(out);
  write_report(writer, report);
}

void write_table(std::ostream& out, const Report& report) {
  TableWriter writer(out);
  write_report(writer, report);
}

}  // namespace results
