/*
 * Writes runs and their statistics as a JSON document, as CSV rows or as a table for people. Each
 * form is a ReportWriter driven in one order: begin(), then run() for the runs from index 0 up,
 * then end() with the groups. write_report() does this for a finished Report, and make_writer()
 * hands a writer to a caller that drives it itself. The JSON punctuation between runs is written
 * by hand, so calls out of that order break the document. Writers keep a reference to the stream,
 * which must outlive them.
 */
#include "results/output.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <nlohmann/json.hpp>
#include <sstream>

#include "results/parse.h"
#include "results/slow_hosts_output.h"

namespace results {

using Json = nlohmann::ordered_json;

namespace {

const char* form_name(Form form) { return form == Form::Console ? "console" : "file"; }

/// A figure as JSON: a number, or null when it is not finite (JSON has no inf or nan).
Json number(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

// An absent value leaves the key out, while a value printed as inf or nan puts null there, so a
// consumer can tell a line that was not read from a figure that is not finite.
void put(Json& object, const char* key, const std::optional<double>& value) {
  if (value) object[key] = number(*value);
}

// No spread gives JSON null; a spread whose cv is absent still carries that key, as null.
Json spread_json(const std::optional<Spread>& s) {
  if (!s) return nullptr;
  Json j;
  j["count"] = s->count;
  j["min"] = s->min;
  j["median"] = s->median;
  j["max"] = s->max;
  j["cv"] = s->cv ? Json(*s->cv) : Json(nullptr);
  return j;
}

// `stats` is null for rank 0's single figure, which therefore gets neither "slow" nor
// "ratio_to_median". A worker's figure gets "slow" whenever stats are given, and its rank must be
// a valid index into run.hosts.
Json figure_json(const Run& run, int m, const Figure& f, const MeasurementStats* stats) {
  Json j;
  if (f.rank > 0) {
    j["rank"] = f.rank;
    j["host"] = run.hosts[f.rank];
  }
  put(j, "seconds", f.seconds);
  put(j, "rate", f.rate);
  if (is_transfer(m)) put(j, "millions_per_s", f.millions);
  // Tells of warnings alone; a rate that is not finite shows as null above and in run_notes()
  // instead.
  j["valid"] = !run.has_warning(m, f.rank);
  if (stats) {
    bool slow = false;
    for (const SlowRank& s : stats->slow) slow = slow || s.rank == f.rank;
    j["slow"] = slow;
    // The median must be above zero to divide by it, and the rate must be present and finite. A
    // rate of 60 against a median of 80 gives 0.75.
    if (stats->workers && stats->workers->median > 0 && f.rate && std::isfinite(*f.rate))
      j["ratio_to_median"] = *f.rate / stats->workers->median;
  }
  return j;
}

// Builds the whole tree of one run; JsonWriter::run() serialises it at once and drops it.
// ordered_json keeps the keys in the order they are set here, so moving an assignment moves the
// field in the output.
Json run_json(const Run& run, const RunStats& stats) {
  Json j;
  Json source;
  source["input"] = run.source;
  source["form"] = form_name(run.form);
  source["result_file"] = run.result_name.empty() ? Json(nullptr) : Json(run.result_name);
  // The parts of the name are used just when it was parsed; null then tells an unknown zone from
  // an empty one.
  source["zone"] = run.name_parsed ? Json(run.zone) : Json(nullptr);
  source["date_time"] = run.name_parsed ? Json(run.date_time) : Json(nullptr);
  source["host"] = run.name_parsed ? Json(run.host) : Json(nullptr);
  j["source"] = source;
  j["processes"] = run.processes;
  j["complete"] = run.complete;
  // Only a console capture read to its end has the closing line that says whether the file was
  // saved. In the other cases null keeps the field's initial value from passing as an answer.
  j["result_saved"] = run.form == Form::Console && run.complete ? Json(run.result_saved) : Json(nullptr);
  Json measurements = Json::object();
  for (int m = 0; m < kMeasurementCount; ++m) {
    const MeasurementStats& ms = stats.measurements[m];
    const bool any = run.single[m] || !run.workers[m].empty() || run.summary[m].any();
    if (!any) continue;  // the run stopped before it
    Json mj;
    mj["unit"] = rate_unit(m);
    mj["complete"] = run.measurement_complete[m];
    mj["single"] = run.single[m] ? figure_json(run, m, *run.single[m], nullptr) : Json(nullptr);
    // A run of one process has no workers, so these keys are left out altogether rather than
    // written empty.
    if (run.processes > 1) {
      Json workers = Json::array();
      for (const Figure& f : run.workers[m]) workers.push_back(figure_json(run, m, f, &ms));
      mj["workers"] = workers;
      Json summary = Json::object();
      const Summary& s = run.summary[m];
      put(summary, "overall", s.overall);
      if (is_transfer(m)) put(summary, "overall_millions_per_s", s.overall_millions);
      put(summary, "improvement", s.improvement);
      put(summary, "average_per_worker", s.average);
      // Made an array from the start, because a default Json is null and a list without entries
      // would be written as null instead of []. The other lists here do the same.
      Json checks = Json::array();
      for (const Check& c : ms.checks)
        checks.push_back({{"figure", c.name}, {"printed", number(c.printed)}, {"recomputed", number(c.recomputed)},
                          {"agrees", c.agrees}});
      summary["checks"] = checks;
      mj["summary"] = summary;
      Json st = spread_json(ms.workers);
      // Without a spread the object holds just "excluded", so the number of figures left out is
      // given either way.
      if (st.is_null()) st = Json::object();
      st["excluded"] = ms.excluded;
      mj["worker_statistics"] = st;
      Json slow = Json::array();
      for (const SlowRank& s : ms.slow)
        slow.push_back({{"rank", s.rank}, {"host", s.host}, {"rate", s.rate}, {"ratio_to_median", s.ratio}});
      mj["slow_ranks"] = slow;
    }
    measurements[measurement_key(m)] = mj;
  }
  j["measurements"] = measurements;
  Json slow_hosts = Json::array();
  for (const SlowHost& h : stats.slow_hosts) {
    Json list = Json::array();
    for (int m : h.measurements) list.push_back(measurement_key(m));
    slow_hosts.push_back({{"host", h.host}, {"measurements", list}});
  }
  j["slow_hosts"] = slow_hosts;
  Json warnings = Json::array();
  for (const Warning& w : run.warnings)
    warnings.push_back({{"measurement", measurement_key(w.measurement)},
                        {"rank", w.rank},
                        {"host", w.rank > 0 ? Json(w.host) : Json(nullptr)},
                        {"failed", w.failed},
                        {"operations", w.operations},
                        {"path", w.path},
                        {"first_failure", w.reason},
                        {"line", w.line}});
  j["warnings"] = warnings;
  Json messages = Json::array();
  for (const Message& msg : run.messages) messages.push_back(msg.text);
  j["messages"] = messages;
  j["notes"] = run_notes(run);
  return j;
}

// Quotes a field that holds a comma, a double quote or a line break, or that begins or ends with a
// blank, which some readers would trim. Quotes inside are doubled: a "b", c becomes "a ""b"", c".
// Result names can span two lines, so line breaks do occur in input paths.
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

// An absent value becomes an empty field, unlike inf and nan, which are written as words.
std::string opt_number(const std::optional<double>& v) { return v ? format_number(*v) : std::string(); }

/// A figure for the terminal: six significant digits, as the benchmark prints.
std::string g(double v) {
  // The longest result is of the kind -1.23457e+308, 13 characters, so the buffer holds it with
  // room to spare.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

}  // namespace

std::string format_number(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[64];
  // Without a format or precision, to_chars writes the shortest text that reads back to the same
  // double, with a decimal point whatever the locale. Should it fail, the result is an empty
  // string.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, ec == std::errc() ? end : buf);
}

// Collects the notes in a fixed order: what a result file cannot show, where an incomplete run
// stops, then the figures that are not finite, by measurement. The JSON and the table both print
// them.
std::vector<std::string> run_notes(const Run& run) {
  std::vector<std::string> notes;
  if (run.form == Form::File)
    notes.push_back("read from a result file, which does not carry standard error: warnings about failed file "
                    "operations cannot be seen; read a console capture taken with 2>&1 to see them");
  if (!run.complete) {
    // Stays empty when the input ends after the last figure, for example within the console's
    // closing lines; the note then gives the line without a list.
    std::string missing;
    for (int m = 0; m < kMeasurementCount; ++m)
      if (!run.measurement_complete[m]) missing += std::string(missing.empty() ? "" : ", ") + measurement_key(m);
    notes.push_back("the run stops after line " + std::to_string(run.lines) + " before its end" +
                    (missing.empty() ? std::string() : "; missing or incomplete: " + missing));
  }
  // Keeps what JSON loses: inf, -inf and nan all become null there, and the note says which one
  // was printed. Absent values give no note.
  const auto nonfinite = [&](int m, const std::optional<double>& v, const std::string& what) {
    if (v && !std::isfinite(*v))
      notes.push_back(std::string(measurement_key(m)) + " " + what + " was printed as " + format_number(*v) +
                      " and is null here");
  };
  for (int m = 0; m < kMeasurementCount; ++m) {
    if (run.single[m]) {
      nonfinite(m, run.single[m]->seconds, "rank 0 seconds");
      nonfinite(m, run.single[m]->rate, "rank 0 rate");
      nonfinite(m, run.single[m]->millions, "rank 0 millions_per_s");
    }
    for (const Figure& f : run.workers[m]) {
      const std::string who = "rank " + std::to_string(f.rank);
      nonfinite(m, f.seconds, who + " seconds");
      nonfinite(m, f.rate, who + " rate");
      nonfinite(m, f.millions, who + " millions_per_s");
    }
    const Summary& s = run.summary[m];
    nonfinite(m, s.overall, "overall");
    nonfinite(m, s.overall_millions, "overall_millions_per_s");
    nonfinite(m, s.improvement, "improvement");
    nonfinite(m, s.average, "average_per_worker");
  }
  return notes;
}

namespace {

/// `j` serialised at the given depth of the enclosing document.
std::string nested(const Json& j, int depth) {
  // The replace handler puts U+FFFD for bytes that are not valid UTF-8. The default handler would
  // throw on them, and paths and host names come from the input as they are.
  const std::string text = j.dump(2, ' ', false, Json::error_handler_t::replace);
  // Line breaks inside strings are escaped by dump(), so the ones found below are layout only and
  // can be indented. Depth 2 adds four blanks to each line after the first; the first is indented
  // by the caller.
  const std::string feed = "\n" + std::string(2 * depth, ' ');
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  std::size_t from = 0;
  for (std::size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1) {
    out.append(text, from, at - from);
    out += feed;
  }
  out.append(text, from, std::string::npos);
  return out;
}

Json group_json(const RunGroup& g) {
  Json gj;
  gj["processes"] = g.processes;
  gj["runs"] = g.runs;
  // These are positions counted from 0; the table prints the same values plus one.
  gj["same_run"] = g.same_run;
  Json ms = Json::object();
  for (int m = 0; m < kMeasurementCount; ++m)
    ms[measurement_key(m)] = {
        {"unit", rate_unit(m)}, {"single", spread_json(g.single[m])}, {"overall", spread_json(g.overall[m])}};
  gj["measurements"] = ms;
  Json hosts = Json::array();
  for (const HostOverRuns& h : g.hosts) {
    // A host without a median rate for a measurement gets no key for it, so `rates` may be an
    // empty object.
    Json rates = Json::object();
    for (int m = 0; m < kMeasurementCount; ++m)
      if (h.median_rate[m]) rates[measurement_key(m)] = *h.median_rate[m];
    hosts.push_back({{"host", h.host}, {"runs", h.runs}, {"slow_runs", h.slow_runs}, {"median_rate", rates}});
  }
  gj["hosts"] = hosts;
  // A group of one run has nothing to compare, so its list is given empty, just as the table
  // passes over such a group.
  gj["slow_hosts"] = g.runs.size() >= 2 ? Json(g.slow_hosts) : Json::array();
  return gj;
}

}  // namespace

namespace {

// Writes the outer braces and lists as plain text and leaves only the inner objects to the JSON
// library. The document is valid JSON once end() has run.
class JsonWriter : public ReportWriter {
 public:
  JsonWriter(std::ostream& out, double slow_fraction) : out_(out), slow_fraction_(slow_fraction) {}
  // One document, serialised a run at a time so that a large job never has to be held
  // as one JSON tree.
  void begin() override {
    out_ << "{\n  \"format_version\": " << kFormatVersion << ",\n  \"slow_fraction\": "
         << Json(slow_fraction_).dump() << ",\n  \"runs\": [";
  }
  void run(std::size_t index, const Run& run, const RunStats& stats) override {
    // The comma goes before an element, chosen by the index, so the first call must come with
    // index 0.
    out_ << (index ? "," : "") << "\n    " << nested(run_json(run, stats), 2);
    any_ = true;
  }
  void end(const std::vector<RunGroup>& groups) override {
    // With runs written, the bracket closes on a line of its own; without, the list reads []. The
    // groups below follow the same pattern.
    out_ << (any_ ? "\n  " : "") << "],\n  \"run_to_run\": [";
    for (std::size_t i = 0; i < groups.size(); ++i) out_ << (i ? "," : "") << "\n    " << nested(group_json(groups[i]), 2);
    out_ << (groups.empty() ? "" : "\n  ") << "]\n}\n";
  }

 private:
  std::ostream& out_;
  double slow_fraction_;
  bool any_ = false;
};

}  // namespace

namespace {

// Writes one row per figure and process, so a complete run of 4 processes gives 6 rows for rank 0
// and 18 for the workers. Summaries, warnings and groups have no rows.
class CsvWriter : public ReportWriter {
 public:
  explicit CsvWriter(std::ostream& out) : out_(out) {}

  void begin() override {
    // The order here must be kept in step with `lead`, which fills the first seven columns, and
    // with `row`, which fills the other eleven.
    out_ << "run,input,form,zone,date_time,result_host,processes,measurement,unit,role,rank,host,seconds,rate,"
            "millions_per_s,valid,slow,ratio_to_median\n";
  }

  void run(std::size_t index, const Run& run, const RunStats& stats) override {
    // The columns shared by the rows of a run are built once. The run number counts from 1, while
    // the index counts from 0.
    const std::string lead = std::to_string(index + 1) + "," + csv_field(run.source) + "," + form_name(run.form) +
                             "," + csv_field(run.zone) + "," + csv_field(run.date_time) + "," + csv_field(run.host) +
                             "," + std::to_string(run.processes) + ",";
    // Indexed by rank, so that a row finds its mark without a search; it is cleared before each
    // measurement and then set from that measurement's slow ranks.
    std::vector<bool> slow(run.processes);
    for (int m = 0; m < kMeasurementCount; ++m) {
      const MeasurementStats& ms = stats.measurements[m];
      std::fill(slow.begin(), slow.end(), false);
      for (const SlowRank& s : ms.slow) slow[s.rank] = true;
      // For rank 0's single figure the slow and ratio columns stay empty, since both compare a
      // worker with the other workers. Its host is the one from the result name, as run.hosts
      // covers the workers.
      const auto row = [&](const Figure& f, bool single) {
        std::string ratio;
        if (!single && ms.workers && ms.workers->median > 0 && f.rate && std::isfinite(*f.rate))
          ratio = format_number(*f.rate / ms.workers->median);
        out_ << lead << measurement_key(m) << ',' << rate_unit(m) << ',' << (single ? "single" : "worker") << ','
             << f.rank << ',' << csv_field(single ? run.host : run.hosts[f.rank]) << ',' << opt_number(f.seconds)
             << ',' << opt_number(f.rate) << ',' << (is_transfer(m) ? opt_number(f.millions) : std::string()) << ','
             << (run.has_warning(m, f.rank) ? "false" : "true") << ','
             << (single ? "" : slow[f.rank] ? "true" : "false") << ',' << ratio << '\n';
      };
      if (run.single[m]) row(*run.single[m], true);
      for (const Figure& f : run.workers[m]) row(f, false);
    }
  }

 private:
  std::ostream& out_;
};

}  // namespace

namespace {

void table_run(std::ostream& out, std::size_t i, const Run& run, const RunStats& stats) {
  if (i > 0) out << '\n';
  out << "Run " << i + 1 << ": " << printable(run.source, 200) << " (" << form_name(run.form) << "), "
      << run.processes << (run.processes == 1 ? " process" : " processes");
  if (run.name_parsed) out << ", " << run.date_time << ' ' << run.zone << " on " << printable(run.host);
  out << (run.complete ? "" : ", INCOMPLETE") << '\n';
  // The table is laid out in a stream of its own, so that the left and right settings do not stay
  // behind on the caller's stream.
  std::ostringstream t;
  t << std::left << std::setw(12) << "measurement" << std::setw(8) << "unit" << std::right << std::setw(8)
    << "workers" << std::setw(12) << "min" << std::setw(12) << "median" << std::setw(12) << "max" << std::setw(8)
    << "cv %" << std::setw(13) << "rank 0 alone" << "  slow ranks (rate / median)\n";
  for (int m = 0; m < kMeasurementCount; ++m) {
    // A measurement without figures gets no row, even in an incomplete run; the note about the
    // stop names it instead.
    if (!run.single[m] && run.workers[m].empty()) continue;
    const MeasurementStats& ms = stats.measurements[m];
    std::string alone = run.single[m] && run.single[m]->rate ? g(*run.single[m]->rate) : "-";
    // The mark goes with rank 0's own figure; workers with a warning are told in the lines after
    // the table.
    if (run.single[m] && run.has_warning(m, 0)) alone += "!";
    t << std::left << std::setw(12) << measurement_key(m) << std::setw(8) << rate_unit(m) << std::right
      << std::setw(8) << run.workers[m].size();
    if (ms.workers) {
      // cv is a fraction, shown as a percentage with one decimal: 0.1234 times 1000 rounds to 123,
      // and a tenth of that is 12.3.
      t << std::setw(12) << g(ms.workers->min) << std::setw(12) << g(ms.workers->median) << std::setw(12)
        << g(ms.workers->max) << std::setw(8) << (ms.workers->cv ? g(std::round(*ms.workers->cv * 1000) / 10) : "-");
    } else {
      t << std::setw(12) << "-" << std::setw(12) << "-" << std::setw(12) << "-" << std::setw(8) << "-";
    }
    t << std::setw(13) << alone << "  ";
    // `first` stays true until a slow rank is listed, so that the separators below stand between
    // entries only: "3 @node3 (0.52); 1 left out (!); incomplete".
    bool first = true;
    for (const SlowRank& s : ms.slow) {
      char ratio[16];
      std::snprintf(ratio, sizeof ratio, "%.2f", s.ratio);
      t << (first ? "" : ", ") << s.rank << " @" << printable(s.host) << " (" << ratio << ")";
      first = false;
    }
    if (ms.excluded > 0) t << (first ? "" : "; ") << ms.excluded << " left out (!)";
    if (!run.measurement_complete[m]) t << (first && ms.excluded == 0 ? "" : "; ") << "incomplete";
    t << '\n';
  }
  out << t.str();
  for (const SlowHost& h : stats.slow_hosts) {
    out << "Slow host: " << printable(h.host) << " in";
    for (int m : h.measurements) out << ' ' << measurement_key(m);
    out << '\n';
  }
  // The lambda gathers the checks that do not agree, with the measurement put before the name. The
  // loop keeps the returned vector alive until it ends.
  for (const Check& c : [&] {
         std::vector<Check> bad;
         for (int m = 0; m < kMeasurementCount; ++m)
           for (const Check& c : stats.measurements[m].checks)
             if (!c.agrees) bad.push_back({std::string(measurement_key(m)) + " " + c.name, c.printed, c.recomputed});
         return bad;
       }())
    out << "Summary disagrees: " << c.name << " printed " << g(c.printed) << ", recomputed " << g(c.recomputed)
        << '\n';
  for (const Warning& w : run.warnings)
    out << "! " << measurement_key(w.measurement) << " rank " << w.rank << ": " << w.failed << " of " << w.operations
        << " file operations failed (" << printable(w.reason) << "): its figures do not describe the storage\n";
  for (const std::string& note : run_notes(run)) out << "Note: " << note << '\n';
}

void table_groups(std::ostream& out, const std::vector<RunGroup>& groups) {
  for (const RunGroup& g2 : groups) {
    // Told before the size test below, so a repeated input is reported even when it leaves the
    // group with a single run.
    for (std::size_t k : g2.same_run)
      out << "\nRun " << k + 1 << " is the same run as an earlier input (same result-file name): counted once.\n";
    if (g2.runs.size() < 2) continue;
    out << "\nOver " << g2.runs.size() << " runs of " << g2.processes << " processes:\n";
    std::ostringstream t;
    t << std::left << std::setw(12) << "measurement" << std::setw(8) << "unit" << std::setw(9) << "figure" << std::right
      << std::setw(6) << "runs" << std::setw(12) << "min" << std::setw(12) << "median" << std::setw(12) << "max"
      << std::setw(8) << "cv %" << '\n';
    for (int m = 0; m < kMeasurementCount; ++m) {
      // Two rows per measurement: rank 0's single rate first, then the overall rate of the
      // workers. A row without a spread is left out.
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
    for (const std::string& h : g2.slow_hosts) out << "Slow host in most runs: " << printable(h) << '\n';
  }
}

class TableWriter : public ReportWriter {
 public:
  explicit TableWriter(std::ostream& out) : out_(out) {}
  void run(std::size_t index, const Run& run, const RunStats& stats) override { table_run(out_, index, run, stats); }
  void end(const std::vector<RunGroup>& groups) override { table_groups(out_, groups); }

 private:
  std::ostream& out_;
};

// stats[i] belongs to runs[i], so `stats` must hold at least as many entries as `runs`.
void write_report(ReportWriter& writer, const Report& report) {
  writer.begin();
  for (std::size_t i = 0; i < report.runs.size(); ++i) writer.run(i, report.runs[i], report.stats[i]);
  writer.end(report.groups);
}

}  // namespace

// A name other than the three tested here gives JSON, so a caller that wants to refuse unknown
// names must do it first. slow_fraction matters to JSON alone, which prints it in its header.
std::unique_ptr<ReportWriter> make_writer(const std::string& format, std::ostream& out, double slow_fraction) {
  if (format == "csv") return std::make_unique<CsvWriter>(out);
  if (format == "table") return std::make_unique<TableWriter>(out);
  if (format == "slow-hosts") return make_slow_hosts_writer(out);
  return std::make_unique<JsonWriter>(out, slow_fraction);
}

void write_json(std::ostream& out, const Report& report) {
  JsonWriter writer(out, report.slow_fraction);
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
