/*
 * Prints runs as text for a terminal. write_table hands a whole report to write_report with a
 * TableWriter, whose run() prints a run as soon as it is given one, through table_run; end() then
 * prints what spans the runs, through table_groups, and the notes. The columns are laid out in
 * string streams of their own, so the alignment set for them never reaches the caller's stream.
 * Host names and message texts from the input pass through printable on their way out.
 */
#include "results/forms/table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "results/forms/notes.h"
#include "results/model/text.h"
#include "results/model/progress.h"
#include "results/forms/numbers.h"

namespace results {

namespace {

// The table shows at most this many of a measurement's slow ranks (the slowest), of the
// slow hosts, and of the messages of each kind, and says how many more there are.
constexpr std::size_t kTableSlowRanks = 5;
// Used twice for one run: for the lines, one per set of measurements, and for the hosts named on
// each line. A run can therefore name up to 10 x 10 hosts. The list over several runs has the same
// limit.
constexpr std::size_t kTableSlowHosts = 10;
// Counted per kind for messages; it also limits the progress reports and the inf or nan figures
// listed for a run.
constexpr std::size_t kTableMessages = 10;

// A line of the input, or of the benchmark's, shows at most this many of its bytes.
constexpr std::size_t kTableTextBytes = 300;

// Rounds to two decimals, so a rank at 0.796 shows as 0.80: a rank judged slow under a fraction of
// 0.8 can look as if it lay on the limit.
std::string ratio_text(double ratio) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", ratio);
  return text;
}

/// The slow ranks of a measurement for its row of the table: the slowest few, and how
/// many more there are.
std::string slow_cell(const MeasurementStats& ms) {
  // Pointers, so that sorting leaves ms.slow in its own order and copies no host names. They hold
  // only while ms is unchanged.
  std::vector<const SlowRank*> slowest;
  for (const SlowRank& s : ms.slow) slowest.push_back(&s);
  const std::size_t shown_count = std::min(slowest.size(), kTableSlowRanks);
  // Only the first shown_count entries end up sorted, lowest ratio first. The rest stay in no
  // particular order, which is enough because they are only counted.
  std::partial_sort(slowest.begin(), slowest.begin() + static_cast<long>(shown_count), slowest.end(),
                    [](const SlowRank* a, const SlowRank* b) { return a->ratio < b->ratio; });
  std::string cell;
  for (std::size_t i = 0; i < shown_count; ++i)
    cell += (i ? ", " : "") + std::to_string(slowest[i]->rank) + " @" + printable(slowest[i]->host) + " (" +
            ratio_text(slowest[i]->ratio) + ")";
  if (slowest.size() > shown_count)
    cell += " and " + std::to_string(slowest.size() - shown_count) + " more";
  // The reason for not judging is shown only where no slow rank fills the cell.
  if (cell.empty() && !ms.not_judged.empty()) cell = "not judged: " + ms.not_judged;
  return cell;
}

// Goes through the messages once per kind, so that the benchmark's own come before the lines of
// other programs, each kind in input order.
void table_messages(std::ostream& out, const Run& run) {
  for (const Message::Kind kind : {Message::Kind::Program, Message::Kind::Foreign}) {
    std::size_t count = 0;
    for (const Message& msg : run.messages) {
      if (msg.kind != kind) continue;
      // Counting goes on past the limit without printing, so that the remainder is known at the
      // end: with 13 messages of a kind, 10 are printed and the closing line says 3 more.
      if (++count > kTableMessages) continue;
      out << (kind == Message::Kind::Program ? "Message" : "Other output") << ", line " << msg.line << ": "
          << printable(msg.text, kTableTextBytes, Escape::Terminal) << '\n';
    }
    // The count covers only messages kept in the run. Where some were left out while reading, the
    // JSON cannot hold every one, and the wording changes accordingly.
    if (count > kTableMessages)
      out << "... and " << count - kTableMessages
          << (kind == Message::Kind::Program ? " more messages of the benchmark" : " more lines of other programs")
          << (run.messages_left_out ? " (those kept in the JSON)\n" : " (every one in the JSON)\n");
  }
  // Progress reports past their own limit are said with the reports.
  if (run.messages_left_out > run.progress_left_out)
    out << "... and " << run.messages_left_out - run.progress_left_out << " more lines that are not the report's, left out"
        << " (the reader keeps the first 1000 of a run, and 4 MiB of their text)\n";
}

// Prints one run from top to bottom: heading, why it is incomplete, the measurements, slow hosts,
// summaries that disagree, warnings, messages, progress and notes. The index i counts from 0 and
// the heading from 1; table_groups numbers runs the same way, so the two must change together.
void table_run(std::ostream& out, std::size_t i, const Run& run, const RunStats& stats) {
  if (i > 0) out << '\n';
  out << "Run " << i + 1 << ": " << printable(run.source, 200) << " (" << origin_key(run.origin) << "), "
      << run.processes << (run.processes == 1 ? " process" : " processes");
  if (run.name_parsed) out << ", " << run.date_time << ' ' << run.zone << " on " << printable(run.host);
  out << (run.complete ? "" : ", INCOMPLETE") << '\n';
  if (!run.complete) {
    const std::string missing = missing_measurements(run);
    out << "INCOMPLETE: the input ends at line " << run.lines << ", before the end of the report"
        << (missing.empty() ? std::string() : "; missing or incomplete: " + missing) << '\n';
    if (run.stop_cause)
      out << "INCOMPLETE: the cause, line " << run.stop_cause->line << ": "
          << printable(run.stop_cause->text, kTableTextBytes, Escape::Terminal) << '\n';
    else
      out << "INCOMPLETE: the input does not say why it stops (job killed, disk full, capture cut)\n";
    // The reports are pointers into run.progress, so run has to outlive this loop. A rank has at
    // most one line here, for its last report.
    for (const ProgressReport* r : stop_points(run))
      out << "INCOMPLETE: where it stopped, line " << r->line << ": "
          << printable(stop_point_text(*r), kTableTextBytes, Escape::Terminal) << '\n';
  }
  std::ostringstream t;
  t << std::left << std::setw(12) << "measurement" << std::setw(8) << "unit" << std::right << std::setw(8)
    << "workers" << std::setw(12) << "min" << std::setw(12) << "median" << std::setw(12) << "max" << std::setw(8)
    << "cv %" << std::setw(13) << "rank 0 alone" << "  slow ranks (rate / other hosts' median)\n";
  for (int m = 0; m < kMeasurementCount; ++m) {
    const RunMeasurement& measurement = run.measurements[m];
    const std::optional<Figure>& single = measurement.single;
    // A measurement with neither a figure of rank 0 nor one of a worker gets no row, whereas one
    // with only some of them shows dashes for the rest.
    if (!single && measurement.workers.empty()) continue;
    const MeasurementStats& ms = stats.measurements[m];
    // A dash stands both for no figure of rank 0 and for a figure without a rate. The "!" added
    // below marks a figure that carries a warning, so "-!" is possible.
    std::string alone = single && single->rate ? short_number(*single->rate) : "-";
    if (single && single->warned) alone += "!";
    t << std::left << std::setw(12) << measurement_key(m) << std::setw(8) << rate_unit(m) << std::right
      << std::setw(8) << measurement.workers.size();
    // The workers column before this counts the figures read, while min to cv come from
    // ms.workers, which may be absent even when that count is not 0; the row then has dashes here.
    if (ms.workers) {
      // cv is a fraction, shown as a percentage with one decimal: 0.01234 x 1000 rounds to 12, and
      // 12 / 10 gives 1.2.
      t << std::setw(12) << short_number(ms.workers->min) << std::setw(12) << short_number(ms.workers->median) << std::setw(12)
        << short_number(ms.workers->max) << std::setw(8) << (ms.workers->cv ? short_number(std::round(*ms.workers->cv * 1000) / 10) : "-");
    } else {
      t << std::setw(12) << "-" << std::setw(12) << "-" << std::setw(12) << "-" << std::setw(8) << "-";
    }
    t << std::setw(13) << alone << "  ";
    // The last column joins up to three parts with "; ", for example "7 @n2 (0.55); 1 left out
    // (!); incomplete". Each part adds the separator only if something stands before it.
    std::string cell = slow_cell(ms);
    if (ms.excluded > 0) cell += (cell.empty() ? "" : "; ") + std::to_string(ms.excluded) + " left out (!)";
    // The std::string is needed: the conditional yields a plain character pointer, and two of
    // those cannot be added.
    if (!measurement.complete) cell += (cell.empty() ? "" : "; ") + std::string("incomplete");
    t << cell << '\n';
  }
  out << t.str();
  // Slow hosts once, those slow in the same measurements on one line.
  std::vector<std::pair<std::vector<int>, std::vector<const std::string*>>> by_measurements;
  // Hosts share a group only if their lists of measurements are equal, order included. Groups keep
  // the order in which their first host appears, so the output follows stats.slow_hosts.
  for (const SlowHost& h : stats.slow_hosts) {
    auto same = std::find_if(by_measurements.begin(), by_measurements.end(),
                             [&](const auto& group) { return group.first == h.measurements; });
    // The insertion may move the vector's storage, so the iterator it returns has to replace the
    // old one before the next line uses it.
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
  // The number is that of all the run's slow hosts, including those already named above, not of
  // the ones left over.
  if (by_measurements.size() > kTableSlowHosts)
    out << "... and more slow hosts in other measurements: " << stats.slow_hosts.size() << " in all (every one in the JSON)\n";
  for (int m = 0; m < kMeasurementCount; ++m)
    for (const Check& c : stats.measurements[m].checks)
      if (!c.agrees)
        out << "Summary disagrees: " << measurement_key(m) << ' ' << c.name << " printed " << short_number(c.printed)
            << ", recomputed " << short_number(c.recomputed) << " from the ranks' figures\n";
  for (const Warning& w : run.warnings)
    out << "! " << measurement_key(w.measurement) << " rank " << w.rank << ": " << w.failed << " of " << w.operations
        << " file operations failed (" << printable(w.reason) << "): its figures do not describe the storage\n";
  table_messages(out, run);
  // Never more than run.progress.size(), so the unsigned subtractions below cannot wrap around.
  const std::size_t listed = std::min(run.progress.size(), kTableMessages);
  for (std::size_t k = 0; k < listed; ++k)
    out << "Progress, line " << run.progress[k].line << ": "
        << printable(progress_summary(run.progress[k]), kTableTextBytes, Escape::Terminal) << '\n';
  if (run.progress.size() > listed || run.progress_left_out > 0) {
    // Adds the reports kept but not listed to those dropped while reading. With 30 kept and 5
    // dropped, 10 are listed and 25 more announced, of which the first 20 are in the JSON.
    out << "... and " << run.progress.size() - listed + run.progress_left_out << " more progress reports";
    if (run.progress_left_out > 0)
      out << " (the first " << run.progress.size() - listed << " of them in the JSON: " << kProgressCap << ")\n";
    else
      out << " (every one in the JSON)\n";
  }
  if (run.origin == Origin::File) out << "Note: " << kFileNote << '\n';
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

// Says which inputs were repeats of a run, then gives the statistics of each group. A group with
// fewer than two runs gets only the repeats, since there is no spread to show.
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
        // The inner loop gives a measurement up to two rows, rank 0 first and then the overall
        // rate. A figure without statistics is skipped, and the runs column shows the figure's own
        // count, not the group's size.
        const auto& s = k == 0 ? g2.single[m] : g2.overall[m];
        if (!s) continue;
        t << std::left << std::setw(12) << measurement_key(m) << std::setw(8) << rate_unit(m) << std::setw(9)
          << (k == 0 ? "rank 0" : "overall") << std::right << std::setw(6) << s->count << std::setw(12) << short_number(s->min)
          << std::setw(12) << short_number(s->median) << std::setw(12) << short_number(s->max) << std::setw(8)
          << (s->cv ? short_number(std::round(*s->cv * 1000) / 10) : "-") << '\n';
      }
    }
    out << t.str();
    const std::size_t shown_count = std::min(g2.slow_hosts.size(), kTableSlowHosts);
    for (std::size_t k = 0; k < shown_count; ++k) out << "Slow host in most runs: " << printable(g2.slow_hosts[k]) << '\n';
    if (g2.slow_hosts.size() > shown_count)
      out << "... and " << g2.slow_hosts.size() - shown_count << " more hosts slow in most runs (every one in the JSON)\n";
  }
}

// Keeps a reference to the stream and nothing of the runs, so the stream must outlive the writer,
// while a run may be discarded once run() returns.
class TableWriter : public ReportWriter {
 public:
  explicit TableWriter(std::ostream& out) : out_(out) {}
  void run(std::size_t index, const Run& run, const RunStats& stats) override { table_run(out_, index, run, stats); }
  void end(const std::vector<RunGroup>& groups, const std::vector<std::string>& notes) override {
    table_groups(out_, groups);
    if (!notes.empty()) out_ << '\n';
    for (const std::string& note : notes)
      out_ << "Note: " << printable(note, kTableTextBytes, Escape::Terminal) << '\n';
  }

 private:
  std::ostream& out_;
};

}  // namespace

std::unique_ptr<ReportWriter> make_table_writer(std::ostream& out) { return std::make_unique<TableWriter>(out); }

// The writer is a temporary that lives until the end of this statement, and so through the whole
// of write_report.
void write_table(std::ostream& out, const Report& report) { write_report(*make_table_writer(out), report); }

}  // namespace results
