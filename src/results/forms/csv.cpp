/*
 * Turns runs into rows of comma-separated text, one for each figure of a rank. The writer receives
 * the header call once and then one call per run; for each measurement it marks the slow ranks,
 * then writes the single figure if there is one, then the workers' figures. Nothing is held back
 * between runs, so each row goes to the stream as soon as its run arrives.
 */
#include "results/forms/csv.h"
#include "results/forms/numbers.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace results {

// An empty field stays bare. As an example, a"b comes out as "a""b".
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

namespace {

std::string opt_number(const std::optional<double>& v) { return v ? format_number(*v) : std::string(); }


class CsvWriter : public ReportWriter {
 public:
  explicit CsvWriter(std::ostream& out) : out_(out) {}

  void begin() override {
    out_ << "run,input,form,zone,date_time,result_host,processes,measurement,unit,role,rank,host,seconds,rate,"
            "millions_per_s,valid,slow,ratio_to_median,measurement_complete,run_complete\n";
  }

  void run(std::size_t index, const Run& run, const RunStats& stats) override {
    // The columns shared by all rows of a run are built once; index counts from 0, the run column
    // from 1.
    const std::string lead = std::to_string(index + 1) + "," + csv_field(run.source) + "," + origin_key(run.origin) +
                             "," + csv_field(run.zone) + "," + csv_field(run.date_time) + "," + csv_field(run.host) +
                             "," + std::to_string(run.processes) + ",";
    const char* run_complete = run.complete ? "true" : "false";
    // Indexed by rank, so every rank in the statistics and the figures has to be below
    // run.processes.
    std::vector<bool> slow(run.processes);
    for (int m = 0; m < kMeasurementCount; ++m) {
      const MeasurementStats& ms = stats.measurements[m];
      const RunMeasurement& measurement = run.measurements[m];
      const char* complete = measurement.complete ? "true" : "false";
      // The vector is reused, so the marks of the previous measurement must go first.
      std::fill(slow.begin(), slow.end(), false);
      for (const SlowRank& s : ms.slow) slow[s.rank] = true;
      const auto row = [&](const Figure& f, bool single) {
        std::string ratio;
        // A ratio needs a positive median and a finite rate, else the cell stays empty: 90 against
        // a median of 120 gives 0.75.
        if (!single && ms.workers && ms.workers->median > 0 && f.rate && std::isfinite(*f.rate))
          ratio = format_number(*f.rate / ms.workers->median);
        out_ << lead << measurement_key(m) << ',' << rate_unit(m) << ',' << (single ? "single" : "worker") << ','
             << f.rank << ',' << csv_field(single ? run.host : run.hosts[f.rank]) << ',' << opt_number(f.seconds)
             << ',' << opt_number(f.rate) << ',' << (is_transfer(m) ? opt_number(f.millions) : std::string()) << ','
             << (f.warned ? "false" : "true") << ','
             << (single ? "" : slow[f.rank] ? "true" : "false") << ',' << ratio << ',' << complete << ','
             << run_complete << '\n';
      };
      if (measurement.single) row(*measurement.single, true);
      for (const Figure& f : measurement.workers) row(f, false);
    }
  }

 private:
  // Held by reference: the stream must outlive the writer.
  std::ostream& out_;
};

}  // namespace

std::unique_ptr<ReportWriter> make_csv_writer(std::ostream& out) { return std::make_unique<CsvWriter>(out); }

void write_csv(std::ostream& out, const Report& report) { write_report(*make_csv_writer(out), report); }

}  // namespace results
