/*
 * Renders benchmark runs as HTML, either one report over a list of runs or a page that sets
 * candidate runs against baseline runs. Both build on run_section, which turns one run and its
 * statistics into a finished string with a summary table, remarks and a chart or sentence per
 * measurement. The two writers receive runs one by one and keep those strings, because what leads
 * the page is known only when the runs are all in. A last call, end or finish, then writes the
 * whole page to the stream, summaries first and single runs after them.
 */
#include "results/forms/html.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>

#include "results/forms/notes.h"
#include "results/forms/page.h"
#include "results/model/text.h"
#include "results/model/progress.h"
#include "results/forms/numbers.h"

namespace results {

using namespace page;

namespace {

// ---- Text ----

// How much of the input's text the page shows: a host name in a list or a title, a line
// of the input or a note, a reason, a run's source in its heading, a host as an attribute.
constexpr std::size_t kHostBytes = 80;
constexpr std::size_t kNoteBytes = 600;
constexpr std::size_t kReasonBytes = 200;
// Far longer than the 80 bytes shown as text, so that long names which look alike in the table can
// still differ in data-host.
constexpr std::size_t kHostAttributeBytes = 1024;

// How many of a list the page shows, and says how many more: messages and progress reports
// of a run, slow hosts over runs, notes of a comparison; the slow ranks a caption names.
constexpr std::size_t kListedLines = 50;
constexpr std::size_t kListedNotes = 200;
// The list of remarks above the charts uses this limit too, so it names the same ranks as the
// captions.
constexpr std::size_t kCaptionSlowRanks = 12;

// Up to this many points a chart draws them large, and each run's point names itself.
constexpr std::size_t kFewWorkers = 300;
constexpr std::size_t kFewRuns = 200;

}  // namespace

// Returns an empty string when the measurement has no workers, which run_section takes as its cue
// to write a sentence instead. Later elements cover earlier ones: dots first, then the level
// lines, the slow ranks and their labels.
std::string html_rank_chart(const Run& run, const RunStats& stats, int m) {
  const auto& workers = run.measurements[m].workers;
  if (workers.empty()) return std::string();
  const MeasurementStats& ms = stats.measurements[m];
  // Missing, NaN and infinite rates are passed over here and again when the dots are drawn; an
  // infinite one would leave the scale without a usable top. The median counts as well, so that
  // its line stays inside the frame.
  double top = 0;
  for (const Figure& f : workers)
    if (f.rate && std::isfinite(*f.rate)) top = std::max(top, *f.rate);
  if (ms.workers) top = std::max(top, ms.workers->median);
  // If no rate is above zero the scale would have no height, so it gets a top of 1.
  if (!(top > 0)) top = 1;
  Plot p;
  // Half a rank of room at either end, so that no worker sits on the frame.
  p.x_min = 0.5;
  // The axis fits ranks 1 to processes - 1: with 8 processes it runs from 0.5 to 7.5. With one
  // process max keeps it one rank wide, 0.5 to 1.5.
  p.x_max = std::max(1, run.processes - 1) + 0.5;
  std::ostringstream s;
  const std::string label = std::string(measurement_key(m)) + ": every worker's rate by rank";
  plot_start(s, p, label, rate_unit(m), "rank", top * 1.05, true);

  // One flag for each rank from 0 to processes spares a search of ms.slow for every worker. A slow
  // rank outside that range sets no flag.
  std::vector<char> slow(run.processes + 1, 0);
  for (const SlowRank& r : ms.slow)
    if (r.rank >= 0 && r.rank <= run.processes) slow[r.rank] = 1;
  const bool few = workers.size() <= kFewWorkers;
  // Valid, not slow: one path of dots (round caps on zero-length segments), a few bytes a rank.
  std::string dots, left_out;
  for (const Figure& f : workers) {
    // Slow ranks are left to the red circles below, each of which has a title of its own.
    if (!f.rate || !std::isfinite(*f.rate) || slow[f.rank]) continue;
    std::string& path = f.warned ? left_out : dots;
    path += "M" + coord(p.x(f.rank)) + " " + coord(p.y(*f.rate)) + "h0";
  }
  // A round cap on a line of no length is a circle as wide as the stroke, so this is the diameter
  // of a dot.
  const double width = few ? 7 : 3;
  if (!dots.empty())
    s << "<path class=\"workers\" d=\"" << dots << "\" stroke=\"#2a6fdb\" stroke-width=\"" << width
      << "\" stroke-linecap=\"round\" fill=\"none\"/>";
  if (!left_out.empty())
    s << "<path class=\"left-out\" d=\"" << left_out << "\" stroke=\"#9a9a9a\" stroke-width=\"" << width
      << "\" stroke-linecap=\"round\" fill=\"none\"><title>warned about: left out</title></path>";
  if (ms.workers) level_line(s, p, ms.workers->median, "#0b2f6b", "median", "median " + short_number(ms.workers->median));
  // not_judged holds the reason when the workers were not judged, so empty means judged. The
  // caption in run_section makes the same test, and drawing and words must agree.
  if (ms.slow_below && ms.not_judged.empty())
    level_line(s, p, *ms.slow_below, "#d1242f", "limit", "slow below " + short_number(*ms.slow_below));
  for (const SlowRank& r : ms.slow)
    s << "<circle class=\"slow-rank\" data-rank=\"" << r.rank << "\" cx=\"" << coord(p.x(r.rank)) << "\" cy=\""
      << coord(p.y(r.rate)) << "\" r=\"4\" fill=\"#d1242f\"><title>rank " << r.rank << " @" << html_text(r.host, kHostBytes)
      << ": " << short_number(r.rate) << ' ' << rate_unit(m) << " (" << fmt("%.2f", r.ratio)
      << " of the other hosts' median)</title></circle>";
  // Name the slow ranks on the chart while they fit.
  if (ms.slow.size() <= 8)
    for (const SlowRank& r : ms.slow)
      s << "<text x=\"" << coord(p.x(r.rank) + 6) << "\" y=\"" << coord(p.y(r.rate) + 4) << "\" style=\"fill:#d1242f\">"
        << r.rank << "</text>";
  s << "</svg>";
  return s.str();
}

namespace {

// ---- One run ----

std::string slow_names(const std::vector<SlowRank>& slow, std::size_t limit) {
  // With 15 slow ranks and a limit of 12 this names the first 12 and adds "and 3 more". Hosts are
  // escaped here, so the result goes into the markup as it is.
  std::string out;
  for (std::size_t k = 0; k < slow.size() && k < limit; ++k) {
    const SlowRank& r = slow[k];
    out += (k ? ", " : "") + std::string("rank ") + std::to_string(r.rank) + " @" + html_text(r.host, kHostBytes) + " (" +
           fmt("%.2f", r.ratio) + ")";
  }
  if (slow.size() > limit)
    out += " and " + std::to_string(slow.size() - limit) + " more (every one in the JSON)";
  return out;
}

const char* origin_name(Origin origin) { return origin == Origin::Console ? "console capture" : "result file"; }

/// A run's section: header, summary table, what went wrong, then a chart per measurement.
std::string run_section(const std::string& id, const std::string& heading, const Run& run, const RunStats& stats,
                        bool fold_charts) {
  // id and heading are written as they come, so callers pass text that is already escaped. id also
  // begins the ids of the measurement sections and has to be unique on the page, or links to it
  // would be ambiguous.
  std::ostringstream s;
  s << "<section class=\"run\" id=\"" << id << "\">\n<h2>" << heading << "</h2>\n<dl class=\"head\">"
    << "<dt>input</dt><dd class=\"src\">" << html_text(run.source) << " (" << origin_name(run.origin) << ")</dd>"
    << "<dt>processes</dt><dd class=\"processes\">" << run.processes << "</dd>";
  // Date, zone and host depend on the one flag, so they appear together or not at all.
  if (run.name_parsed)
    s << "<dt>date</dt><dd>" << html_text(run.date_time) << ' ' << html_text(run.zone) << "</dd><dt>host</dt><dd>"
      << html_text(run.host) << "</dd>";
  s << "<dt>state</dt><dd>";
  // A run can be incomplete without a known cause; the line number and its text follow only where
  // stop_cause is set.
  if (run.complete)
    s << "<span class=\"complete\">complete</span>";
  else
    s << "<span class=\"incomplete\">INCOMPLETE</span>"
      << (run.stop_cause ? " (line " + std::to_string(run.stop_cause->line) + ": " + html_text(run.stop_cause->text) + ")"
                         : std::string());
  for (const ProgressReport* r : stop_points(run))
    s << "<br><span class=\"stopped\">stopped: " << html_text(stop_point_text(*r)) << " (line " << r->line << ")</span>";
  s << "</dd></dl>\n";

  // The eleven headings have to match the cells written in the loop below in number and order.
  s << "<table class=\"summary\"><caption class=\"lead\">The six measurements</caption><thead><tr>"
       "<th scope=\"col\">measurement</th><th scope=\"col\">unit</th><th scope=\"col\">rank 0 alone</th>"
       "<th scope=\"col\">overall</th><th scope=\"col\">improvement</th><th scope=\"col\">average</th>"
       "<th scope=\"col\">workers</th><th scope=\"col\">min</th><th scope=\"col\">median</th>"
       "<th scope=\"col\">max</th><th scope=\"col\">slow ranks</th></tr></thead><tbody>\n";
  for (int m = 0; m < kMeasurementCount; ++m) {
    const RunMeasurement& measurement = run.measurements[m];
    // The loop over the charts makes the same test, so a measurement without data has neither a
    // row nor a chart section.
    if (!measurement.any()) continue;
    const MeasurementStats& ms = stats.measurements[m];
    const Summary& sum = measurement.summary;
    // Two things can be absent, rank 0's figure and the rate within it. Either way single stays
    // empty, and num_cell has one optional to deal with.
    std::optional<double> single;
    if (measurement.single) single = measurement.single->rate;
    s << "<tr data-measurement=\"" << measurement_key(m) << "\"><th scope=\"row\">" << measurement_key(m)
      << (measurement.complete ? "" : " <span class=\"incomplete\">(incomplete)</span>") << "</th><td>"
      << rate_unit(m) << "</td>"
      << num_cell(single, measurement.single && measurement.single->warned ? " title=\"warned about\"" : "")
      << num_cell(sum.overall) << num_cell(sum.improvement) << num_cell(sum.average) << "<td class=\"num\">"
      << measurement.workers.size() << "</td>"
      << num_cell(ms.workers ? std::optional<double>(ms.workers->min) : std::nullopt)
      << num_cell(ms.workers ? std::optional<double>(ms.workers->median) : std::nullopt)
      << num_cell(ms.workers ? std::optional<double>(ms.workers->max) : std::nullopt) << "<td class=\"num"
      << (ms.slow.empty() ? "" : " slow") << "\""
      << (ms.not_judged.empty() ? std::string() : " title=\"not judged: " + html_text(ms.not_judged, kReasonBytes) + "\"") << ">"
      << ms.slow.size() << "</td></tr>\n";
  }
  s << "</tbody></table>\n";

  // What needs saying: slow ranks and hosts, disagreeing summaries, warnings, messages, notes.
  std::ostringstream said;
  for (int m = 0; m < kMeasurementCount; ++m) {
    const MeasurementStats& ms = stats.measurements[m];
    if (!ms.slow.empty())
      said << "<li class=\"slow\">" << measurement_key(m) << " slow: " << slow_names(ms.slow, kCaptionSlowRanks) << "</li>";
    if (ms.excluded > 0)
      said << "<li class=\"warning\">" << measurement_key(m) << ": " << ms.excluded
           << " worker(s) left out of the statistics (no rate, not finite, or warned about)</li>";
    // Only a disagreement earns a line, with both values, so the reader can see how far apart they
    // are.
    for (const Check& c : ms.checks)
      if (!c.agrees)
        said << "<li class=\"warning\">" << measurement_key(m) << " " << c.name << " disagrees: printed "
             << short_number(c.printed) << ", recomputed " << short_number(c.recomputed) << "</li>";
  }
  for (const SlowHost& h : stats.slow_hosts) {
    said << "<li class=\"slow\">slow host " << html_text(h.host, kHostBytes) << " in";
    for (int m : h.measurements) said << ' ' << measurement_key(m);
    said << "</li>";
  }
  for (const Warning& w : run.warnings)
    said << "<li class=\"warning\">warning: " << measurement_key(w.measurement) << " rank " << w.rank
         << (w.rank > 0 ? " @" + html_text(w.host, kHostBytes) : std::string()) << ": " << w.failed << " of " << w.operations
         << " file operations failed (" << html_text(w.reason) << "); its figures do not describe the storage</li>";
  for (std::size_t k = 0; k < run.messages.size() && k < kListedLines; ++k)
    said << "<li>message, line " << run.messages[k].line << ": <code>" << html_text(run.messages[k].text) << "</code></li>";
  // Every message can be said to be in the JSON only if none was left out, hence the two endings.
  if (run.messages.size() > kListedLines)
    said << "<li>... and " << run.messages.size() - kListedLines << " more messages"
         << (run.messages_left_out ? " (those kept in the JSON)</li>" : " (every one in the JSON)</li>");
  // The count of messages left out includes the progress reports left out, which are reported
  // further down, so they are taken off: 70, of which 20 are progress, gives 50. The comparison
  // also keeps the subtraction from going below zero.
  if (run.messages_left_out > run.progress_left_out)
    said << "<li>... and " << run.messages_left_out - run.progress_left_out
         << " more lines that are not the report's, left out</li>";
  for (std::size_t k = 0; k < run.progress.size() && k < kListedLines; ++k)
    said << "<li class=\"progress\">progress, line " << run.progress[k].line << ": <code>"
         << html_text(progress_summary(run.progress[k])) << "</code></li>";
  const std::size_t listed = std::min(run.progress.size(), kListedLines);
  // Two kinds of surplus are added up: reports kept but beyond the list, and reports left out
  // altogether. With 60 kept, 50 listed and 5 left out the line says 15 more, the first 10 of them
  // in the JSON.
  if (run.progress.size() > listed || run.progress_left_out > 0)
    said << "<li>... and " << run.progress.size() - listed + run.progress_left_out << " more progress reports"
         << (run.progress_left_out > 0 ? " (the first " + std::to_string(run.progress.size() - listed) +
                                             " of them in the JSON: " + kProgressCap + ")</li>"
                                       : std::string(" (in the JSON)</li>"));
  for (const std::string& note : run_notes(run)) said << "<li>note: " << html_text(note, kNoteBytes) << "</li>";
  // The remarks are gathered apart from s so that the list's tags are written only when there is
  // something to put between them.
  const std::string list = said.str();
  if (!list.empty()) s << "<ul class=\"msgs\">" << list << "</ul>\n";

  // Built apart from s because the same markup ends up in either a folded or an open block, as
  // fold_charts asks.
  std::ostringstream charts;
  for (int m = 0; m < kMeasurementCount; ++m) {
    const RunMeasurement& measurement = run.measurements[m];
    if (!measurement.any()) continue;
    const MeasurementStats& ms = stats.measurements[m];
    charts << "<section class=\"measurement\" id=\"" << id << '-' << measurement_key(m) << "\" data-measurement=\""
           << measurement_key(m) << "\"><h3>" << measurement_key(m) << " (" << rate_unit(m) << ")</h3>";
    // An empty chart means no workers, so the one rate left to report is rank 0's, or a dash where
    // that is missing too.
    const std::string chart = html_rank_chart(run, stats, m);
    if (chart.empty()) {
      const std::optional<Figure>& single = measurement.single;
      charts << "<p class=\"lead\">No workers: rank 0 alone ran "
             << (single && single->rate ? short_number(*single->rate) + " " + rate_unit(m) : std::string("-"))
             << ".</p>";
    } else {
      // The limit is drawn, and spoken of, only where the workers were judged against it.
      charts << "<figure>" << chart << "<figcaption>Every worker's rate by rank; dashed: the workers' median"
             << (ms.not_judged.empty() ? " and the slow limit. " : ". ");
      if (!ms.not_judged.empty())
        charts << "Not judged: " << html_text(ms.not_judged, kReasonBytes) << '.';
      else if (ms.slow.empty())
        charts << "No slow rank.";
      else
        charts << "<span class=\"slow\">Slow: " << slow_names(ms.slow, kCaptionSlowRanks) << "</span>";
      charts << "</figcaption></figure>";
    }
    charts << "</section>\n";
  }
  if (fold_charts)
    s << "<details><summary>Charts of every worker's rate by rank</summary><div class=\"charts\">" << charts.str()
      << "</div></details>\n";
  else
    s << "<div class=\"charts\">" << charts.str() << "</div>\n";
  s << "</section>\n";
  return s.str();
}

// ---- Several runs ----

/// A measurement's overall rate (rank 0's where there are no workers) over the runs of a group.
std::string runs_chart(const RunGroup& group, const std::vector<RunSample>& samples, int m) {
  // i is a run's index among all samples, while k is its place in this group, counted from 1. For
  // a group of inputs 0, 2 and 5 the points stand at 1, 2 and 3, without gaps for runs of other
  // groups.
  std::vector<std::pair<int, double>> overall, single;
  double top = 0;
  int k = 0;
  for (std::size_t i : group.runs) {
    ++k;
    // The comma keeps both steps under the if: a run without the figure adds no point and leaves
    // the scale alone.
    if (samples[i].overall[m]) overall.push_back({k, *samples[i].overall[m]}), top = std::max(top, *samples[i].overall[m]);
    if (samples[i].single[m]) single.push_back({k, *samples[i].single[m]}), top = std::max(top, *samples[i].single[m]);
  }
  // With neither figure there is nothing to draw, and groups_section leaves the whole figure
  // element out.
  if (overall.empty() && single.empty()) return std::string();
  Plot p;
  p.x_min = 0.5;
  p.x_max = group.runs.size() + 0.5;
  std::ostringstream s;
  plot_start(s, p, std::string(measurement_key(m)) + ": rate per run", rate_unit(m), "run", top * 1.08, true);
  const bool few = group.runs.size() <= kFewRuns;
  // Draws one figure as a faint line with a circle at each run. A run that lacks the figure makes
  // no break: the line goes straight from the run before it to the run after.
  const auto series = [&](const std::vector<std::pair<int, double>>& v, const char* cls, const char* colour,
                          const char* what) {
    if (v.empty()) return;
    s << "<g class=\"" << cls << "\">";
    std::string line;
    for (const auto& [run, value] : v) line += (line.empty() ? "M" : "L") + coord(p.x(run)) + " " + coord(p.y(value));
    s << "<path d=\"" << line << "\" stroke=\"" << colour << "\" stroke-width=\"1\" fill=\"none\" opacity=\"0.5\"/>";
    for (const auto& [run, value] : v) {
      s << "<circle cx=\"" << coord(p.x(run)) << "\" cy=\"" << coord(p.y(value)) << "\" r=\"" << (few ? 3 : 2)
        << "\" fill=\"" << colour << "\">";
      // Each title costs markup for every run, so large groups go without.
      if (few) s << "<title>run " << run << ": " << what << ' ' << short_number(value) << "</title>";
      s << "</circle>";
    }
    s << "</g>";
  };
  // Rank 0 alone goes first so that the overall series lies on top where the two meet.
  series(single, "single", "#8a8f98", "rank 0 alone");
  series(overall, "overall", "#2a6fdb", "overall");
  if (group.overall[m]) level_line(s, p, group.overall[m]->median, "#2a6fdb", "median", "median overall " + short_number(group.overall[m]->median));
  s << "</svg>";
  return s.str();
}

// The indices in a group refer to all the inputs, so samples and input_names must both be in input
// order and cover every run, including those counted as repeats.
std::string groups_section(const std::vector<RunGroup>& groups, const std::vector<RunSample>& samples,
                           const std::vector<std::string>& input_names) {
  std::ostringstream s;
  for (const RunGroup& gr : groups) {
    s << "<section class=\"run-to-run\" id=\"run-to-run-" << gr.processes << "\"><h2>Run to run: " << gr.runs.size()
      << (gr.runs.size() == 1 ? " run" : " runs") << " of " << gr.processes
      << (gr.processes == 1 ? " process" : " processes") << "</h2>\n";
    // k counts from 0, and k + 1 is the number that HtmlWriter::run puts in the run's heading, so
    // the reader can find the section meant.
    for (std::size_t k : gr.same_run)
      s << "<p class=\"lead\">Run " << k + 1 << " (" << html_text(input_names[k]) << ") is the same run as an earlier input "
        << "(same result-file name): counted once.</p>\n";
    s << "<table class=\"run-to-run\"><thead><tr><th scope=\"col\">measurement</th><th scope=\"col\">unit</th>"
         "<th scope=\"col\">figure</th><th scope=\"col\">runs</th><th scope=\"col\">min</th>"
         "<th scope=\"col\">median</th><th scope=\"col\">max</th><th scope=\"col\">cv %</th></tr></thead><tbody>\n";
    // A measurement has at most two rows, rank 0 alone before overall, and a figure without
    // statistics has none. cv is held as a fraction: 0.034 is printed as 3.4.
    for (int m = 0; m < kMeasurementCount; ++m)
      for (int k = 0; k < 2; ++k) {
        const auto& sp = k == 0 ? gr.single[m] : gr.overall[m];
        if (!sp) continue;
        s << "<tr data-measurement=\"" << measurement_key(m) << "\" data-figure=\"" << (k == 0 ? "single" : "overall")
          << "\"><th scope=\"row\">" << measurement_key(m) << "</th><td>" << rate_unit(m) << "</td><td>"
          << (k == 0 ? "rank 0 alone" : "overall") << "</td><td class=\"num\">" << sp->count << "</td>"
          << num_cell(sp->min) << num_cell(sp->median) << num_cell(sp->max)
          << (sp->cv ? "<td class=\"num\">" + fmt("%.1f", *sp->cv * 100) + "</td>" : "<td class=\"num\">-</td>")
          << "</tr>\n";
      }
    s << "</tbody></table>\n";
    // With a single run "most runs" would say no more than that run's own section, so the line
    // needs two.
    if (gr.runs.size() >= 2 && !gr.slow_hosts.empty()) {
      s << "<p class=\"slow\">Slow in most runs: ";
      for (std::size_t k = 0; k < gr.slow_hosts.size() && k < kListedLines; ++k) s << (k ? ", " : "") << html_text(gr.slow_hosts[k], kHostBytes);
      if (gr.slow_hosts.size() > kListedLines) s << " and " << gr.slow_hosts.size() - kListedLines << " more";
      s << "</p>\n";
    }
    s << "<div class=\"charts\">";
    for (int m = 0; m < kMeasurementCount; ++m) {
      const std::string chart = runs_chart(gr, samples, m);
      if (chart.empty()) continue;
      s << "<figure data-measurement=\"" << measurement_key(m) << "\">" << chart << "<figcaption>" << measurement_key(m)
        << ": overall rate (blue) and rank 0 alone (grey) per run, in input order.</figcaption></figure>";
    }
    s << "</div></section>\n";
  }
  return s.str();
}

// Gathers finished sections in run and writes only in end, so nothing reaches the stream before
// that and memory grows with the number of runs. run has to be called in order of index from 0:
// samples_ and names_ are filled by appending, and the groups handed to end refer to them by
// position.
class HtmlWriter : public ReportWriter {
 public:
  HtmlWriter(std::ostream& out, double slow_fraction, double slow_deviations)
      : out_(out), slow_fraction_(slow_fraction), slow_deviations_(slow_deviations) {}

