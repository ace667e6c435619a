/*
 * Writes parsed runs and their statistics as one JSON document, straight into a JsonStream and
 * without building a tree. JsonWriter leaves the document open between its calls: begin() opens
 * the root object and the array of runs, run() adds one element, and end() closes both after the
 * groups and notes, so they must come in that order. The json_ helpers write at the stream's
 * present position, mostly one value each, so inside an object the caller writes the key first.
 * Every begin_object or begin_array needs its own end(), which closes whatever was opened last.
 */
#include "results/forms/json.h"

#include <cmath>
#include <string>
#include <vector>

#include "results/forms/json_stream.h"
#include "results/forms/notes.h"
#include "results/model/progress.h"
#include "results/forms/numbers.h"

namespace results {

namespace {

const char* kind_name(Message::Kind kind) { return kind == Message::Kind::Program ? "program" : "foreign"; }


// Writes null when there is no spread, so that a key already written by the caller still gets its
// value.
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

// Writes one figure on one line. The single figure comes with null stats and so gets neither
// "slow" nor a ratio; a worker's figure brings the statistics of its measurement.
void json_figure(JsonStream& j, const Run& run, int m, const Figure& f, const MeasurementStats* stats, bool slow) {
  j.begin_object(true);
  // The host is looked up by the rank itself, so run.hosts must reach up to the highest rank. A
  // figure of rank 0 carries neither key.
  if (f.rank > 0) {
    j.key("rank").integer(f.rank);
    j.key("host").string(run.hosts[f.rank]);
  }
  // A missing value leaves its key out, whereas a rate that is present but infinite keeps the key
  // and is written as null by the stream.
  if (f.seconds) j.key("seconds").number(*f.seconds);
  if (f.rate) j.key("rate").number(*f.rate);
  if (is_transfer(m) && f.millions) j.key("millions_per_s").number(*f.millions);
  j.key("valid").boolean(!f.warned);
  if (stats) {
    j.key("slow").boolean(slow);
    // The median must be above zero because it divides, and an infinite rate has no useful ratio.
    // A rate of 450 against a median of 500 gives 0.9.
    if (stats->workers && stats->workers->median > 0 && f.rate && std::isfinite(*f.rate))
      j.key("ratio_to_median").number(*f.rate / stats->workers->median);
  }
  j.end();
}

// The caller lends `slow` as scratch space, so that its memory is reused from one measurement to
// the next; nothing in it is carried over.
void json_measurement(JsonStream& j, const Run& run, int m, const MeasurementStats& ms, std::vector<char>& slow) {
  const RunMeasurement& measurement = run.measurements[m];
  j.begin_object();
  j.key("unit").string(rate_unit(m));
  j.key("complete").boolean(measurement.complete);
  j.key("single");
  if (measurement.single)
    json_figure(j, run, m, *measurement.single, nullptr, false);
  else
    j.null();
  // With a single process there are no workers to compare, and all keys from "workers" to
  // "slow_ranks" are left out rather than written empty.
  if (run.processes > 1) {
    // Marks the slow ranks by index, which saves searching ms.slow for each worker. The assign
    // also clears the marks of the measurement before. With 4 processes and rank 2 slow it holds
    // 0, 0, 1, 0, so ranks must stay below run.processes.
    slow.assign(run.processes, 0);
    for (const SlowRank& s : ms.slow) slow[s.rank] = 1;
    j.key("workers").begin_array();
    for (const Figure& f : measurement.workers) json_figure(j, run, m, f, &ms, slow[f.rank]);
    j.end();
    const Summary& s = measurement.summary;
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
    // Without a spread over the workers these five keys are missing, but the object and the keys
    // after them are still written.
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
      // This ratio is worked out here from the median of the workers, while the one to the
      // reference is written as stored. A rate of 300 with a median of 400 gives 0.75. Without a
      // spread the stored ratio is used.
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
    // Both kinds of report carry the same keys, and those that belong to the other kind are null,
    // so a reader can rely on each key being there.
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
    // Null for a running report, and also for a waiting one that names no host.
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
  j.key("form").string(origin_key(run.origin));
  j.key("result_file");
  if (run.result_name.empty())
    j.null();
  else
    j.string(run.result_name);
  // The list holds pointers, so the three strings are not copied. All three become null together
  // when the result's name was not parsed.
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
  // Only a complete run of console origin gets true or false here. Null elsewhere keeps "does not
  // apply" apart from "not saved".
  if (run.origin == Origin::Console && run.complete)
    j.boolean(run.result_saved);
  else
    j.null();
  j.key("measurements").begin_object();
  // Declared outside the loop so that json_measurement can reuse its memory.
  std::vector<char> slow;
  for (int m = 0; m < kMeasurementCount; ++m) {
    if (!run.measurements[m].any()) continue;  // the run stopped before it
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
  // Every measurement is listed here, even without values: its spreads are then null. In a run, by
  // contrast, a measurement without figures has no key at all.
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
  // Being slow from run to run needs at least two runs, so a smaller group gets an empty array
  // under the same key.
  if (g.runs.size() >= 2)
    for (const std::string& h : g.slow_hosts) j.string(h);
  j.end();
  j.end();
}

class JsonWriter : public ReportWriter {
 public:
  // Only a reference to `out` is kept, so the stream must outlive the writer.
  JsonWriter(std::ostream& out, double slow_fraction, double slow_deviations)
      : json_(out), slow_fraction_(slow_fraction), slow_deviations_(slow_deviations) {}
  // One document, written a run at a time as it is read, so that a large job is never
  // held as a whole.
  void begin() override {
    json_.begin_object();
    json_.key("format_version").integer(kFormatVersion);
    json_.key("slow_fraction").number(slow_fraction_);
    json_.key("slow_deviations").number(slow_deviations_);
    // This array and the root object stay open when begin() returns; the elements come from run()
    // and the closing from end().
    json_.key("runs").begin_array();
  }
  // Each run reaches the stream whole; the document's start only with the first run.
  void run(std::size_t, const Run& run, const RunStats& stats) override {
    json_run(json_, run, stats);
    json_.flush();
  }
  void end(const std::vector<RunGroup>& groups, const std::vector<std::string>& notes) override {
    // Closes the array of runs that begin() opened, so the next key lands in the root object.
    // Without any run it reads as an empty array.
    json_.end();
    json_.key("run_to_run").begin_array();
    for (const RunGroup& g : groups) json_group(json_, g);
    json_.end();
    json_.key("notes").begin_array();
    for (const std::string& note : notes) json_.string(note);
    json_.end();
    // Closes the root object. Only then may finish() add the last line feed and hand over what is
    // still in the buffer, which would otherwise be dropped with the stream.
    json_.end();
    json_.finish();
  }

 private:
  JsonStream json_;
  double slow_fraction_, slow_deviations_;
};

}  // namespace

std::unique_ptr<ReportWriter> make_json_writer(std::ostream& out, double slow_fraction, double slow_deviations) {
  return std::make_unique<JsonWriter>(out, slow_fraction, slow_deviations);
}

void write_json(std::ostream& out, const Report& report) {
  // The temporary writer lives until the end of the full expression, and so for the whole of
  // write_report.
  write_report(*make_json_writer(out, report.slow_fraction, report.slow_deviations), report);
}

}  // namespace results