  // Runs are held as finished sections so that the run-to-run view, known only at the
  // end, can lead the page.
  void run(std::size_t index, const Run& run, const RunStats& stats) override {
    // Past the first run the charts fold away, to keep a page of many runs short.
    sections_ += run_section("run" + std::to_string(index + 1),
                             "Run " + std::to_string(index + 1) + ": " + html_text(run.source, kReasonBytes), run, stats,
                             index > 0);
    // Both vectors grow by one for each run, so one index finds a run's sample and its name.
    samples_.push_back(sample_of(run, stats));
    names_.push_back(run.source);
    if (index == 0) first_ = run.source;
  }

  void end(const std::vector<RunGroup>& groups, const std::vector<std::string>& notes) override {
    const std::size_t n = names_.size();
    page_start(out_, n == 1 ? "drives_results: " + printable(first_, 120) : "drives_results: " + std::to_string(n) + " runs");
    // The two limits feed only this sentence; the judging is already done in the statistics handed
    // to run, so they have to be the values used there. A deviation limit of 0 drops its clause.
    out_ << "<header><h1>Storage benchmark report</h1><p class=\"lead\">" << n << (n == 1 ? " run" : " runs")
         << " read by drives_results. A worker is slow below " << short_number(slow_fraction_)
         << " of the median of the other hosts' workers"
         << (slow_deviations_ > 0 ? " and, where ten or more of them show their spread, also more than " +
                                        short_number(slow_deviations_) + " robust standard deviations below it"
                                  : std::string())
         << "; a measurement whose workers took under " << short_number(kMinJudgedSeconds)
         << " s, or are all on one host, judges no one.</p></header>\n";
    if (!notes.empty()) {
      out_ << "<ul class=\"msgs notes\">";
      for (const std::string& note : notes) out_ << "<li>note: " << html_text(note, kNoteBytes) << "</li>";
      out_ << "</ul>\n";
    }
    // Has to come before groups_section, which draws its charts from samples_.
    merge_same_runs(samples_);
    // A single run has nothing to be set against, so its page goes straight to the run's section.
    if (n > 1) out_ << groups_section(groups, samples_, names_);
    out_ << sections_;
    page_end(out_);
  }

 private:
  // Held by reference, so the stream has to outlive the writer.
  std::ostream& out_;
  double slow_fraction_, slow_deviations_;
  std::string sections_, first_;
  std::vector<RunSample> samples_;
  std::vector<std::string> names_;
};

// ---- Comparison ----

std::string verdict_class(Verdict v) {
  // A class name cannot hold spaces, so a name like "no clear difference" becomes
  // v-no-clear-difference.
  std::string name = verdict_name(v);
  std::replace(name.begin(), name.end(), ' ', '-');
  return "v-" + name;
}

// Writes one cell for each of the thirteen headings in kCompareHead, in the same order. Both the
// main table and the table of hosts take their rows from here.
void compare_row(std::ostream& s, const ComparedFigure& f) {
  const FigureComparison& c = f.result;
  // A median, ratio, interval end or p that is NaN or infinite becomes an empty optional, so that
  // num_cell treats it as absent and not as a number.
  const auto cell = [](double v) { return num_cell(std::isfinite(v) ? std::optional<double>(v) : std::nullopt); };
  s << "<tr class=\"" << verdict_class(c.verdict) << "\" data-measurement=\"" << measurement_key(f.measurement)
    << "\" data-figure=\"" << figure_key(f.kind) << "\"" << (f.kind == FigureKind::Host ? " data-host=\"" + html_text(f.host, kHostAttributeBytes) + "\"" : std::string())
    << "><th scope=\"row\">" << measurement_key(f.measurement) << "</th><td>" << rate_unit(f.measurement) << "</td><td>"
    << (f.kind == FigureKind::Host ? "host " + html_text(f.host, kHostBytes) : std::string(figure_label(f.kind))) << "</td>"
    << "<td class=\"num\">" << c.n_baseline << "</td>" << cell(c.median_baseline) << "<td class=\"num\">"
    << c.n_candidate << "</td>" << cell(c.median_candidate) << cell(c.ratio) << cell(c.interval.low)
    << cell(c.interval.high) << cell(c.test.p) << "<td class=\"verdict\">" << verdict_name(c.verdict) << "</td><td>"
    << html_text(c.reason, kOwnWords);
  // The estimate speaks of what it would take to decide, so it is added only while the verdict is
  // open and a number of runs is known.
  if (c.verdict == Verdict::Undecided && c.runs_needed)
    s << "; about " << *c.runs_needed << " runs a side would decide";
  s << "</td></tr>\n";
}

// Shared by the main table and the table of hosts. A new column needs a cell in compare_row at the
// same place and then appears in both.
const char* kCompareHead =
    "<thead><tr><th scope=\"col\">measurement</th><th scope=\"col\">unit</th><th scope=\"col\">figure</th>"
    "<th scope=\"col\">baseline n</th><th scope=\"col\">baseline median</th><th scope=\"col\">candidate n</th>"
    "<th scope=\"col\">candidate median</th><th scope=\"col\">ratio</th><th scope=\"col\">95 % low</th>"
    "<th scope=\"col\">95 % high</th><th scope=\"col\">p</th><th scope=\"col\">verdict</th>"
    "<th scope=\"col\">why</th></tr></thead>";

}  // namespace

// HtmlWriter is local to this source, so other code obtains one here and sees only the
// ReportWriter interface.
std::unique_ptr<ReportWriter> make_html_writer(std::ostream& out, double slow_fraction, double slow_deviations) {
  return std::make_unique<HtmlWriter>(out, slow_fraction, slow_deviations);
}

HtmlCompareWriter::HtmlCompareWriter(std::ostream& out) : out_(out) {}

// The flag is also the index into sides_: false is 0, the baseline, and true is 1. The side's name
// begins the id, which keeps baseline1 apart from candidate1. The charts are folded from the first
// run on, since the verdicts lead this page.
void HtmlCompareWriter::run(bool candidate, std::size_t index, const Run& run, const RunStats& stats) {
  const char* side = candidate ? "candidate" : "baseline";
  sides_[candidate] += run_section(std::string(side) + std::to_string(index + 1),
                                   std::string(candidate ? "Candidate" : "Baseline") + " run " +
                                       std::to_string(index + 1) + ": " + html_text(run.source, kReasonBytes),
                                   run, stats, true);
}

// Comes after the last call of run, as the sections gathered by then are written at the end; a run
// added later would not be on the page.
void HtmlCompareWriter::finish(const Comparison& cmp, const std::vector<RunSample>& baseline,
                               const std::vector<RunSample>& candidate) {
  page_start(out_, "drives_results: " + std::to_string(candidate.size()) + " candidate against " +
                       std::to_string(baseline.size()) + " baseline runs");
  // The tolerance, resamples, level and least number of runs are taken from the values themselves,
  // so the text follows when one is changed. The rules worded around them do not, and need editing
  // by hand if the method changes.
  out_ << "<header><h1>Before and after</h1><p class=\"lead\">" << candidate.size() << " candidate against "
       << baseline.size() << " baseline runs. Ratio: the candidate's median over the baseline's; its 95 % interval "
       << "from a percentile bootstrap (" << kResamples << " resamples, fixed seed); p: two-sided Mann-Whitney U. "
       << "Tolerance " << short_number(cmp.tolerance * 100) << " %: faster or slower when the whole interval lies beyond it "
       << "and the one-sided rank test, adjusted by Holm's method over the figures decided together, gives p at "
       << "most " << short_number(kFamilyAlpha) << "; no clear difference when the interval lies within it and each side "
       << "has at least " << kMinRuns << " runs; undecided otherwise.</p>\n<p class=\"verdicts\"><strong>"
       << cmp.count(Verdict::Slower) << " slower</strong>, " << cmp.count(Verdict::Faster) << " faster, "
       << cmp.count(Verdict::NoClearDifference) << " no clear difference, " << cmp.count(Verdict::Undecided)
       << " undecided.</p></header>\n";
  for (const ComparedGroup& gr : cmp.groups) {
    out_ << "<section class=\"verdicts\" id=\"compare-" << gr.processes << "\"><h2>" << gr.processes
         << (gr.processes == 1 ? " process" : " processes") << ": " << gr.baseline.size() << " baseline, "
         << gr.candidate.size() << " candidate runs</h2>\n";
    // A status is the reason why a group was not compared. The section is closed here because
    // continue passes over the closing tag at the end of the loop.
    if (!gr.status.empty()) {
      out_ << "<p class=\"incomplete not-compared\">Not compared: " << html_text(gr.status, kNoteBytes) << "</p></section>\n";
      continue;
    }
    out_ << "<table class=\"compare\">" << kCompareHead << "<tbody>\n";
    // Host rows wait in a buffer because their table follows the main one, while the figures of a
    // group may come in any order.
    std::ostringstream hosts;
    int host_count = 0, host_decided = 0;
    for (const ComparedFigure& f : gr.figures) {
      if (f.kind != FigureKind::Host) {
        compare_row(out_, f);
        continue;
      }
      ++host_count;
      // The expression is 0 or 1, so this counts the hosts found faster or slower.
      host_decided += f.result.verdict == Verdict::Slower || f.result.verdict == Verdict::Faster;
      compare_row(hosts, f);
    }
    out_ << "</tbody></table>\n";
    // The block of hosts is open if at least one of them was decided, so that a change on one host
    // is not hidden in a closed block. Without hosts there is no block.
    if (host_count > 0)
      out_ << "<details" << (host_decided ? " open" : "") << "><summary>Per host: " << host_count << " figures, "
           << host_decided << " faster or slower</summary><table class=\"compare hosts\">" << kCompareHead
           << "<tbody>\n" << hosts.str() << "</tbody></table></details>\n";
    out_ << "</section>\n";
  }
  if (const std::vector<std::string> notes = cmp.notes_besides_statuses(); !notes.empty()) {
    out_ << "<h2>Notes</h2><ul class=\"msgs notes\">";
    // Shows the first 200 notes and counts the surplus: 230 notes end with "and 30 more".
    for (std::size_t k = 0; k < notes.size() && k < kListedNotes; ++k) out_ << "<li>" << html_text(notes[k], kNoteBytes) << "</li>";
    if (notes.size() > kListedNotes) out_ << "<li>... and " << notes.size() - kListedNotes << " more (in the JSON)</li>";
    out_ << "</ul>\n";
  }
  // The single runs come last, behind the verdicts drawn from them. A side that received no run
  // still gets its heading.
  out_ << "<h2>Baseline runs</h2>\n" << sides_[0] << "<h2>Candidate runs</h2>\n" << sides_[1];
  page_end(out_);
}

}  // namespace results
